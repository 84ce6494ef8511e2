"""The chat message view in the real program: a reply streamed over the live connection shows its
reasoning, Markdown, highlighted code block, tool call, sources and follow-ups; the highlighter is
loaded only once the first code block needs it; the chat is read back (gzip-compressed) from the
server when the reply is done; ctrl+up selects messages and the arrows walk them."""

import base64
import json
import os
import time
import unittest
import urllib.request

from driver import SOCKET_TOKEN, Scenario, signed_in_rules


def chat_record(chat_id, messages, current=None):
    history = {m["id"]: m for m in messages}
    return {"id": chat_id, "title": "Explaining code", "user_id": "u1", "updated_at": 1700000000,
            "created_at": 1700000000, "archived": False, "pinned": False, "folder_id": None, "share_id": None,
            "chat": {"id": chat_id, "title": "Explaining code", "models": ["llama3"], "params": {},
                     "history": {"messages": history, "currentId": current},
                     "messages": messages, "tags": [], "timestamp": 1700000000000, "files": []}}


REPLY = ("<details type=\"reasoning\" done=\"true\" duration=\"3\">\n<summary>Thought for 3 seconds</summary>\n"
         "> The user wants a loop.\n</details>\n"
         "Here is **the loop** you asked for:\n\n"
         "```python\nfor item in items:\n    print(item)\n```\n\n"
         "<details type=\"tool_calls\" done=\"true\" name=\"search_docs\" arguments=\"{}\" result=\"&quot;ok&quot;\">\n"
         "<summary>Tool Executed</summary>\n</details>\n"
         "It prints every item.")


class MessageView(Scenario):

    def emit(self, event, data):
        req = urllib.request.Request(self.fixture.url + "/__sio/emit", method="POST",
                                     data=json.dumps({"event": event, "data": data}).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as reply:
            reply.read()

    def test_a_streamed_reply_shows_every_block_and_messages_select(self):
        self.fixture.script(signed_in_rules() + [
            {"method": "POST", "path": "/api/v1/chats/new", "json": chat_record("chat-1", [])},
            {"method": "POST", "path": "/api/chat/completions", "json": {"status": True, "task_id": "t1"}},
            {"method": "POST", "path": "/api/v1/chats/chat-1", "json": chat_record("chat-1", [])},
        ])
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start(width=100, height=40)
        app.wait_for("How can I help you today?")
        app.wait_until(lambda: "connecting to the server" not in app.screen(), "the live connection is up")
        # Nothing has needed highlighting yet: neither the module nor the libraries under it are loaded.
        mapped = app.mapped_files()
        self.assertFalse([f for f in mapped if "velmora-highlight" in f or "libQt5" in f or "KF5" in f], mapped)
        app.type("Show me a loop")
        app.send("Enter")
        app.wait_until(lambda: "POST /api/chat/completions" in self.fixture.paths(), "the completion was started")
        completion = [r for r in self.fixture.requests() if r["path"] == "/api/chat/completions"][0]
        body = json.loads(base64.b64decode(completion["body_b64"]))
        reply_id, chat_id = body["id"], body["chat_id"]
        self.assertEqual(chat_id, "chat-1")
        user = [m for m in body["messages"] if m["role"] == "user"][-1]
        app.wait_for("Processing the prompt…")

        # The reply streams in, then ends with its sources and follow-ups.
        def event(data):
            self.emit("events", {"chat_id": chat_id, "message_id": reply_id, "data": data})

        event({"type": "chat:completion", "data": {"content": REPLY[:120]}})
        event({"type": "chat:completion", "data": {"content": REPLY}})
        screen = app.wait_for("It prints every item.")
        # The server keeps the finished chat; the program reads it back once the reply is done.
        user_message = {"id": user["id"] if "id" in user else "u-1", "role": "user", "content": "Show me a loop",
                        "parentId": None, "childrenIds": [reply_id], "timestamp": 1700000000}
        reply = {"id": reply_id, "parentId": user_message["id"], "childrenIds": [], "role": "assistant",
                 "content": REPLY, "model": "llama3", "modelName": "Llama 3", "timestamp": 1700000000, "done": True,
                 "sources": [{"source": {"name": "Python docs"}}], "followUps": ["And a while loop?"]}
        read_back = chat_record("chat-1", [user_message, reply], reply_id)
        self.fixture.script([{"method": "GET", "path": "/api/v1/chats/chat-1", "json": read_back, "gzip": True}],
                            replace=False)
        event({"type": "chat:completion", "data": {"done": True, "sources": [{"source": {"name": "Python docs"}}]}})
        event({"type": "chat:message:follow_ups", "data": {"follow_ups": ["And a while loop?"]}})
        screen = app.wait_for("1 ↪ And a while loop?")
        self.assertIn("Show me a loop", screen)
        self.assertIn("◆ Llama 3", screen)
        self.assertIn("▸ Thought for 3 seconds", screen)
        self.assertIn("Here is the loop you asked for:", screen)
        self.assertIn(" python", screen)
        self.assertIn("for item in items:", screen)
        self.assertIn("▸ Tool Executed", screen)
        self.assertIn("Sources: [1] Python docs", screen)
        self.assertIn("Follow up  (ctrl+f)", screen)
        self.assertNotIn("> The user wants a loop.", screen)
        app.wait_until(lambda: "GET /api/v1/chats/chat-1" in self.fixture.paths(), "the chat was read back")
        # The chat came compressed, as the program asked.
        read = [r for r in self.fixture.requests() if r["method"] == "GET" and r["path"] == "/api/v1/chats/chat-1"][0]
        self.assertIn(["Accept-Encoding", "gzip"], read["headers"])
        self.assertLess(read["sent_bytes"], len(json.dumps(read_back)))
        # The code block loaded the highlighter: the module was written beside the settings and is loaded.
        module = os.path.join(self.config_dir, "highlight", "velmora-highlight.so")
        app.wait_until(lambda: module in app.mapped_files(), "the highlighting module is loaded")

        # Selection: ctrl+up takes the reply, up the question; enter opens the reply's sections.
        app.send("C-Up")
        screen = app.wait_for("Selecting messages — esc to type again")
        self.assertIn("▎ ◆ Llama 3", screen)
        app.send("Up")
        screen = app.wait_until(lambda: "▎ ┃  Show me a loop" in app.screen(), "the question is selected")
        app.send("Down")
        app.wait_until(lambda: "▎ ◆ Llama 3" in app.screen(), "the reply is selected again")
        app.send("Enter")
        screen = app.wait_for("│ The user wants a loop.")
        app.send("Escape")
        app.wait_for("Send a message")

    def test_left_and_right_switch_between_two_replies(self):
        question = {"id": "q1", "role": "user", "content": "Name a colour", "parentId": None,
                    "childrenIds": ["r1", "r2"], "timestamp": 1700000000}

        def reply(reply_id, text):
            return {"id": reply_id, "parentId": "q1", "childrenIds": [], "role": "assistant", "content": text,
                    "model": "llama3", "modelName": "Llama 3", "timestamp": 1700000000, "done": True}

        record = chat_record("chat-7", [question, reply("r1", "Teal is calm."), reply("r2", "Crimson is bold.")],
                             "r2")
        record["chat"]["origin"] = {"client": "web", "note": "kept by every save"}
        row = {"id": "chat-7", "title": "Explaining code", "updated_at": int(time.time()) - 60,
               "created_at": int(time.time()) - 60}
        self.fixture.script([r for r in signed_in_rules() if r["path"] != "/api/v1/chats/"] + [
            {"method": "GET", "path": "/api/v1/chats/", "json": [row]},
            {"method": "GET", "path": "/api/v1/chats/chat-7", "json": record},
            {"method": "POST", "path": "/api/v1/chats/chat-7", "json": record},
        ])
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start(width=100, height=40)
        app.wait_for("How can I help you today?")
        app.open_history("Explaining code")
        app.send("Enter")
        def shows(shown, position, hidden):
            screen = app.wait_for(shown)
            self.assertIn(position, screen)
            self.assertNotIn(hidden, screen)
            self.assertIn("Name a colour", screen)

        shows("Crimson is bold.", "‹2/2›", "Teal is calm.")  # the chat opens on its current branch
        app.send("C-Up")
        app.wait_for("Selecting messages — esc to type again")
        app.send("Left")
        shows("Teal is calm.", "‹1/2›", "Crimson is bold.")
        app.send("Left")  # the first reply has none before it
        time.sleep(0.5)
        shows("Teal is calm.", "‹1/2›", "Crimson is bold.")
        app.send("Right")
        shows("Crimson is bold.", "‹2/2›", "Teal is calm.")

        # Each press saves the branch it left selected, and only that: the server lays what it is
        # sent over the chat it keeps, so the messages, the title and another client's keys stay as
        # they are there. A press made while the last save is on its way is folded into the next one.
        def saves():
            return [json.loads(base64.b64decode(r["body_b64"]))["chat"] for r in self.fixture.requests()
                    if r["method"] == "POST" and r["path"] == "/api/v1/chats/chat-7"]
        app.wait_until(lambda: saves() and saves()[-1]["history"]["currentId"] == "r2", "the last switch was saved")
        currents = [saved["history"]["currentId"] for saved in saves()]
        self.assertIn(currents, (["r1", "r2"], ["r1", "r1", "r2"]))
        for saved, current in zip(saves(), currents):
            self.assertEqual(saved["history"], {"messages": {}, "currentId": current})
            self.assertEqual(saved["models"], ["llama3"])
            for key in ("title", "messages", "origin", "tags", "id"):
                self.assertNotIn(key, saved)

if __name__ == "__main__":
    unittest.main()
