"""Session commands in the real program: exporting a chat, running a command from a Code reply with
ctrl+r, and undoing the file changes of an agent turn."""

import glob
import json
import os
import unittest

from driver import SOCKET_TOKEN, Scenario, signed_in_rules


CHAT_ROW = {"id": "c1", "title": "Q&A: 2024/05", "updated_at": 1700000000, "created_at": 1700000000}
CHAT = {
    "id": "c1", "title": "Q&A: 2024/05", "updated_at": 1700000000, "created_at": 1700000000,
    "pinned": False, "archived": False, "share_id": None, "folder_id": None,
    "chat": {
        "title": "Q&A: 2024/05", "models": ["llama3"],
        "history": {
            "currentId": "a1",
            "messages": {
                "u1": {"id": "u1", "parentId": None, "childrenIds": ["a1"], "role": "user",
                       "content": "Say hi", "timestamp": 1700000000},
                "a1": {"id": "a1", "parentId": "u1", "childrenIds": [], "role": "assistant",
                       "content": "Hi there — ünïcode kept.", "model": "llama3", "timestamp": 1700000001,
                       "done": True},
            },
        },
    },
}


def replace_rule(rules, path, json_value):
    return [r for r in rules if r["path"] != path] + [{"method": "GET", "path": path, "json": json_value}]


class SessionCommands(Scenario):

    def start_signed_in(self, *args, rules=None, **config):
        self.fixture.script(rules or signed_in_rules())
        self.write_config(server_url=self.fixture.url, token=SOCKET_TOKEN, **config)
        app = self.start(*args, cwd=self.home)
        return app

    def wait_signed_in(self, app):
        app.wait_until(lambda: "GET /api/models" in self.fixture.paths(), "the model list was asked for")
        app.wait_until(lambda: "Restoring your session" not in app.screen(), "the session was restored")

    def write_session(self, folder, items):
        sessions = os.path.join(self.config_dir, "code-sessions")
        os.makedirs(sessions, exist_ok=True)
        session = {"id": "3f1c2a9e-0000-4000-8000-000000000001", "title": "Reply with a command",
                   "folder": folder, "model": "llama3", "created_at": 1700000000, "updated_at": 1700000000,
                   "items": items}
        with open(os.path.join(sessions, session["id"] + ".json"), "w") as f:
            json.dump(session, f)
        return session

    def open_chat_to_export(self):
        rules = replace_rule(signed_in_rules(), "/api/v1/chats/", [CHAT_ROW])
        rules += [{"method": "GET", "path": "/api/v1/chats/c1", "json": CHAT},
                  {"method": "GET", "path": "/api/v1/chats/c1/tags", "json": []}]
        app = self.start_signed_in(rules=rules)
        self.wait_signed_in(app)
        app.wait_until(lambda: any(p.startswith("GET /api/v1/chats/?") for p in self.fixture.paths()),
                       "the chat list was read")
        app.open_history("Q&A: 2024/05")
        app.send("Enter")
        app.wait_until(lambda: "GET /api/v1/chats/c1" in self.fixture.paths(), "the chat was read")
        app.wait_for("Send a message")  # the opened chat has messages
        return app

    def test_export_of_an_opened_chat_writes_its_json(self):
        app = self.open_chat_to_export()
        app.type("/export")
        app.send("Enter")
        target = os.path.join(self.home, "chat-export-Q_A__2024_05.json")
        app.wait_for("Saved to " + target[:40])
        with open(target, encoding="utf-8") as f:
            text = f.read()
        exported = json.loads(text)
        self.assertEqual(text, json.dumps(exported, indent=2, sort_keys=True, ensure_ascii=False))
        self.assertEqual(exported["id"], "c1")
        self.assertEqual(exported["title"], "Q&A: 2024/05")
        self.assertEqual(exported["chat"]["history"]["currentId"], "a1")
        self.assertEqual([m["content"] for m in exported["chat"]["messages"]],
                         ["Say hi", "Hi there — ünïcode kept."])
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o644)

    def test_export_refuses_a_link_planted_under_its_name(self):
        outside = os.path.join(self.home, "outside")
        os.makedirs(outside)
        secret = os.path.join(outside, "secret")
        with open(secret, "w") as f:
            f.write("keys\n")
        os.chmod(secret, 0o600)
        target = os.path.join(self.home, "chat-export-Q_A__2024_05.json")
        os.symlink(secret, target)
        app = self.open_chat_to_export()
        app.type("/export")
        app.send("Enter")
        # The toast wraps where it likes: its telling words are looked for one by one.
        app.wait_until(lambda: all(w in app.screen().replace("│", " ").split() for w in ("link;", "nothing", "written")),
                       "the export was refused")
        with open(secret) as f:
            self.assertEqual(f.read(), "keys\n")
        self.assertEqual(os.stat(secret).st_mode & 0o777, 0o600)
        self.assertTrue(os.path.islink(target))

    def test_ctrl_r_runs_the_one_command_of_the_reply_and_shows_its_status(self):
        project = os.path.join(self.home, "project")
        os.makedirs(project)
        self.write_session(project, [
            {"role": "user", "text": "how do I check?", "ts": 1700000000},
            {"role": "assistant", "text": "Run this:\n```bash\n$ sh -c 'pwd; echo ran-from-reply; exit 3'\n"
                                          "ran-from-reply\n```", "model": "llama3", "ts": 1700000001},
        ])
        app = self.start_signed_in("--code", project)
        self.wait_signed_in(app)
        app.send("C-l")
        app.wait_for("Reply with a command")
        app.send("Enter")
        app.wait_for("Run this:")
        app.send("C-r")
        screen = app.wait_for("[exited with status 3; press Enter to go back]")
        self.assertIn("ran-from-reply", screen)
        self.assertIn(project, screen)  # pwd: the session's folder
        app.send("Enter")
        app.wait_for("Run this:")

    def test_undo_after_an_agent_turn_restores_both_files(self):
        project = os.path.join(self.home, "project")
        os.makedirs(project)
        for name, text in (("a.txt", "alpha\n"), ("b.txt", "beta\n")):
            with open(os.path.join(project, name), "w") as f:
                f.write(text)
        calls = [{"id": "call_a", "type": "function",
                  "function": {"name": "edit_file",
                               "arguments": json.dumps({"path": "a.txt", "old_string": "alpha",
                                                        "new_string": "ALPHA"})}},
                 {"id": "call_b", "type": "function",
                  "function": {"name": "write_file",
                               "arguments": json.dumps({"path": "b.txt", "content": "BETA\n"})}}]
        first = {"choices": [{"index": 0, "finish_reason": "tool_calls",
                              "message": {"role": "assistant", "content": "", "tool_calls": calls}}]}
        second = {"choices": [{"index": 0, "finish_reason": "stop",
                               "message": {"role": "assistant", "content": "Both files are upper case now."}}]}
        rules = signed_in_rules() + [
            {"method": "POST", "path": "/api/chat/completions", "times": 1, "json": first},
            {"method": "POST", "path": "/api/chat/completions", "times": 1, "json": second},
        ]
        app = self.start_signed_in("--code", project, rules=rules, code_permission="Auto")
        self.wait_signed_in(app)
        app.type("Make both files upper case")
        app.send("Enter")
        app.wait_for("Both files are upper case now.")
        with open(os.path.join(project, "a.txt")) as f:
            self.assertEqual(f.read(), "ALPHA\n")
        app.type("/undo")
        app.send("Enter")
        app.wait_for("Undid changes to b.txt, a.txt")
        for name, text in (("a.txt", "alpha\n"), ("b.txt", "beta\n")):
            with open(os.path.join(project, name)) as f:
                self.assertEqual(f.read(), text)
        # The session file carries the undone lines for the model's next turn.
        note = "[Undone by the user with /undo: the file is back to how it was before this change.]"

        def undone_in_file():
            for path in glob.glob(os.path.join(self.config_dir, "code-sessions", "*.json")):
                with open(path) as f:
                    session = json.load(f)
                results = [c.get("result") or "" for item in session["items"] if item["role"] == "assistant"
                           for c in item.get("tool_calls", [])]
                if len(results) == 2 and all(r.endswith(note) for r in results):
                    return True
            return False
        app.wait_until(undone_in_file, "the session file has the undone lines")


if __name__ == "__main__":
    unittest.main()
