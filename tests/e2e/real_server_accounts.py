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
    the last "│" of a row; the footer, the last row, is left out), stripped, empty rows left out."""
    out, listing = [], False
    for row in screen.splitlines()[:-1]:
        cell = row.rsplit("│", 1)[-1].strip() if "│" in row else ""
        if listing and cell:
            out.append(cell)
        if cell == "Recent chats":
            listing = True
    return out


def of_ada(text):
    """The words of Ada's chats that `text` holds."""
    return [word for word in ADA_WORDS if word in text]


def box(screen, title):
    """The inside of the rounded box titled `title` on a screen, a row of text per row of the box
    (the notices beside it left out)."""
    rows = screen.splitlines()
    for y, row in enumerate(rows):
        if "╭ " + title in row:
            left = row.index("╭ " + title)
            inside = []
            for below in rows[y + 1:]:
                if below[left:left + 1] != "│":
                    break
                # Up to the box's right border: a notice may cover that border on the top rows.
                inside.append(below[left + 1:].split("│", 1)[0])
            return "\n".join(inside)
    return ""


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

    def overlay_screen(self, app, keys, title, shown, asked=(), typed=""):
        """What the box `title` opened with `keys` (a command or a key) shows once the screen shows
        `shown`, `typed` went into it and the server has answered the `asked` requests since it
        opened; it is closed again before this returns."""
        seen = len(self.server_log())
        if keys.startswith("/"):
            self.send(app, keys)
        else:
            app.send(keys)
        try:
            app.wait_for(shown)
            app.type(typed)
            app.wait_until(lambda: self.answered_since(seen, *asked), "the server answered %r" % (asked,))
            # The answer is drawn by the next frame or so.
            limit = Limit(1.0)
            while "No matches" not in app.screen() and not limit.passed():
                limit.sleep(0.05)
            return box(app.screen(), title)
        finally:
            app.send("Escape")
            app.wait_until(lambda: shown not in app.screen(), "%r closed" % shown)

    def assert_nothing_of_ada(self, app, bob, when):
        """Bob's lists on screen and on the server hold nothing of Ada's."""
        with self.subTest(seen="Bob's recent chats, " + when):
            screen = app.screen()
            self.assertIn("Recent chats", screen)
            self.assertEqual(sidebar_chats(screen), [], screen)
        with self.subTest(seen="Bob's archived chats, " + when):
            screen = self.overlay_screen(app, "/archived", "Archived chats", "Archived chats", asked=["GET /api/v1/chats/archived"])
            self.assertEqual(of_ada(screen), [], screen)
            self.assertIn("No matches", screen)
        with self.subTest(seen="Bob's history and pinned chats, " + when):
            screen = self.overlay_screen(app, "C-l", "Chats", "Type to search")
            self.assertEqual(of_ada(screen), [], screen)
            self.assertNotIn("📌", screen)
        with self.subTest(seen="Bob's history search for three letters of Ada's title, " + when):
            screen = self.overlay_screen(app, "C-l", "Chats", "Type to search", typed="Osp",
                                         asked=["/api/v1/chats/search?text=Osp&"])
            self.assertEqual(of_ada(screen), [], screen)
            self.assertIn("No matches", screen)
        with self.subTest(seen="Bob's lists on the server, " + when):
            for path in ("/api/v1/chats/", "/api/v1/chats/archived", "/api/v1/chats/pinned"):
                self.assertEqual(self.as_account(bob, path), [], path)

    def test_what_one_account_leaves_waiting_lands_under_it_and_shows_nowhere_in_the_next(self):
        bob = self.kit.add_account(name="Bob Ray")
        app = self.start_restored(models=(MODEL,), width=130, height=40)

        # Chat 1: message 2 sent at once after the reply waits for the server's work; a pin and an
        # archive wait behind it.
        first, second = "Heron estuary dawn", "Heron second crossing"
        self.first_exchange(app, first)
        archived_id = self.new_chat_id([])
        self.send(app, second)
        self.send(app, "/pin")
        self.send(app, "/archive")
        app.wait_for_notice("Archived")
        with self.subTest(seen="Ada's writes still waiting at her sign-out"):
            self.assertTrue(self.api("GET", "/api/tasks/chat/" + archived_id)["task_ids"],
                            "the server was done with the chat before the sign-out: nothing waited")
            self.assertFalse(self.stored_chat(archived_id)["archived"], "the archive landed before the sign-out")

        # Chat 2, last before the sign-out: renamed and archived right after its reply, so both wait
        # for the server's work on it, then restored from the archived chats while they still wait.
        earlier, title = "Osprey cliff morning", "Osprey walk"
        self.first_exchange(app, earlier)
        restored_id = self.new_chat_id([archived_id])
        self.send(app, "/rename " + title)
        self.send(app, "/archive")
        app.wait_for_notice("Archived")
        self.send(app, "/archived")
        app.wait_for("Archived chats")
        app.type("Osprey")
        with self.subTest(seen="Ada's archived chats while the archive waits"):
            # The waiting archive is listed as the chat it will be once it lands.
            app.wait_for("▌" + title, timeout=10)
        restore_waits = "▌" + title in app.screen()
        if restore_waits:
            app.send("Enter")
            app.wait_for_notice('Restored "%s"' % title)
        else:
            app.send("Escape")
        app.wait_until(lambda: "Archived chats" not in app.screen(), "the archived chats closed")

        app.sign_out()
        seen = len(self.server_log())
        app.sign_in_again(self.kit.url, bob["email"], bob["password"])
        app.wait_for("How can I help you today?", timeout=30)
        app.wait_until(lambda: self.answered_since(seen, "GET /api/v1/chats/?page=1", "GET /api/v1/chats/pinned"),
                       "the server answered Bob's chat lists")
        with self.subTest(seen="Ada's writes still waiting as Bob signed in"):
            self.assertFalse(self.stored_chat(archived_id)["archived"], "the archive landed before Bob's lists")
            if restore_waits:
                self.assertTrue(self.api("GET", "/api/tasks/chat/" + restored_id)["task_ids"],
                                "the server was done with the restored chat before Bob's lists: the restore had gone")
        self.assert_nothing_of_ada(app, bob, "while Ada's writes wait")

        # Ada's writes land under her: message 2 answered in its thread, the pin and the archive on
        # that chat, the earlier chat archived and restored. Bob's sidebar is watched meanwhile.
        listed = []

        def ada_done():
            rows = sidebar_chats(app.screen())
            if rows and rows not in listed:
                listed.append(rows)
            return self.stored_chat(archived_id)["archived"] is True and len(toggles()) >= 1 + restore_waits

        def toggles():
            """The server's answers to the archive and the restore of the earlier chat (one request
            toggles the chat's archived flag)."""
            asked = '"POST /api/v1/chats/%s/archive ' % restored_id
            return [line for line in self.server_log() if asked in line]

        self.wait_stored(ada_done, bool, "Ada's archive, and her restore", timeout=120)
        with self.subTest(seen="Bob's recent chats while Ada's writes land"):
            self.assertEqual(listed, [], "Bob's sidebar listed these chats meanwhile")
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
        with self.subTest(seen="Ada's chat renamed, archived and restored, stored"):
            self.assertEqual(self.stored_chat(restored_id)["title"], title)
            self.assertTrue(restore_waits, "Ada's archived chats never listed the chat whose archive waited, so no "
                            "restore waited")
            self.assertEqual(len(toggles()), 2, toggles())
            self.assertIn(restored_id, [c["id"] for c in self.stored_chats()])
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
