"""Pickers opened on a server list that is still on its way: the real velterm fills them when the list
arrives, without closing and opening them again, and a tool chosen in one goes out with the next
message."""

import json
import unittest

from driver import SOCKET_TOKEN, Scenario, signed_in_rules
import test_chat_round_trip as round_trip
import test_running_program as running
from test_chat_round_trip import body_of, chat_rules

ARCHIVED = {"id": "a1", "title": "Old travel plans", "updated_at": 1700000000, "created_at": 1700000000}
LISTED = {"id": "c1", "title": "Weekly groceries", "updated_at": 1700000000, "created_at": 1700000000}
TOOL = {"id": "weather_lookup", "name": "Weather lookup", "meta": {"description": "Forecasts by city"}}


def held(path, rows):
    """A list the server sends only once the test releases it (under the path's name)."""
    return {"method": "GET", "path": path, "headers": [["Content-Type", "application/json"]],
            "chunks": [{"data": json.dumps(rows), "hold": path}]}


class ListPickers(Scenario):
    # Helpers borrowed from other scenarios (their classes are not bound here, so that their
    # scenarios do not run twice).
    completions = round_trip.ChatRoundTrip.completions
    sign_in = running.RunningProgram.sign_in

    def start_signed_in(self, rules):
        self.fixture.script(rules)
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start()
        app.wait_for("How can I help you today?")
        return app

    def test_the_first_archived_list_fills_when_the_server_answers(self):
        rules = [held("/api/v1/chats/archived", [ARCHIVED]),
                 {"method": "POST", "path": "/api/v1/chats/a1/archive", "json": dict(ARCHIVED, archived=False)}]
        app = self.start_signed_in(rules + signed_in_rules())
        app.type("/archived")
        app.send("Enter")
        screen = app.wait_for("Archived chats")
        self.assertNotIn("Old travel plans", screen)  # the server has not answered yet
        app.type("travel")
        app.wait_for("travel")
        self.fixture.release("/api/v1/chats/archived")
        screen = app.wait_for("Old travel plans")
        self.assertIn("travel", screen)  # what was typed into the filter stays
        app.send("Enter")
        app.wait_for('Restored "Old travel plans"')
        app.wait_until(lambda: "POST /api/v1/chats/a1/archive" in self.fixture.paths(), "the restore was sent")

    def test_the_history_lists_the_chats_that_arrive_after_it_opened(self):
        rules = [held("/api/v1/chats/", [LISTED])]
        app = self.start_signed_in(rules + signed_in_rules())
        app.send("C-l")
        screen = app.wait_for("Type to search")
        self.assertNotIn("Weekly groceries", screen)
        self.fixture.release("/api/v1/chats/")
        app.wait_for("Weekly groceries")

    def test_tools_typed_right_after_signing_in_lists_the_tools_once_they_arrive(self):
        self.fixture.script([held("/api/v1/tools/", [TOOL])] + signed_in_rules() + chat_rules())
        app = self.start()
        self.sign_in(app)
        app.wait_for("How can I help you today?")
        app.wait_for("Llama 3")
        app.type("/tools")
        app.send("Enter")
        screen = app.wait_for("space toggle")  # the picker is open on the list still on its way
        self.assertNotIn("No tools on your server.", screen)
        self.assertNotIn("Weather lookup", screen)
        self.fixture.release("/api/v1/tools/")
        screen = app.wait_for("Weather lookup")
        self.assertIn("Forecasts by city", screen)
        app.send("Space")
        app.wait_for("[x] Weather lookup")
        app.send("Escape")
        app.wait_until(lambda: "space toggle" not in app.screen(), "the picker closed")
        app.type("Will it rain in Porto?")
        app.send("Enter")
        app.wait_until(lambda: self.completions(), "a completion request went out")
        self.assertEqual(body_of(self.completions()[-1])["tool_ids"], ["weather_lookup"])


if __name__ == "__main__":
    unittest.main()
