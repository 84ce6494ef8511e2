#!/usr/bin/python3
"""CPU and memory of the real velterm while a chat reply streams, and while it sits idle.

Runs velterm in a tmux pane against the fixture server (tests/fixture_server), signed in with a
saved session, sends one message and lets the fixture stream the reply over Socket.IO at 50 chunks
a second for 20 seconds; then it measures 20 idle seconds. CPU is the process's user + system time
from /proc/PID/stat over each window, as a percentage of one core; RSS is sampled from
/proc/PID/status (VmRSS) during the window, and VmHWM gives the process's peak.

    bench/stream_probe.py [--velterm PATH] [--seconds 20] [--rate 50]

VELTERM or --velterm picks the executable (a release build measures what users run; the default is
build/release/velterm when it exists, else build/test/velterm, whose sanitizers cost several times
more).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

import driver  # noqa: E402
from test_chat_round_trip import chat_rules, body_of  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line; after the ")" they are the 12th and 13th.
    return (int(fields[11]) + int(fields[12])) / TICKS


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def velterm_pid(app):
    shell = int(app.pane("#{pane_pid}"))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(shell)], capture_output=True, text=True).stdout
        for line in out.splitlines():
            pid, comm = line.split(None, 1)
            if comm.strip() == "velterm":
                return int(pid)
        time.sleep(0.05)
    raise RuntimeError("velterm did not start")


def measure(pid, seconds):
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    peak_rss = 0
    while time.monotonic() - start < seconds:
        peak_rss = max(peak_rss, status_kb(pid, "VmRSS"))
        time.sleep(0.1)
    used = cpu_seconds(pid) - start_cpu
    return 100.0 * used / (time.monotonic() - start), peak_rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velterm")
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--rate", type=float, default=50.0)
    args = parser.parse_args()
    release = os.path.join(SOURCE, "build", "release", "velterm")
    driver.VELTERM = os.path.abspath(args.velterm) if args.velterm else os.environ.get("VELTERM") or (
        release if os.path.exists(release) else os.path.join(SOURCE, "build", "test", "velterm"))

    home = tempfile.mkdtemp(prefix="velterm-probe-")
    config_dir = os.path.join(home, "config")
    os.makedirs(config_dir)
    fixture = driver.Fixture()
    app = None
    try:
        fixture.script(driver.signed_in_rules() + chat_rules())
        with open(os.path.join(config_dir, "config.json"), "w") as f:
            f.write('{"server_url": "%s", "email": "ann@example.com", "token": "%s"}' % (fixture.url,
                                                                                     driver.SOCKET_TOKEN))
        app = driver.Velterm(home, config_dir, width=120, height=40)
        app.wait_for("Llama 3")
        app.wait_until(lambda: any(r["kind"] == "connect" for r in fixture.socket_records()), "the live connection")
        pid = velterm_pid(app)
        app.type("Tell me a long story")
        app.send("Enter")
        app.wait_until(lambda: any(r["path"] == "/api/chat/completions" for r in fixture.requests()), "completion")
        body = body_of([r for r in fixture.requests() if r["path"] == "/api/chat/completions"][-1])

        count = int(args.seconds * args.rate)
        words = "the quick brown fox jumps over the lazy dog and keeps on running through the long night "
        events = []
        for i in range(count):
            events.append({"chat_id": "chat-1", "message_id": body["id"],
                           "data": {"type": "chat:message:delta",
                                    "data": {"content": words[(i * 7) % 60:(i * 7) % 60 + 20]}}})
        events.append({"chat_id": "chat-1", "message_id": body["id"],
                       "data": {"type": "chat:completion", "data": {"done": True}}})
        fixture._call("POST", "sio/stream", {"event": "events", "items": events,
                                             "interval_ms": 1000.0 / args.rate})
        streaming_cpu, streaming_rss = measure(pid, args.seconds)
        time.sleep(2)  # the end of the reply, its re-read and the list reload settle
        idle_cpu, idle_rss = measure(pid, args.seconds)
        peak = status_kb(pid, "VmHWM")
        print("velterm: %s" % driver.VELTERM)
        print("streaming %d chunks/s for %.0f s: CPU %.2f%% of one core, RSS up to %.1f MB"
              % (args.rate, args.seconds, streaming_cpu, streaming_rss / 1024))
        print("idle %.0f s: CPU %.2f%% of one core, RSS up to %.1f MB" % (args.seconds, idle_cpu, idle_rss / 1024))
        print("peak RSS of the process: %.1f MB" % (peak / 1024))
    finally:
        if app:
            app.close()
        fixture.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
