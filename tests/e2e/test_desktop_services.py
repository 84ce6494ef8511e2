"""The update offer of the real velterm: found at start from the release server named by
VELMORA_UPDATE_URL, accepted with its own key (not Enter), and its failure shown and dismissed."""

import base64
import hashlib
import unittest

from driver import Scenario

RELEASE = {
    "tag_name": "v9.0.0",
    "draft": False,
    "html_url": "https://example.org/releases/v9.0.0",
    "assets": [
        {"name": "velterm-9.0.0-linux-amd64.zip", "browser_download_url": "{base}/dl/velterm-9.0.0-linux-amd64.zip"},
        {"name": "SHA256SUMS-9.0.0.txt", "browser_download_url": "{base}/dl/SHA256SUMS-9.0.0.txt"},
    ],
}


class UpdateOffer(Scenario):

    def release(self):
        doc = dict(RELEASE)
        doc["assets"] = [dict(a, browser_download_url=a["browser_download_url"].format(base=self.fixture.url))
                         for a in RELEASE["assets"]]
        return doc

    def test_offer_install_failure_and_dismiss(self):
        self.fixture.script([
            {"method": "GET", "path": "/releases/latest", "json": self.release()},
            {"method": "GET", "path": "/dl/SHA256SUMS-9.0.0.txt", "body": "00ff  some-other-file.zip\n"},
        ])
        app = self.start(env={"VELMORA_UPDATE_URL": self.fixture.url + "/releases/latest"})
        screen = app.wait_for("velterm 9.0.0 is out.")
        self.assertIn("https://example.org/releases/v9.0.0", screen)
        self.assertIn("u upgrade + relaunch", screen)
        app.send("C-c")  # the offer keeps ctrl+c while it is only offered
        app.send("u")
        screen = app.wait_for("The update didn't work")
        self.assertIn("checksum", screen)
        paths = self.fixture.paths()
        self.assertIn("GET /dl/SHA256SUMS-9.0.0.txt", paths)
        # The archive is never fetched when its sum is not known.
        self.assertNotIn("GET /dl/velterm-9.0.0-linux-amd64.zip", paths)
        app.send("n")
        app.wait_until(lambda: "is out." not in app.screen(), "the offer was dismissed")
        app.send("C-c")
        app.send("C-c")
        self.assertEqual(app.exit_status(), 0)

    def test_the_zip_reader_loads_only_to_unpack_the_download(self):
        damaged = b"PK\x03\x04 this is not a zip archive"
        self.fixture.script([
            {"method": "GET", "path": "/releases/latest", "json": self.release()},
            {"method": "GET", "path": "/dl/SHA256SUMS-9.0.0.txt",
             "body": "%s  velterm-9.0.0-linux-amd64.zip\n" % hashlib.sha256(damaged).hexdigest()},
            {"method": "GET", "path": "/dl/velterm-9.0.0-linux-amd64.zip", "body_b64": base64.b64encode(damaged).decode()},
        ])
        app = self.start(env={"VELMORA_UPDATE_URL": self.fixture.url + "/releases/latest"})
        app.wait_for("velterm 9.0.0 is out.")
        # Starting, and finding the offer, maps neither the reader nor the libraries under it.
        self.assertFalse([f for f in app.mapped_files() if "libarchive" in f or "libxml2" in f], app.mapped_files())
        app.send("u")
        # The reader's own refusal of the damaged archive.
        app.wait_for("The update didn't work: Truncated ZIP file header")
        self.assertIn("GET /dl/velterm-9.0.0-linux-amd64.zip", self.fixture.paths())
        self.assertTrue([f for f in app.mapped_files() if "libarchive" in f], app.mapped_files())

    def test_downloads_named_over_plain_http_are_refused(self):
        doc = dict(RELEASE)
        plain = "http://localhost:%d" % self.fixture.port  # a host name, not a loopback address
        doc["assets"] = [dict(a, browser_download_url=a["browser_download_url"].format(base=plain))
                         for a in RELEASE["assets"]]
        self.fixture.script([{"method": "GET", "path": "/releases/latest", "json": doc}])
        app = self.start(env={"VELMORA_UPDATE_URL": self.fixture.url + "/releases/latest"})
        app.wait_for("velterm 9.0.0 is out.")
        app.send("u")
        app.wait_for("The update didn't work")
        # The message wraps where it likes: its telling words are looked for one by one.
        app.wait_until(lambda: all(w in app.screen().replace("│", " ").split() for w in ("https;", "nothing", "downloaded")),
                       "the plain http download was refused")
        self.assertEqual([p for p in self.fixture.paths() if "/dl/" in p], [])
        app.send("Escape")
        app.wait_until(lambda: "is out." not in app.screen(), "the offer was dismissed")

    def test_no_offer_when_the_setting_is_off(self):
        self.write_config(check_updates=False)
        self.fixture.script([{"method": "GET", "path": "/releases/latest", "json": self.release()}])
        app = self.start(env={"VELMORA_UPDATE_URL": self.fixture.url + "/releases/latest"})
        app.wait_for("Server URL")
        app.send("C-c")
        app.send("C-c")
        self.assertEqual(app.exit_status(), 0)
        self.assertNotIn("GET /releases/latest", self.fixture.paths())


if __name__ == "__main__":
    unittest.main()
