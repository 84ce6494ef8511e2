"""What the user does right after a reply, against the real Open WebUI server while it still works
on that reply: the next message, a rename and a tag.

After a reply's end the server goes on asking the model for follow-ups (after the first exchange
also for a title and tags) and writes them into the stored chat, each write reading the whole chat
and writing it back; velterm is idle by then. The kit's model is made to take 1-3 s over each of
those answers, as a real model does, so that the user's next step lands while the server is at it.
Each scenario waits until the server lists no task for the chat and then reads what it kept, as
another client would find it later."""

import unittest

from driver import RealServerScenario, _json_call, kit_reply

MODEL = "fake-alpha"

# One new chat per word. Where a second message sent at once goes out while the server still writes
# for the first reply, about one round in four loses it (the follow-ups of the first reply, written
# last, make it the current one again): thirteen rounds show that with a chance above 95 %.
ROUNDS = ["Amber", "Birch", "Cedar", "Dune", "Ember", "Fjord", "Garnet", "Heron", "Indigo", "Juniper",
          "Kestrel", "Lagoon", "Meadow"]


def first_text(word):
    return "%s first question" % word


def second_text(word):
    return "%s second question" % word


def generated_title(text):
    """The title the kit's model gives a chat: its first user message's first three words."""
    return "Chat About " + " ".join(w.capitalize() for w in text.split()[:3])


def thread_problems(chat, first, second):
    """What is wrong with a stored chat that should hold `first`, its reply, `second` and its reply
    as one thread linked both ways and current at the second reply; empty when nothing is."""
    history = chat["chat"]["history"]
    messages = history["messages"]
    problems = ["%s %s lists the missing child %s" % (m.get("role"), mid, child)
                for mid, m in messages.items() for child in m.get("childrenIds", []) if child not in messages]
    replies = [None]
    for n, text in ((1, first), (2, second)):
        users = [m for m in messages.values() if m.get("role") == "user" and m.get("content") == text]
        if len(users) != 1:
            problems.append("message %d (%r) is in history.messages %d times" % (n, text, len(users)))
            return problems
        user = users[0]
        if user.get("parentId") != replies[-1]:
            problems.append("message %d hangs below %r, not below reply %d" % (n, user.get("parentId"), n - 1))
        if n > 1 and user["id"] not in messages[replies[-1]].get("childrenIds", []):
            problems.append("reply %d does not list message %d among its children" % (n - 1, n))
        below = [messages.get(child) for child in user.get("childrenIds", [])]
        if len(below) != 1 or not below[0] or below[0].get("role") != "assistant":
            problems.append("message %d has the children %r" % (n, user.get("childrenIds")))
            return problems
        reply = below[0]
        if reply.get("parentId") != user["id"]:
            problems.append("reply %d hangs below %r, not below message %d" % (n, reply.get("parentId"), n))
        if reply.get("content") != kit_reply(MODEL, text) or not reply.get("done"):
            problems.append("reply %d is %r (done: %r)" % (n, reply.get("content"), reply.get("done")))
        replies.append(reply["id"])
    current = history.get("currentId")
    if current != replies[2]:
        which = "reply 1: the second exchange is hidden" if current == replies[1] else repr(current)
        problems.append("history.currentId is %s" % which)
    return problems


def stored_summary(chat):
    """The stored thread, a line per message, for a failure to show what the server kept."""
    history = chat["chat"]["history"]
    lines = ["currentId %s (the record's current_message_id %s)"
             % (history.get("currentId"), chat.get("current_message_id"))]
    for mid, m in history["messages"].items():
        lines.append("%s %s %r parent %s children %s" % (m.get("role"), mid, (m.get("content") or "")[:60],
                                                         m.get("parentId"), m.get("childrenIds")))
    return "\n  ".join(lines)


class RealServerAfterReply(RealServerScenario):

    def setUp(self):
        super().setUp()  # clears the model, and with it any task delay an earlier scenario set
        self.task_delay([1000, 3000])
        self.addCleanup(self.task_delay, 0)

    def task_delay(self, delay_ms):
        """How long the model takes over the answers to the server's own tasks."""
        status, answer = _json_call(self.kit.model_url + "/__tasks", "POST", {"delay_ms": delay_ms})
        self.assertEqual(status, 200, answer)

    def new_chat_id(self, known):
        """The id of the one chat the account has beside the `known` ones."""
        (chat_id,) = self.wait_stored(lambda: [c["id"] for c in self.stored_chats() if c["id"] not in known],
                                      lambda ids: len(ids) == 1, "one new chat")
        return chat_id

    def first_exchange(self, app, text):
        """Sends `text` in a new chat and returns once its reply is on screen and velterm is idle:
        the server has only then begun its own work on the reply."""
        self.send(app, text)
        app.wait_for(kit_reply(MODEL, text), timeout=60)
        self.wait_idle(app)

    def test_a_message_sent_at_once_after_the_reply_is_kept_and_current(self):
        app = self.start_restored(models=(MODEL,), width=150, height=40)
        chats = {}
        for n, word in enumerate(ROUNDS, 1):
            first, second = first_text(word), second_text(word)
            if n > 1:
                app.send("C-n")
                app.wait_for("How can I help you today?")
            self.first_exchange(app, first)
            self.send(app, second)  # at once: the server is still at work on the first reply
            with self.subTest(round=n, word=word, seen="on screen"):
                app.wait_for_all([second, kit_reply(MODEL, second)], timeout=60)
            self.wait_idle(app)
            # The server may go on with this chat while the next round runs in a chat of its own.
            chats[word] = self.new_chat_id(chats.values())

        for n, word in enumerate(ROUNDS, 1):
            with self.subTest(round=n, word=word, seen="stored"):
                self.wait_server_done(chats[word])
                chat = self.stored_chat(chats[word])
                problems = thread_problems(chat, first_text(word), second_text(word))
                if problems:
                    self.fail("round %d (%s): %s; the server kept:\n  %s"
                              % (n, word, "; ".join(problems), stored_summary(chat)))

        # A velterm started afresh shows each chat as the server keeps it, up to the second reply.
        app.close()
        app = self.start_restored(models=(MODEL,), width=150, height=40)
        for n, word in enumerate(ROUNDS, 1):
            with self.subTest(round=n, word=word, seen="reopened after a restart"):
                title = generated_title(first_text(word))
                app.open_history(title)
                app.type(word)
                app.wait_for("▌" + title)
                app.send("Enter")
                app.wait_for(first_text(word), timeout=30)
                shown = [first_text(word), kit_reply(MODEL, first_text(word)),
                         second_text(word), kit_reply(MODEL, second_text(word))]
                app.wait_for_all(shown, timeout=10)

    def test_a_rename_right_after_the_reply_outlasts_the_generated_title(self):
        app = self.start_restored(models=(MODEL,), width=150, height=36)
        first = "Harbour lights tonight"
        self.first_exchange(app, first)
        self.send(app, "/rename Harbour evening")
        chat_id = self.new_chat_id([])
        self.wait_server_done(chat_id)
        self.wait_stored(lambda: self.stored_chat(chat_id)["title"], lambda title: title == "Harbour evening",
                         "the user's title, not the generated %r" % generated_title(first), timeout=15)
        app.wait_for("Harbour evening")
        # The lists read again once the rename landed: the generated title goes from the sidebar too.
        app.wait_until(lambda: generated_title(first) not in app.screen(), "the generated title gone from the screen")

    def test_a_tag_right_after_the_reply_is_kept_beside_the_generated_ones(self):
        app = self.start_restored(models=(MODEL,), width=150, height=36)
        self.first_exchange(app, "Mountain huts in autumn")
        self.send(app, "/tag mytag")
        chat_id = self.new_chat_id([])
        self.wait_server_done(chat_id)
        # The kit's model tags every chat "Testing" and "Fakery"; the server keeps a tag's id in lower case.
        tags = self.wait_stored(
            lambda: sorted(t["id"] for t in self.api("GET", "/api/v1/chats/%s/tags" % chat_id)),
            lambda ids: "mytag" in ids and "testing" in ids, "the user's tag beside the generated ones",
            timeout=15)
        self.assertEqual(tags, ["fakery", "mytag", "testing"])
        self.assertEqual(sorted(self.stored_chat(chat_id)["meta"]["tags"]), tags)


if __name__ == "__main__":
    unittest.main()
