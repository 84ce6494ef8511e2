"""While a chat is busy: a second message waits for the server's work after the first reply. What
the user asks for meanwhile is never dropped without a word: an edit, an ask-again and a continue
say why they cannot go yet and keep what was typed; and a waiting message stopped while its server
is down, so that it never reached it, comes back into the box, the server never storing it. The
fixture keeps the chats (its copy is read back for the assertions) and streams the replies."""

import base64
import json
import time

from driver import SOCKET_TOKEN, Scenario, signed_in_rules, notices

MODELS = [{"id": "llama3", "name": "Llama 3"}]
# The server stays at work on the chat this long after a reply (its follow-ups): a message sent
# meanwhile waits for it.
SERVER_WORKS_MS = 15000
REPLIES = {"llama3": {"pieces": ["First ", "reply."], "interval_ms": 50, "after_ms": SERVER_WORKS_MS}}


class BusyChat(Scenario):

    def completions(self):
        return [r for r in self.fixture.requests() if r["method"] == "POST" and r["path"] == "/api/chat/completions"]

    def kept_messages(self):
        (chat,) = self.fixture.chats()["chats"].values()
        return chat["history"]["messages"]

    def start_with_a_waiting_message(self):
        """Signed in; "First question" answered, the server still at work on the chat, and "Second
        question" sent: it waits."""
        self.fixture.script(signed_in_rules(models=MODELS))
        self.fixture.chats({"replies": REPLIES})
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start()
        app.wait_for("How can I help you today?")
        app.wait_for("Llama 3")
        app.wait_until(lambda: any(r["kind"] == "connect" for r in self.fixture.socket_records()),
                       "the live connection joined")
        app.type("First question")
        app.send("Enter")
        app.wait_for("First reply.")
        app.wait_until(lambda: any(m.get("role") == "assistant" and m.get("done")
                                   for m in self.kept_messages().values()), "the first reply was stored")
        app.type("Second question")
        app.send("Enter")
        app.wait_for("Second question")
        return app

    def assert_told(self, app, text):
        app.wait_until(lambda: any(text in n for n in notices(app.screen())), "the notice %r" % text)

    def test_an_edit_an_ask_again_and_a_continue_while_a_message_waits_say_so_and_keep_the_text(self):
        app = self.start_with_a_waiting_message()
        self.assertEqual(len(self.completions()), 1, "the second message did not wait")

        app.type("/regenerate")
        app.send("Enter")
        self.assert_told(app, "Wait for the current response to finish before asking again.")
        app.type("/continue")
        app.send("Enter")
        self.assert_told(app, "Wait for the current response to finish before continuing.")

        # The waiting message, edited: the box stays open with the text, under the notice.
        app.send("C-Up")
        app.send("Up")
        app.send("e")
        app.wait_for("Edit message")
        app.wait_for("Enter sends the edited message as a new branch")
        app.type(" again")
        app.send("Enter")
        self.assert_told(app, "Wait for the current response to finish before sending your edit.")
        # The notices before it cover the box for their few seconds; the box keeps the text.
        app.wait_until(lambda: "Edit message" in app.screen() and "Second question again" in app.screen(),
                       "the edit box open with the text typed")
        self.assertEqual(len(self.completions()), 1, "the waiting message went before the edit was refused")

        # Once the waiting message was answered, the same Enter sends the edit.
        app.wait_until(lambda: len(self.completions()) == 2, "the waiting message went", timeout=40)
        app.wait_until(lambda: sum(1 for m in self.kept_messages().values()
                                   if m.get("role") == "assistant" and m.get("done")) == 2,
                       "the second reply was stored", timeout=30)
        # The server stores the reply as done a moment before this end of the live connection has
        # taken all of it in: an Enter in that moment is refused as before, with the box kept.
        deadline = time.monotonic() + 40
        while len(self.completions()) < 3 and time.monotonic() < deadline:
            app.send("Enter")
            app.wait_until(lambda: len(self.completions()) == 3 or "Edit message" not in app.screen()
                           or any("before sending your edit" in n for n in notices(app.screen())),
                           "the edit went or was refused", timeout=10)
            if len(self.completions()) < 3:
                self.assertIn("Second question again", app.screen(), "a refused edit lost its text")
                time.sleep(1)
        app.wait_until(lambda: len(self.completions()) == 3, "the edit went", timeout=10)
        app.wait_until(lambda: any(m.get("content") == "Second question again" for m in self.kept_messages().values()),
                       "the server stored the edit", timeout=30)
        kept = self.kept_messages()
        (first,) = [m for m in kept.values() if m.get("content") == "First question"]
        (second,) = [m for m in kept.values() if m.get("content") == "Second question"]
        (edited,) = [m for m in kept.values() if m.get("content") == "Second question again"]
        self.assertEqual(edited["parentId"], second["parentId"], "the edit is not a sibling of the message")
        self.assertIn(second["parentId"], first["childrenIds"])
        self.assertEqual(len(self.completions()), 3)

    def test_a_waiting_message_stopped_while_the_server_is_down_comes_back_into_the_box(self):
        app = self.start_with_a_waiting_message()
        kept = self.fixture.chats()
        self.fixture.stop()
        # The waiting message tries again once a second, each try refused at the door.
        time.sleep(3)
        app.send("Escape")
        app.wait_for("Stop the model?")
        app.send("y")
        app.wait_until(lambda: "Stop the model?" not in app.screen(), "the stop was confirmed")
        # The message left the chat; its text is back in the box, alone on the screen.
        app.wait_until(lambda: app.screen().count("Second question") == 1 and "First reply." in app.screen(),
                       "the stopped message left the chat")
        box_row = app.row_of("Second question")
        self.assertGreater(box_row, app.row_of("First reply."))

        self.fixture.start_again(signed_in_rules(models=MODELS), {"replies": REPLIES, "chats": kept["chats"]})
        time.sleep(3)
        self.assertEqual(self.completions(), [], "the stopped message went once the server was back")
        # Sent again from the box: it goes, once, below the first reply.
        app.type(" now")
        app.send("Enter")
        app.wait_until(lambda: len(self.completions()) == 1, "the message sent again went", timeout=40)
        body = json.loads(base64.b64decode(self.completions()[0]["body_b64"]))
        self.assertEqual(body["messages"][-1]["content"], "Second question now")
        app.wait_until(lambda: any(m.get("content") == "Second question now" for m in self.kept_messages().values()),
                       "the server stored the message sent again", timeout=30)
        kept = self.kept_messages()
        self.assertEqual([m for m in kept.values() if m.get("content") == "Second question"], [],
                         "the stopped message was stored")
        (first_reply,) = [m for m in kept.values() if m.get("content") == "First reply."]
        (again,) = [m for m in kept.values() if m.get("content") == "Second question now"]
        self.assertEqual(again["parentId"], first_reply["id"])
        self.assertEqual(len(self.completions()), 1)
