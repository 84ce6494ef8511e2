"""A chat round trip: the real velterm sends a message, the fixture streams the reply over Socket.IO
as the real server does, and the server's questions are answered in the dialog."""

import base64
import json
import threading
import urllib.error
import urllib.request

from driver import SOCKET_TOKEN, Scenario, signed_in_rules

CHAT_ID = "chat-1"


def chat_record(title="New Chat", messages=None, current=None):
    messages = messages or {}
    return {"id": CHAT_ID, "title": title, "updated_at": 1, "created_at": 1,
            "chat": {"title": title, "models": ["llama3"],
                     "history": {"currentId": current, "messages": messages}}}


def chat_rules(reread=None):
    """What a server does for one new chat: create it, take completions, say the task runs, stop it,
    store it, and give it back when read."""
    return [
        {"method": "POST", "path": "/api/v1/chats/new", "json": chat_record()},
        {"method": "POST", "path": "/api/chat/completions", "json": {"status": True, "task_id": "task-1"}},
        {"method": "GET", "path": "/api/tasks/chat/" + CHAT_ID, "json": {"task_ids": ["task-1"]}},
        {"method": "POST", "path": "/api/tasks/chat/%s/stop" % CHAT_ID, "json": {"status": True}},
        {"method": "POST", "path": "/api/v1/chats/" + CHAT_ID, "json": chat_record()},
        {"method": "GET", "path": "/api/v1/chats/" + CHAT_ID, "json": reread or chat_record()},
    ]


def body_of(request):
    return json.loads(base64.b64decode(request["body_b64"]))


def task_ended(message_id):
    """What the server says once it has no task left for the chat: after the reply and its work
    after it (follow-ups, a title, tags)."""
    return {"chat_id": CHAT_ID, "message_id": message_id, "data": {"type": "chat:active", "data": {"active": False}}}


def streamed_reply(message_id):
    """The events of one reply as the server emits them: status, reasoning, a fenced code block,
    sources, follow-ups, title and tags, then done, and the end of the chat's task."""
    def event(kind, data):
        return {"chat_id": CHAT_ID, "message_id": message_id, "data": {"type": kind, "data": data}}

    reasoning = ('<details type="reasoning" done="true" duration="2">\n<summary>Thought for 2 seconds</summary>\n'
                 '> Lisbon in spring is mild.\n</details>\n')
    answer = "Day one: the old town.\n\n```python\nprint('pack light')\n```\n"
    events = [event("status", {"action": "web_search", "description": "Searching the web", "done": False})]
    events.append(event("chat:completion", {"content": reasoning}))
    text = reasoning
    for piece in [answer[i:i + 8] for i in range(0, len(answer), 8)]:
        text += piece
        events.append(event("chat:completion", {"content": text}))
    events += [
        event("status", {"action": "web_search", "description": "Searched 2 sites", "done": True}),
        event("chat:completion", {"sources": [{"source": {"name": "travel.example"}, "document": ["Lisbon"]}]}),
        event("chat:message:follow_ups", {"follow_ups": ["What about day two?"]}),
        event("chat:title", "Lisbon trip"),
        event("chat:tags", {}),
        event("chat:completion", {"done": True, "content": text, "title": "Lisbon trip"}),
        task_ended(message_id),
    ]
    return events, text


class ChatRoundTrip(Scenario):

    def post(self, path, body, timeout=10):
        req = urllib.request.Request(self.fixture.url + "/__fixture/" + path, data=json.dumps(body).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                return reply.status, json.loads(reply.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())

    def connects(self):
        return [r for r in self.fixture.socket_records() if r["kind"] == "connect"]

    def completions(self):
        return [r for r in self.fixture.requests() if r["path"] == "/api/chat/completions"]

    def count(self, method, path):
        return sum(1 for r in self.fixture.requests() if r["method"] == method and r["path"] == path)

    def start_signed_in(self, reread=None):
        self.fixture.script(signed_in_rules() + chat_rules(reread))
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start()
        app.wait_for("How can I help you today?")
        app.wait_for("Llama 3")
        app.wait_until(lambda: len(self.connects()) >= 1, "the live connection joined")
        return app

    def script_reread(self, body, content, title):
        """The server's copy of the chat once the reply is stored: the user's message and the reply."""
        user = dict(body["user_message"])
        user["childrenIds"] = [body["id"]]
        reply = {"id": body["id"], "parentId": user["id"], "childrenIds": [], "role": "assistant",
                 "content": content, "model": "llama3", "done": True, "timestamp": 1}
        record = chat_record(title, {user["id"]: user, body["id"]: reply}, body["id"])
        self.fixture.script(signed_in_rules() + chat_rules(record))

    def send_message(self, app, text):
        app.type(text)
        app.send("Enter")
        app.wait_until(lambda: self.completions(), "a completion request went out")
        return body_of(self.completions()[-1])

    def test_a_reply_streams_into_a_new_chat_to_its_end(self):
        app = self.start_signed_in()
        body = self.send_message(app, "Plan a weekend in Lisbon")
        sid = self.connects()[-1]["sid"]
        self.assertEqual(body["session_id"], sid)
        self.assertEqual(body["chat_id"], CHAT_ID)
        self.assertEqual(body["model"], "llama3")
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "Plan a weekend in Lisbon"})
        self.assertTrue(body["background_tasks"]["title_generation"])
        paths = self.fixture.paths()
        self.assertLess(paths.index("POST /api/v1/chats/new"), paths.index("POST /api/chat/completions"))
        created = [r for r in self.fixture.requests() if r["path"] == "/api/v1/chats/new"][0]
        history = body_of(created)["chat"]["history"]["messages"]
        self.assertEqual(history[body["user_message"]["id"]]["content"], "Plan a weekend in Lisbon")
        # While the reply runs the message box refuses another message.
        app.type("and Porto?")
        app.send("Enter")
        app.wait_for("Still working — press esc to stop first.")

        events, text = streamed_reply(body["id"])
        self.script_reread(body, text, "Lisbon trip")
        self.post("sio/stream", {"event": "events", "items": events, "interval_ms": 30})
        app.wait_for("Lisbon trip")  # the title event renamed the chat on screen
        app.wait_until(lambda: self.count("GET", "/api/v1/chats/" + CHAT_ID) == 1, "the chat was read again once")
        app.wait_for("shift+tab")  # the footer offers the mode switch again: nothing runs
        # The reply is over: the kept text goes out as the next message.
        app.send("Enter")
        app.wait_until(lambda: len(self.completions()) == 2, "the second message was sent")
        second = body_of(self.completions()[-1])
        self.assertNotIn("title_generation", second["background_tasks"])
        self.assertEqual(second["messages"][-1], {"role": "user", "content": "and Porto?"})
        self.assertEqual(self.count("POST", "/api/v1/chats/new"), 1)

    def test_a_message_sent_before_the_connection_is_up_goes_out_once_it_is(self):
        self.fixture.script(signed_in_rules() + chat_rules())
        self.post("sio/refuse", {"refuse": True})
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start()
        app.wait_for("Llama 3")
        app.type("Hello before the socket")
        app.send("Enter")
        app.wait_until(lambda: self.count("POST", "/api/v1/chats/new") == 1, "the chat was created")
        app.wait_until(lambda: len(self.fixture.socket_records()) >= 2, "a refused attempt or two")
        self.assertEqual(self.completions(), [])
        self.post("sio/refuse", {"refuse": False})
        app.wait_until(lambda: self.completions(), "the request went out after the connection joined", timeout=30)
        body = body_of(self.completions()[0])
        self.assertEqual(body["session_id"], self.connects()[-1]["sid"])
        self.assertEqual(body["chat_id"], CHAT_ID)
        self.assertEqual(len(self.completions()), 1)

    def test_stopping_a_reply_sends_one_stop_request(self):
        app = self.start_signed_in()
        body = self.send_message(app, "Write a long story")
        self.script_reread(body, "Once upon a time", "Story")
        app.wait_for("esc stop")
        self.post("sio/emit", {"event": "events", "data": {
            "chat_id": CHAT_ID, "message_id": body["id"],
            "data": {"type": "chat:completion", "data": {"content": "Once upon a time"}}}})
        app.send("Escape")
        app.wait_for("Stop the model?")
        app.send("Enter")
        app.wait_until(lambda: self.count("POST", "/api/tasks/chat/%s/stop" % CHAT_ID) == 1, "one stop request")
        app.wait_for("shift+tab")
        app.wait_until(lambda: self.count("GET", "/api/v1/chats/" + CHAT_ID) == 1, "the stopped chat was read again")
        self.assertEqual(self.count("POST", "/api/tasks/chat/%s/stop" % CHAT_ID), 1)

    def call_in_background(self, data, timeout=20):
        result = {}

        def run():
            result["reply"] = self.post("sio/call", {"event": "events", "data": data, "timeout": timeout},
                                        timeout=timeout + 10)
        thread = threading.Thread(target=run)
        thread.start()
        return thread, result

    def test_a_server_question_is_answered_in_the_dialog(self):
        app = self.start_signed_in()
        question = {"chat_id": CHAT_ID, "message_id": "m1", "data": {"type": "request:user_input", "data": {
            "allow_other": False, "questions": [{"id": "pace", "question": "How busy should the days be?",
                                                 "options": [{"label": "Relaxed", "description": "two sights"},
                                                             {"label": "Packed", "description": "five sights"}]}]}}}
        thread, result = self.call_in_background(question)
        app.wait_for("How busy should the days be?")
        app.wait_for("Packed")
        app.send("Down")
        app.send("Enter")
        thread.join()
        self.assertEqual(result["reply"], (200, {"ack": [{"status": "answered", "answers": {"pace": {
            "type": "option", "option_index": 1, "label": "Packed", "description": "five sights"}}}]}))
        # Code the server wants run in the browser is refused, never answered with null.
        thread, result = self.call_in_background({"chat_id": CHAT_ID, "data": {"type": "execute:python",
                                                                                "data": {"code": "1"}}})
        thread.join()
        self.assertEqual(result["reply"], (200, {"ack": [{"error": "Velmora can't run browser code."}]}))

    def test_a_typed_answer_reaches_the_server_as_typed(self):
        """ctrl+s and ctrl+u pressed while typing the "Other" answer have no meaning there and type
        nothing; ctrl+s once the typing is done submits."""
        app = self.start_signed_in()
        question = {"chat_id": CHAT_ID, "message_id": "m1", "data": {"type": "request:user_input", "data": {
            "questions": [{"id": "colour", "question": "Which colour for the walls?",
                           "options": [{"label": "White", "description": "plain"}]}]}}}
        thread, result = self.call_in_background(question)
        app.wait_for("Which colour for the walls?")
        app.send("Down")
        app.send("Enter")  # the "Other" row: typing starts
        app.type("blue")
        app.send("C-s")
        app.send("C-u")
        app.wait_for("blue")
        app.send("Enter")
        app.send("C-s")
        thread.join()
        self.assertEqual(result["reply"], (200, {"ack": [{"status": "answered", "answers": {"colour": {
            "type": "other", "text": "blue"}}}]}))

    def test_a_dropped_connection_closes_its_question_without_an_answer(self):
        app = self.start_signed_in()
        thread, result = self.call_in_background(
            {"chat_id": CHAT_ID, "data": {"type": "confirmation", "data": {"title": "Delete the draft?",
                                                                           "message": "It goes for good."}}},
            timeout=8)
        app.wait_for("Delete the draft?")
        self.post("sio/disconnect", {})
        app.wait_until(lambda: "Delete the draft?" not in app.screen(), "the question closed with its connection")
        app.wait_until(lambda: len(self.connects()) >= 2, "the connection joined again")
        app.send("Enter")  # would have accepted the old question
        thread.join()
        self.assertNotEqual(result["reply"][0], 200, result["reply"])

    def test_regenerate_asks_again_beside_the_first_reply(self):
        app = self.start_signed_in()
        first = self.send_message(app, "Name a colour")
        self.script_reread(first, "Teal", "Colours")
        self.post("sio/emit", {"event": "events", "data": {
            "chat_id": CHAT_ID, "message_id": first["id"],
            "data": {"type": "chat:completion", "data": {"content": "Teal", "done": True}}}})
        self.post("sio/emit", {"event": "events", "data": task_ended(first["id"])})
        app.wait_until(lambda: self.count("GET", "/api/v1/chats/" + CHAT_ID) == 1, "the reply ended")
        app.wait_for("shift+tab")
        app.type("/regenerate")
        app.send("Enter")
        app.wait_until(lambda: len(self.completions()) == 2, "a second completion")
        second = body_of(self.completions()[-1])
        self.assertNotEqual(second["id"], first["id"])
        self.assertEqual(second["parent_id"], first["parent_id"])
        self.assertEqual(second["user_message"]["id"], first["user_message"]["id"])
        self.assertEqual(second["messages"][-1], {"role": "user", "content": "Name a colour"})
        self.assertEqual(self.count("POST", "/api/v1/chats/new"), 1)
