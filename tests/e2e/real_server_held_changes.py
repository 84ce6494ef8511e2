"""What the user changes in a chat right after a reply, against the real Open WebUI server while it
still works on that reply: a chat setting or a rating, a rename followed by opening the chat again,
a message or a continue stopped before it went, and archiving a chat whose next message waits.

velterm holds such a change until the server is done with the chat (its follow-ups, title and
tags). What is held must neither undo the server's own writes nor hold up what the user does
meanwhile, and what the user takes back must never reach the server. The kit's model takes 1-3 s
over each task answer, as a real model does, and each scenario reads what the server kept once it
lists no task for the chat, as another client would find it later."""

import json
import os
import sys
import time
import unittest
import urllib.parse

import real_server_after_reply as after_reply
from driver import Limit, RealServerScenario, kit_reply
from real_server_after_reply import MODEL, generated_title, stored_summary, thread_problems


def reply_below(messages, text):
    """The stored reply to the user's message `text`, or None."""
    users = [m for m in messages.values() if m.get("role") == "user" and m.get("content") == text]
    if len(users) != 1:
        return None
    below = [messages.get(child) for child in users[0].get("childrenIds", [])]
    return below[0] if len(below) == 1 else None


def header(screen):
    """The top row of the main screen (the program, the chat's title, the server), the sidebar left out."""
    rows = screen.splitlines()
    return rows[0].split("│")[0] if rows else ""


def split_screen(screen):
    """(the transcript's rows, the message box's text): the box is the last frame that starts at the
    left edge, its text on the row that begins "│ › "."""
    rows = screen.splitlines()
    tops = [y for y, row in enumerate(rows) if row.startswith("╭")]
    if not tops:
        return rows, ""
    box = rows[tops[-1]:]
    typed = [row[len("│ › "):].rsplit("│", 1)[0].strip() for row in box if row.startswith("│ › ")]
    return rows[:tops[-1]], " ".join(typed)


def transcript(screen):
    return "\n".join(split_screen(screen)[0])


def typed_text(screen):
    return split_screen(screen)[1]


def exchange_one_only(chat, first):
    """What is wrong with a stored chat that should hold `first` and its reply alone, current at that
    reply; empty when nothing is."""
    messages = chat["chat"]["history"]["messages"]
    reply = reply_below(messages, first)
    problems = []
    if reply is None or reply.get("content") != kit_reply(MODEL, first):
        problems.append("the first reply is %r" % (reply and reply.get("content")))
    if len(messages) != 2:
        problems.append("it holds %d messages, not 2" % len(messages))
    if reply is not None and chat["chat"]["history"].get("currentId") != reply["id"]:
        problems.append("history.currentId is %r, not the first reply" % chat["chat"]["history"].get("currentId"))
    return problems


class RealServerHeldChanges(RealServerScenario):

    # Shared with the scenarios of a message, rename and tag right after a reply.
    task_delay = after_reply.RealServerAfterReply.task_delay
    new_chat_id = after_reply.RealServerAfterReply.new_chat_id
    first_exchange = after_reply.RealServerAfterReply.first_exchange

    def setUp(self):
        super().setUp()  # clears the model, and with it any task delay an earlier scenario set
        self.task_delay([1000, 3000])
        self.addCleanup(self.task_delay, 0)

    def quit(self, app):
        """Quits as the user does, the message box emptied first. Quitting lets every change still on its
        way land first, so that what the server then has is all it ever gets from this velterm."""
        app.send("C-c")  # empties the message box; in an empty one it only asks for a second press
        self.send(app, "/quit")
        self.assertEqual(app.exit_status(timeout=40), 0, app.screen())

    def test_a_setting_or_rating_right_after_the_reply_keeps_the_servers_title_and_follow_ups(self):
        def rate_up(app):
            app.send("C-Up")  # the reply, the last message, is selected first
            app.wait_for("Selecting messages — esc to type again")
            app.type("+")
            app.send("Escape")

        def command(text):
            return lambda app: self.send(app, text)

        # (what, the first message, the change, what the stored chat and reply hold of it, what they should)
        cases = [
            ("system prompt", "Tidewater system check", command("/system Be terse"),
             lambda chat, reply: chat["chat"].get("params", {}).get("system"), "Be terse"),
            ("parameter", "Orchard frost warning", command("/param temperature 0.3"),
             lambda chat, reply: chat["chat"].get("params", {}).get("temperature"), 0.3),
            ("rating", "Granite quarry walk", rate_up,
             lambda chat, reply: (reply.get("annotation") or {}).get("rating"), 1),
        ]
        app = self.start_restored(models=(MODEL,), width=150, height=40)
        known = []
        for n, (what, first, change, kept, wanted) in enumerate(cases):
            if n:
                app.send("C-n")
                app.wait_for("How can I help you today?")
            self.first_exchange(app, first)
            change(app)  # at once: the server is still at work on the reply
            chat_id = self.new_chat_id(known)
            known.append(chat_id)
            self.wait_server_done(chat_id)
            title = generated_title(first)

            def read():
                chat = self.stored_chat(chat_id)
                return chat, reply_below(chat["chat"]["history"]["messages"], first) or {}

            def whole(got):
                chat, reply = got
                return kept(chat, reply) == wanted and chat["title"] == title and reply.get("followUps")

            # The change goes once the server is done, and lands a moment later.
            chat, reply = self.read_once(read, whole)
            with self.subTest(change=what, seen="stored"):
                problems = []
                if kept(chat, reply) != wanted:
                    problems.append("the %s is %r, not %r" % (what, kept(chat, reply), wanted))
                if chat["title"] != title:
                    problems.append("the title is %r, not the generated %r" % (chat["title"], title))
                if not reply.get("followUps"):
                    problems.append("the reply's followUps are %r" % reply.get("followUps"))
                if problems:
                    self.fail("%s: %s; the server kept:\n  %s" % (what, "; ".join(problems), stored_summary(chat)))
            with self.subTest(change=what, seen="header"):
                app.wait_until(lambda: title in header(app.screen()), "the header shows the title %r" % title,
                               timeout=10)

    def read_once(self, read, holds, timeout=10.0):
        """`read()` once `holds` it, or the last one read when that never came, for the assertions that
        follow to say what is missing."""
        limit = Limit(timeout)
        while True:
            value = read()
            if holds(value) or limit.passed():
                return value
            limit.sleep(0.2)

    def renamed_at_once(self, app, first, title, known):
        """A new chat of `first`, renamed to `title` as soon as its reply is on screen, then left for a
        new chat: the rename waits for the server. Returns the chat's id."""
        if known:
            app.send("C-n")
            app.wait_for("How can I help you today?")
        self.first_exchange(app, first)
        self.send(app, "/rename " + title)
        app.send("C-n")
        app.wait_for("How can I help you today?")
        return self.new_chat_id(known)

    def server_log(self):
        """The requests the server answered so far, a line each, in order."""
        with open(os.path.join(self.kit.data, "d", "logs", "openwebui.log"), errors="replace") as f:
            return [line for line in f if '"GET /' in line or '"POST /' in line]

    def find_in_history(self, app, typed, row, timeout=5):
        """Types `typed` into the open history and waits for the server's answer to the search (asked once
        typing pauses); whether a row that starts with `row` is selected then."""
        seen = len(self.server_log())
        app.type(typed)
        asked = "/api/v1/chats/search?text=%s&" % urllib.parse.quote_plus(typed)
        try:
            app.wait_until(lambda: any(asked in line for line in self.server_log()[seen:]),
                           "the server answered the search for %r" % typed, timeout=timeout)
            app.wait_for("› " + typed)
            app.wait_for("▌" + row, timeout=1)
            return True
        except AssertionError:
            return False

    def test_a_chat_opened_while_its_rename_waits_shows_at_once_and_a_new_chat_keeps_the_screen(self):
        # Task answers of 2-3 s keep the server at work on the chat for 6 s at least: the looks at the
        # history before the chat is opened again take seconds where they fail, and the opening must
        # still come while the rename waits.
        self.task_delay([2000, 3000])
        # No sidebar: the chat's title is on screen only in the history and in the header.
        app = self.start_restored(models=(MODEL,), width=100, height=36)
        first, title = "Lantern harbour evening", "Mine Title"
        chat_id = self.renamed_at_once(app, first, title, [])

        app.send("C-l")
        app.wait_for("Type to search")
        with self.subTest(seen="the history's row"):
            app.wait_for("▌" + title, timeout=1)  # the only row, selected
        with self.subTest(seen="a search in the history"):
            found = self.find_in_history(app, title, title)
            if not found:
                self.fail("the history never selected a row %r for the search; it shows:\n%s" % (title, app.screen()))
        if not found:
            # Found by what its message says, to go on with the opening.
            app.send(*["BSpace"] * len(title))
            self.assertTrue(self.find_in_history(app, "Lantern", ""), app.screen())
        tasks = self.api("GET", "/api/tasks/chat/" + chat_id)["task_ids"]
        thread = [first, kit_reply(MODEL, first)]

        def opened(screen):
            return title in header(screen) and all(text in transcript(screen) for text in thread)

        pressed = time.monotonic()
        app.send("Enter")
        at_one_second = None
        limit = Limit(30)
        while not opened(app.screen()) and not limit.passed():
            if at_one_second is None and time.monotonic() - pressed >= 1.0:
                at_one_second = app.screen()
            limit.sleep(0.02)
        took = time.monotonic() - pressed
        print("the chat opened again in %.2f s" % took, file=sys.stderr)
        with self.subTest(seen="opened again"):
            self.assertTrue(tasks, "the server was done with the chat before it was opened again: no rename waited")
            self.assertLessEqual(took, 1.0, "the chat showed %.2f s after Enter (%s; the server's tasks for it at "
                                 "Enter: %r); at 1 s the screen was:\n%s" % (took, limit.account(), tasks, at_one_second))
            self.assertNotIn("Loading chat…", at_one_second or app.screen())

        # A chat opened and left at once, while it is still on its way, stays left: what is typed
        # next goes into the new chat.
        app.send("C-n")
        app.wait_for("How can I help you today?")
        second_first, later = "Quarry bell morning", "Mine Later"
        later_id = self.renamed_at_once(app, second_first, later, [chat_id])
        app.send("C-l")
        app.wait_for("Type to search")
        self.assertTrue(self.find_in_history(app, "Quarry", ""), app.screen())
        app.send("Enter", "C-n")
        fresh = "Fresh page question"
        app.wait_for("How can I help you today?")
        self.send(app, fresh)

        def rename_landed():
            return (self.stored_chat(later_id)["title"] == later
                    and not self.api("GET", "/api/tasks/chat/" + later_id)["task_ids"])

        # Watched until the rename has landed (an opening that waited for it has had its answer then)
        # and the fresh reply is on screen, and a moment longer.
        limit, settled_at, taken = Limit(30), None, None
        while not limit.passed() and (settled_at is None or time.monotonic() - settled_at < 2.0):
            screen = app.screen()
            if taken is None and (second_first in transcript(screen) or first in transcript(screen)):
                taken = screen
            if settled_at is None and (taken or kit_reply(MODEL, fresh) in transcript(screen)) and rename_landed():
                settled_at = time.monotonic()
            limit.sleep(0.05)
        with self.subTest(seen="the new chat's screen"):
            if taken:
                self.fail("the chat opened and left took the screen:\n%s" % taken)
            self.assertIsNotNone(settled_at, "the fresh reply or the rename never landed (%s):\n%s"
                                 % (limit.account(), app.screen()))
        fresh_id = self.new_chat_id([chat_id, later_id])
        self.wait_server_done(fresh_id)
        fresh_chat = self.stored_chat(fresh_id)
        reply = reply_below(fresh_chat["chat"]["history"]["messages"], fresh)
        self.assertEqual(reply and reply.get("content"), kit_reply(MODEL, fresh), stored_summary(fresh_chat))
        left = self.stored_chat(later_id)
        self.assertEqual(exchange_one_only(left, second_first), [], stored_summary(left))

    def model_was_asked(self, text):
        return any(text in json.dumps(r["body"].get("messages")) for r in self.kit.model_requests())

    def test_esc_on_a_message_waiting_for_the_server_takes_it_back_unsent(self):
        # The message, Esc and the answer to the stop question all fall within the server's work
        # after the reply, also on a slow machine.
        self.task_delay([2000, 3000])
        app = self.start_restored(models=(MODEL,), width=100, height=36)
        first, second = "Meadow larks singing", "Meadow second thought"
        self.first_exchange(app, first)
        self.send(app, second)
        # Sent, not merely typed: a screen drawn before the Enter was taken in shows the text in the
        # box and not in the chat, as a message taken back does.
        app.wait_until(lambda: second in transcript(app.screen()), "the message shown in the chat")
        app.send("Escape")  # at once: the message waits for the server's work on the reply

        def taken_back():
            screen = app.screen()
            return second not in transcript(screen) and typed_text(screen) == second

        # Where the stop is asked about, the user says yes (read off one screen: a redraw between two
        # reads must not leave the question unanswered).
        asked = []

        def stopped_or_asked():
            screen = app.screen()
            if "Stop the model?" in screen:
                asked.append(True)
                return True
            return second not in transcript(screen) and typed_text(screen) == second

        app.wait_until(stopped_or_asked, "the message stopped or the stop asked about")
        if asked:
            app.type("y")
        chat_id = self.new_chat_id([])
        with self.subTest(seen="on screen"):
            app.wait_until(taken_back, "the message taken off the chat and back into the message box", timeout=10)
            # The empty reply below it went with it.
            self.assertEqual(transcript(app.screen()).count("◆ " + MODEL), 1, app.screen())
        self.wait_server_done(chat_id)
        # The server's title on screen: velterm has taken in the server's work on the chat, and what
        # it writes of the chat after that still lands before it quits.
        app.wait_until(lambda: generated_title(first) in header(app.screen()), "the server's title in the header",
                       timeout=15)
        self.quit(app)
        chat = self.stored_chat(chat_id)
        with self.subTest(seen="stored"):
            self.assertEqual(exchange_one_only(chat, first), [], stored_summary(chat))
            self.assertFalse(self.model_was_asked(second), "the model was sent the message taken back")

        app.close()
        app = self.start_restored(models=(MODEL,), width=100, height=36)
        app.send("C-l")
        app.wait_for("Type to search")
        self.assertTrue(self.find_in_history(app, "Meadow", ""), app.screen())
        app.send("Enter")
        screen = app.wait_for_all([first, kit_reply(MODEL, first)], timeout=30)
        self.assertNotIn("This reply is empty", screen)
        self.assertNotIn(second, transcript(screen))

    def test_esc_on_a_continue_waiting_for_the_server_keeps_the_reply(self):
        # The server's tasks after the reply take long enough that the continue, Esc and the answer
        # to the stop question all fall within them, also on a slow machine.
        self.task_delay([8000, 12000])
        app = self.start_restored(models=(MODEL,), width=100, height=36)
        first = "Heron pond at dawn"
        reply = kit_reply(MODEL, first)
        self.first_exchange(app, first)
        self.send(app, "/continue")  # at once: the request waits for the server's work on the reply
        app.send("Escape")  # the chat is busy with the continue: the stop is asked about
        app.wait_for("Stop the model?")
        app.type("y")

        def kept(screen):
            shown = transcript(screen)
            # An empty message box shows its placeholder.
            return (first in shown and reply in shown and typed_text(screen) == "Send a message" and "shift+tab" in screen
                    and shown.count("◆ " + MODEL) == 1)

        chat_id = self.new_chat_id([])
        with self.subTest(seen="on screen"):
            # Idle again once stopped, whichever way the stop went.
            app.wait_until(lambda: "Stop the model?" not in app.screen() and "shift+tab" in app.screen(), "the stop done")
            self.assertTrue(kept(app.screen()), "the message and its reply did not stay:\n" + app.screen())
        # The server asks for the follow-ups, the title and the tags one after the other.
        self.wait_server_done(chat_id, timeout=60)
        app.wait_until(lambda: generated_title(first) in header(app.screen()), "the server's title in the header",
                       timeout=15)
        with self.subTest(seen="on screen once the server is done"):
            self.assertTrue(kept(app.screen()), app.screen())
        self.quit(app)
        chat = self.stored_chat(chat_id)
        with self.subTest(seen="stored"):
            self.assertEqual(exchange_one_only(chat, first), [], stored_summary(chat))
            self.assertEqual(len(self.kit.model_requests()), 1, "the model was asked to continue after the stop")

    def test_archiving_right_after_the_next_message_lets_its_reply_land_first(self):
        app = self.start_restored(models=(MODEL,), width=100, height=36)
        first, second = "Kestrel ridge walk", "Kestrel second leg"
        self.first_exchange(app, first)
        chat_id = self.new_chat_id([])
        self.send(app, second)
        self.send(app, "/archive")  # at once: the message waits for the server's work on the reply
        app.wait_for("Archived")
        self.wait_stored(lambda: self.stored_chat(chat_id)["archived"], lambda archived: archived is True,
                         "the chat archived")
        # The message goes before the archiving: once the chat is archived, the server has its reply
        # under way, or has it.
        self.wait_server_done(chat_id)
        chat, _ = self.stored_messages_when(
            chat_id, lambda messages: (reply_below(messages, second) or {}).get("content") == kit_reply(MODEL, second),
            timeout=10)
        problems = thread_problems(chat, first, second)
        if not self.model_was_asked(second):
            problems.append("the model never got message 2")
        if chat["archived"] is not True:
            problems.append("the chat is not archived")
        if problems:
            self.fail("%s; the server kept:\n  %s" % ("; ".join(problems), stored_summary(chat)))


if __name__ == "__main__":
    unittest.main()
