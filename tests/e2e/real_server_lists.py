"""Keeping chats in order against the real Open WebUI server: rename, pin, tag, move to a folder,
search, archive and restore from /archived, delete. Each change is read back over the server's
API, as another client would find it."""

import unittest

from driver import RealServerScenario


class RealServerLists(RealServerScenario):

    def chat_field(self, chat_id, field, wanted):
        return self.wait_stored(lambda: self.stored_chat(chat_id).get(field), lambda v: v == wanted,
                                "%s = %r" % (field, wanted))

    def test_a_chat_renamed_pinned_tagged_moved_found_archived_restored_and_deleted(self):
        app = self.start_restored(width=150, height=36)
        self.send(app, "Plan a trip to Porto")
        app.wait_for("REPLY-END.", timeout=60)
        self.wait_idle(app)
        (row,) = self.stored_chats()
        chat_id = row["id"]
        # The server names and tags the chat after its first exchange; the changes wait for that,
        # as they would otherwise race the server's own title and tags.
        self.wait_server_done(chat_id)
        self.chat_field(chat_id, "title", "Chat About Plan A Trip")
        app.wait_for("Chat About Plan A Trip")

        self.send(app, "/rename Porto weekend")
        self.chat_field(chat_id, "title", "Porto weekend")
        app.wait_for("Porto weekend")

        self.send(app, "/pin")
        app.wait_for("📌 Pinned")  # the sidebar's line for the open chat
        self.chat_field(chat_id, "pinned", True)
        self.assertEqual([c["id"] for c in self.api("GET", "/api/v1/chats/pinned")], [chat_id])

        self.send(app, "/tag port wine")
        self.wait_stored(lambda: [t["name"] for t in self.api("GET", "/api/v1/chats/%s/tags" % chat_id)],
                         lambda names: "port wine" in names, "the tag")

        self.send(app, "/folder Trips")
        (folder,) = self.wait_stored(lambda: self.api("GET", "/api/v1/folders/"),
                                     lambda folders: [f["name"] for f in folders] == ["Trips"], "the folder")
        app.wait_for("📁 Trips")  # the sidebar lists the new folder
        self.send(app, "/move")
        app.wait_for("Move to folder")
        app.wait_until(lambda: app.screen().count("📁 Trips") >= 2, "the picker offered the folder")
        app.type("Trips")
        app.wait_until(lambda: "No folder" not in app.screen(), "the filter left the folder")
        app.send("Enter")
        app.wait_for("Moved to 📁 Trips")
        self.chat_field(chat_id, "folder_id", folder["id"])
        # The server unpins a chat it moves into a folder, and the sidebar follows it.
        self.chat_field(chat_id, "pinned", False)
        app.wait_until(lambda: "📌 Pinned" not in app.screen(), "the sidebar dropped the pin")

        # The search is the server's: what it finds is what the history lists.
        found = self.api("GET", "/api/v1/chats/search?text=Porto")
        self.assertEqual([c["id"] for c in found], [chat_id])
        self.send(app, "/search Porto")
        app.wait_for("› Porto")
        app.wait_until(lambda: app.screen().count("Porto weekend") >= 3, "the history listed the chat")
        app.send("Escape")
        app.wait_until(lambda: "› Porto" not in app.screen(), "the history closed")

        self.send(app, "/archive")
        app.wait_for("Archived")
        self.chat_field(chat_id, "archived", True)
        self.assertEqual([c["id"] for c in self.api("GET", "/api/v1/chats/archived")], [chat_id])
        self.assertEqual(self.stored_chats(), [])
        app.wait_until(lambda: "Porto weekend" not in app.screen(), "the archived chat left the screen")
        self.send(app, "/archived")
        app.wait_for("Archived chats")
        # The picker opened before the server's list came: it fills in once that arrives.
        app.wait_for("Porto weekend")
        self.assertNotIn("No matches", app.screen())
        app.send("Enter")
        self.chat_field(chat_id, "archived", False)
        self.assertEqual([c["id"] for c in self.stored_chats()], [chat_id])

        app.send("C-l")
        app.wait_for("Type to search")
        app.wait_for("Porto weekend")
        app.type("Porto")
        app.wait_for("▌Porto weekend")
        app.send("Enter")
        app.wait_for("Plan a trip to Porto", timeout=30)
        self.send(app, "/delete")
        app.wait_for('This deletes "Porto weekend".')
        app.send("Enter")
        self.wait_stored(lambda: self.status_of("GET", "/api/v1/chats/" + chat_id),
                         lambda status: status != 200, "the chat gone")
        self.assertEqual(self.stored_chats(), [])
        self.assertEqual(self.api("GET", "/api/v1/chats/archived"), [])


if __name__ == "__main__":
    unittest.main()
