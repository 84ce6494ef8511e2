"""Sending against the fixture server: a follow-up suggestion that looks like a shell command goes out
as the text of a message, a search typed into the open chat history lists what the server found and
is never sent for the next account, and a message that mentions a file goes out as Enter took it
once the file's slow upload has ended."""

import os

from driver import Scenario, held_upload_rule, signed_in_rules
import test_chat_round_trip as round_trip
from test_chat_round_trip import CHAT_ID, body_of, chat_rules


class ChatSending(Scenario):
    # The round trip's helpers, borrowed without its scenarios (the class itself is never bound
    # here, so that its scenarios do not run twice).
    post = round_trip.ChatRoundTrip.post
    connects = round_trip.ChatRoundTrip.connects
    completions = round_trip.ChatRoundTrip.completions
    count = round_trip.ChatRoundTrip.count
    start_signed_in = round_trip.ChatRoundTrip.start_signed_in
    send_message = round_trip.ChatRoundTrip.send_message

    def test_a_follow_up_that_looks_like_a_shell_command_is_sent_as_text(self):
        app = self.start_signed_in()
        first = self.send_message(app, "Give me an idea")
        suggestion = "!touch pwned"
        user = dict(first["user_message"], childrenIds=[first["id"]])
        reply = {"id": first["id"], "parentId": user["id"], "childrenIds": [], "role": "assistant",
                 "content": "Build a kite.", "model": "llama3", "done": True, "timestamp": 1,
                 "followUps": [suggestion]}
        record = round_trip.chat_record("Ideas", {user["id"]: user, first["id"]: reply}, first["id"])
        self.fixture.script(signed_in_rules() + chat_rules(record))

        def event(kind, data):
            return {"chat_id": CHAT_ID, "message_id": first["id"], "data": {"type": kind, "data": data}}
        self.post("sio/stream", {"event": "events", "interval_ms": 30, "items": [
            event("chat:completion", {"content": "Build a kite."}),
            event("chat:message:follow_ups", {"follow_ups": [suggestion]}),
            event("chat:completion", {"done": True, "content": "Build a kite."}),
            round_trip.task_ended(first["id"]),
        ]})
        app.wait_until(lambda: self.count("GET", "/api/v1/chats/" + CHAT_ID) == 1, "the reply ended")
        app.wait_for("shift+tab")
        app.send("C-f")
        app.wait_for("Follow up")
        app.wait_for(suggestion)
        app.send("Enter")
        app.wait_until(lambda: len(self.completions()) == 2, "the suggestion went out as a message")
        second = body_of(self.completions()[-1])
        self.assertEqual(second["messages"][-1], {"role": "user", "content": suggestion})
        # Nothing ran: no file was made in the folder velterm works in.
        self.assertFalse(os.path.exists(os.path.join(self.home, "pwned")))

    def test_a_search_typed_into_the_open_history_lists_the_chat_the_server_found(self):
        found = {"id": "chat-9", "title": "Bread notes", "updated_at": 1, "created_at": 1}
        app = self.start_signed_in()
        self.fixture.script([{"method": "GET", "path": "/api/v1/chats/search", "json": [found]}], replace=False)
        app.send("C-l")
        app.wait_for("Type to search")
        app.type("sourdough starter")
        # Found by what its messages say: the title does not hold the words typed.
        app.wait_for("Bread notes")
        searches = [r for r in self.fixture.requests() if r["path"] == "/api/v1/chats/search"]
        # One request once typing paused, not one per key.
        self.assertEqual(len(searches), 1, searches)
        self.assertIn("text=sourdough", searches[0]["query"])
        self.assertIn("starter", searches[0]["query"])

    def test_the_next_account_never_sends_the_search_typed_under_the_last_one(self):
        found = {"id": "chat-9", "title": "Bread notes", "updated_at": 1, "created_at": 1}
        app = self.start_signed_in()
        self.fixture.script([{"method": "GET", "path": "/api/v1/chats/search", "json": [found]}], replace=False)
        app.send("C-l")
        app.wait_for("Type to search")
        app.type("sourdough starter")
        app.wait_for("Bread notes")
        # The session ends while the history is open: the next search is refused, and so is the
        # check of the session that follows.
        refused = {"status": 401, "json": {"detail": "Your session has expired or the token is invalid."}}
        self.fixture.script([dict(refused, method="GET", path="/api/v1/chats/search"),
                             dict(refused, method="GET", path="/api/v1/auths/")] + signed_in_rules())
        app.type(" loaf")
        app.wait_for("Server URL")
        # Another account signs in through the form, which waits in the password field below the
        # address and e-mail of the last one.
        self.fixture.script(signed_in_rules(name="Bob Ray", email="bob@example.com", token="bob-token"))
        signed_out = len(self.fixture.requests())
        app.send("BTab")
        app.send("C-u")
        app.type("bob@example.com")
        app.send("Tab")
        app.type("another horse")
        app.send("Enter")
        app.wait_for("Bob Ray")
        app.wait_until(lambda: any(r["path"] == "/api/v1/chats/" for r in self.fixture.requests()[signed_out:]),
                       "the chat list of the next account was loaded")
        # The history of the last account, open with its search when the session ended, is gone.
        self.assertNotIn("sourdough", app.screen())
        # A frame later than the loads: a search sent with them has reached the server by now.
        app.send("C-l")
        app.wait_for("Type to search")
        since = self.fixture.requests()[signed_out:]
        self.assertEqual([r["path"] + "?" + r["query"] for r in since if r["path"].startswith("/api/v1/chats/")
                          and r["path"] != "/api/v1/chats/pinned"], ["/api/v1/chats/?page=1"])

    def test_a_message_that_mentions_a_file_goes_out_as_enter_took_it_when_its_upload_ends(self):
        with open(os.path.join(self.home, "notes.txt"), "w") as f:
            f.write("Feed the starter twice a day.\n")
        uploaded = {"id": "file-1", "filename": "notes.txt",
                    "meta": {"content_type": "text/plain", "collection_name": "file-file-1"}}
        app = self.start_signed_in()
        # The server's answer to the upload waits until the test lets it go.
        self.fixture.script([held_upload_rule(uploaded)], replace=False)
        app.type("first @notes.txt ")
        app.send("Enter")
        app.wait_until(lambda: self.count("POST", "/api/v1/files/") == 1, "the upload started")
        # Typed while the upload runs: the next message, kept in the box. Enter on it waits too.
        app.type("SECOND THOUGHTS")
        app.wait_for("SECOND THOUGHTS")
        app.send("Enter")
        app.wait_for("Please wait for uploads to finish.")
        self.assertEqual(self.completions(), [])
        self.fixture.release("upload")
        app.wait_until(lambda: self.completions(), "the message went out after the upload", timeout=30)
        body = body_of(self.completions()[0])
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "first @notes.txt"})
        self.assertEqual([f["id"] for f in body["user_message"]["files"]], ["file-1"])
        self.assertEqual(self.count("POST", "/api/v1/files/"), 1)
        self.assertEqual(len(self.completions()), 1)
        app.wait_for("first @notes.txt")  # in the transcript
        self.assertIn("SECOND THOUGHTS", app.screen())  # still in the box
