#!/usr/bin/python3
"""CPU and memory of velterm over one agent turn of 20 tool calls.

Runs the real velterm (VELTERM, else build/release/velterm, else build/test/velterm) in a tmux
pane against the fixture server, in Code mode on a scratch git folder, with permissions set to
Auto so that no call waits for the user. The model's replies are scripted: 20 steps of one tool
call each (reads, listings, searches, finds and commands), then a closing answer streamed in small
pieces. Prints velterm's CPU seconds (user + system) and its peak resident memory when the answer
is on screen.

    bench/agent_probe.py
"""

import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
if "VELTERM" not in os.environ:
    for flavour in ("release", "test"):
        candidate = os.path.join(SOURCE, "build", flavour, "velterm")
        if os.path.exists(candidate):
            os.environ["VELTERM"] = candidate
            break

import driver  # noqa: E402  (needs VELTERM set first)


def sse(chunks):
    return "".join("data: %s\n\n" % json.dumps(c) for c in chunks) + "data: [DONE]\n\n"


def call_step(i):
    kinds = [("read_file", {"path": "src/file%d.txt" % (i % 5)}),
             ("list_files", {"path": "src"}),
             ("search", {"pattern": "line 1[0-9]"}),
             ("find_files", {"pattern": "**/*.txt"}),
             ("run_command", {"command": "wc -l src/*.txt"})]
    name, args = kinds[i % len(kinds)]
    text = json.dumps(args)
    # The arguments arrive in small pieces, as models stream them.
    pieces = [text[k:k + 8] for k in range(0, len(text), 8)]
    chunks = [{"choices": [{"index": 0, "delta": {"content": "Step %d: looking further. " % i}}]},
              {"choices": [{"index": 0, "delta": {"tool_calls": [
                  {"index": 0, "id": "call_%d" % i, "type": "function", "function": {"name": name, "arguments": ""}}]}}]}]
    for p in pieces:
        chunks.append({"choices": [{"index": 0, "delta": {"tool_calls": [{"index": 0, "function": {"arguments": p}}]}}]})
    chunks.append({"choices": [{"index": 0, "delta": {}, "finish_reason": "tool_calls"}]})
    return sse(chunks)


def closing_answer():
    words = ["word%d " % k for k in range(400)]
    chunks = [{"choices": [{"index": 0, "delta": {"content": w}}]} for w in words]
    chunks.append({"choices": [{"index": 0, "delta": {"content": "\n\nPROBE FINISHED"}}]})
    return sse(chunks)


def proc_figures(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    peak_kb = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                peak_kb = int(line.split()[1])
    return cpu, peak_kb / 1024.0


def main():
    home = tempfile.mkdtemp(prefix="velterm-probe-")
    config_dir = os.path.join(home, "config")
    work = os.path.join(home, "project")
    os.makedirs(os.path.join(work, "src"))
    os.makedirs(config_dir)
    for n in range(5):
        with open(os.path.join(work, "src", "file%d.txt" % n), "w") as f:
            f.write("".join("line %d of file %d\n" % (k, n) for k in range(200)))
    subprocess.run(["git", "init", "-q", work], check=True)
    fixture = driver.Fixture()
    app = None
    try:
        rules = driver.signed_in_rules()
        for i in range(20):
            rules.append({"method": "POST", "path": "/api/chat/completions", "times": 1,
                          "headers": [["Content-Type", "text/event-stream"]], "body": call_step(i)})
        rules.append({"method": "POST", "path": "/api/chat/completions", "times": 1,
                      "headers": [["Content-Type", "text/event-stream"]], "body": closing_answer()})
        fixture.script(rules)
        with open(os.path.join(config_dir, "config.json"), "w") as f:
            json.dump({"server_url": fixture.url, "email": "ann@example.com", "token": driver.SOCKET_TOKEN,
                       "code_model": "llama3", "code_permission": "Auto"}, f)
        app = driver.Velterm(home, config_dir, ["--code", work], width=120, height=40)
        app.wait_for("BUILD")
        app.wait_until(lambda: "GET /api/models" in fixture.paths(), "the models were loaded")
        shell = int(app.pane("#{pane_pid}"))
        pid = int(subprocess.run(["pgrep", "-P", str(shell)], capture_output=True, text=True).stdout.split()[0])
        cpu_before, _ = proc_figures(pid)
        started = time.monotonic()
        app.type("Look through the project")
        app.send("Enter")
        app.wait_for("PROBE FINISHED", timeout=120)
        wall = time.monotonic() - started
        cpu, peak = proc_figures(pid)
        calls = sum(1 for r in fixture.requests() if r["path"] == "/api/chat/completions")
        print("velterm: %s" % os.environ["VELTERM"])
        print("requests: %d completions (20 tool calls)" % calls)
        print("turn: %.2f s wall, %.2f CPU seconds; whole run %.2f CPU seconds; peak RSS %.1f MB"
              % (wall, cpu - cpu_before, cpu, peak))
    finally:
        if app:
            app.close()
        fixture.close()
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    main()
