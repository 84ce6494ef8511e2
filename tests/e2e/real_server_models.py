"""Against the real Open WebUI server: two models answering side by side, round after round, and
a question that a tool on the server asks while a reply runs. What the server stored, and what its
model was sent, is read back."""

import unittest

from driver import RealServerScenario, kit_reply

QUESTION_TOOL = '''
class Tools:
    async def ask_pace(self, __event_call__=None) -> str:
        """Ask the traveller how busy the days should be."""
        answer = await __event_call__({"type": "input", "data": {
            "title": "Trip pace", "message": "How busy should the days be?", "placeholder": "relaxed"}})
        return "The traveller wants: %s" % answer
'''


class RealServerModels(RealServerScenario):

    def test_two_models_side_by_side_keep_every_reply_for_five_rounds(self):
        models = ["fake-alpha", "fake-beta"]
        app = self.start_restored(models=models, width=180, height=40)
        texts = ["Round %d: name a colour" % n for n in range(1, 6)]
        for n, text in enumerate(texts, 1):
            self.send(app, text)
            app.wait_until(lambda: len(self.kit.model_requests()) == 2 * n, "both models were asked", timeout=60)
            app.wait_for(kit_reply(models[0], text), timeout=60)
            self.wait_idle(app)
            self.wait_server_done(self.only_chat())
        chat_id = self.only_chat()

        def every_reply_done(messages):
            replies = [m for m in messages.values() if m["role"] == "assistant"]
            return len(replies) == 10 and all(m.get("done") for m in replies)
        chat, messages = self.stored_messages_when(chat_id, every_reply_done)
        previous = [None]
        for text in texts:
            (user,) = [m for m in messages.values() if m["role"] == "user" and m["content"] == text]
            # Each question follows one of the replies before it, which lists it as its child.
            self.assertIn(user["parentId"], previous, text)
            if user["parentId"] is not None:
                self.assertIn(user["id"], messages[user["parentId"]]["childrenIds"], text)
            replies = [m for m in messages.values() if m["role"] == "assistant" and m["parentId"] == user["id"]]
            self.assertEqual(sorted(m.get("model", "") for m in replies), models, text)
            self.assertEqual(sorted(user["childrenIds"]), sorted(m["id"] for m in replies), text)
            for reply in replies:
                self.assertTrue(reply["done"], reply)
                self.assertEqual(reply["content"], kit_reply(reply["model"], text))
            previous = [m["id"] for m in replies]
        self.assertIn(chat["chat"]["history"]["currentId"], previous)

    def test_a_server_tool_asks_a_question_and_the_answer_reaches_the_model(self):
        # Only an admin may put Python tools on a server (users need a permission for it).
        self.account = self.kit.add_account(role="admin")
        self.api("POST", "/api/v1/tools/create", {
            "id": "trip_helper", "name": "Trip helper", "content": QUESTION_TOOL,
            "meta": {"description": "Asks about the trip"}})
        self.kit.script([{"tool_calls": [{"name": "ask_pace", "arguments": {}}]}, "Packed days it is. TOOL-END."])
        app = self.start_restored(width=160)
        app.type("/tools")
        app.send("Enter")
        app.wait_for("Trip helper", timeout=30)
        app.send("Space")
        app.wait_for("+tools")
        app.send("Escape")
        # A key typed at once after the escape would read as alt+key.
        app.wait_until(lambda: "space toggle" not in app.screen(), "the picker closed")
        self.send(app, "Plan my trip")
        app.wait_for("How busy should the days be?", timeout=60)
        app.type("packed")
        app.send("Enter")
        app.wait_for("Packed days it is. TOOL-END.", timeout=60)
        first, second = self.kit.model_requests()
        self.assertIn("ask_pace", [t["function"]["name"] for t in first["body"].get("tools", [])])
        results = [m for m in second["body"]["messages"] if m["role"] == "tool"]
        self.assertEqual([m["content"] for m in results], ["The traveller wants: packed"])


if __name__ == "__main__":
    unittest.main()
