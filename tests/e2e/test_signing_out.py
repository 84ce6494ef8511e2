"""Signing out and in again against the fixture server, which revokes the token at sign-out as the
real server does: a message that waits for its upload is shown waiting, is never sent under the
next account and is said to be lost when the program quits; a message sent before the model list
arrives goes out once it is there; a Code-mode summary that the server refused because the account
signed out first is asked again at the next sign-in."""

import json
import os
import subprocess

from driver import SOCKET_TOKEN, Scenario, held_upload_rule, signed_in_rules
import test_chat_round_trip as round_trip
import test_code_mode
from test_chat_round_trip import body_of, chat_rules
from test_code_mode import completion, sse, text_reply

UPLOADED = {"id": "file-1", "filename": "notes.txt",
            "meta": {"content_type": "text/plain", "collection_name": "file-file-1"}}
WAITING = "Not sent yet, waiting for its uploads: text @notes.txt"


def header(request, name):
    return next((v for k, v in request["headers"] if k.lower() == name.lower()), None)


class SigningOut(Scenario):
    completions = round_trip.ChatRoundTrip.completions
    connects = round_trip.ChatRoundTrip.connects
    count = round_trip.ChatRoundTrip.count
    start_signed_in = round_trip.ChatRoundTrip.start_signed_in

    def start_with_a_held_upload(self):
        """Signed in, with "text @notes.txt " sent and its upload held by the server."""
        with open(os.path.join(self.home, "notes.txt"), "w") as f:
            f.write("Ann's private notes.\n")
        app = self.start_signed_in()
        self.fixture.script([held_upload_rule(UPLOADED)], replace=False)
        app.type("text @notes.txt ")
        app.send("Enter")
        app.wait_until(lambda: self.count("POST", "/api/v1/files/") == 1, "the upload started")
        app.wait_for(WAITING)
        return app

    def test_a_message_waiting_for_its_upload_is_not_sent_under_the_next_account(self):
        app = self.start_with_a_held_upload()
        app.type("/logout")
        app.send("Enter")
        app.wait_for("Sign out?")
        app.send("y")
        app.wait_for("Server URL")
        app.wait_for("Signed out before the message went out: it was not sent.")
        signout = [r for r in self.fixture.requests() if r["path"] == "/api/v1/auths/signout"]
        self.assertEqual([(r["method"], header(r, "Authorization")) for r in signout],
                         [("POST", "Bearer " + SOCKET_TOKEN)])
        self.fixture.release("upload")

        # The next account signs in through the form.
        self.fixture.script(signed_in_rules(name="Bob Ray", email="bob@example.com", token="bob-token")
                            + chat_rules())
        signed_in = len(self.fixture.requests())
        app.send("BTab")
        app.send("C-u")
        app.type("bob@example.com")
        app.send("Tab")
        app.type("another horse")
        app.send("Enter")
        app.wait_for("Bob Ray")
        app.wait_for("How can I help you today?")
        screen = app.screen()
        self.assertNotIn("text @notes.txt", screen)
        self.assertNotIn("Not sent yet", screen)
        app.type("hello from Bob")
        app.send("Enter")
        app.wait_until(lambda: self.completions(), "Bob's message went out")
        app.wait_for("hello from Bob")
        sent = self.completions()
        self.assertEqual(len(sent), 1, "nothing of Ann's message goes out")
        body = body_of(sent[0])
        self.assertEqual(header(sent[0], "Authorization"), "Bearer bob-token")
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "hello from Bob"})
        self.assertFalse(body["user_message"].get("files"))
        since = self.fixture.requests()[signed_in:]
        self.assertFalse([r for r in since if r["path"] == "/api/v1/files/"], "Ann's file is never uploaded for Bob")
        for r in since:
            self.assertNotEqual(header(r, "Authorization"), "Bearer " + SOCKET_TOKEN, r["path"])

    def test_quitting_while_a_message_waits_for_its_upload_says_it_was_not_sent(self):
        app = self.start_with_a_held_upload()
        app.send("C-c")
        app.send("C-c")
        self.assertEqual(app.exit_status(), 0)
        screen = app.screen()
        self.assertIn("velterm: this message was not sent (quit while waiting for its uploads):", screen)
        self.assertIn("text @notes.txt", screen)
        self.assertEqual(self.completions(), [])

    def test_a_message_sent_before_the_model_list_arrives_goes_out_once_it_is_there(self):
        # The model list comes late, as over a slow link; everything else at once.
        rules = signed_in_rules() + chat_rules()
        models = next(r for r in rules if r["path"] == "/api/models")
        models["chunks"] = [{"data": json.dumps(models.pop("json")), "hold": "models"}]
        models["headers"] = [["Content-Type", "application/json"]]
        self.fixture.script(rules)
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start()
        app.wait_for("How can I help you today?")
        app.wait_until(lambda: self.count("GET", "/api/models") == 1, "the model list was asked for")
        app.type("hello before the list")
        app.send("Enter")
        app.wait_for("Not sent yet, waiting for the model list: hello before the list")
        self.assertNotIn("Select a model first.", app.screen())
        self.assertEqual(self.completions(), [])
        self.fixture.release("models")
        app.wait_until(lambda: self.completions(), "the message went out once the list arrived")
        body = body_of(self.completions()[0])
        self.assertEqual(body["model"], "llama3")
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "hello before the list"})
        app.wait_for("Llama 3")
        self.assertNotIn("Not sent yet", app.screen())
        self.assertNotIn("Select a model first.", app.screen())


class SummaryAcrossSignOut(Scenario):
    def setUp(self):
        super().setUp()
        self.work = os.path.join(self.home, "project")
        os.makedirs(self.work)
        subprocess.run(["git", "init", "-q", self.work], check=True)
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN,
                          code_model="llama3")

    start_code = test_code_mode.CodeMode.start_code
    sessions = test_code_mode.CodeMode.sessions
    completion_bodies = test_code_mode.CodeMode.completion_bodies

    def test_a_summary_the_server_takes_after_sign_out_is_asked_again_at_the_next_sign_in(self):
        # The model's context is tiny, so the first answer's usage already fills it; the summary
        # request then waits at the server's door until the account has signed out.
        models = [{"id": "llama3", "name": "Llama 3", "info": {"params": {"num_ctx": 4000}}}]
        summary = sse({"choices": [{"index": 0, "delta": {"content": "- the goal was a greeting"}}]})
        self.fixture.script(signed_in_rules(models=models) + [
            completion(text_reply("Hello there.", usage={"total_tokens": 3700})),
            completion(summary, wait="door"),
        ])
        app = self.start_code()
        app.type("Say hello")
        app.send("Enter")
        app.wait_until(lambda: len(self.completion_bodies()) == 2, "the summary was asked for")
        app.type("/logout")
        app.send("Enter")
        app.wait_for("Sign out?")
        app.send("y")
        app.wait_for("Server URL")
        self.fixture.release("door")
        app.wait_for("Signed out before the summary was made")  # the notice wraps after it
        self.assertNotIn("Couldn't summarize", app.screen())
        refused = [r for r in self.fixture.requests() if r["path"] == "/api/chat/completions"][1]
        self.assertEqual(header(refused, "Authorization"), "Bearer " + SOCKET_TOKEN)

        # Signed in again (the form keeps the address and e-mail): the summary is asked again with
        # the new session and the continued session appears.
        self.fixture.script(signed_in_rules(models=models, token="second-token") + [completion(summary)])
        app.type("horse battery")
        app.send("Enter")
        app.wait_for("Say hello (continued)", timeout=30)
        app.wait_until(lambda: len(self.sessions()) == 2, "the continued session was saved")
        continued = [s for s in self.sessions() if s["title"] == "Say hello (continued)"][0]
        self.assertIn("- the goal was a greeting", continued["items"][0]["text"])
        asked = [r for r in self.fixture.requests() if r["path"] == "/api/chat/completions"]
        self.assertEqual(len(asked), 3)
        self.assertEqual(header(asked[2], "Authorization"), "Bearer second-token")
        self.assertIn("USER: Say hello", body_of(asked[2])["messages"][1]["content"])
        self.assertNotIn("Context nearly full - summarizing", app.screen())
