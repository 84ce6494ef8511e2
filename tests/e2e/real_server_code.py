"""A Code-mode turn against the real Open WebUI server: the agent's requests go through the
server's /api/chat/completions to the kit's model, which asks for each of the tools in turn (list,
read, edit, write, run); the tools work on the real files, and each result reaches the model in
the request that follows it."""

import json
import os
import subprocess
import unittest

from driver import RealServerScenario


def call(name, **arguments):
    return {"tool_calls": [{"name": name, "arguments": arguments}]}


class RealServerCode(RealServerScenario):

    def test_a_turn_runs_every_tool_through_the_server_and_the_model_sees_each_result(self):
        work = os.path.join(self.home, "project")
        os.makedirs(os.path.join(work, "notes"))
        with open(os.path.join(work, "a.txt"), "w") as f:
            f.write("hello\n")
        subprocess.run(["git", "init", "-q", work], check=True)
        self.kit.script([
            call("list_files", path="."),
            call("read_file", path="a.txt"),
            call("edit_file", path="a.txt", old_string="hello", new_string="goodbye"),
            call("write_file", path="notes/b.txt", content="written by the agent\n"),
            call("run_command", command="cat a.txt notes/b.txt > both.txt && echo RAN-$((6*7))"),
            "All five tools ran. CODE-END.",
        ])
        self.write_config(server_url=self.kit.url, email=self.account["email"], token=self.account["token"],
                          code_model="fake-coder")
        app = self.start("--code", work, width=130, height=40)
        app.wait_for("BUILD", timeout=30)
        app.type("Tidy the project")
        app.send("Enter")
        app.wait_for("Change a.txt?", timeout=60)
        app.send("y")
        app.wait_until(lambda: "Run this command?" in app.screen() or "notes/b.txt?" in app.screen(),
                       "the next approval", timeout=60)
        if "Run this command?" not in app.screen():
            app.send("y")  # the new file
            app.wait_for("Run this command?", timeout=60)
        app.send("y")
        app.wait_for("All five tools ran. CODE-END.", timeout=60)

        with open(os.path.join(work, "a.txt")) as f:
            self.assertEqual(f.read(), "goodbye\n")
        with open(os.path.join(work, "both.txt")) as f:
            self.assertEqual(f.read(), "goodbye\nwritten by the agent\n")

        requests = [r["body"] for r in self.kit.model_requests()]
        self.assertEqual(len(requests), 6, [r["messages"][-1] for r in requests])
        offered = {t["function"]["name"] for t in requests[0].get("tools", [])}
        self.assertLessEqual({"list_files", "read_file", "edit_file", "write_file", "run_command"}, offered)
        # Each request after the first carries the result of the call the model asked for last.
        expected = ["a.txt", "hello", "a.txt", "notes/b.txt", "RAN-42"]
        for n, (asked, shown) in enumerate(zip(requests[1:], expected), 1):
            results = [m for m in asked["messages"] if m["role"] == "tool"]
            self.assertEqual(len(results), n, [m["role"] for m in asked["messages"]])
            calls = [c for m in asked["messages"] if m["role"] == "assistant" for c in m.get("tool_calls") or []]
            self.assertEqual(results[-1]["tool_call_id"], calls[-1]["id"])
            self.assertIn(shown, results[-1]["content"], json.dumps(results[-1]))


if __name__ == "__main__":
    unittest.main()
