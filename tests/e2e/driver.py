"""Whole-program scenarios: the real velterm in a tmux pane against the fixture server, or against
the real Open WebUI server that the kit beside the project runs.

Each scenario gets a scratch HOME and settings folder, a tmux server of its own and its server: a
fixture server on loopback (its standard input stays open as long as the scenario runs), or an
account of its own on the real server that its module shares (a start takes seconds). Screens are
read with capture-pane and waited for by polling, never by fixed sleeps. A wait's time limit counts
only the time in which the machine could work, within the time the module has (see Limit).
"""

import http.client
import itertools
import json
import os
import queue
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
VELTERM = os.environ.get("VELTERM", os.path.join(SOURCE, "build", "test", "velterm"))
PYTHON = "/usr/bin/python3"
SOCKET_TOKEN = "secret-token"


def _memory_stall_total():
    """Seconds since boot during which some task of the machine was stalled waiting for memory
    (Linux pressure stall information), or None where the kernel does not tell."""
    try:
        with open("/proc/pressure/memory") as f:
            some = f.readline()
        return int(some.rsplit("total=", 1)[1]) / 1e6
    except (OSError, ValueError, IndexError):
        return None


def _seconds_since_this_process_began():
    """How long ago this process was started (the interpreter's start and the imports included),
    or 0 where /proc does not tell."""
    try:
        with open("/proc/self/stat") as f:
            started = int(f.read().rsplit(")", 1)[1].split()[19]) / os.sysconf("SC_CLK_TCK")
        with open("/proc/uptime") as f:
            return max(0.0, float(f.read().split()[0]) - started)
    except (OSError, ValueError, IndexError):
        return 0.0


class ModuleTime:
    """The time a module of scenarios has for all its waits.

    ctest ends a module that runs longer than its 600 s, and a module ended so says nothing about
    the wait it was in. So every wait ends at the latest `SECONDS` after the module began, however
    long the machine stalled meanwhile, and fails then with its own message; what is left of the 600 s
    is for the tearDowns (velterm's tmux servers and the kit stop in seconds) and the scenarios that
    follow, which fail at once. The first module of a run began with this process (ctest starts one
    for each module); a later module in the same process (several named to one unittest) begins with
    its first class or scenario.
    """

    SECONDS = 540.0
    module = None
    deadline = time.monotonic() - _seconds_since_this_process_began() + SECONDS

    @classmethod
    def begin(cls, module):
        """Called as a scenario class or a scenario of `module` sets up."""
        if cls.module is not None and cls.module != module:
            cls.deadline = time.monotonic() + cls.SECONDS
        cls.module = module

    @classmethod
    def left(cls):
        return cls.deadline - time.monotonic()


class Limit:
    """A wait's time limit, counting only the time in which the machine could work.

    On a shared machine other jobs can take nearly all memory. The kernel then evicts program pages
    and every process stalls on reading them back: the kit's servers, velterm, tmux and this test
    alike stop for tens of seconds, at times for minutes, and a wait counted on the wall clock runs
    out although nothing that it waits for went wrong. So two kinds of time are not counted: the
    time the kernel reports as stalled on memory (/proc/pressure/memory), and a sleep of this
    process that overran by more than a second (it was not let run). That stall figure counts every
    job of the machine, so it may grow in a wait that was not held up at all: however much of it a
    wait leaves uncounted, the wait ends at the latest `STALLS_AT_MOST` seconds after its own limit,
    and never after the module's time (ModuleTime), so that a wait that fails says why before ctest
    ends the module.
    """

    STALLS_AT_MOST = 300.0

    def __init__(self, seconds):
        self.seconds = seconds
        self.counted = 0.0
        self.lost = 0.0
        self.last = time.monotonic()
        self.last_stall = _memory_stall_total()
        self.overslept = 0.0
        self.out_of_module_time = False

    def passed(self):
        """Whether the limit has run out, counting the time since the last look."""
        now, stall = time.monotonic(), _memory_stall_total()
        step = now - self.last
        stalled = stall - self.last_stall if stall is not None and self.last_stall is not None else 0.0
        lost = min(step, max(stalled, self.overslept))
        self.counted += step - lost
        self.lost += lost
        self.last, self.last_stall, self.overslept = now, stall, 0.0
        self.out_of_module_time = ModuleTime.left() <= 0
        return self.counted >= self.seconds or self.lost > self.STALLS_AT_MOST or self.out_of_module_time

    def sleep(self, seconds):
        start = time.monotonic()
        time.sleep(seconds)
        over = time.monotonic() - start - seconds
        if over > 1.0:
            self.overslept += over

    def account(self):
        """How the wait's time went, for the message of a wait that ran out."""
        text = "%.1f s of its %g s counted" % (self.counted, self.seconds)
        if self.lost >= 0.1:
            text += ", %.1f s more not counted as the machine stalled" % self.lost
        if self.out_of_module_time:
            text += "; the module's %g s ran out" % ModuleTime.SECONDS
        return text


class Fixture:
    """The scripted server: rules in, recorded requests out."""

    def __init__(self, port=0):
        self.proc = subprocess.Popen(
            [PYTHON, os.path.join(SOURCE, "tests", "fixture_server", "server.py"), "--lifetime", "600",
             "--port", str(port)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError("fixture server did not start: %r" % line)
        self.port = int(line.split()[1])
        self.url = "http://127.0.0.1:%d" % self.port

    def stop(self):
        """The server stops: nothing listens on its port until start_again. What it kept (rules,
        records, chats) goes with it."""
        self.close()

    def start_again(self, rules, chats=None):
        """A new server on the stopped one's port, scripted with `rules` and, given `chats` (an
        order as POST /__fixture/chats takes it), keeping those."""
        self.__init__(self.port)
        self.script(rules)
        if chats is not None:
            self.chats(chats)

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

    def chats(self, order=None):
        """Switches the chats the fixture keeps on with `order`, or reads them."""
        return self._call("POST", "chats", order) if order is not None else self._call("GET", "chats")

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


def signed_in_rules(name="Ann Lee", email="ann@example.com", token=SOCKET_TOKEN, models=None, user_id="u1"):
    """The replies of a server that accepts the sign-in and has a few lists."""
    models = models if models is not None else [{"id": "llama3", "name": "Llama 3"}]
    user = {"id": user_id, "email": email, "name": name, "role": "user", "token": token,
            "token_type": "Bearer", "profile_image_url": "", "permissions": {}}
    return [
        {"method": "GET", "path": "/api/config", "json": {"status": True, "name": "Fixture WebUI", "version": "0.11.0",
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


def held_upload_rule(answer):
    """The fixture's answer to a file upload, held until the test releases "upload"."""
    return {"method": "POST", "path": "/api/v1/files/", "headers": [["Content-Type", "application/json"]],
            "chunks": [{"data": json.dumps(answer), "hold": "upload"}]}


def notices(screen):
    """The texts of the rounded boxes on a screen (the notices in its top right corner among them),
    each joined from its wrapped rows with single spaces."""
    rows = screen.splitlines()
    out = []
    for y, top in enumerate(rows):
        top = top.rstrip()
        if not top.endswith("╮") or "╭" not in top:
            continue
        left, right = top.rindex("╭"), len(top) - 1
        words = []
        for row in rows[y + 1:]:
            if row[left:left + 1] != "│":
                break
            words.append(row[left + 1:right].strip())
        out.append(" ".join(w for w in words if w))
    return out


def environment_exports(home, config_dir, env=None):
    """The `env -i` arguments of a pane: a scratch HOME and settings file, and nothing of ours."""
    environment = {
        "HOME": home, "VELMORA_CONFIG": os.path.join(config_dir, "config.json"), "VELMORA_SEASON": "off",
        "TZ": "UTC", "TERM": "xterm-256color", "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": "C.UTF-8", "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", ""),
        "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", ""),
    }
    environment.update(env or {})
    return " ".join("%s=%s" % (k, _quote(v)) for k, v in environment.items())


class Velterm:
    """velterm running in a tmux pane of its own tmux server."""

    def __init__(self, home, config_dir, args=(), width=100, height=30, env=None, cwd=None, prefix=()):
        self.socket = os.path.join(home, "tmux.sock")
        self.status_file = os.path.join(home, "exit-status")
        exports = environment_exports(home, config_dir, env)
        # The shell stays after velterm ends so that the restored terminal can still be inspected.
        # `prefix` is a command that velterm is started through (it ends by running what follows it).
        command = "env -i %s %s; echo $? > %s; exec sleep 3600" % (
            exports, " ".join(_quote(a) for a in [*prefix, VELTERM, *args]), _quote(self.status_file))
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
                   "-c", cwd or home, command)

    def _tmux(self, *args, check=True):
        done = subprocess.run(["tmux", "-S", self.socket] + list(args), capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError("tmux %s failed (%d): %s"
                                 % (" ".join(args[:4]), done.returncode, done.stderr.strip()))
        return done.stdout

    def screen(self):
        return self._tmux("capture-pane", "-p", check=False)

    def send(self, *keys):
        self._tmux("send-keys", *keys)

    def type(self, text):
        self._tmux("send-keys", "-l", text)

    def sign_in_through_the_form(self, url, email, password):
        """Fills the whole sign-in form, as a new user does, and presses Enter."""
        self.wait_for("Server URL")
        self.type(url)
        self.send("Tab")
        self.type(email)
        self.send("Tab")
        self.type(password)
        self.send("Enter")

    def sign_out(self):
        """/logout, confirmed, back on the sign-in form."""
        self.type("/logout")
        self.send("Enter")
        self.wait_for("Sign out?")
        self.send("y")
        self.wait_for("Server URL", timeout=30)

    def sign_in_again(self, url, email, password):
        """After a sign-out the form keeps the last address and e-mail and has the password
        focused: each field is emptied and typed again."""
        self.send("BTab")
        self.send("BTab")
        for text, then in ((url, "Tab"), (email, "Tab"), (password, "Enter")):
            self.send("C-u")
            self.type(text)
            self.send(then)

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
        limit = Limit(timeout)
        while not limit.passed():
            shown = self.screen()
            if text in shown:
                # A frame reaches tmux in pieces and is drawn top to bottom, so the rows below the
                # text may still be the old ones: look again a moment later.
                time.sleep(0.03)
                later = self.screen()
                return later if text in later else shown
            limit.sleep(0.05)
        raise AssertionError("screen never showed %r (%s); last screen:\n%s"
                             % (text, limit.account(), self.screen()))

    def wait_for_all(self, texts, timeout=20.0):
        """The first screen that shows every one of `texts` (rows of one frame can reach tmux apart)."""
        limit = Limit(timeout)
        while not limit.passed():
            shown = self.screen()
            if all(text in shown for text in texts):
                return shown
            limit.sleep(0.05)
        raise AssertionError("screen never showed all of %r (%s); last screen:\n%s"
                             % (list(texts), limit.account(), self.screen()))

    def wait_for_notice(self, text, timeout=20.0):
        """Waits until a notice says `text`, however its box wraps it."""
        self.wait_until(lambda: any(text in n for n in notices(self.screen())), "a notice said %r" % text, timeout)

    def wait_until(self, predicate, what, timeout=20.0):
        limit = Limit(timeout)
        while not limit.passed():
            if predicate():
                return
            limit.sleep(0.05)
        raise AssertionError("never happened: %s (%s); last screen:\n%s" % (what, limit.account(), self.screen()))

    def answer_if_asked(self, question, answer, done, timeout=20.0):
        """Waits until the screen asks `question` or `done(screen)` holds, read off one screen (a redraw
        between two reads must not leave the question unanswered); types `answer` to the question.
        Whether it was asked."""
        asked = []

        def asked_or_done():
            screen = self.screen()
            if question in screen:
                asked.append(True)
                return True
            return done(screen)

        self.wait_until(asked_or_done, "%r asked, or done without it" % question, timeout)
        if asked:
            self.type(answer)
        return bool(asked)

    def open_history(self, shown, timeout=20.0):
        """Open the chat history once it lists `shown`. The history is a snapshot of the lists as they
        stand when it opens, so one opened before the chat list arrived is closed and opened again,
        as a user would."""
        limit = Limit(timeout)
        while True:
            self.send("C-l")
            self.wait_for("Type to search")
            settle = time.monotonic() + 1.0
            while time.monotonic() < settle:
                screen = self.screen()
                if shown in screen:
                    return screen
                time.sleep(0.05)
            if limit.passed():
                raise AssertionError("the history never listed %r (%s); last screen:\n%s"
                                     % (shown, limit.account(), self.screen()))
            self.send("Escape")
            self.wait_until(lambda: "Type to search" not in self.screen(), "the history closed")

    def _status_text(self):
        if not os.path.exists(self.status_file):
            return ""
        with open(self.status_file) as f:
            return f.read().strip()

    def exited(self):
        """Whether velterm has ended (the pane's shell has written its exit status)."""
        return bool(self._status_text())

    def exit_status(self, timeout=20.0):
        self.wait_until(lambda: self._status_text(), "velterm exited", timeout)
        return int(self._status_text())

    def close(self):
        """Ends this pane's tmux server and waits until it is gone: a server still exiting holds the
        socket, and the next velterm of the same workspace would reach it and fail to start."""
        server = self.pane("#{pid}")
        self._tmux("kill-server", check=False)
        if server.isdigit():
            limit = Limit(10.0)
            while _alive(int(server)) and not limit.passed():
                limit.sleep(0.02)


def _alive(pid):
    """Whether a process runs (an exited one waiting to be reaped does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _quote(s):
    return "'" + str(s).replace("'", "'\\''") + "'"


class Workspace(unittest.TestCase):
    """A scratch HOME and settings folder, and helpers to start velterm in it."""

    @classmethod
    def setUpClass(cls):
        ModuleTime.begin(cls.__module__)

    def setUp(self):
        ModuleTime.begin(type(self).__module__)
        if ModuleTime.left() <= 0:
            # Each of its waits would end before its first look: it fails here, before it starts anything.
            self.fail("the module's %g s ran out before this scenario began" % ModuleTime.SECONDS)
        self.home = tempfile.mkdtemp(prefix="velterm-e2e-")
        self.config_dir = os.path.join(self.home, "config")
        os.makedirs(self.config_dir)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.close()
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


class Scenario(Workspace):
    """A workspace with the fixture server of its own."""

    def setUp(self):
        super().setUp()
        self.fixture = Fixture()

    def tearDown(self):
        super().tearDown()
        self.fixture.close()


KIT_ENV = "VELTERM_OPENWEBUI_KIT"
KIT_BESIDE = os.path.join(os.path.dirname(SOURCE), "shared", "openwebui")


def kit_folder():
    """Where the Open WebUI kit should be: $VELTERM_OPENWEBUI_KIT, else beside the project."""
    return os.environ.get(KIT_ENV) or KIT_BESIDE


def kit_is_there(folder):
    return os.access(os.path.join(folder, "start"), os.X_OK)


def _json_call(url, method, body=None, token=None, timeout=30):
    """(status, JSON answer or text) of one request to a loopback server; the wait for its answer
    has a Limit of `timeout` seconds."""
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    data = json.dumps(body).encode() if body is not None else None
    where = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(where.hostname, where.port, timeout=timeout)
    try:
        connection.request(method, where.path + ("?" + where.query if where.query else ""), body=data,
                           headers=headers)
        limit = Limit(timeout)
        while not select.select([connection.sock], [], [], 0.1)[0]:
            if limit.passed():
                raise TimeoutError("%s %s: no answer (%s)" % (method, url, limit.account()))
        reply = connection.getresponse()
        text, status = reply.read(), reply.status
    finally:
        connection.close()
    try:
        return status, json.loads(text or b"null")
    except ValueError:
        return status, text.decode("utf-8", "replace")


def _end_with_parent():
    """In the child before it runs: the kernel sends it SIGTERM when the test process ends, so
    that a test killed on its time-out leaves no server behind (the kit stops its own children)."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Kit:
    """One real Open WebUI server of the kit, on a scratch data folder, with its fake model."""

    def __init__(self, folder):
        self.folder = folder
        self.data = tempfile.mkdtemp(prefix="velterm-openwebui-")
        self.log = open(os.path.join(self.data, "start.log"), "w")
        self._launch("0")
        self.numbers = itertools.count(1)
        self.streams_seen = 0
        try:
            # The first account of a server is its admin.
            self.admin = self.call("POST", "/api/v1/auths/signup",
                                   {"name": "Kit Admin", "email": "admin@example.com", "password": "admin-pass-1"})
        except BaseException:
            self.stop()
            raise

    def _launch(self, port):
        """Starts the server on `port` ("0": a free one) over the kit's data, and waits until it answers."""
        env = dict(os.environ)
        # Accounts made by the admin see the server's models as on a server that shares them all.
        env["BYPASS_MODEL_ACCESS_CONTROL"] = "true"
        # Bytecode once for every start, kept beside the program under test.
        env.setdefault("OWUIKIT_PYCACHE", os.path.join(os.path.dirname(os.path.abspath(VELTERM)), "openwebui-pycache"))
        # The kit's own wait for the server counts the wall clock: it is left to the Limit here.
        self.proc = subprocess.Popen([os.path.join(self.folder, "start"), "--data", os.path.join(self.data, "d"),
                                      "--port", port, "--timeout", "600"], stdout=subprocess.PIPE, stderr=self.log,
                                     text=True, env=env, preexec_fn=_end_with_parent)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line) for line in self.proc.stdout], daemon=True).start()
        got = {}
        limit = Limit(180)
        while len(got) < 2 and not limit.passed():
            try:
                key, _, value = lines.get(timeout=0.2).strip().partition(" ")
                got[key] = value
            except queue.Empty:
                if self.proc.poll() is not None:
                    break
        if "PORT" not in got or "MODEL" not in got:
            self.stop()
            raise RuntimeError("the Open WebUI kit did not start (%s); its log:\n%s"
                               % (limit.account(), self.log_tail()))
        self.url = "http://127.0.0.1:" + got["PORT"]
        self.model_url = got["MODEL"].rstrip("/").rsplit("/v1", 1)[0]

    def restart(self, down_seconds):
        """Stops the server, as a crash or an upgrade does, and starts it again `down_seconds` later
        on the same address and data: its accounts, tokens and chats stay, its running tasks do not.
        Its model starts afresh too, with nothing scripted and no task delay."""
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)
        self.proc.stdout.close()
        time.sleep(down_seconds)
        self._launch(self.url.rsplit(":", 1)[1])

    def stop_server(self):
        """Stops the server, as a crash does, until `start_server` brings it back: while it is down
        nothing answers on its address."""
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)
        self.proc.stdout.close()

    def start_server(self):
        """Starts the server stopped by `stop_server` again on the same address and data, with its
        model afresh (nothing scripted, no task delay)."""
        self._launch(self.url.rsplit(":", 1)[1])

    def _server_pid(self):
        """The process of Open WebUI itself: the kit's child that serves its address."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if parent == self.proc.pid and any(a.endswith(b"/serve.py") for a in argv):
                return int(entry)
        raise AssertionError("the kit runs no Open WebUI server")

    def freeze_server(self):
        """Holds the server still, as a server too busy to answer is: connections are taken (the
        system queues them) but nothing is read or answered until `thaw_server`."""
        os.kill(self._server_pid(), signal.SIGSTOP)

    def thaw_server(self):
        """Lets a server held by `freeze_server` go on: it then reads and answers what was queued."""
        os.kill(self._server_pid(), signal.SIGCONT)

    def log_tail(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()[-4000:]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.log.close()
        shutil.rmtree(self.data, ignore_errors=True)

    def call(self, method, path, body=None, token=None, expect=200):
        """The server's JSON answer to one API request, which must have the status `expect`."""
        status, answer = _json_call(self.url + path, method, body, token)
        if status != expect:
            raise AssertionError("%s %s answered %d, not %d: %r" % (method, path, status, expect, answer))
        return answer

    def add_account(self, name="Ann Lee", role="user"):
        """A new account, made by the admin; its sign-in answer plus the password."""
        n = next(self.numbers)
        email = "user%d-%d@example.com" % (n, os.getpid())
        password = "pass-%d-word" % n
        account = self.call("POST", "/api/v1/auths/add", {"name": name, "email": email, "password": password,
                                                           "role": role}, token=self.admin["token"])
        account["password"] = password
        return account

    # The fake model.
    def script(self, items):
        """Queues the model's next replies (the kit's fake model consumes them in order)."""
        status, answer = _json_call(self.model_url + "/__script", "POST", {"replies": items})
        assert status == 200, answer

    def model_requests(self):
        """Every chat request the model received, Open WebUI's own tasks (titles, tags) left out."""
        status, answer = _json_call(self.model_url + "/__requests", "GET")
        assert status == 200, answer
        return [r for r in answer if r.get("task") is None]

    def model_streams(self):
        """How each streamed reply of the model since the last clear ended, from its log:
        {"stream_done": true, "text": ...} once it was sent whole, {"cancelled": true} when its
        reader went away first."""
        return self._streams()[self.streams_seen:]

    def _streams(self):
        path = os.path.join(self.data, "d", "logs", "fakemodel.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [e for e in entries if e["kind"] == "reply" and ("stream_done" in e or "cancelled" in e)]

    def clear_model(self):
        """Forgets the model's queued replies and what it was asked."""
        self.streams_seen = len(self._streams())
        status, answer = _json_call(self.model_url + "/__clear", "POST", {})
        assert status == 200, answer


class RealServerScenario(Workspace):
    """A workspace and an account of its own on the real Open WebUI server that the module's
    scenarios share. Without the kit the module is skipped, except under CI, where that fails."""

    kit = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        folder = kit_folder()
        if not kit_is_there(folder):
            why = "no Open WebUI kit at %s (%s names another place)" % (folder, KIT_ENV)
            if os.environ.get("CI") == "true":
                raise RuntimeError(why)
            raise unittest.SkipTest(why)
        cls.kit = Kit(folder)

    @classmethod
    def tearDownClass(cls):
        if cls.kit:
            cls.kit.stop()

    def setUp(self):
        super().setUp()
        self.kit.clear_model()
        self.account = self.kit.add_account()

    def api(self, method, path, body=None, expect=200):
        """The server's answer to this scenario's account."""
        return self.kit.call(method, path, body, token=self.account["token"], expect=expect)

    def status_of(self, method, path):
        """The status the server answers this scenario's account with."""
        return _json_call(self.kit.url + path, method, token=self.account["token"])[0]

    def choose_models(self, models):
        """The account's chosen models, kept in its settings on the server as any client keeps them."""
        self.api("POST", "/api/v1/users/user/settings/update", {"ui": {"models": list(models)}})

    def start_restored(self, models=("fake-alpha",), **kwargs):
        """velterm restoring the account's session from its settings file, on the main screen."""
        self.choose_models(models)
        self.write_config(server_url=self.kit.url, email=self.account["email"], token=self.account["token"])
        app = self.start(**kwargs)
        app.wait_for("How can I help you today?", timeout=30)
        app.wait_for(models[0], timeout=30)
        return app

    def stored_chats(self):
        return self.api("GET", "/api/v1/chats/")

    def stored_chat(self, chat_id):
        return self.api("GET", "/api/v1/chats/" + chat_id)

    def only_chat(self):
        """The id of the account's one chat."""
        chats = self.stored_chats()
        self.assertEqual(len(chats), 1, chats)
        return chats[0]["id"]

    def stored_messages_when(self, chat_id, settled, timeout=30.0):
        """The stored chat and its messages once `settled(messages)` holds; on time-out the last
        copy is given anyway, so that the assertions that follow say what the server kept."""
        limit = Limit(timeout)
        while True:
            chat = self.stored_chat(chat_id)
            messages = chat["chat"]["history"]["messages"]
            if settled(messages) or limit.passed():
                return chat, messages
            limit.sleep(0.2)

    def wait_stored(self, read, holds, what, timeout=30.0):
        """`read()` once `holds(value)`; fails with the last value read and the last screen."""
        limit = Limit(timeout)
        while True:
            value = read()
            if holds(value):
                return value
            if limit.passed():
                screen = self.apps[-1].screen() if self.apps else ""
                self.fail("the server never had %s (%s); it has %r; last screen:\n%s"
                          % (what, limit.account(), value, screen))
            limit.sleep(0.2)

    def wait_server_done(self, chat_id, timeout=30.0):
        """Once the server has finished with the chat's last reply. After the reply's end it still
        asks the model for follow-ups (after the first exchange also for a title and tags) and
        writes them into the chat: each such write reads the whole stored chat and writes it back,
        so the save of a message sent meanwhile can be lost, and the tags it writes replace the
        chat's own. A user takes longer than that over the next message; a scenario waits until
        the server runs no task for the chat."""
        self.wait_stored(lambda: self.api("GET", "/api/tasks/chat/" + chat_id)["task_ids"],
                         lambda tasks: tasks == [], "no task running for the chat", timeout=timeout)

    def send(self, app, text):
        """Types a message or command and sends it."""
        app.type(text)
        app.send("Enter")

    def wait_idle(self, app):
        """Nothing runs: the footer offers the mode switch again."""
        app.wait_for("shift+tab", timeout=60)


def kit_reply(model, text):
    """What the kit's model answers a message when nothing is scripted."""
    return '%s says: you wrote "%s". REPLY-END.' % (model, text)
