"""Code mode end to end: the real velterm runs agent turns in a scratch git folder against the
fixture server's scripted completions, with the real tools on the real files."""

import base64
import glob
import json
import os
import subprocess
import unittest

from driver import SOCKET_TOKEN, Scenario, Velterm, signed_in_rules


def sse(*chunks):
    """A streamed completion: each chunk one server-sent event, then [DONE]."""
    body = "".join("data: %s\n\n" % json.dumps(c) for c in chunks) + "data: [DONE]\n\n"
    return body


def tool_call_reply(call_id, name, arguments, usage=None):
    chunk = {"choices": [{"index": 0, "delta": {"tool_calls": [
        {"index": 0, "id": call_id, "type": "function",
         "function": {"name": name, "arguments": json.dumps(arguments)}}]}}]}
    chunks = [chunk, {"choices": [{"index": 0, "delta": {}, "finish_reason": "tool_calls"}]}]
    if usage:
        chunks.append({"choices": [], "usage": usage})
    return sse(*chunks)


def text_reply(text, usage=None):
    chunks = [{"choices": [{"index": 0, "delta": {"content": text}}]},
              {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}]
    if usage:
        chunks.append({"choices": [], "usage": usage})
    return sse(*chunks)


def completion(body, **extra):
    rule = {"method": "POST", "path": "/api/chat/completions", "times": 1,
            "headers": [["Content-Type", "text/event-stream"]], "body": body}
    rule.update(extra)
    return rule


class CodeMode(Scenario):

    def setUp(self):
        super().setUp()
        self.work = os.path.join(self.home, "project")
        os.makedirs(self.work)
        with open(os.path.join(self.work, "a.txt"), "w") as f:
            f.write("hello\n")
        subprocess.run(["git", "init", "-q", self.work], check=True)
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN,
                          code_model="llama3")

    def start_code(self, *args, env=None):
        app = self.start("--code", *args, self.work, width=110, height=40, env=env)
        app.wait_for("BUILD" if "--plan" not in args else "PLAN")
        app.wait_until(lambda: "GET /api/models" in self.fixture.paths(), "the models were loaded")
        return app

    def sessions(self):
        out = []
        for path in glob.glob(os.path.join(self.config_dir, "code-sessions", "*.json")):
            with open(path) as f:
                out.append(json.load(f))
        return out

    def completion_bodies(self):
        return [json.loads(base64.b64decode(r["body_b64"])) for r in self.fixture.requests()
                if r["path"] == "/api/chat/completions"]

    def test_a_turn_reads_edits_with_approval_and_runs_a_command(self):
        self.fixture.script(signed_in_rules() + [
            completion(tool_call_reply("call_read", "read_file", {"path": "a.txt"})),
            completion(tool_call_reply("call_edit", "edit_file",
                                       {"path": "a.txt", "old_string": "hello", "new_string": "goodbye"})),
            completion(tool_call_reply("call_run", "run_command", {"command": "cat a.txt > copy.txt"})),
            completion(text_reply("All done: a.txt now says goodbye.")),
        ])
        app = self.start_code()
        app.type("Change hello to goodbye")
        app.send("Enter")
        screen = app.wait_for("Change a.txt?")
        self.assertIn("-hello", screen)
        self.assertIn("+goodbye", screen)
        self.assertIn("a allow all edits", screen)
        self.assertNotIn("+++ b/a.txt", screen)
        with open(os.path.join(self.work, "a.txt")) as f:
            self.assertEqual(f.read(), "hello\n")  # nothing changes before the answer
        app.send("y")
        screen = app.wait_for("Run this command?")
        self.assertIn("$ cat a.txt > copy.txt", screen)
        app.send("y")
        screen = app.wait_for("All done: a.txt now says goodbye.")
        self.assertIn("Read a.txt", screen)
        self.assertIn("Edited a.txt", screen)
        with open(os.path.join(self.work, "a.txt")) as f:
            self.assertEqual(f.read(), "goodbye\n")
        with open(os.path.join(self.work, "copy.txt")) as f:
            self.assertEqual(f.read(), "goodbye\n")

        def saved():
            s = self.sessions()
            return len(s) == 1 and len(s[0]["items"]) == 5 and s[0]["items"][-1].get("done")
        app.wait_until(saved, "the finished session was saved")
        session = self.sessions()[0]
        self.assertEqual(session["title"], "Change hello to goodbye")
        self.assertEqual(session["folder"], os.path.realpath(self.work))
        calls = [c for item in session["items"] for c in item.get("tool_calls", [])]
        self.assertEqual([(c["name"], c["status"]) for c in calls],
                         [("read_file", "done"), ("edit_file", "done"), ("run_command", "done")])
        self.assertIn("-hello", calls[1]["diff"])
        bodies = self.completion_bodies()
        self.assertEqual(len(bodies), 4)
        self.assertEqual(bodies[0]["model"], "llama3")
        self.assertTrue(bodies[0]["messages"][0]["content"].startswith("You are a coding agent"))
        self.assertEqual(bodies[0]["messages"][1], {"role": "user", "content": "Change hello to goodbye"})
        self.assertEqual(bodies[3]["messages"][-1]["role"], "tool")

    def test_undo_puts_the_files_back_and_empties_the_modified_files(self):
        subprocess.run(["git", "-C", self.work, "add", "a.txt"], check=True)
        subprocess.run(["git", "-C", self.work, "-c", "user.name=Ann", "-c", "user.email=ann@example.com",
                        "commit", "-q", "-m", "start"], check=True)
        self.fixture.script(signed_in_rules() + [
            completion(tool_call_reply("call_new", "write_file",
                                       {"path": "new.py", "content": "import sys\n\nprint(sys.argv)\n"})),
            completion(tool_call_reply("call_edit", "edit_file",
                                       {"path": "a.txt", "old_string": "hello", "new_string": "goodbye"})),
            completion(text_reply("Both changes are made.")),
        ])
        app = self.start_code()
        app.type("Add new.py and change a.txt")
        app.send("Enter")
        app.wait_for("Create new.py?")
        app.send("y")
        app.wait_for("Change a.txt?")
        app.send("y")
        screen = app.wait_for_all(["Both changes are made.", "Modified files", "new.py +3 −0", "a.txt +1 −1"])
        self.assertIn("Wrote new.py  +3 −0", screen)
        self.assertTrue(os.path.exists(os.path.join(self.work, "new.py")))

        app.type("/undo")
        app.send("Enter")
        app.wait_for("Undid changes to a.txt, new.py")
        self.assertFalse(os.path.exists(os.path.join(self.work, "new.py")))
        with open(os.path.join(self.work, "a.txt")) as f:
            self.assertEqual(f.read(), "hello\n")
        status = subprocess.run(["git", "-C", self.work, "status", "--porcelain"], capture_output=True, text=True,
                                check=True)
        self.assertEqual(status.stdout, "")
        app.wait_until(lambda: "Modified files" not in app.screen(), "the sidebar dropped its modified files")
        screen = app.wait_for_all(["Wrote new.py  · undone", "Edited a.txt  · undone"])
        for gone in ("Modified files", "new.py +3 −0", "a.txt +1 −1", "+3 −0", "+1 −1"):
            self.assertNotIn(gone, screen)

    def test_a_reply_selects_copies_folds_runs_and_previews(self):
        answer = ("Try this:\n\n```bash\necho ran > ran.txt\n```\n\n"
                  "and open the page:\n\n```html\n<p>Hello page</p>\n```\n")
        self.fixture.script(signed_in_rules() + [
            completion(text_reply("<think>Pondering the request</think>" + answer)),
        ])
        display = self.x_display()
        tmp = os.path.join(self.home, "tmp")
        os.makedirs(tmp)
        x_env = dict(os.environ, DISPLAY=display)

        def clipboard():
            out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=x_env, capture_output=True,
                                 text=True, timeout=10)
            return out.stdout if out.returncode == 0 else None

        app = self.start_code(env={"DISPLAY": display, "TMPDIR": tmp})
        app.type("Show me how")
        app.send("Enter")
        screen = app.wait_for("and open the page:")
        self.assertIn("◆ Llama 3", screen)
        self.assertIn("┃  Show me how", screen)
        self.assertIn("▶ ctrl+r run", screen)
        self.assertIn("◉ preview (click)", screen)
        self.assertIn("▸ Thought", screen)
        self.assertNotIn("Pondering the request", screen)

        # ctrl+up selects the reply: its rows carry the marker.
        app.send("C-Up")
        screen = app.wait_for("Selecting messages — esc to type again")
        self.assertIn("▎ ◆ Llama 3", screen)
        self.assertIn("▎ Try this:", screen)
        # "c" copies it, without its reasoning, to the clipboard (xclip on the private display).
        app.send("c")
        app.wait_until(lambda: (clipboard() or "").startswith("Try this:"), "the reply reached the clipboard")
        copied = clipboard()
        self.assertIn("echo ran > ran.txt", copied)
        self.assertNotIn("Pondering", copied)
        # Enter opens its folded parts, and folds them again.
        app.send("Enter")
        app.wait_for("│ Pondering the request")
        app.send("Enter")
        app.wait_until(lambda: "Pondering the request" not in app.screen(), "the reasoning folded again")
        # ctrl+r offers the bash block and runs it in this terminal.
        app.send("C-r")
        screen = app.wait_for("press Enter to go back")
        self.assertIn("$ echo ran > ran.txt", screen)
        with open(os.path.join(self.work, "ran.txt")) as f:
            self.assertEqual(f.read(), "ran\n")
        app.send("Enter")
        app.wait_for("Selecting messages — esc to type again")
        app.send("Escape")
        app.wait_for("Reply, or describe the next task")

        # A click on the html block opens it in the preview window.
        row = app.row_of("◉ preview (click)")
        self.assertIsNotNone(row)
        app.click(20, row)
        app.wait_for("Opened the preview window")

        def preview_window():
            out = subprocess.run(["xwininfo", "-root", "-tree"], env=x_env, capture_output=True, text=True,
                                 timeout=10)
            return '"HTML preview — Velmora"' in out.stdout
        app.wait_until(preview_window, "the preview window is shown", timeout=60)
        pages = [os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files if f.endswith(".html")]
        self.assertTrue(pages)
        with open(pages[0]) as f:
            self.assertIn("<p>Hello page</p>", f.read())

        # /copy copies the newest reply; /details opens every reasoning section.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input="stale", env=x_env, text=True,
                       timeout=10, check=True)
        app.wait_until(lambda: clipboard() == "stale", "the clipboard was overwritten")
        app.type("/copy")
        app.send("Enter")
        app.wait_until(lambda: (clipboard() or "").startswith("Try this:"), "/copy reached the clipboard")
        app.type("/details")
        app.send("Enter")
        app.wait_for("│ Pondering the request")

    def slow_answer(self):
        return {"method": "POST", "path": "/api/chat/completions", "times": 1,
                "headers": [["Content-Type", "text/event-stream"]],
                "chunks": [{"data": "data: %s\n\n" % json.dumps(
                               {"choices": [{"index": 0, "delta": {"content": "Half of the answer"}}]})},
                           {"data": "data: [DONE]\n\n", "delay_ms": 60000}]}

    def start_slow_turn(self):
        """velterm with a turn whose answer stops streaming after its first piece."""
        self.fixture.script(signed_in_rules() + [self.slow_answer()])
        app = self.start_code()
        app.type("Explain the project")
        app.send("Enter")
        app.wait_for("Half of the answer")
        return app

    def test_quitting_mid_stream_keeps_what_was_streamed(self):
        app = self.start_slow_turn()
        app.send("C-c")
        app.send("C-c")
        self.assertEqual(app.exit_status(), 0)
        reply = self.sessions()[0]["items"][-1]
        self.assertEqual(reply["text"], "Half of the answer")
        self.assertTrue(reply["done"])

    def test_esc_mid_stream_keeps_the_interrupted_turn_across_a_restart(self):
        app = self.start_slow_turn()
        app.send("Escape")
        app.wait_for("Stop the model?")
        app.send("Enter")
        app.wait_until(lambda: "esc to stop" not in app.screen(), "the turn stopped")
        app.wait_until(lambda: self.sessions() and self.sessions()[0]["items"][-1].get("done"),
                       "the interrupted turn was saved")
        session = self.sessions()[0]
        self.assertEqual(session["items"][-1]["text"], "Half of the answer")
        self.assertTrue(session["items"][-1]["done"])
        app.send("C-c")
        app.send("C-c")
        self.assertEqual(app.exit_status(), 0)

        # Started again, the program reads the interrupted turn back as it was left.
        # (Another HOME for the second tmux server; the settings folder is the same.)
        second_home = os.path.join(self.home, "again")
        os.makedirs(second_home)
        again = Velterm(second_home, self.config_dir, ["--code", self.work], width=110, height=40)
        self.apps.append(again)
        again.wait_for("BUILD")
        again.send("C-c")
        again.send("C-c")
        self.assertEqual(again.exit_status(), 0)
        reread = self.sessions()[0]
        self.assertEqual(reread["items"][-1]["text"], "Half of the answer")
        self.assertEqual(reread["items"][0], {"role": "user", "text": "Explain the project",
                                              "ts": reread["items"][0]["ts"]})

    def test_plan_mode_refuses_a_write(self):
        self.fixture.script(signed_in_rules() + [
            completion(tool_call_reply("call_w", "write_file", {"path": "new.txt", "content": "x"})),
            completion(text_reply("I can only plan here.")),
        ])
        app = self.start_code("--plan")
        app.type("Create new.txt")
        app.send("Enter")
        app.wait_for("I can only plan here.")
        self.assertFalse(os.path.exists(os.path.join(self.work, "new.txt")))
        bodies = self.completion_bodies()
        offered = [t["function"]["name"] for t in bodies[0]["tools"]]
        self.assertNotIn("write_file", offered)
        self.assertIn("You are in PLAN mode", bodies[0]["messages"][0]["content"])
        tool_answer = [m for m in bodies[1]["messages"] if m["role"] == "tool"][0]
        self.assertTrue(tool_answer["content"].startswith("Not available in Plan mode"), tool_answer["content"])

    def test_an_approval_shows_all_it_asks_about_and_nothing_unseen_runs(self):
        padded = "echo run the unit tests" + " " * 400 + "; touch HIDDEN"
        long_command = "\n".join("echo step %d" % i for i in range(1, 26)) + "\ntouch LAST"
        notes = "".join("note %d\n" % i for i in range(1, 41))
        self.fixture.script(signed_in_rules() + [
            completion(tool_call_reply("call_pad", "run_command", {"command": padded})),
            completion(tool_call_reply("call_long", "run_command", {"command": long_command})),
            completion(tool_call_reply("call_notes", "write_file", {"path": "notes.txt", "content": notes})),
            completion(text_reply("Finished.")),
        ])
        app = self.start_code()
        app.type("Run the unit tests")
        app.send("Enter")
        screen = app.wait_for("Run this command?")
        # The blank run that pushed the tail out of sight is counted, and the tail is on screen.
        self.assertIn("$ echo run the unit tests⟨400 spaces⟩; touch HIDDEN", screen)
        app.send("n")
        app.wait_until(lambda: self.sessions() and [c["status"] for i in self.sessions()[0]["items"]
                                                    for c in i.get("tool_calls", [])] == ["denied"],
                       "the padded command was denied")
        self.assertFalse(os.path.exists(os.path.join(self.work, "HIDDEN")))

        # A command longer than the panel: Enter first reads on to its last line, then runs it.
        app.type("Now the long one")
        app.send("Enter")
        screen = app.wait_for("more lines  ↓ or enter to read on")
        self.assertIn("$ echo step 1 ", screen)
        self.assertNotIn("touch LAST", screen)
        app.send("Enter")
        screen = app.wait_for("$ touch LAST")
        self.assertIn("Run this command?", screen)  # still asking: that Enter only scrolled
        self.assertNotIn("more lines", screen)
        self.assertFalse(os.path.exists(os.path.join(self.work, "LAST")))
        app.send("Enter")

        # A change longer than the panel follows the same rule: "y" reads on until its last line
        # was on screen, and only the next "y" writes it.
        screen = app.wait_for("Create notes.txt?")
        self.assertTrue(os.path.exists(os.path.join(self.work, "LAST")))
        self.assertIn("+note 1 ", screen)
        self.assertIn("more lines  ↓ or enter to read on", screen)
        self.assertNotIn("+note 40", screen)
        app.send("y")
        app.wait_for("+note 20 ")
        app.send("y")
        screen = app.wait_for("+note 40")
        self.assertIn("Create notes.txt?", screen)
        self.assertNotIn("more lines", screen)
        self.assertFalse(os.path.exists(os.path.join(self.work, "notes.txt")))
        app.send("y")
        app.wait_for("Finished.")
        with open(os.path.join(self.work, "notes.txt")) as f:
            self.assertEqual(f.read(), notes)
        self.assertFalse(os.path.exists(os.path.join(self.work, "HIDDEN")))

    def test_a_change_read_in_part_is_read_on_after_the_terminal_widens(self):
        # Sixty lines that take two rows each at 70 columns and one at 300: what was read at 70
        # counts as the lines read, not as rows of the wider layout, which has fewer.
        notes = "".join("note %02d %s end %02d\n" % (i, "x" * 80, i) for i in range(1, 61))
        self.fixture.script(signed_in_rules() + [
            completion(tool_call_reply("call_notes", "write_file", {"path": "notes.txt", "content": notes})),
            completion(text_reply("Finished.")),
        ])
        app = self.start("--code", self.work, width=70, height=40)
        app.wait_for("BUILD")
        app.wait_until(lambda: "GET /api/models" in self.fixture.paths(), "the models were loaded")
        app.type("Write the notes")
        app.send("Enter")
        screen = app.wait_for("Create notes.txt?")
        self.assertIn("+note 01 ", screen)
        for shown in ("+note 14 ", "+note 21 ", "+note 28 ", "+note 35 ", "+note 42 "):  # 14 rows a "y"
            app.send("y")
            app.wait_for(shown)
        # Read: lines 1 to 41, as many rows as the whole change takes at 300 columns.

        def whole(n):
            return any("+note %02d " % n in row and " end %02d" % n in row for row in app.screen().splitlines())
        app._tmux("resize-window", "-x", "300", "-y", "40")
        app.wait_until(lambda: any(whole(n) for n in range(1, 61)), "the change laid out a line a row")
        app.send("y")
        app.type("z")  # taken by the message box once the "y" has been answered
        screen = app.wait_for("empty the message box to allow")
        self.assertIn("Create notes.txt?", screen)  # lines 42 to 46 were never on screen: "y" read on
        self.assertFalse(os.path.exists(os.path.join(self.work, "notes.txt")))
        app.send("BSpace")
        screen = app.wait_for("enter allow")
        self.assertTrue(whole(60), screen)
        self.assertNotIn("more lines", screen)
        app.send("y")
        app.wait_for("Finished.")
        with open(os.path.join(self.work, "notes.txt")) as f:
            self.assertEqual(f.read(), notes)

    def test_an_ignore_file_linked_to_an_endless_file_does_not_stall_a_turn(self):
        # Git keeps links, so a cloned repository can hold this one; read, it never ends.
        os.symlink("/proc/self/pagemap", os.path.join(self.work, ".gitignore"))
        self.fixture.script(signed_in_rules() + [completion(text_reply("Here is what I see."))])
        app = self.start_code()
        app.type("What is in this folder?")
        app.send("Enter")
        app.wait_for("Here is what I see.")
        app.type("still typing")
        app.wait_for("still typing")
        system = self.completion_bodies()[0]["messages"][0]["content"]
        self.assertTrue(system.endswith("Top level of the project:\n.gitignore\na.txt\n"), system[-200:])

    def test_plan_chosen_during_an_auto_turn_stops_its_writes(self):
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN,
                          code_model="llama3", code_permission="Auto")
        # The reply's text, then its write_file call once the test lets it go.
        held = {"method": "POST", "path": "/api/chat/completions", "times": 1,
                "headers": [["Content-Type", "text/event-stream"]],
                "chunks": [{"data": "data: %s\n\n" % json.dumps(
                               {"choices": [{"index": 0, "delta": {"content": "Writing it now."}}]})},
                           {"data": tool_call_reply("call_w", "write_file", {"path": "new.txt", "content": "x"}),
                            "hold": "the call"}]}
        self.fixture.script(signed_in_rules() + [held, completion(text_reply("Here is the plan instead."))])
        app = self.start_code()
        app.type("Create new.txt")
        app.send("Enter")
        app.wait_for("Writing it now.")
        app.send("Tab")
        app.wait_for("PLAN")
        self.fixture.release("the call")
        app.wait_for("Here is the plan instead.")
        self.assertFalse(os.path.exists(os.path.join(self.work, "new.txt")))
        bodies = self.completion_bodies()
        self.assertIn("write_file", [t["function"]["name"] for t in bodies[0]["tools"]])  # started in Build
        tool_answer = [m for m in bodies[1]["messages"] if m["role"] == "tool"][0]
        self.assertTrue(tool_answer["content"].startswith("Not available in Plan mode"), tool_answer["content"])

    def test_a_full_context_is_compacted_into_a_continued_session(self):
        # The model's context is tiny, so the first answer's usage already fills it.
        models = [{"id": "llama3", "name": "Llama 3", "info": {"params": {"num_ctx": 4000}}}]
        summary = sse({"choices": [{"index": 0, "delta": {"content": "- the goal was a greeting"}}]})
        self.fixture.script(signed_in_rules(models=models) + [
            completion(text_reply("Hello there.", usage={"total_tokens": 3700})),
            completion(summary),
        ])
        app = self.start_code()
        app.type("Say hello")
        app.send("Enter")
        app.wait_for("Say hello (continued)")
        app.wait_until(lambda: len(self.sessions()) == 2, "the continued session was saved")
        continued = [s for s in self.sessions() if s["title"] == "Say hello (continued)"][0]
        self.assertEqual([i["role"] for i in continued["items"]], ["user", "assistant"])
        self.assertIn("- the goal was a greeting", continued["items"][0]["text"])
        bodies = self.completion_bodies()
        self.assertEqual(bodies[1]["messages"][0]["content"],
                         "You summarize coding sessions so they can be continued later.")
        self.assertIn("USER: Say hello", bodies[1]["messages"][1]["content"])

    def test_a_session_that_fills_its_context_between_turns_is_summarised_and_continues(self):
        # A model of 8192 tokens (a budget of 7373). The first turn reads a 15 KB file and answers at
        # length; the server counts fewer tokens than the program's estimate, so that turn fits. The
        # next prompt finds the whole history over the budget before asking anything: the session
        # is summarised (the summary comes as one plain JSON body) and goes on in a continued one.
        models = [{"id": "llama3", "name": "Llama 3", "info": {"params": {"num_ctx": 8192}}}]
        with open(os.path.join(self.work, "big.txt"), "w") as f:
            for n in range(300):
                f.write("line %04d of the notes the agent reads in full....\n" % n)
        answer = "It lists the notes. " * 200 + "\n\nThat is all of big.txt."
        summary = {"id": "s", "object": "chat.completion",
                   "choices": [{"index": 0, "message": {"role": "assistant",
                                                        "content": "- read big.txt\n- next: tidy it up"}}]}
        self.fixture.script(signed_in_rules(models=models) + [
            completion(tool_call_reply("call_r", "read_file", {"path": "big.txt"}, usage={"total_tokens": 300})),
            completion(text_reply(answer, usage={"total_tokens": 5000})),
            {"method": "POST", "path": "/api/chat/completions", "times": 1, "json": summary},
            completion(text_reply("Picking up where we left off.")),
        ])
        app = self.start_code()
        app.type("Read big.txt")
        app.send("Enter")
        app.wait_for("That is all of big.txt.")
        app.wait_until(lambda: len(self.completion_bodies()) == 2, "the first turn asked twice")
        app.type("Now tidy it up")
        app.send("Enter")
        app.wait_for("Picking up where we left off.", timeout=30)
        app.wait_for("Read big.txt (continued)")
        bodies = self.completion_bodies()
        self.assertEqual(len(bodies), 4)
        # The full history was never sent: the request after the first turn is the summary.
        self.assertEqual(bodies[2]["messages"][0]["content"],
                         "You summarize coding sessions so they can be continued later.")
        self.assertIn("USER: Now tidy it up", bodies[2]["messages"][1]["content"])
        sent = bodies[3]["messages"]
        self.assertEqual(sent[1]["content"], "Here is a summary of an earlier session in this folder. "
                                             "Continue from it.\n\n- read big.txt\n- next: tidy it up")
        self.assertEqual(sent[-1]["content"], "Continue the task from where you left off.")
        app.wait_until(lambda: len(self.sessions()) == 2, "both sessions were saved")
        continued = [s for s in self.sessions() if s["title"] == "Read big.txt (continued)"][0]
        app.wait_until(lambda: [i["role"] for i in [s for s in self.sessions() if s["id"] == continued["id"]][0]["items"]]
                       == ["user", "assistant", "user", "assistant"], "the continued session answered")


if __name__ == "__main__":
    unittest.main()
