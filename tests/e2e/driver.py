"""Whole-program scenarios: the real velterm in a tmux pane against the fixture server.

Each scenario gets a scratch HOME and settings folder, a fixture server on loopback (its
standard input stays open as long as the scenario runs) and a tmux server of its own. Screens
are read with capture-pane and waited for by polling, never by fixed sleeps.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
VELTERM = os.environ.get("VELTERM", os.path.join(SOURCE, "build", "test", "velterm"))
PYTHON = "/usr/bin/python3"
SOCKET_TOKEN = "secret-token"


class Fixture:
    """The scripted server: rules in, recorded requests out."""

    def __init__(self):
        self.proc = subprocess.Popen(
            [PYTHON, os.path.join(SOURCE, "tests", "fixture_server", "server.py"), "--lifetime", "600"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError("fixture server did not start: %r" % line)
        self.port = int(line.split()[1])
        self.url = "http://127.0.0.1:%d" % self.port

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.url + "/__fixture/" + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as reply:
            return json.loads(reply.read())

    def script(self, rules, replace=True):
        self._call("POST", "script", {"rules": rules, "replace": replace})

    def requests(self):
        return self._call("GET", "requests")

    def release(self, name):
        """Lets the streamed chunks held under `name` go on."""
        self._call("POST", "release", {"name": name})

    def paths(self, method=None):
        return [r["method"] + " " + r["path"] + ("?" + r["query"] if r["query"] else "")
                for r in self.requests() if method is None or r["method"] == method]

    def socket_records(self):
        return self._call("GET", "sio/records")

    def close(self):
        self.proc.stdout.close()
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def signed_in_rules(name="Ann Lee", email="ann@example.com", token=SOCKET_TOKEN, models=None):
    """The replies of a server that accepts the sign-in and has a few lists."""
    models = models if models is not None else [{"id": "llama3", "name": "Llama 3"}]
    user = {"id": "u1", "email": email, "name": name, "role": "user", "token": token,
            "token_type": "Bearer", "profile_image_url": "", "permissions": {}}
    return [
        {"method": "GET", "path": "/api/config", "json": {"status": True, "name": "Fixture WebUI", "version": "0.6.5",
                                                           "default_models": "llama3"}},
        {"method": "POST", "path": "/api/v1/auths/signin", "json": user},
        {"method": "GET", "path": "/api/v1/auths/", "json": user},
        {"method": "POST", "path": "/api/v1/auths/signout", "json": {"status": True}},
        {"method": "GET", "path": "/api/v1/users/user/settings", "json": {"ui": {}}},
        {"method": "GET", "path": "/api/models", "json": {"data": models}},
        {"method": "GET", "path": "/api/v1/prompts/", "json": []},
        {"method": "GET", "path": "/api/v1/tools/", "json": []},
        {"method": "GET", "path": "/api/v1/knowledge/", "json": {"items": []}},
        {"method": "GET", "path": "/api/v1/chats/", "json": []},
        {"method": "GET", "path": "/api/v1/chats/pinned", "json": []},
        {"method": "GET", "path": "/api/v1/folders/", "json": []},
    ]


class Velterm:
    """velterm running in a tmux pane of its own tmux server."""

    def __init__(self, home, config_dir, args=(), width=100, height=30, env=None, cwd=None, prefix=()):
        self.socket = os.path.join(home, "tmux.sock")
        self.status_file = os.path.join(home, "exit-status")
        environment = {
            "HOME": home, "VELMORA_CONFIG": os.path.join(config_dir, "config.json"), "VELMORA_SEASON": "off",
            "TZ": "UTC", "TERM": "xterm-256color", "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8", "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", ""),
            "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", ""),
        }
        environment.update(env or {})
        exports = " ".join("%s=%s" % (k, _quote(v)) for k, v in environment.items())
        # The shell stays after velterm ends so that the restored terminal can still be inspected.
        # `prefix` is a command that velterm is started through (it ends by running what follows it).
        command = "env -i %s %s; echo $? > %s; exec sleep 3600" % (
            exports, " ".join(_quote(a) for a in [*prefix, VELTERM, *args]), _quote(self.status_file))
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
                   "-c", cwd or home, command)

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), capture_output=True, text=True,
                              check=check).stdout

    def screen(self):
        return self._tmux("capture-pane", "-p", check=False)

    def send(self, *keys):
        self._tmux("send-keys", *keys)

    def type(self, text):
        self._tmux("send-keys", "-l", text)

    def click(self, column, row):
        """A left click at the 0-based cell, sent as the terminal reports it (SGR mouse)."""
        for final in "Mm":
            seq = "\x1b[<0;%d;%d%s" % (column + 1, row + 1, final)
            self._tmux("send-keys", "-H", *["%02x" % b for b in seq.encode()])

    def row_of(self, text):
        """The 0-based row of the screen that shows `text`, or None."""
        for y, line in enumerate(self.screen().splitlines()):
            if text in line:
                return y
        return None

    def pane(self, fmt):
        return self._tmux("display-message", "-p", fmt, check=False).strip()

    def pid(self):
        """velterm's process id: the child of the pane's shell."""
        shell = int(self.pane("#{pane_pid}"))
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    if int(fields[1]) == shell:
                        return int(entry)
                except OSError:
                    pass
        raise AssertionError("velterm is not running; last screen:\n" + self.screen())

    def mapped_files(self):
        """The files velterm has mapped into its memory (its program, libraries and modules)."""
        with open("/proc/%d/maps" % self.pid()) as f:
            return {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}

    def wait_for(self, text, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            shown = self.screen()
            if text in shown:
                return shown
            time.sleep(0.05)
        raise AssertionError("screen never showed %r; last screen:\n%s" % (text, self.screen()))

    def wait_until(self, predicate, what, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.05)
        raise AssertionError("never happened: %s; last screen:\n%s" % (what, self.screen()))

    def open_history(self, shown, timeout=20.0):
        """Open the chat history once it lists `shown`. The history is a snapshot of the lists as they
        stand when it opens, so one opened before the chat list arrived is closed and opened again,
        as a user would."""
        deadline = time.monotonic() + timeout
        while True:
            self.send("C-l")
            self.wait_for("Type to search")
            settle = time.monotonic() + 1.0
            while time.monotonic() < settle:
                screen = self.screen()
                if shown in screen:
                    return screen
                time.sleep(0.05)
            if time.monotonic() > deadline:
                raise AssertionError("the history never listed %r; last screen:\n%s" % (shown, self.screen()))
            self.send("Escape")
            self.wait_until(lambda: "Type to search" not in self.screen(), "the history closed")

    def _status_text(self):
        if not os.path.exists(self.status_file):
            return ""
        with open(self.status_file) as f:
            return f.read().strip()

    def exit_status(self, timeout=20.0):
        self.wait_until(lambda: self._status_text(), "velterm exited", timeout)
        return int(self._status_text())

    def close(self):
        self._tmux("kill-server", check=False)


def _quote(s):
    return "'" + str(s).replace("'", "'\\''") + "'"


class Scenario(unittest.TestCase):
    """A scratch HOME and settings folder, the fixture server, and helpers to start velterm."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="velterm-e2e-")
        self.config_dir = os.path.join(self.home, "config")
        os.makedirs(self.config_dir)
        self.fixture = Fixture()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.close()
        self.fixture.close()
        shutil.rmtree(self.home, ignore_errors=True)

    @property
    def config_path(self):
        return os.path.join(self.config_dir, "config.json")

    def write_config(self, **keys):
        with open(self.config_path, "w") as f:
            json.dump(keys, f)

    def read_config(self):
        with open(self.config_path) as f:
            return json.load(f)

    def x_display(self):
        """A private X server for this scenario, with xclip able to own its clipboard."""
        # -noreset: by default the server resets whenever its last client leaves, turning away a
        # client that is connecting at that moment.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (xvfb.kill(), xvfb.wait(), xvfb.stdout.close()))
        return ":" + xvfb.stdout.readline().strip()

    def start(self, *args, **kwargs):
        app = Velterm(self.home, self.config_dir, args, **kwargs)
        self.apps.append(app)
        return app
