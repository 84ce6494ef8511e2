"""Browsing chats: the history picker, its filter and the server search, renaming through the
prompt, deleting a folder, and the sidebar: the real velterm against the fixture server."""

import base64
import json
import time
import unittest

from driver import SOCKET_TOKEN, Scenario, signed_in_rules


def chat_row(chat_id, title, age):
    now = int(time.time())
    return {"id": chat_id, "title": title, "updated_at": now - age, "created_at": now - age}


def chat_record(chat_id, title, folder_id=None, exchange=None):
    now = int(time.time())
    messages, current = {}, None
    if exchange:
        question, answer = exchange
        messages = {
            "m1": {"id": "m1", "role": "user", "content": question, "parentId": None,
                   "childrenIds": ["m2"], "timestamp": now},
            "m2": {"id": "m2", "role": "assistant", "content": answer, "parentId": "m1",
                   "childrenIds": [], "model": "llama3", "timestamp": now},
        }
        current = "m2"
    return {"id": chat_id, "user_id": "u1", "title": title, "updated_at": now, "created_at": now,
            "folder_id": folder_id,
            "chat": {"title": title, "models": ["llama3"], "history": {"messages": messages, "currentId": current}}}


class Browsing(Scenario):

    def start_signed_in(self, extra_rules, width=100):
        rules = [r for r in signed_in_rules()
                 if r["path"] not in ("/api/v1/chats/", "/api/v1/folders/")]
        rules += extra_rules
        rules += [
            {"method": "GET", "path": "/api/v1/chats/", "json": [chat_row("c1", "Trip plans", 60),
                                                                 chat_row("c2", "Grocery list", 90000)]},
            {"method": "GET", "path": "/api/v1/folders/", "json": [
                {"id": "f1", "name": "Work", "parent_id": None, "is_expanded": False},
                {"id": "f2", "name": "Ideas", "parent_id": "f1", "is_expanded": False}]},
        ]
        self.fixture.script(rules)
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start(width=width, height=30)
        app.wait_for("How can I help you today?")
        app.wait_until(lambda: "GET /api/v1/chats/?page=1" in self.fixture.paths(), "the chat list was loaded")
        return app

    def body_of(self, method, path):
        hits = [r for r in self.fixture.requests() if r["method"] == method and r["path"] == path]
        self.assertTrue(hits, "no %s %s in %s" % (method, path, self.fixture.paths()))
        return json.loads(base64.b64decode(hits[-1]["body_b64"]))

    def test_history_groups_filters_and_opens_a_chat(self):
        app = self.start_signed_in([
            {"method": "GET", "path": "/api/v1/chats/c2", "json": chat_record("c2", "Grocery list")},
        ])
        screen = app.open_history("Grocery list")
        for text in ["Chats", "Folders", "📁 Work", "1 subfolder", "Today", "Trip plans", "Yesterday",
                     "enter open · ctrl+r rename · ctrl+d delete · type to search all chats"]:
            self.assertIn(text, screen)
        app.type("gr")
        app.wait_until(lambda: "Trip plans" not in app.screen(), "the filter hid the other chat")
        app.send("Enter")
        app.wait_until(lambda: "GET /api/v1/chats/c2" in self.fixture.paths(), "the chat was requested")
        app.wait_until(lambda: "Type to search" not in app.screen(), "the history closed")
        # Two letters never reach the server's search.
        self.assertFalse([p for p in self.fixture.paths() if p.startswith("GET /api/v1/chats/search")])

    def test_server_search_starts_at_three_letters(self):
        app = self.start_signed_in([
            {"method": "GET", "path": "/api/v1/chats/search", "json": [chat_row("c9", "Tribal music", 5)]},
        ])
        app.send("C-l")
        app.wait_for("Type to search")
        app.type("tri")
        app.wait_until(lambda: any(p.startswith("GET /api/v1/chats/search") for p in self.fixture.paths()),
                       "the server was searched")
        searches = [r for r in self.fixture.requests() if r["path"] == "/api/v1/chats/search"]
        self.assertEqual(len(searches), 1)
        self.assertEqual(searches[0]["query"], "text=tri&page=1")
        # The results are listed the next time the history opens with that text.
        app.send("Escape")
        app.wait_until(lambda: "Type to search" not in app.screen(), "the history closed")

    def test_rename_through_the_prompt_sends_the_title(self):
        app = self.start_signed_in([
            {"method": "POST", "path": "/api/v1/chats/c1", "json": chat_record("c1", "Holiday")},
        ])
        app.open_history("Trip plans")
        app.type("trip")
        app.wait_until(lambda: "Grocery list" not in app.screen(), "the filter kept one chat")
        app.send("C-r")
        screen = app.wait_for("enter confirm · esc cancel")
        self.assertIn("› Trip plans", screen)  # the chat's own title, not a decorated label
        app.send("C-u")
        app.type("Holiday")
        app.send("Enter")
        app.wait_until(lambda: "POST /api/v1/chats/c1" in self.fixture.paths(), "the rename was sent")
        self.assertEqual(self.body_of("POST", "/api/v1/chats/c1"), {"chat": {"title": "Holiday"}})

    def test_deleting_a_folder_asks_first_and_reloads_the_lists(self):
        app = self.start_signed_in([
            {"method": "DELETE", "path": "/api/v1/folders/f1", "json": True},
        ])
        app.open_history("📁 Work")
        app.send("C-d")
        screen = app.wait_for("Delete folder?")
        self.assertIn('This deletes the folder "Work" and the chats in it.', screen)
        self.assertIn("y confirm · n/esc cancel", screen)
        loads_before = self.fixture.paths().count("GET /api/v1/chats/?page=1")
        app.type("y")
        app.wait_until(lambda: "DELETE /api/v1/folders/f1" in self.fixture.paths(), "the folder was deleted")
        app.wait_until(lambda: self.fixture.paths().count("GET /api/v1/chats/?page=1") > loads_before,
                       "the chat list was reloaded")
        app.wait_until(lambda: "Delete folder?" not in app.screen(), "the confirmation closed")

    def open_from_history(self, app, chat_id, filter_text, text_in_chat):
        app.open_history("Trip plans")  # the chat list has arrived: the filter has rows to keep
        app.type(filter_text)
        app.wait_until(lambda: "Trip plans" not in app.screen(), "the filter kept the one chat")
        app.send("Enter")
        app.wait_until(lambda: "GET /api/v1/chats/" + chat_id in self.fixture.paths(), "the chat was requested")
        return app.wait_for(text_in_chat)

    def test_pin_then_archive_the_chat_opened_from_the_history(self):
        app = self.start_signed_in([
            {"method": "GET", "path": "/api/v1/chats/c2",
             "json": chat_record("c2", "Grocery list", exchange=("what do we need", "Milk and eggs."))},
            {"method": "POST", "path": "/api/v1/chats/c2/pin", "json": chat_record("c2", "Grocery list")},
            {"method": "POST", "path": "/api/v1/chats/c2/archive", "json": chat_record("c2", "Grocery list")},
        ])
        self.open_from_history(app, "c2", "gro", "Milk and eggs.")
        app.type("/pin")
        app.send("Enter")
        app.wait_until(lambda: "POST /api/v1/chats/c2/pin" in self.fixture.paths(), "the pin was sent")
        self.assertEqual(self.body_of("POST", "/api/v1/chats/c2/pin"), {})
        app.wait_for("Pinned")
        self.assertIn("Milk and eggs.", app.screen())  # pinning keeps the chat open
        app.type("/archive")
        app.send("Enter")
        app.wait_until(lambda: "POST /api/v1/chats/c2/archive" in self.fixture.paths(), "the archive was sent")
        self.assertEqual(self.body_of("POST", "/api/v1/chats/c2/archive"), {})
        app.wait_for("Archived")
        app.wait_for("How can I help you today?")  # archiving leaves for a new chat
        self.assertNotIn("Milk and eggs.", app.screen())
        changes = [p for p in self.fixture.paths() if p.startswith("POST /api/v1/chats/c2")]
        self.assertEqual(changes, ["POST /api/v1/chats/c2/pin", "POST /api/v1/chats/c2/archive"])

    def test_deleting_the_folder_of_the_open_chat_starts_a_new_chat(self):
        app = self.start_signed_in([
            {"method": "GET", "path": "/api/v1/chats/c2",
             "json": chat_record("c2", "Grocery list", folder_id="f1", exchange=("plan the week", "Soup on Monday."))},
            {"method": "DELETE", "path": "/api/v1/folders/f1", "json": True},
        ])
        self.open_from_history(app, "c2", "gro", "Soup on Monday.")
        app.wait_until(lambda: "How can I help you today?" not in app.screen(), "the chat replaced the empty state")
        app.open_history("📁 Work")
        app.send("C-d")  # the folder row comes first
        screen = app.wait_for("Delete folder?")
        self.assertIn('This deletes the folder "Work" and the chats in it.', screen)
        app.type("y")
        app.wait_until(lambda: "DELETE /api/v1/folders/f1" in self.fixture.paths(), "the folder was deleted")
        app.wait_until(lambda: "Delete folder?" not in app.screen(), "the confirmation closed")
        screen = app.wait_for("How can I help you today?")
        self.assertNotIn("Soup on Monday.", screen)
        self.assertNotIn("plan the week", screen)

    def test_folder_browser_and_sidebar(self):
        app = self.start_signed_in([
            {"method": "GET", "path": "/api/v1/chats/folder/f1/list", "json": [chat_row("c3", "Budget", 120)]},
        ], width=120)
        screen = app.wait_for("Recent chats")
        self.assertIn("ctrl+x b hide", screen)
        app.wait_for("Trip plans")
        app.open_history("📁 Work")
        app.send("Enter")  # the folder row comes first
        screen = app.wait_for("‹ All chats")
        self.assertIn("📁 Ideas", screen)
        app.wait_for("Budget")  # the browser follows the folder's chats as they arrive
        app.send("Escape")
        app.wait_until(lambda: "‹ All chats" not in app.screen(), "the browser closed")
        app.send("C-x")
        app.send("m")
        app.wait_for("enter choose · space add/remove to compare side by side")


if __name__ == "__main__":
    unittest.main()
