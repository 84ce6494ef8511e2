"""Two accounts on one real Open WebUI server, one after the other in the same velterm: what the
first leaves waiting at its sign-out (an archive and a pin behind a message that waits for the
server's work on the last reply, and a restore behind an archive that waits the same way) lands
under it, once, and nothing of it shows in the next account's lists: its recent chats, its
archived chats, its pinned chats and its history search, before those writes land and after.

The kit's model takes 8-12 s over each task answer, so the server is at work on a chat for half a
minute after each reply, and the writes of the first account are still on their way when the
second signs in."""

import unittest

import real_server_after_reply as after_reply
import real_server_held_changes as held
from driver import Limit, RealServerScenario, kit_reply, notices
from real_server_after_reply import MODEL, stored_summary, thread_problems

# What the first account writes: the words of its messages, and the title the server gives its chats
# before its own title task has answered.
ADA_WORDS = ("Heron", "Osprey", "estuary", "cliff", "Chat About", "New Chat")


def sidebar_chats(screen):
    """The rows the sidebar lists below "Recent chats" (the sidebar is the right-hand column, after
    the last "│" of the row), stripped, empty rows left out."""
    rows, out, listing = screen.splitlines(), [], False
    for row in rows:
        cell = row.rsplit("│", 1)[-1].strip() if "│" in row else ""
        if listing and cell:
            out.append(cell)
        if cell == "Recent chats":
            listing = True
    return out


class RealServerAccounts(RealServerScenario):

    task_delay = after_reply.RealServerAfterReply.task_delay
    new_chat_id = after_reply.RealServerAfterReply.new_chat_id
    first_exchange = after_reply.RealServerAfterReply.first_exchange
    server_log = held.RealServerHeldChanges.server_log

    def setUp(self):
        super().setUp()
        self.task_delay([8000, 12000])
        self.addCleanup(self.task_delay, 0)

    def answered_since(self, seen, *paths):
        """Whether the server has answered each of `paths` since its log held `seen` lines."""
        log = self.server_log()[seen:]
        return all(any(path in line for line in log) for path in paths)

    def as_account(self, account, path):
        return self.kit.call("GET", path, token=account["token"])

    def assert_nothing_of_ada(self, app, bob, when):
        """Bob's lists on screen and on the server hold nothing of Ada's."""
        with self.subTest(seen="Bob's recent chats, " + when):
            screen = app.screen()
            self.assertIn("Recent chats", screen)
            self.assertEqual(sidebar_chats(screen), [], screen)
        with self.subTest(seen="Bob's archived chats, " + when):
            seen = len(self.server_log())
            self.send(app, "/archived")
            app.wait_for("Archived chats")
            app.wait_until(lambda: self.answered_since(seen, "GET /api/v1/chats/archived"),
                           "the server answered Bob's archived list")
            screen = app.wait_for("No matches", timeout=5) if "No matches" not in app.screen() else app.screen()
            for word in ADA_WORDS:
                self.assertNotIn(word, screen)
            app.send("Escape")
            app.wait_until(lambda: "Archived chats" not in app.screen(), "the archived chats closed")
        with self.subTest(seen="Bob's history and pinned chats, " + when):
            app.send("C-l")
            screen = app.wait_for("Type to search")
            for word in ADA_WORDS:
                self.assertNotIn(word, screen)
            self.assertNotIn("📌", screen)
        with self.subTest(seen="Bob's history search for three letters of Ada's title, " + when):
            seen = len(self.server_log())
            app.type("Her")
            app.wait_until(lambda: self.answered_since(seen, "/api/v1/chats/search?text=Her&"),
                           "the server answered Bob's search")
            screen = app.wait_for("› Her")
            for word in ADA_WORDS:
                self.assertNotIn(word, screen)
            self.assertNotIn("▌", screen.split("› Her", 1)[1])
        app.send("Escape")
        app.wait_until(lambda: "Type to search" not in app.screen(), "the history closed")
        with self.subTest(seen="Bob's lists on the server, " + when):
            for path in ("/api/v1/chats/", "/api/v1/chats/archived", "/api/v1/chats/pinned"):
                self.assertEqual(self.as_account(bob, path), [], path)

    def test_what_one_account_leaves_waiting_lands_under_it_and_shows_nowhere_in_the_next(self):
        bob = self.kit.add_account(name="Bob Ray")
        app = self.start_restored(models=(MODEL,), width=130, height=40)

        # Chat 1: archived right after its reply, so the archive waits for the server's work on it,
        # then restored from the archived chats while that archive still waits.
        earlier = "Osprey cliff morning"
        self.first_exchange(app, earlier)
        restored_id = self.new_chat_id([])
        self.send(app, "/archive")
        app.wait_for_notice("Archived")
        self.send(app, "/archived")
        app.wait_for("Archived chats")
        with self.subTest(seen="Ada's archived chats while the archive waits"):
            # The waiting archive is listed as the chat it will be once it lands.
            app.wait_until(lambda: "No matches" not in app.screen() and "▌" in app.screen(),
                           "Ada's archived chats list the chat whose archive waits", timeout=10)
        restore_waits = "No matches" not in app.screen()
        if restore_waits:
            app.send("Enter")
            app.wait_for_notice("Restored")
        else:
            app.send("Escape")
        app.wait_until(lambda: "Archived chats" not in app.screen(), "the archived chats closed")
        if "How can I help you today?" not in app.screen():
            app.send("C-n")
            app.wait_for("How can I help you today?")

        # Chat 2: message 2 sent at once after the reply waits for the server's work; a pin and an
        # archive wait behind it.
        first, second = "Heron estuary dawn", "Heron second crossing"
        self.first_exchange(app, first)
        archived_id = self.new_chat_id([restored_id])
        self.send(app, second)
        self.send(app, "/pin")
        self.send(app, "/archive")
        app.wait_for_notice("Archived")
        with self.subTest(seen="Ada's writes still waiting at her sign-out"):
            self.assertTrue(self.api("GET", "/api/tasks/chat/" + archived_id)["task_ids"],
                            "the server was done with the chat before the sign-out: nothing waited")
            self.assertFalse(self.stored_chat(archived_id)["archived"], "the archive landed before the sign-out")

        app.sign_out()
        seen = len(self.server_log())
        app.sign_in_again(self.kit.url, bob["email"], bob["password"])
        app.wait_for("How can I help you today?", timeout=30)
        app.wait_until(lambda: self.answered_since(seen, "GET /api/v1/chats/?page=1", "GET /api/v1/chats/pinned"),
                       "the server answered Bob's chat lists")
        with self.subTest(seen="Ada's writes still waiting as Bob signed in"):
            self.assertFalse(self.stored_chat(archived_id)["archived"], "the archive landed before Bob's lists")
        self.assert_nothing_of_ada(app, bob, "while Ada's writes wait")

        # Ada's writes land under her, each once: message 2 answered in its thread, the pin and the
        # archive on that chat, the earlier chat archived and restored.
        self.wait_stored(lambda: self.stored_chat(archived_id)["archived"], lambda archived: archived is True,
                         "Ada's archive", timeout=120)
        self.wait_server_done(archived_id, timeout=60)
        chat, _ = self.stored_messages_when(
            archived_id,
            lambda messages: (held.reply_below(messages, second) or {}).get("content") == kit_reply(MODEL, second),
            timeout=20)
        with self.subTest(seen="Ada's chat with the waiting message, stored"):
            problems = thread_problems(chat, first, second)
            if not chat["pinned"]:
                problems.append("the chat is not pinned")
            if problems:
                self.fail("%s; the server kept:\n  %s" % ("; ".join(problems), stored_summary(chat)))
        with self.subTest(seen="Ada's chat archived and restored, stored"):
            if restore_waits:
                self.wait_stored(lambda: self.stored_chat(restored_id)["archived"], lambda archived: archived is False,
                                 "the restore", timeout=30)
                self.assertIn(restored_id, [c["id"] for c in self.stored_chats()])
            else:
                self.fail("Ada's archived chats never listed the chat whose archive waited, so no restore waited")
        with self.subTest(seen="Ada's lists on the server"):
            self.assertEqual([c["id"] for c in self.api("GET", "/api/v1/chats/archived")], [archived_id])
            messages = [m for m in chat["chat"]["history"]["messages"].values() if m.get("content") == second]
            self.assertEqual(len(messages), 1, stored_summary(chat))

        # Once Ada's archive has landed, Bob's lists read again still hold nothing of hers.
        self.assert_nothing_of_ada(app, bob, "after Ada's writes landed")
        with self.subTest(seen="notices shown to Bob"):
            for notice in notices(app.screen()):
                for word in ADA_WORDS:
                    self.assertNotIn(word, notice)


if __name__ == "__main__":
    unittest.main()
