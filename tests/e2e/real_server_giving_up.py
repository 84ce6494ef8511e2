"""Giving up a message that waits for the real Open WebUI server's work on the last reply, and what
the user asks of the chat meanwhile.

The kit's model takes 8-12 s over each task answer, so a message sent right after a reply waits
about half a minute. A quit whose wait the user stops with ctrl+c, while a rename is on its way to a
server that has stopped answering, ends at once and prints the whole message it did not send and
names the rename; Esc on the sign-in form while a sign-out waits on such a server ends that wait at
once and names the message; the server then never gets the message. Esc on the message while the
server is down and the message retries takes it back into the message box, and the next message
hangs below the last reply the server has; an edit, an ask-again or a continue asked meanwhile
says why it cannot go yet, and the edit keeps its text."""

import sys
import time
import unittest

import real_server_held_changes as held
import real_server_session_end as session_end
from driver import Limit, RealServerScenario, kit_reply, notices
from real_server_after_reply import MODEL, stored_summary
from real_server_held_changes import transcript, typed_text
from real_server_session_end import bare, flowing

# What a notice says when the chat cannot take an edit, an ask-again or a continue yet.
WAIT_NOTICE = "Wait for"


def user_messages(chat, text):
    return [m for m in chat["chat"]["history"]["messages"].values()
            if m.get("role") == "user" and text in (m.get("content") or "")]


class RealServerGivingUp(RealServerScenario):

    # The steps of a message left waiting, shared with the session-end scenarios.
    task_delay = session_end.RealServerSessionEnd.task_delay
    new_chat_id = session_end.RealServerSessionEnd.new_chat_id
    first_exchange = session_end.RealServerSessionEnd.first_exchange
    find_in_history = held.RealServerHeldChanges.find_in_history
    server_log = held.RealServerHeldChanges.server_log
    model_was_asked = held.RealServerHeldChanges.model_was_asked

    def setUp(self):
        super().setUp()
        self.task_delay([8000, 12000])
        self.addCleanup(self.task_delay, 0)

    def assert_never_stored(self, chat_id, text):
        """Once the server is done with the chat (and any write of it velterm had would have landed),
        the chat holds no message with `text` and the model was never sent it."""
        self.wait_server_done(chat_id, timeout=60)
        chat = self.stored_chat(chat_id)
        self.assertEqual(user_messages(chat, text), [], stored_summary(chat))
        self.assertFalse(self.model_was_asked(text), "the model was sent %r" % text)
        return chat

    def message_waiting(self, first, second):
        """velterm (no sidebar, so the message box reads whole) with `first` answered in a new chat and
        `second` sent at once, so that it waits for the server's work on the first reply; with the
        chat's id."""
        app = self.start_restored(models=(MODEL,), width=100, height=36)
        self.first_exchange(app, first)
        chat_id = self.new_chat_id([])
        self.send(app, second)
        return app, chat_id

    def frozen(self):
        """Holds the server still until the scenario ends (or `thaw` is called first)."""
        self.kit.freeze_server()
        self.addCleanup(self.thaw)
        self.is_frozen = True

    def thaw(self):
        if getattr(self, "is_frozen", False):
            self.is_frozen = False
            self.kit.thaw_server()

    def stop_waiting(self, app, key, ended, what):
        """Presses `key` a second after the wait said how to stop it (the user reads it first); how
        long after the press `ended()` held, and the screen then. The server is let go on after."""
        time.sleep(1.0)
        pressed = time.monotonic()
        app.send(key)
        limit = Limit(120)
        while not ended() and not limit.passed():
            limit.sleep(0.02)
        took = time.monotonic() - pressed
        print("%s %.1f s after %s" % (what, took, key), file=sys.stderr)
        screen = app.screen()
        self.thaw()
        return took, screen

    def test_ctrl_c_at_a_quit_that_waits_for_a_message_and_a_rename_in_flight_ends_at_once(self):
        # Chat B is answered and the server done with it, so that its rename goes at once.
        self.task_delay(0)
        app = self.start_restored(models=(MODEL,), width=100, height=36)
        other = "Tern jetty noon"
        self.first_exchange(app, other)
        other_id = self.new_chat_id([])
        self.wait_server_done(other_id)
        # Chat A: its message 2 waits for the server's work on the first reply.
        self.task_delay([8000, 12000])
        app.send("C-n")
        app.wait_for("How can I help you today?")
        first = "Petrel harbour night"
        second = "Petrel second question " + " ".join("long%02d" % n for n in range(12))
        self.first_exchange(app, first)
        chat_id = self.new_chat_id([other_id])
        self.send(app, second)
        app.send("C-l")
        app.wait_for("Type to search")
        self.assertTrue(self.find_in_history(app, "Tern", ""), app.screen())
        app.send("Enter")
        app.wait_for(kit_reply(MODEL, other), timeout=30)
        # The server stops answering: chat B's rename is on its way and gets no answer.
        self.frozen()
        self.send(app, "/rename Slow Name")
        app.wait_for("Slow Name")
        self.send(app, "/quit")
        app.wait_until(lambda: bare("stop waiting") in flowing(app.screen()), "the quit says how to stop its wait",
                       timeout=10)
        took, screen = self.stop_waiting(app, "C-c", app.exited, "velterm exited")
        with self.subTest(seen="the quit's end"):
            self.assertLessEqual(took, 2.0, "velterm exited %.1f s after ctrl+c:\n%s" % (took, screen))
        with self.subTest(seen="what the quit printed"):
            self.assertIn(bare(second), flowing(screen), "the unsent message is not printed whole:\n" + screen)
            self.assertIn(bare("Slow Name"), flowing(screen), "the rename is not named:\n" + screen)
        with self.subTest(seen="stored"):
            self.assert_never_stored(chat_id, "Petrel second question")

    def test_esc_on_the_sign_in_form_while_the_sign_out_waits_on_a_server_that_does_not_answer(self):
        first, second = "Shearwater bay noon", "Shearwater second pass"
        app, chat_id = self.message_waiting(first, second)
        # The server stops answering: what the sign-out waits for gets no answer.
        self.frozen()
        app.sign_out()
        app.wait_for("esc stop waiting", timeout=10)
        took, screen = self.stop_waiting(app, "Escape", lambda: "esc stop waiting" not in app.screen(),
                                         "the sign-in form stopped waiting")
        with self.subTest(seen="the wait's end"):
            self.assertLessEqual(took, 2.0, "the form still waited %.1f s after Esc:\n%s" % (took, screen))
        with self.subTest(seen="what the form says"):
            app.wait_until(lambda: bare(second) in flowing(app.screen()), "the form names the message given up",
                           timeout=5)
        with self.subTest(seen="stored"):
            self.assert_never_stored(chat_id, second)

    def test_esc_on_a_waiting_message_that_retries_a_stopped_server_takes_it_back(self):
        first, second, third = "Plover dune morning", "Plover second sighting", "Plover third sighting"
        app, chat_id = self.message_waiting(first, second)
        self.kit.stop_server()
        down = True
        try:
            # The message keeps waiting while nothing answers, and tries again each second; then the
            # user takes it back.
            time.sleep(3.0)
            app.send("Escape")
            app.answer_if_asked("Stop the model?", "y", lambda screen: "shift+tab" in screen)
            app.wait_until(lambda: "shift+tab" in app.screen(), "the chat idle again", timeout=10)
            screen = app.screen()
            with self.subTest(seen="on screen once stopped"):
                self.assertNotIn(second, transcript(screen), screen)
                self.assertEqual(typed_text(screen), second, screen)
                self.assertEqual(transcript(screen).count("◆ " + MODEL), 1, "a reply to the taken-back message:\n"
                                 + screen)
            self.kit.start_server()
            down = False
        finally:
            if down:
                self.kit.start_server()
        with self.subTest(seen="stored once the server is back"):
            self.assert_never_stored(chat_id, second)

        # The next message, typed in place of what came back, hangs below the reply the server has.
        app.send("C-c")  # empties the message box (in an empty one it only asks for a second press)
        app.wait_until(lambda: typed_text(app.screen()) == "Send a message", "the message box emptied")
        self.send(app, third)
        app.wait_for(kit_reply(MODEL, third), timeout=90)
        chat, messages = self.stored_messages_when(chat_id, lambda messages: any(
            m.get("content") == kit_reply(MODEL, third) for m in messages.values()), timeout=30)
        reply = held.reply_below(messages, first)
        (sent,) = user_messages(chat, third) or [None]
        with self.subTest(seen="the next message, stored"):
            self.assertIsNotNone(sent, stored_summary(chat))
            self.assertEqual(user_messages(chat, second), [], stored_summary(chat))
            self.assertEqual(sent["parentId"], reply and reply["id"], "the next message hangs below %r, not below "
                             "the first reply; the server kept:\n  %s" % (sent["parentId"], stored_summary(chat)))

    def test_an_edit_ask_again_or_continue_while_a_message_waits_says_why_it_cannot_go(self):
        first, second = "Gannet rock evening", "Gannet second look"
        app, chat_id = self.message_waiting(first, second)
        app.send("C-Up")
        app.wait_for("Selecting messages")
        app.send("Up")
        app.type("e")
        app.wait_for("Edit message")
        app.type(" EDITED")
        app.send("Enter")

        def wait_notice():
            return any(WAIT_NOTICE in n for n in notices(app.screen()))

        limit = Limit(5)
        while not wait_notice() and not limit.passed():
            limit.sleep(0.05)
        screen = app.screen()
        with self.subTest(seen="the edit asked while the message waits"):
            self.assertTrue(wait_notice(), "no notice says why the edit cannot go:\n" + screen)
            self.assertIn("Edit message", screen, "the edit box closed")
            self.assertIn("EDITED", screen, "the typed text is gone")
        # Esc closes the edit box, then the selection: each only while it shows, as a further Esc would
        # stop the waiting message.
        for shown in ("Edit message", "Selecting messages"):
            if shown in app.screen():
                app.send("Escape")
                app.wait_until(lambda: shown not in app.screen(), "%r closed" % shown)
        app.wait_until(lambda: not wait_notice(), "the notice gone", timeout=15)
        for command in ("/regenerate", "/continue"):
            with self.subTest(seen=command + " while the message waits"):
                self.send(app, command)
                limit = Limit(5)
                while not wait_notice() and not limit.passed():
                    limit.sleep(0.05)
                self.assertTrue(wait_notice(), "no notice says why %s cannot go:\n%s" % (command, app.screen()))
                app.wait_until(lambda: not wait_notice(), "the notice gone", timeout=15)
        # Message 2 still goes once the server is done; the edit never does.
        app.wait_for_all([second, kit_reply(MODEL, second)], timeout=90)
        with self.subTest(seen="stored"):
            self.assert_never_stored(chat_id, "EDITED")


if __name__ == "__main__":
    unittest.main()
