"""The shipped build in short: the optimised velterm (VELTERM) starts, signs in through its form
against the fixture server and streams a reply, exports none of the names of the libraries it
loads by name, and a library it cannot load is a toast, not a crash. scripts/smoke runs it against
the optimised build; the end-to-end suite (test_*.py) runs against the sanitizer build."""

import json
import os
import re
import subprocess
import unittest
import urllib.request

import driver
import test_running_program
from driver import SOCKET_TOKEN, Scenario, signed_in_rules
from test_chat_round_trip import body_of, chat_rules, streamed_reply

# The names of the libraries velterm loads by name: it calls them, it must never offer them.
LOADED_NAMES = re.compile(r"^(curl_|SSL_|TLS_|BIO_|CRYPTO_|ERR_|EVP_|X509_|OPENSSL_|archive_)")


def library_file(soname):
    """The file the dynamic loader finds for `soname`."""
    listing = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        name, _, path = line.strip().partition(" => ")
        if name.split(" ")[0] == soname and "x86-64" in name:
            return path
    raise AssertionError("the loader does not know %s" % soname)


def toast_text(screen, start):
    """The text of the toast on `screen` whose first line begins with `start`, its lines joined."""
    rows = screen.splitlines()
    for y, row in enumerate(rows):
        at = row.find("✕ " + start)
        if at < 0:
            continue
        left = row.rfind("│", 0, at)
        pieces = []
        for line in rows[y:]:
            if line[left:left + 1] != "│":
                break
            pieces.append(line[left + 1:].strip().strip("│").strip())
        return " ".join(pieces)[2:]
    raise AssertionError("no toast begins with %r; screen:\n%s" % (start, screen))


class ShippedBuild(Scenario):

    sign_in = test_running_program.RunningProgram.sign_in

    def fixture_post(self, path, body):
        req = urllib.request.Request(self.fixture.url + "/__fixture/" + path, data=json.dumps(body).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as reply:
            return reply.status, json.loads(reply.read())

    def ask_and_stream_a_reply(self, app):
        """Sends a message from the signed-in main screen and streams the server's reply to its end."""
        app.wait_until(lambda: any(r["kind"] == "connect" for r in self.fixture.socket_records()),
                       "the live connection joined")
        app.type("Plan a weekend in Lisbon")
        app.send("Enter")
        completions = lambda: [r for r in self.fixture.requests() if r["path"] == "/api/chat/completions"]
        app.wait_until(completions, "a completion request went out")
        events, _ = streamed_reply(body_of(completions()[-1])["id"])
        status, _ = self.fixture_post("sio/stream", {"event": "events", "items": events, "interval_ms": 30})
        self.assertEqual(status, 200)

    def test_version(self):
        shown = subprocess.run([driver.VELTERM, "--version"], capture_output=True, text=True, timeout=10)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertRegex(shown.stdout, r"^velterm \d+\.\d+\.\d+\n$")

    def test_signs_in_and_streams_a_reply(self):
        self.fixture.script(signed_in_rules() + chat_rules())
        app = self.start()
        self.sign_in(app)
        app.wait_for("How can I help you today?")
        app.wait_for("Llama 3")
        self.ask_and_stream_a_reply(app)
        app.wait_for("Lisbon trip")
        app.wait_for("print('pack light')")
        # The reply's code block is highlighted by the carried module, which loaded.
        module = os.path.join(self.config_dir, "highlight", "velmora-highlight.so")
        app.wait_until(lambda: module in app.mapped_files(), "the highlighting module is loaded")
        self.assertNotIn("Code blocks stay plain", app.screen())
        app.send("C-c")
        app.send("C-c")
        self.assertEqual(app.exit_status(), 0)

    def test_exports_no_name_of_a_library_it_loads(self):
        symbols = subprocess.run(["nm", "-D", "--defined-only", driver.VELTERM], capture_output=True, text=True,
                                 check=True).stdout
        exported = [line.split()[-1] for line in symbols.splitlines() if line.strip()]
        self.assertEqual([name for name in exported if LOADED_NAMES.match(name)], [])

    def in_private_mounts(self, *mounts):
        """A command prefix that starts velterm in a mount namespace of its own with `mounts`
        (mount arguments, one list each) made there first. Needs root, as CI has: elsewhere the
        test is skipped, but under CI=true that is a failure, so that CI never passes unchecked."""
        if os.geteuid() != 0:
            why = "needs root for a private mount namespace"
            if os.environ.get("CI") == "true":
                self.fail(why + " (CI=true, where this is never skipped)")
            self.skipTest(why)
        script = " && ".join("mount " + " ".join(driver._quote(a) for a in m) for m in mounts) + ' && exec "$@"'
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"]

    def test_a_missing_http_library_is_a_toast_and_the_form_stays(self):
        self.fixture.script(signed_in_rules())
        libcurl = library_file("libcurl.so.4")
        app = self.start(width=120, prefix=self.in_private_mounts(["--bind", "/dev/null", libcurl]))
        self.sign_in(app)
        screen = app.wait_for("✕ the HTTP library")
        pid = app.pid()  # still running
        self.assertRegex(toast_text(screen, "the HTTP library"),
                         r"^the HTTP library libcurl\.so\.4 can't be loaded \(Debian package libcurl4\): .*libcurl\.so\.4")
        self.assertIn("Server URL", screen)
        self.assertFalse(os.path.exists(app.status_file), "velterm ended")
        # With the library back, the next try signs in (the form asks for the password again).
        subprocess.run(["nsenter", "--target", str(pid), "--mount", "umount", libcurl], check=True)
        app.type("correct horse")
        app.send("Enter")
        app.wait_for("How can I help you today?")
        self.assertEqual(app.pid(), pid)

    def test_a_module_on_a_noexec_mount_leaves_code_plain_with_one_toast(self):
        self.fixture.script(signed_in_rules() + chat_rules())
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        highlight = os.path.join(self.config_dir, "highlight")
        os.makedirs(highlight)
        app = self.start(width=120, prefix=self.in_private_mounts(["-t", "tmpfs", "-o", "noexec", "tmpfs", highlight]))
        app.wait_for("How can I help you today?")
        app.wait_for("Llama 3")
        self.ask_and_stream_a_reply(app)
        screen = app.wait_for("✕ Code blocks stay plain")
        self.assertRegex(toast_text(screen, "Code blocks stay plain"),
                         r"^Code blocks stay plain: the highlighting module .*velmora-highlight\.so can't be loaded "
                         r"\(Debian packages libkf5syntaxhighlighting5, libqt5core5a\): ")
        self.assertEqual(screen.count("Code blocks stay plain"), 1)
        app.wait_for("print('pack light')")
        self.assertTrue(app.pid())


if __name__ == "__main__":
    unittest.main()
