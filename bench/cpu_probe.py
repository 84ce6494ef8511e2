#!/usr/bin/python3
"""CPU and memory of the real velterm: idle for 20 seconds, then a reply streaming over the live
connection at 50 chunks a second for 20 seconds, then idle again with a 5,000-message chat open
(the chat the server gives back when the reply is done). Prints velterm's CPU use in % of one core
(from /proc/PID/stat) and its resident and peak memory for each phase.

    VELTERM=build/release/velterm bench/cpu_probe.py [seconds]

Budgets: streaming under 2% of a core, idle under 0.2%, resident memory under 40 MB with the long
chat open. Figures, not pass/fail.
"""

import base64
import json
import os
import shutil
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
os.environ.setdefault("VELTERM", os.path.join(os.path.dirname(HERE), "build", "release", "velterm"))

from driver import SOCKET_TOKEN, Fixture, Velterm, signed_in_rules  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def long_chat(chat_id, n):
    messages = []
    for i in range(n):
        m = {"id": "m%d" % i, "parentId": "m%d" % (i - 1) if i else None,
             "childrenIds": ["m%d" % (i + 1)] if i + 1 < n else [], "role": "assistant" if i % 2 else "user",
             "content": " ".join("Paragraph words about the topic at hand, line %d." % k for k in range(30)),
             "timestamp": 1700000000 + i}
        if i % 2:
            m.update({"model": "llama3", "done": True})
        messages.append(m)
    return {"id": chat_id, "title": "A long chat", "user_id": "u1", "updated_at": 1, "created_at": 1,
            "archived": False, "pinned": False, "folder_id": None, "share_id": None,
            "chat": {"id": chat_id, "title": "A long chat", "models": ["llama3"], "params": {},
                     "history": {"messages": {m["id"]: m for m in messages}, "currentId": messages[-1]["id"] if messages else None},
                     "messages": messages, "tags": [], "timestamp": 1700000000000, "files": []}}


def velterm_pid(app):
    shell = int(app.pane("#{pane_pid}"))
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == shell:
                    return int(entry)
            except OSError:
                pass
    raise RuntimeError("velterm is not running")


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
    start, began = cpu_ticks(pid), time.monotonic()
    if work:
        work(seconds)
    else:
        time.sleep(seconds)
    used = (cpu_ticks(pid) - start) / TICKS
    return 100.0 * used / (time.monotonic() - began)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    home = tempfile.mkdtemp(prefix="velterm-probe-")
    config_dir = os.path.join(home, "config")
    os.makedirs(config_dir)
    fixture = Fixture()
    app = None
    try:
        fixture.script(signed_in_rules() + [
            {"method": "POST", "path": "/api/v1/chats/new", "json": long_chat("chat-1", 0)},
            {"method": "POST", "path": "/api/chat/completions", "json": {"status": True, "task_id": "t1"}},
            {"method": "POST", "path": "/api/v1/chats/chat-1", "json": long_chat("chat-1", 0)},
            {"method": "GET", "path": "/api/v1/chats/chat-1", "json": long_chat("chat-1", 5000)},
        ])
        with open(os.path.join(config_dir, "config.json"), "w") as f:
            json.dump({"server_url": fixture.url, "email": "ann@example.com", "token": SOCKET_TOKEN}, f)
        app = Velterm(home, config_dir, width=160, height=45)
        deadline = time.monotonic() + 30
        while "connecting to the server" in app.screen() or "How can I help" not in app.screen():
            if time.monotonic() > deadline:
                raise RuntimeError("velterm did not sign in:\n" + app.screen())
            time.sleep(0.1)
        pid = velterm_pid(app)
        # The logo's start-up animation (about two seconds) is over before idle is measured.
        time.sleep(3)
        idle = measure(pid, seconds)
        print("idle:            %5.2f%% of a core  rss %.1f MB" % (idle, memory(pid)["VmRSS"]))

        app.type("Tell me a long story")
        app.send("Enter")
        while not [r for r in fixture.requests() if r["path"] == "/api/chat/completions"]:
            time.sleep(0.05)
        completion = [r for r in fixture.requests() if r["path"] == "/api/chat/completions"][0]
        body = json.loads(base64.b64decode(completion["body_b64"]))

        def emit(data):
            req = urllib.request.Request(fixture.url + "/__sio/emit", method="POST",
                                         data=json.dumps({"event": "events", "data": {
                                             "chat_id": body["chat_id"], "message_id": body["id"],
                                             "data": data}}).encode(),
                                         headers={"Content-Type": "application/json"})
            urllib.request.urlopen(req, timeout=10).read()

        def stream(duration):
            chunks = int(duration * 50)
            start = time.monotonic()
            for i in range(chunks):
                piece = "word%d " % i + ("\n\n" if i % 40 == 39 else "")
                if i % 400 == 200:
                    piece += "\n```python\nprint(%d)\n```\n\n" % i
                emit({"type": "chat:message:delta", "data": {"content": piece}})
                wait = start + (i + 1) / 50.0 - time.monotonic()
                if wait > 0:
                    time.sleep(wait)

        streaming = measure(pid, seconds, stream)
        print("streaming 50/s:  %5.2f%% of a core  rss %.1f MB" % (streaming, memory(pid)["VmRSS"]))
        emit({"type": "chat:completion", "data": {"done": True}})
        while "A long chat" not in app.screen():
            time.sleep(0.1)
        time.sleep(2)
        idle_long = measure(pid, seconds)
        m = memory(pid)
        print("idle, 5,000 msgs: %5.2f%% of a core  rss %.1f MB  peak %.1f MB" % (idle_long, m["VmRSS"], m["VmHWM"]))
    finally:
        if app:
            app.close()
        fixture.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
