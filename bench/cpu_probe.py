#!/usr/bin/python3
"""Start-up, CPU and memory of the real velterm, as a user runs it against the fixture server:

* start to first frame: velterm started 10 times on a pseudo-terminal of our own (which answers its
  terminal query at once), from the fork to the end of the first frame's synchronized update;
  medians, also of `velterm --version` (the loader's share), and the shared libraries mapped then;
* idle for SECONDS with the seasonal touches off;
* a structured reply (headings, paragraphs, lists, code blocks, tables) of 1,500 pieces streaming
  over the live connection at 50 pieces a second;
* a 5,000-message chat open (the chat the server gives back when that reply is done): held and
  peak resident memory, and the bytes of its download as sent by the server;
* one more reply in that chat: held and peak memory again;
* a new, empty chat after it: the memory held then.

    VELTERM=build/release/velterm bench/cpu_probe.py [SECONDS]
    VELTERM=build/release/velterm bench/cpu_probe.py start     (the start figures alone)

CPU use is velterm's own (user + system time of all its threads, from /proc/PID/stat) over wall
time, so other load on the machine changes it little. Budgets: first frame within 30 ms, streaming
under 2% of a core, idle under 0.2%, 40 MB held and 60 MB peak with the long chat open. Figures,
not pass/fail.
"""

import base64
import json
import os
import pty
import select
import signal
import statistics
import subprocess
import shutil
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
os.environ.setdefault("VELTERM", os.path.join(os.path.dirname(HERE), "build", "release", "velterm"))
# The sessions run velterm from their own folders, so a path given relative to here is made whole.
os.environ["VELTERM"] = os.path.abspath(os.environ["VELTERM"])

from driver import SOCKET_TOKEN, Fixture, Velterm, signed_in_rules  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def long_chat(chat_id, n):
    messages = []
    for i in range(n):
        m = {"id": "m%d" % i, "parentId": "m%d" % (i - 1) if i else None,
             "childrenIds": ["m%d" % (i + 1)] if i + 1 < n else [], "role": "assistant" if i % 2 else "user",
             "content": " ".join("Paragraph words about the topic at hand, line %d." % k for k in range(6)),
             "timestamp": 1700000000 + i}
        if i % 2:
            m.update({"model": "llama3", "done": True})
        messages.append(m)
    return {"id": chat_id, "title": "A long chat", "user_id": "u1", "updated_at": 1, "created_at": 1,
            "archived": False, "pinned": False, "folder_id": None, "share_id": None,
            "chat": {"id": chat_id, "title": "A long chat", "models": ["llama3"], "params": {},
                     "history": {"messages": {m["id"]: m for m in messages}, "currentId": messages[-1]["id"] if messages else None},
                     "messages": messages, "tags": [], "timestamp": 1700000000000, "files": []}}


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def memory(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                out[key] = int(value.split()[0]) / 1024.0
    return out


def measure(pid, seconds, work=None):
    """velterm's CPU use in % of one core while `work` runs (or over `seconds` of idling)."""
    start, began = cpu_ticks(pid), time.monotonic()
    if work:
        work(seconds)
    else:
        time.sleep(seconds)
    used = (cpu_ticks(pid) - start) / TICKS
    return 100.0 * used / (time.monotonic() - began)


def first_frame_ms(env):
    """Milliseconds from the fork to the end of velterm's first frame on a terminal of our own, and
    the CPU milliseconds its main thread had used by then (which other load on the machine changes
    less)."""
    began = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        try:
            import fcntl
            import struct
            import termios
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 45, 160, 0, 0))
            os.execve(os.environ["VELTERM"], [os.environ["VELTERM"]], env)
        finally:
            os._exit(127)
    seen, answered, took = b"", False, None
    try:
        deadline = began + 10
        while took is None and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.5)
            if not ready:
                continue
            try:
                seen += os.read(fd, 65536)
            except OSError:
                break
            if not answered and b"\x1b[c" in seen:
                # Answer the terminal query at once, as a terminal does.
                os.write(fd, b"\x1b[?62;c")
                answered = True
            if b"\x1b[?2026l" in seen:
                took = 1000 * (time.monotonic() - began)
                with open("/proc/%d/schedstat" % pid) as f:
                    cpu = int(f.read().split()[0]) / 1e6
                with open("/proc/%d/maps" % pid) as f:
                    libraries = {line.split()[5] for line in f if len(line.split()) == 6 and ".so" in line.split()[5]}
    finally:
        os.kill(pid, signal.SIGTERM)
        for _ in range(50):
            if os.waitpid(pid, os.WNOHANG)[0]:
                break
            time.sleep(0.02)
        else:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        os.close(fd)
    if took is None:
        raise RuntimeError("velterm drew no frame:\n%r" % seen[-2000:])
    return took, cpu, len(libraries)


def start_figures(home, runs=10):
    config = os.path.join(home, "start-config.json")
    with open(config, "w") as f:
        json.dump({"check_updates": False}, f)
    env = {"HOME": home, "VELMORA_CONFIG": config, "VELMORA_SEASON": "off", "TZ": "UTC",
           "TERM": "xterm-256color", "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    version, faults = [], []
    for _ in range(runs):
        began = time.monotonic()
        child = subprocess.Popen([os.environ["VELTERM"], "--version"], env=env, stdout=subprocess.DEVNULL)
        _, _, usage = os.wait4(child.pid, 0)
        version.append(1000 * (time.monotonic() - began))
        faults.append(usage.ru_minflt)
    frames, cpus, libraries = zip(*[first_frame_ms(env) for _ in range(runs)])
    print("start to first frame: median %.1f ms (%.1f-%.1f) of %d, main thread CPU %.1f ms, %d shared libraries "
          "mapped; velterm --version: median %.1f ms, %d page faults"
          % (statistics.median(frames), min(frames), max(frames), runs, statistics.median(cpus), max(libraries),
             statistics.median(version), statistics.median(faults)))


def winter_idle(fixture, home, seconds):
    """A signed-in velterm idling with the winter touches on: its CPU use and how often it draws
    (from the frame timing lines it writes to a standard error that is not the terminal). It runs
    in a home of its own: the first session's tmux server may still hold the socket in the other."""
    home = os.path.join(home, "winter-home")
    os.makedirs(home)
    config_dir = os.path.join(home, "winter")
    os.makedirs(config_dir)
    with open(os.path.join(config_dir, "config.json"), "w") as f:
        json.dump({"server_url": fixture.url, "email": "ann@example.com", "token": SOCKET_TOKEN}, f)
    timing = os.path.join(config_dir, "frames.log")
    wrapper = os.path.join(config_dir, "velterm")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec %s \"$@\" 2>%s\n" % (os.environ["VELTERM"], timing))
    os.chmod(wrapper, 0o755)
    import driver
    saved, driver.VELTERM = driver.VELTERM, wrapper
    app = Velterm(home, config_dir, width=160, height=45,
                  env={"VELMORA_SEASON": "winter", "VELTERM_FRAME_TIMING": "1"})
    driver.VELTERM = saved
    try:
        app.wait_for("How can I help", timeout=30)
        time.sleep(3)
        pid = app.pid()
        began = time.monotonic()
        cpu = measure(pid, seconds)
        ended = time.monotonic()
        stamps = []
        with open(timing) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 4 and parts[0] == "frame":
                    stamps.append(float(parts[1]))
        # The frames of the measured stretch: the last `seconds` of the log.
        last = stamps[-1] if stamps else 0
        window = [t for t in stamps if t > last - (ended - began)]
        gaps = sorted(1000 * (b - a) for a, b in zip(window, window[1:]))
        print("idle, winter touches: %5.2f%% of a core  %.1f frames/s  shortest gap %.0f ms  median gap %.0f ms"
              % (cpu, len(window) / (ended - began), gaps[0] if gaps else 0, statistics.median(gaps) if gaps else 0))
    finally:
        app.close()


def structured_pieces(count):
    """A reply as models write one: sections with a heading, paragraphs, a list, a code block and
    a table, sent a word or a line at a time."""
    pieces = []
    section = 0
    while len(pieces) < count:
        section += 1
        pieces.append("## Section %d\n\n" % section)
        pieces += ["word%d " % k for k in range(30)] + ["\n\n"]
        pieces += ["- point %d about it\n" % k for k in range(5)] + ["\n"]
        pieces += ["```python\n"] + ["value_%d = compute(%d)\n" % (k, k) for k in range(8)] + ["```\n\n"]
        pieces += ["| name | size |\n", "|---|---|\n"] + ["| row%d | %d |\n" % (k, k * 7) for k in range(5)] + ["\n"]
        pieces += ["more%d " % k for k in range(20)] + ["\n\n"]
    return pieces[:count]


def main():
    if sys.argv[1:] == ["start"]:
        home = tempfile.mkdtemp(prefix="velterm-probe-")
        try:
            start_figures(home)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        return
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    home = tempfile.mkdtemp(prefix="velterm-probe-")
    config_dir = os.path.join(home, "config")
    os.makedirs(config_dir)
    start_figures(home)
    fixture = Fixture()
    app = None
    try:
        long = long_chat("chat-1", 5000)

        def rules(chat):
            return signed_in_rules() + [
                {"method": "POST", "path": "/api/v1/chats/new", "json": long_chat("chat-1", 0)},
                {"method": "POST", "path": "/api/chat/completions", "json": {"status": True, "task_id": "t1"}},
                {"method": "POST", "path": "/api/v1/chats/chat-1", "json": long_chat("chat-1", 0)},
                {"method": "GET", "path": "/api/v1/chats/chat-1", "json": chat, "gzip": True},
            ]
        fixture.script(rules(long))
        with open(os.path.join(config_dir, "config.json"), "w") as f:
            json.dump({"server_url": fixture.url, "email": "ann@example.com", "token": SOCKET_TOKEN}, f)
        app = Velterm(home, config_dir, width=160, height=45)
        deadline = time.monotonic() + 30
        while "connecting to the server" in app.screen() or "How can I help" not in app.screen():
            if time.monotonic() > deadline:
                raise RuntimeError("velterm did not sign in:\n" + app.screen())
            time.sleep(0.1)
        pid = app.pid()
        # The logo's start-up animation (about two seconds) is over before idle is measured.
        time.sleep(3)
        idle = measure(pid, seconds)
        print("idle:             %5.2f%% of a core  rss %.1f MB" % (idle, memory(pid)["VmRSS"]))

        def send_message(text, sent_before):
            app.type(text)
            app.send("Enter")
            while len([r for r in fixture.requests() if r["path"] == "/api/chat/completions"]) <= sent_before:
                time.sleep(0.05)
            completion = [r for r in fixture.requests() if r["path"] == "/api/chat/completions"][sent_before]
            return json.loads(base64.b64decode(completion["body_b64"]))

        def emit(body, data):
            req = urllib.request.Request(fixture.url + "/__sio/emit", method="POST",
                                         data=json.dumps({"event": "events", "data": {
                                             "chat_id": body["chat_id"], "message_id": body["id"],
                                             "data": data}}).encode(),
                                         headers={"Content-Type": "application/json"})
            urllib.request.urlopen(req, timeout=10).read()

        def stream(body, pieces):
            def run(_):
                start = time.monotonic()
                for i, piece in enumerate(pieces):
                    emit(body, {"type": "chat:message:delta", "data": {"content": piece}})
                    wait = start + (i + 1) / 50.0 - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
            return run

        body = send_message("Tell me a long story", 0)
        pieces = structured_pieces(1500)
        streaming = measure(pid, None, stream(body, pieces))
        print("streaming 1,500 structured pieces at 50/s: %5.2f%% of a core  rss %.1f MB"
              % (streaming, memory(pid)["VmRSS"]))
        emit(body, {"type": "chat:completion", "data": {"done": True}})
        app.wait_for("A long chat", timeout=60)
        time.sleep(2)
        idle_long = measure(pid, seconds)
        m = memory(pid)
        download = [r for r in fixture.requests() if r["method"] == "GET" and r["path"] == "/api/v1/chats/chat-1"][-1]
        print("5,000 messages open: idle %5.2f%% of a core  rss %.1f MB  peak %.1f MB  download %d bytes (%s)"
              % (idle_long, m["VmRSS"], m["VmHWM"], download["sent_bytes"],
                 "gzip" if download["sent_bytes"] < len(json.dumps(long)) else "not compressed"))

        reads_before = len([r for r in fixture.requests() if r["path"] == "/api/v1/chats/chat-1" and r["method"] == "GET"])
        # The server gives the chat back with the question and its answer.
        fixture.script(rules(long_chat("chat-1", 5002)))
        body = send_message("One more question", 1)
        for i in range(100):
            emit(body, {"type": "chat:message:delta", "data": {"content": "answer%d " % i}})
            time.sleep(0.02)
        emit(body, {"type": "chat:completion", "data": {"done": True}})
        while len([r for r in fixture.requests() if r["path"] == "/api/v1/chats/chat-1" and r["method"] == "GET"]) <= reads_before:
            time.sleep(0.1)
        time.sleep(3)
        m = memory(pid)
        print("after one reply in it:  rss %.1f MB  peak %.1f MB" % (m["VmRSS"], m["VmHWM"]))

        app.send("C-n")
        app.wait_for("How can I help")
        time.sleep(3)
        print("after a new chat:       rss %.1f MB" % memory(pid)["VmRSS"])
        app.close()
        app = None
        winter_idle(fixture, home, seconds)
    finally:
        if app:
            app.close()
        fixture.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
