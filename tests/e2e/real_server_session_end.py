"""A sign-out, a quit or a server restart while a message sent right after a reply still waits for
the real Open WebUI server's own work on that reply (its follow-ups, title and tags), and that work
takes longer than the ten seconds a sign-out gives the network.

The kit's model takes 8-12 s over each task answer here, so the server is at work on the chat for
half a minute after the reply. The message is the user's: it must land, be answered once, and show
in the chat when the same account signs in again at once; a quit waits for it and for a rename
asked behind it, and says what it waits for; a server stopped meanwhile gets it once it is back."""

import unittest

import real_server_after_reply as after_reply
from driver import RealServerScenario, kit_reply
from real_server_after_reply import MODEL, stored_summary, thread_problems
import real_server_held_changes as held


def flowing(screen):
    """The screen's text without its spaces and the box's borders: a sentence wrapped over rows,
    at a space or inside a word, reads whole. Compared with `bare` texts."""
    return "".join("".join(row.strip().strip("│").split()) for row in screen.splitlines())


def bare(text):
    return "".join(text.split())


class RealServerSessionEnd(RealServerScenario):

    task_delay = after_reply.RealServerAfterReply.task_delay
    new_chat_id = after_reply.RealServerAfterReply.new_chat_id
    first_exchange = after_reply.RealServerAfterReply.first_exchange
    find_in_history = held.RealServerHeldChanges.find_in_history
    server_log = held.RealServerHeldChanges.server_log

    def setUp(self):
        super().setUp()
        self.task_delay([8000, 12000])
        self.addCleanup(self.task_delay, 0)

    def second_message_waiting(self, first, second):
        """velterm with `first` answered in a new chat and `second` sent at once, so that it waits for
        the server's work on the first reply; with the chat's id."""
        app = self.start_restored(models=(MODEL,), width=110, height=36)
        self.first_exchange(app, first)
        chat_id = self.new_chat_id([])
        self.send(app, second)
        return app, chat_id

    def assert_both_exchanges_stored(self, chat_id, first, second):
        self.wait_server_done(chat_id)
        chat, _ = self.stored_messages_when(
            chat_id, lambda messages: (held.reply_below(messages, second) or {}).get("content") == kit_reply(MODEL, second),
            timeout=20)
        problems = thread_problems(chat, first, second)
        if problems:
            self.fail("%s; the server kept:\n  %s" % ("; ".join(problems), stored_summary(chat)))
        return chat

    def test_a_message_waiting_for_the_server_lands_across_a_sign_out_and_a_sign_in_again(self):
        first, second = "Heron estuary dawn", "Heron second crossing"
        app, chat_id = self.second_message_waiting(first, second)
        app.sign_out()
        with self.subTest(seen="the sign-in form while the sign-out waits"):
            app.wait_until(lambda: bare("once the server has finished its work") in flowing(app.screen()),
                           "the sign-in form says what the sign-out waits for", timeout=5)
            self.assertIn("“Heron second crossing”", app.screen())
            self.assertIn("esc stop waiting", app.screen())
        app.sign_in_again(self.kit.url, self.account["email"], self.account["password"])
        app.wait_for("How can I help you today?", timeout=30)
        app.send("C-l")
        app.wait_for("Type to search")
        self.assertTrue(self.find_in_history(app, "Heron", ""), app.screen())
        app.send("Enter")
        app.wait_for(first, timeout=30)
        # The message goes once the server is done with the first reply, about half a minute after
        # it; the chat on screen then shows it and its answer.
        with self.subTest(seen="the chat opened after signing in again"):
            screen = app.wait_for_all([second, kit_reply(MODEL, second)], timeout=90)
            self.assertNotIn("Not saved before the sign-out", screen)
        chat = self.assert_both_exchanges_stored(chat_id, first, second)
        self.assertEqual(sum(1 for m in chat["chat"]["history"]["messages"].values() if m.get("content") == second), 1)

    def test_quitting_while_a_message_and_a_rename_wait_lands_both(self):
        first, second = "Cormorant pier noon", "Cormorant second look"
        app, chat_id = self.second_message_waiting(first, second)
        self.send(app, "/rename Quit Name")
        app.send("C-c")
        self.send(app, "/quit")
        with self.subTest(seen="while quitting"):
            app.wait_until(lambda: bare("once the server has finished its work") in flowing(app.screen()),
                           "the quit says what it waits for", timeout=10)
            self.assertIn(bare("Press ctrl+c to stop waiting."), flowing(app.screen()))
        self.assertEqual(app.exit_status(timeout=90), 0, app.screen())
        self.assertNotIn("not saved on the server", app.screen())
        chat = self.assert_both_exchanges_stored(chat_id, first, second)
        self.assertEqual(chat["title"], "Quit Name", stored_summary(chat))

    def test_a_message_waiting_for_the_server_goes_once_the_restarted_server_is_back(self):
        first, second = "Plover dune morning", "Plover second sighting"
        app, chat_id = self.second_message_waiting(first, second)
        # The server stops meanwhile and is back a quarter of a minute later, without the work it was
        # at: the message goes once it answers again, and is answered once.
        self.kit.restart(down_seconds=15)
        with self.subTest(seen="on screen"):
            screen = app.wait_for_all([second, kit_reply(MODEL, second)], timeout=120)
            self.assertNotIn("✕ network error", screen)
        chat = self.assert_both_exchanges_stored(chat_id, first, second)
        self.assertEqual(sum(1 for m in chat["chat"]["history"]["messages"].values() if m.get("content") == second), 1)


if __name__ == "__main__":
    unittest.main()
