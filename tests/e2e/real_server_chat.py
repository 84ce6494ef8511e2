"""Chatting against the real Open WebUI server: signing in and restoring, a chat of several
messages, a streamed reply with reasoning, stopping, and a chat emptied by deleting its first
message. What the server stored is read back over its API, as another client would find it later."""

import os
import time
import unittest

from driver import Limit, RealServerScenario, kit_reply
from real_server_after_reply import generated_title


class RealServerChat(RealServerScenario):

    def test_signs_in_through_the_form_and_restores_the_session(self):
        self.choose_models(["fake-alpha"])
        app = self.start(width=120)
        app.sign_in_through_the_form(self.kit.url, self.account["email"], self.account["password"])
        app.wait_for("How can I help you today?", timeout=30)
        app.wait_for("fake-alpha", timeout=30)
        saved = self.read_config()
        self.assertEqual(saved["server_url"], self.kit.url)
        self.assertEqual(saved["email"], self.account["email"])
        with open(self.config_path) as f:
            self.assertNotIn(self.account["password"], f.read())
        # The kept token is one the server honours for this account.
        me = self.kit.call("GET", "/api/v1/auths/", token=saved["token"])
        self.assertEqual(me["email"], self.account["email"])
        app.send("C-c")
        app.send("C-c")
        self.assertEqual(app.exit_status(), 0)

        again = self.start(width=120)
        again.wait_for("How can I help you today?", timeout=30)
        again.wait_for("fake-alpha", timeout=30)
        self.assertNotIn("Server URL", again.screen())
        texts = ["Hello from a restored session"]
        self.send(again, texts[0])
        again.wait_for("REPLY-END.", timeout=60)
        chat_id = self.only_chat()
        _, messages = self.stored_messages_when(chat_id, lambda ms: any(m.get("done") for m in ms.values()))
        self.assertIn(texts[0], [m["content"] for m in messages.values() if m["role"] == "user"])

    def test_signing_out_and_in_keeps_the_chosen_model_and_each_account_its_chats(self):
        app = self.start_restored(models=("fake-alpha",), width=160)
        app.type("/models")
        app.send("Enter")
        app.wait_for("space add/remove", timeout=30)
        app.send("Down")  # from the chosen fake-alpha to fake-beta
        app.send("Enter")
        app.wait_until(lambda: "space add/remove" not in app.screen(), "the picker closed")
        app.sign_out()

        # The same account again, through the form: its message goes to the model it chose, though
        # its settings on the server still name fake-alpha.
        app.sign_in_again(self.kit.url, self.account["email"], self.account["password"])
        app.wait_for("How can I help you today?", timeout=30)
        self.send(app, "Who answers Ann?")
        app.wait_for(kit_reply("fake-beta", "Who answers Ann?"), timeout=60)
        self.wait_idle(app)
        ann_chat = self.only_chat()
        app.sign_out()

        # Another account on the same server: the choice stays, as the server lists that model,
        # and the chat is the new account's own.
        ann = self.account
        self.account = self.kit.add_account(name="Bob Stone")
        app.sign_in_again(self.kit.url, self.account["email"], self.account["password"])
        app.wait_for("How can I help you today?", timeout=30)
        self.assertNotIn("Who answers Ann?", app.screen())
        self.send(app, "Who answers Bob?")
        screen = app.wait_for(kit_reply("fake-beta", "Who answers Bob?"), timeout=60)
        self.assertNotIn("Answers Ann", screen)  # the sidebar lists Bob's chats only
        bob_chat = self.only_chat()
        _, messages = self.stored_messages_when(bob_chat, lambda ms: any(m.get("done") for m in ms.values()))
        self.assertEqual([m.get("model") for m in messages.values() if m["role"] == "assistant"], ["fake-beta"])
        self.assertEqual(self.read_config()["email"], self.account["email"])
        self.account = ann
        self.assertEqual([c["id"] for c in self.stored_chats()], [ann_chat])

    def test_three_messages_are_kept_as_one_linked_thread(self):
        app = self.start_restored(width=160)
        texts = ["First question about tides", "Second question about moons", "Third question about orbits"]
        for text in texts:
            self.send(app, text)
            app.wait_for(kit_reply("fake-alpha", text), timeout=60)
            self.wait_idle(app)
            self.wait_server_done(self.only_chat())
        chat_id = self.only_chat()

        def all_done(messages):
            replies = [m for m in messages.values() if m["role"] == "assistant"]
            return len(replies) == 3 and all(m.get("done") for m in replies)
        chat, messages = self.stored_messages_when(chat_id, all_done)
        users = [m for m in messages.values() if m["role"] == "user"]
        self.assertEqual(sorted(m["content"] for m in users), sorted(texts))
        # One thread: each question below the previous reply, each reply below its question, and
        # every link written both ways.
        parent = None
        for text in texts:
            (user,) = [m for m in users if m["content"] == text]
            self.assertEqual(user["parentId"], parent, text)
            if parent is not None:
                self.assertIn(user["id"], messages[parent]["childrenIds"], text)
            self.assertEqual(len(user["childrenIds"]), 1, user)
            reply = messages[user["childrenIds"][0]]
            self.assertEqual(reply["parentId"], user["id"])
            self.assertEqual(reply["role"], "assistant")
            self.assertTrue(reply["done"], reply)
            self.assertEqual(reply["content"], kit_reply("fake-alpha", text))
            parent = reply["id"]
        self.assertEqual(messages[parent]["childrenIds"], [])
        self.assertEqual(chat["chat"]["history"]["currentId"], parent)

    def test_a_reply_streams_in_pieces_with_its_reasoning(self):
        words = "Lisbon rewards slow walkers with tiled streets, steep hills and river light. PIECES-END."
        self.kit.script([{"reasoning": "Weighing the hills against the trams", "text": words, "delay_ms": 120}])
        app = self.start_restored(width=160)
        self.send(app, "Describe Lisbon")
        # A part of the reply is on screen before its end.
        app.wait_until(lambda: "tiled" in app.screen() and "PIECES-END." not in app.screen(),
                       "the reply was shown in pieces", timeout=60)
        screen = app.wait_for("PIECES-END.", timeout=60)
        self.assertIn("Thought", screen)
        self.assertNotIn("Weighing the hills", screen)  # the reasoning is folded
        self.wait_idle(app)
        (request,) = self.kit.model_requests()
        self.assertTrue(request["body"]["stream"])
        chat_id = self.only_chat()
        _, messages = self.stored_messages_when(
            chat_id, lambda ms: any(m["role"] == "assistant" and m.get("done") for m in ms.values()))
        (reply,) = [m for m in messages.values() if m["role"] == "assistant"]
        self.assertEqual(reply["content"], words)
        # The server keeps the reasoning apart from the text, as an item of the reply's output.
        reasoning = [item for item in reply.get("output", []) if item.get("type") == "reasoning"]
        self.assertEqual(["".join(part["text"] for part in item["content"]).strip() for item in reasoning],
                         ["Weighing the hills against the trams"])

    def test_stopping_a_streaming_reply_cancels_it_at_the_model(self):
        app = self.start_restored(width=160)
        # The kit's model answers a SLOW message with 300 words, one every 150 ms.
        self.send(app, "Tell me a SLOW story")
        app.wait_for("esc stop", timeout=30)
        app.wait_for("s005", timeout=60)
        self.assertEqual(self.kit.model_streams(), [])
        app.send("Escape")
        app.wait_for("Stop the model?")
        app.send("Enter")
        self.wait_idle(app)
        app.wait_until(lambda: self.kit.model_streams(), "the model's reply ended", timeout=30)
        self.assertEqual([{k: v for k, v in e.items() if k != "ts"} for e in self.kit.model_streams()],
                         [{"kind": "reply", "cancelled": True}])
        chat_id = self.only_chat()
        _, messages = self.stored_messages_when(
            chat_id, lambda ms: any(m["role"] == "assistant" and m.get("done") for m in ms.values()))
        (reply,) = [m for m in messages.values() if m["role"] == "assistant"]
        self.assertNotIn("SLOW-END.", reply["content"])
        self.assertNotIn("SLOW-END.", app.screen())

    def test_a_chat_emptied_by_deleting_its_first_message_stays_empty(self):
        app = self.start_restored(width=100, height=30)
        first = "Heron pond question"
        reply = kit_reply("fake-alpha", first)
        self.send(app, first)
        app.wait_for(reply, timeout=60)
        self.wait_idle(app)
        chat_id = self.only_chat()
        self.wait_server_done(chat_id)
        title = generated_title(first)
        # The chat was created with the flat list of its thread beside the history, as every client
        # creates one, and the server keeps that list as it was.
        self.assertTrue(self.stored_chat(chat_id)["chat"].get("messages"))

        app.send("C-Up")  # the reply, the last message
        app.wait_for("Selecting messages — esc to type again")
        app.send("Up")  # its question, the chat's first message
        app.wait_until(lambda: "▎ ┃  " + first in app.screen(), "the first message is selected")
        app.type("d")
        app.wait_for("Delete message?")
        app.type("y")
        app.wait_until(lambda: first not in app.screen() and reply not in app.screen(),
                       "the message and its reply left the screen")

        def emptied(chat):
            return chat["chat"]["history"].get("messages") == {} and chat["chat"].get("messages") == []
        chat = self.wait_stored(lambda: self.stored_chat(chat_id), emptied,
                                "the chat's history and its flat list emptied")
        self.assertIsNone(chat["chat"]["history"].get("currentId"))

        def tag_reads():
            """How often velterm asked for the chat's tags, as it does once an opened chat is shown."""
            with open(os.path.join(self.kit.data, "d", "logs", "openwebui.log"), errors="replace") as f:
                return sum('"GET /api/v1/chats/%s/tags ' % chat_id in line for line in f)

        def opened_again(app):
            app.open_history(title)
            asked = tag_reads()
            app.send("Enter")
            # An empty chat looks like a new one, its header too: it is shown once its tags are asked for.
            app.wait_until(lambda: "Type to search" not in app.screen() and tag_reads() > asked,
                           "the chat opened again")
            # Shown as read from the server, and a moment later still so.
            limit = Limit(1.0)
            while True:
                screen = app.screen()
                for gone in (first, reply, "This reply is empty"):
                    self.assertNotIn(gone, screen)
                self.assertIn("How can I help you today?", screen)
                if limit.passed():
                    return
                limit.sleep(0.1)

        app.send("C-n")
        opened_again(app)
        app.send("C-c")
        app.send("C-c")
        self.assertEqual(app.exit_status(), 0)
        app.close()
        opened_again(self.start_restored(width=100, height=30))
        self.assertTrue(emptied(self.stored_chat(chat_id)), self.stored_chat(chat_id))


if __name__ == "__main__":
    unittest.main()
