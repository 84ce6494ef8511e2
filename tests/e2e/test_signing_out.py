"""Signing out and in again against the fixture server, which revokes the token at sign-out as the
real server does: a message that waits for its upload is shown waiting, is never sent under the
next account and is said to be lost when the program quits; a message sent before the model list
arrives goes out once it is there; the next account on another server starts with none of the last
one's models and features, while the same account signing in again keeps its model; an upload
under the old token is stopped; quitting while the sign-out is on its way waits for it a while and
says when it never arrived; a Code-mode summary that the server refused because the account signed
out first is asked again when that account signs in again, also after another account signed in
between, and is never asked for that other one; when that other one changed the session meanwhile,
it is not asked at all and its account is told so."""

import base64
import json
import os
import subprocess
import time

from driver import SOCKET_TOKEN, Fixture, Scenario, held_upload_rule, notices, signed_in_rules
import test_chat_round_trip as round_trip
import test_code_mode
from test_chat_round_trip import body_of, chat_rules
from test_code_mode import completion, sse, text_reply

UPLOADED = {"id": "file-1", "filename": "notes.txt",
            "meta": {"content_type": "text/plain", "collection_name": "file-file-1"}}
WAITING = "Not sent yet, waiting for its uploads: text @notes.txt"
SIGNOUT = "/api/v1/auths/signout"
SIGNOUT_UNSENT = ("velterm: the sign-out request did not reach the server; it may accept the old session "
                  "until it expires.")
BOB = {"name": "Bob Ray", "email": "bob@example.com", "token": "bob-token", "user_id": "u2"}


def header(request, name):
    return next((v for k, v in request["headers"] if k.lower() == name.lower()), None)


def server_rules(models, features, settings=None, **account):
    """A signed-in server's replies (signed_in_rules) with its own models (the first its default),
    features and, when given, the account's settings."""
    rules = signed_in_rules(models=models, **account)
    config = next(r for r in rules if r["path"] == "/api/config")["json"]
    config["default_models"] = models[0]["id"]
    config["features"] = features
    if settings is not None:
        next(r for r in rules if r["path"] == "/api/v1/users/user/settings")["json"] = settings
    return rules


def start_restored(scenario, rules, model_name, **kwargs):
    """velterm restoring Ann's saved session on the scenario's server, which answers with `rules`,
    once the main screen shows the model."""
    scenario.fixture.script(rules)
    scenario.write_config(server_url=scenario.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
    app = scenario.start(**kwargs)
    app.wait_for("How can I help you today?")
    app.wait_for(model_name)
    return app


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

    def send_while_loading(self, rules, asked, text, waiting_for):
        """Ann's saved session restored on a server answering with `rules`; once `asked` was asked
        for, `text` is sent and shown waiting for `waiting_for`."""
        self.fixture.script(rules)
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start()
        app.wait_for("How can I help you today?")
        app.wait_until(lambda: self.count("GET", asked) == 1, "%s was asked for" % asked)
        app.type(text)
        app.send("Enter")
        app.wait_for("Not sent yet, waiting for %s: %s" % (waiting_for, text))
        return app

    def test_a_message_sent_before_the_model_list_arrives_goes_out_once_it_is_there(self):
        # The model list comes late, as over a slow link; everything else at once.
        rules = signed_in_rules() + chat_rules()
        models = next(r for r in rules if r["path"] == "/api/models")
        models["chunks"] = [{"data": json.dumps(models.pop("json")), "hold": "models"}]
        models["headers"] = [["Content-Type", "application/json"]]
        app = self.send_while_loading(rules, "/api/models", "hello before the list", "the model list")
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

    def test_a_message_waits_for_the_tools_and_features_and_goes_with_the_models_defaults(self):
        # The model list is there at once; the configuration (after the one the session check
        # reads) and the tool list come late. The model's defaults are a tool and web search.
        model = {"id": "llama3", "name": "Llama 3",
                 "info": {"meta": {"toolIds": ["t1"], "defaultFeatureIds": ["web_search"]}}}
        rules = signed_in_rules(models=[model]) + chat_rules()
        config = next(r for r in rules if r["path"] == "/api/config")
        config["json"]["features"] = {"enable_web_search": True}
        late = [dict(config, times=1), dict(config, wait="config"),
                {"method": "GET", "path": "/api/v1/tools/", "wait": "tools", "json": [{"id": "t1", "name": "Weather"}]}]
        rules = late + [r for r in rules if r["path"] not in ("/api/config", "/api/v1/tools/")]
        app = self.send_while_loading(rules, "/api/v1/tools/", "what's the weather", "the tools and features")
        self.fixture.release("tools")
        time.sleep(0.3)
        self.assertEqual(self.completions(), [], "went out before the configuration")
        self.fixture.release("config")
        app.wait_until(lambda: self.completions(), "the message went out once both were in")
        body = body_of(self.completions()[0])
        self.assertEqual(body["tool_ids"], ["t1"])
        self.assertTrue(body["features"]["web_search"])
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "what's the weather"})

    def test_web_search_switched_on_before_the_tool_list_came_stays_on(self):
        # The configuration is in and the tool list comes late; the model's defaults are a tool
        # and no feature, and the user switches web search on while the list is on its way.
        model = {"id": "llama3", "name": "Llama 3", "info": {"meta": {"toolIds": ["t1"]}}}
        rules = signed_in_rules(models=[model]) + chat_rules()
        config = next(r for r in rules if r["path"] == "/api/config")
        config["json"]["features"] = {"enable_web_search": True}
        tools = {"method": "GET", "path": "/api/v1/tools/", "wait": "tools", "json": [{"id": "t1", "name": "Weather"}]}
        self.fixture.script([tools] + [r for r in rules if r["path"] != "/api/v1/tools/"])
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start()
        app.wait_for("Llama 3")
        app.wait_until(lambda: self.count("GET", "/api/v1/tools/") == 1 and self.count("GET", "/api/config") == 2,
                       "the tool list was asked for and the configuration read after the sign-in")
        app.type("/features")
        app.send("Enter")
        app.wait_for("[ ] Web search")
        app.send("Space")
        app.wait_for("[x] Web search")
        app.send("Escape")
        app.wait_until(lambda: "space toggle" not in app.screen(), "the features closed")
        self.fixture.release("tools")
        app.type("what's the weather")
        app.send("Enter")
        app.wait_until(lambda: self.completions(), "the message went out once the tool list was in")
        body = body_of(self.completions()[0])
        self.assertEqual(body["tool_ids"], ["t1"])
        self.assertTrue(body["features"]["web_search"], "the user's switch stood")

    def wait_for_memory_on(self, app, timeout=20.0):
        """Opens the settings until they show the account's memory switched on: the account's
        settings of this sign-in have arrived. They are a snapshot taken as they open, so they are
        closed and opened again meanwhile, as a user would."""
        deadline = time.monotonic() + timeout
        while True:
            app.type("/settings")
            app.send("Enter")
            screen = app.wait_for("esc close")
            app.send("Escape")
            app.wait_until(lambda: "esc close" not in app.screen(), "the settings closed")
            if "[x] Memory (personalization)" in screen:
                return
            if time.monotonic() > deadline:
                raise AssertionError("the settings never showed the memory on; last screen:\n" + screen)

    def test_the_same_account_signing_in_again_keeps_its_model(self):
        models = [{"id": "m1", "name": "Model One"}, {"id": "m2", "name": "Model Two"}]
        app = start_restored(self, server_rules(models, {}) + chat_rules(), "Model One")
        app.type("/models")
        app.send("Enter")
        app.wait_for("space add/remove")
        app.send("Down")  # from the chosen Model One to Model Two
        app.send("Enter")
        app.wait_until(lambda: "space add/remove" not in app.screen() and "Model Two" in app.screen(),
                       "Model Two was chosen")
        app.sign_out()

        # The same account signs in again (the form keeps the address and e-mail); its settings
        # changed meanwhile, which shows when they have arrived.
        self.fixture.script(server_rules(models, {}, settings={"ui": {"memory": True}}, token="second-token")
                            + chat_rules())
        signed_in = len(self.fixture.requests())
        app.type("correct horse")
        app.send("Enter")
        app.wait_for("How can I help you today?")
        app.wait_until(lambda: "GET /api/models" in self.fixture.paths()[signed_in:], "the models were asked for")
        self.wait_for_memory_on(app)
        app.type("hello again")
        app.send("Enter")
        app.wait_until(lambda: self.completions(), "the message went out")
        self.assertEqual(body_of(self.completions()[0])["model"], "m2")
        self.assertIn("Model Two", app.screen())

    def test_signing_out_stops_an_upload_under_the_old_token(self):
        path = os.path.join(self.home, "notes.txt")
        with open(path, "w") as f:
            f.write("Ann's private notes.\n")
        app = self.start_signed_in()
        # Held at the door, before the server looks at the token.
        self.fixture.script([{"method": "POST", "path": "/api/v1/files/", "wait": "upload", "json": UPLOADED}],
                            replace=False)
        app.type("/attach " + path)
        app.send("Enter")
        app.wait_until(lambda: self.count("POST", "/api/v1/files/") == 1, "the upload started")
        app.sign_out()
        app.wait_until(lambda: self.count("POST", SIGNOUT) == 1, "the sign-out reached the server", timeout=2)
        upload = lambda: next(r for r in self.fixture.requests() if r["path"] == "/api/v1/files/")
        app.wait_until(lambda: upload().get("client_closed"), "the upload under the old token was given up",
                       timeout=2)

        # Once the server would take it, nothing of the old session reaches it any more. Nothing
        # is awaited here, so the scenario watches for a while.
        seen = len(self.fixture.requests())
        self.fixture.release("upload")
        until = time.monotonic() + 1.5
        while time.monotonic() < until:
            late = [r["method"] + " " + r["path"] for r in self.fixture.requests()[seen:]
                    if header(r, "Authorization") == "Bearer " + SOCKET_TOKEN]
            self.assertEqual(late, [], "requests with the old token after the sign-out")
            self.assertIn("Server URL", app.screen())
            time.sleep(0.1)
        self.assertNotIn("Ann Lee", app.screen())

    def quit_right_after_signing_out(self, signout_rule):
        """Signs out and quits at once on the sign-in form; how long velterm took to end after the
        quit. Wide enough that velterm's last words fit on a row."""
        app = start_restored(self, [signout_rule] + signed_in_rules() + chat_rules(), "Llama 3", width=140)
        app.sign_out()
        app.send("C-c")
        app.send("C-c")
        quit_at = time.monotonic()
        app.exit_status(timeout=8)
        return app, time.monotonic() - quit_at

    def test_quitting_while_the_sign_out_is_held_says_the_server_may_keep_the_session(self):
        app, _ = self.quit_right_after_signing_out(
            {"method": "POST", "path": SIGNOUT, "wait": "signout", "json": {"status": True}})
        rows = [row.rstrip() for row in app.screen().splitlines()]
        self.assertIn(SIGNOUT_UNSENT, rows)
        self.assertEqual(self.count("POST", SIGNOUT), 1)

    def test_quitting_right_after_an_answered_sign_out_ends_at_once_and_says_nothing_of_it(self):
        app, took = self.quit_right_after_signing_out({"method": "POST", "path": SIGNOUT, "json": {"status": True}})
        self.assertEqual(self.count("POST", SIGNOUT), 1, "the sign-out reached the server before velterm ended")
        self.assertNotIn("sign-out request", app.screen())
        self.assertLess(took, 2.0)


class AnotherServer(Scenario):
    """Ann signs out of server A, with web search switched on, and Bob signs in to server B."""
    A_MODELS = [{"id": "a1", "name": "Alpha One"}]
    B_MODELS = [{"id": "b1", "name": "Beta One"}]
    A_FEATURES = {"enable_web_search": True, "enable_code_interpreter": True}
    B_FEATURES = {"enable_image_generation": True}

    completions = round_trip.ChatRoundTrip.completions

    def setUp(self):
        super().setUp()
        self.b = Fixture()
        self.addCleanup(self.b.close)

    def b_completions(self):
        return [r for r in self.b.requests() if r["path"] == "/api/chat/completions"]

    def sign_out_of_a_with_web_search_on(self):
        app = start_restored(self, server_rules(self.A_MODELS, self.A_FEATURES) + chat_rules(), "Alpha One")
        app.type("/features")
        app.send("Enter")
        app.wait_for("] Web search")
        app.send("Space")
        app.wait_for("[x] Web search")
        app.send("Escape")
        app.wait_until(lambda: "space toggle" not in app.screen(), "the features closed")
        app.sign_out()
        return app

    def sign_in_to_b(self, app, rules):
        self.b.script(rules)
        app.sign_in_again(self.b.url, BOB["email"], "another horse")
        app.wait_for("Bob Ray")

    def test_a_message_to_the_next_server_waits_for_its_models_and_goes_without_the_last_features(self):
        app = self.sign_out_of_a_with_web_search_on()
        held_models = {"method": "GET", "path": "/api/models", "wait": "models", "json": {"data": self.B_MODELS}}
        self.sign_in_to_b(app, [held_models] + server_rules(self.B_MODELS, self.B_FEATURES, **BOB) + chat_rules())
        app.wait_until(lambda: "GET /api/models" in self.b.paths(), "B's model list was asked for")
        app.type("hello B")
        app.send("Enter")
        waiting = "Not sent yet, waiting for the model list: hello B"
        app.wait_until(lambda: waiting in app.screen() or self.b_completions(), "the message waited or went out")
        self.assertEqual([body_of(r)["model"] for r in self.b_completions()], [],
                         "nothing goes out before B's model list came")
        self.b.release("models")
        app.wait_until(lambda: self.b_completions(), "the message went out once B's models came")
        sent = self.b_completions()
        self.assertEqual(len(sent), 1)
        self.assertEqual(header(sent[0], "Authorization"), "Bearer bob-token")
        body = body_of(sent[0])
        self.assertEqual(body["model"], "b1")
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "hello B"})
        self.assertEqual([k for k, on in body["features"].items() if on], [], "no feature of Ann's goes to B")
        self.assertEqual(self.completions(), [], "nothing went to A")

    def test_the_features_on_the_next_server_are_its_own_once_its_configuration_comes(self):
        app = self.sign_out_of_a_with_web_search_on()
        rules = server_rules(self.B_MODELS, self.B_FEATURES, **BOB) + chat_rules()
        config = next(r for r in rules if r["path"] == "/api/config")
        # The sign-in's probe reads the configuration at once; the read that follows the sign-in waits.
        self.sign_in_to_b(app, [dict(config, times=1), dict(config, wait="config")] + rules)
        app.wait_until(lambda: self.b.paths("GET").count("GET /api/config") == 2,
                       "B's configuration was asked for after the sign-in")
        app.type("/features")
        app.send("Enter")
        screen = app.wait_for("space toggle")
        self.assertNotIn("Your server has none of these features enabled.", screen)
        for row in ("] Web search", "] Code interpreter", "] Image generation"):
            self.assertNotIn(row, screen)
        self.b.release("config")
        screen = app.wait_for("[ ] Image generation")
        self.assertNotIn("] Web search", screen)
        self.assertNotIn("] Code interpreter", screen)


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

    MODELS = [{"id": "llama3", "name": "Llama 3", "info": {"params": {"num_ctx": 4000}}}]
    SUMMARY = sse({"choices": [{"index": 0, "delta": {"content": "- the goal was a greeting"}}]})

    def sign_out_while_the_summary_waits(self):
        """Ann's Code session asks for its summary, which the server takes only after she signed
        out and then refuses, her token revoked."""
        # The model's context is tiny, so the first answer's usage already fills it; the summary
        # request then waits at the server's door until the account has signed out.
        models, summary = self.MODELS, self.SUMMARY
        self.fixture.script(signed_in_rules(models=models) + [
            completion(text_reply("Hello there.", usage={"total_tokens": 3700})),
            completion(summary, wait="door"),
        ])
        app = self.start_code()
        app.type("Say hello")
        app.send("Enter")
        app.wait_until(lambda: len(self.completion_bodies()) == 2, "the summary was asked for")
        app.sign_out()
        self.fixture.release("door")
        app.wait_for_notice("Signed out before the summary was made: it is asked again when that account signs "
                            "in again.")
        self.assertNotIn("Couldn't summarize", app.screen())
        refused = [r for r in self.fixture.requests() if r["path"] == "/api/chat/completions"][1]
        self.assertEqual(header(refused, "Authorization"), "Bearer " + SOCKET_TOKEN)
        return app

    def test_a_summary_the_server_takes_after_sign_out_is_asked_again_when_that_account_signs_in(self):
        app = self.sign_out_while_the_summary_waits()
        models, summary = self.MODELS, self.SUMMARY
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

    def asked(self):
        return [r for r in self.fixture.requests() if r["path"] == "/api/chat/completions"]

    def bob_is_told_the_summary_waits(self, app, completions):
        """Bob signs in on the same server, which answers his completions with `completions` (a
        summary asked for him would be answered): he is told the summary waits for its account, and
        neither it nor an agent turn is asked for him."""
        self.fixture.script(signed_in_rules(models=self.MODELS, **BOB) + completions)
        signed_in = len(self.fixture.requests())
        app.sign_in_again(self.fixture.url, BOB["email"], "another horse")
        notice = ("Not summarized: “Say hello” was asked for by the account that signed out, and is summarized "
                  "when it signs in again. Use /compact to summarize it now.")
        app.wait_until(lambda: "GET /api/models" in self.fixture.paths()[signed_in:], "Bob's models were asked for")
        app.wait_until(lambda: any(notice in n for n in notices(app.screen())) or len(self.asked()) > 2,
                       "the notice showed or the summary was asked again")
        self.assertEqual([header(r, "Authorization") for r in self.asked()[2:]], [],
                         "neither the summary nor an agent turn is asked for Bob")
        app.wait_for_notice(notice)
        # The session is not left summarizing (its notice of the full context may still show).
        self.assertNotIn("Context nearly full - summarizing", app.screen())
        self.assertEqual([s["title"] for s in self.sessions()], ["Say hello"])

    def test_a_summary_refused_after_sign_out_waits_through_the_next_account_for_its_own(self):
        app = self.sign_out_while_the_summary_waits()
        self.bob_is_told_the_summary_waits(app, [completion(self.SUMMARY)])
        asked = self.asked

        # Bob signs out and Ann signs in again: the summary kept for her is asked now, under her
        # new session.
        app.sign_out()
        self.fixture.script(signed_in_rules(models=self.MODELS, token="third-token") + [completion(self.SUMMARY)])
        app.sign_in_again(self.fixture.url, "ann@example.com", "horse battery")
        app.wait_for("Say hello (continued)", timeout=30)
        app.wait_until(lambda: len(self.sessions()) == 2, "the continued session was saved")
        self.assertEqual([header(r, "Authorization") for r in asked()[2:]], ["Bearer third-token"])
        self.assertIn("USER: Say hello", body_of(asked()[2])["messages"][1]["content"])

    def test_a_kept_summary_is_not_asked_once_the_next_account_changed_the_session(self):
        app = self.sign_out_while_the_summary_waits()
        # Bob's turn is answered with a usage of its own, well within the context, so it does not
        # summarize the session for him; a summary asked after it would be answered.
        bobs_words = "rename the greeting module"
        self.bob_is_told_the_summary_waits(app, [
            completion(text_reply("Renamed it.", usage={"total_tokens": 500})),
            completion(self.SUMMARY),
        ])
        app.type(bobs_words)
        app.send("Enter")
        app.wait_for("Renamed it.")
        app.wait_until(lambda: "Renamed it." in json.dumps(self.sessions()), "Bob's turn was saved")
        self.assertEqual([header(r, "Authorization") for r in self.asked()[2:]], ["Bearer " + BOB["token"]])

        # Bob signs out and Ann signs in again: the session is no longer what she asked to have
        # summarized, so nothing is asked under her token and she is told so.
        app.sign_out()
        self.fixture.script(signed_in_rules(models=self.MODELS, token="third-token") + [completion(self.SUMMARY)])
        app.sign_in_again(self.fixture.url, "ann@example.com", "horse battery")
        changed = ("Not summarized: “Say hello” changed after you asked for its summary. Use /compact to "
                   "summarize it now.")
        app.wait_until(lambda: any(changed in n for n in notices(app.screen())) or len(self.asked()) > 3,
                       "the notice showed or the summary was asked again")
        for r in self.fixture.requests():
            if header(r, "Authorization") != "Bearer " + BOB["token"]:
                self.assertNotIn(bobs_words, base64.b64decode(r["body_b64"]).decode("utf-8", "replace"),
                                 "%s %s" % (r["method"], r["path"]))
        self.assertEqual(len(self.asked()), 3, "no summary is asked under Ann's token")
        app.wait_for_notice(changed)
        self.assertEqual([s["title"] for s in self.sessions()], ["Say hello"])
