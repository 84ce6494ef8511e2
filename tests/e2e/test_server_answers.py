"""Against a server that behaves as the real one does: replies run as a task per model, each ending
with its own "chat:active" false, completion requests can be slow to answer, and an account that
waits for approval is refused nearly everything with 401. The fixture keeps the chats (its copy is
what a later open of the chat shows) and streams the replies itself."""

import base64
import json
import time

from driver import SOCKET_TOKEN, Scenario, signed_in_rules

STOPPED_NOTE = "This reply stopped before it finished"


class ServerAnswers(Scenario):

    def requests_to(self, method, path_start):
        return [r for r in self.fixture.requests() if r["method"] == method and r["path"].startswith(path_start)]

    def start_signed_in(self, models, selected):
        settings = {"method": "GET", "path": "/api/v1/users/user/settings", "json": {"ui": {"models": selected}}}
        self.fixture.script([settings] + signed_in_rules(models=models))
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start()
        app.wait_for("How can I help you today?")
        app.wait_for(next(m["name"] for m in models if m["id"] == selected[0]))
        app.wait_until(lambda: any(r["kind"] == "connect" for r in self.fixture.socket_records()),
                       "the live connection joined")
        return app

    def assert_screen_settles(self, app, texts, quiet=1.5, timeout=20.0):
        """Waits until the screen shows every one of texts and the chat has not been read for
        `quiet` seconds, the screen showing them all the while: a read whose answer lands changes
        the screen within that time."""
        deadline = time.monotonic() + timeout
        reads = -1
        since = time.monotonic()
        while True:
            screen = app.screen()
            missing = [t for t in texts if t not in screen]
            count = len(self.requests_to("GET", "/api/v1/chats/chat-"))
            if missing or count != reads:
                reads, since = count, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return
            if time.monotonic() > deadline:
                self.fail("the screen did not settle showing %r; last screen:\n%s" % (missing, screen))
            time.sleep(0.05)

    def kept_messages(self):
        (chat,) = self.fixture.chats()["chats"].values()
        return sorted(chat["history"]["messages"].values(), key=lambda m: (m.get("timestamp", 0), m["role"] != "user"))

    def test_two_models_whose_tasks_end_at_different_times_both_complete(self):
        models = [{"id": "llama3", "name": "Llama 3"}, {"id": "mistral", "name": "Mistral"}]
        # The slow model is the first chosen: its reply is the one on screen.
        app = self.start_signed_in(models, ["mistral", "llama3"])
        slow = ["Slow and ", "steady, ", "piece ", "by ", "piece, ", "to ", "the ", "very ", "end."]
        self.fixture.chats({"replies": {"llama3": {"pieces": ["Quick ", "answer."], "interval_ms": 100},
                                "mistral": {"pieces": slow, "interval_ms": 600}}})
        app.type("Compare your answers")
        app.send("Enter")
        # The quick model's task ends first and says the chat is no longer active: the slow reply,
        # still streaming, keeps running, and the chat's task list is asked instead.
        app.wait_for("Slow and steady")
        self.assertIn("esc stop", app.screen())
        app.wait_until(lambda: self.requests_to("GET", "/api/tasks/chat/"), "the chat's task list was asked")
        app.wait_for("to the very end.", timeout=30)
        app.wait_for("shift+tab")  # nothing runs any more
        app.wait_until(lambda: self.requests_to("GET", "/api/v1/chats/chat-"), "the chat was read again")
        # The copy read again once both replies ended takes the place of the one on screen: the
        # question and both replies stay, each reply one of two, and no third one appears.
        self.assert_screen_settles(app, ["Compare your answers", "Quick answer.", "to the very end.", "‹1/2›",
                                         "‹2/2›"])
        screen = app.screen()
        self.assertNotIn(STOPPED_NOTE, screen)
        self.assertNotIn("/3›", screen)
        # The server's copy holds both replies whole, under the user's message, and nothing wrote
        # an error into it.
        (user,) = [m for m in self.kept_messages() if m["role"] == "user"]
        replies = {m["model"]: m for m in self.kept_messages() if m["role"] == "assistant"}
        self.assertEqual(sorted(user["childrenIds"]), sorted(m["id"] for m in replies.values()))
        for reply in replies.values():
            self.assertEqual(reply["parentId"], user["id"])
        self.assertEqual(replies["llama3"]["content"], "Quick answer.")
        self.assertEqual(replies["mistral"]["content"], "".join(slow))
        for reply in replies.values():
            self.assertNotIn("error", reply)
        for save in self.requests_to("POST", "/api/v1/chats/chat-"):
            self.assertNotIn(STOPPED_NOTE, base64.b64decode(save["body_b64"]).decode())
        self.assertEqual(len(self.requests_to("POST", "/api/chat/completions")), 2)

    def test_a_completion_answered_after_five_seconds_keeps_the_message_and_its_reply(self):
        models = [{"id": "llama3", "name": "Llama 3"}]
        app = self.start_signed_in(models, ["llama3"])
        self.fixture.chats({"replies": {"llama3": {"pieces": ["First ", "reply."], "interval_ms": 50}}})
        app.type("First question")
        app.send("Enter")
        app.wait_for("First reply.")
        app.wait_for("shift+tab")

        # The server now takes five seconds to answer a completion request, longer than the
        # four seconds between checks of a running reply.
        self.fixture.chats({"completion": {"delay_ms": 5000},
                    "replies": {"llama3": {"pieces": ["Second ", "reply."], "interval_ms": 50}}})
        app.type("Second question")
        app.send("Enter")
        sent = time.monotonic()
        app.wait_until(lambda: len(self.requests_to("POST", "/api/chat/completions")) == 2, "the second request")
        # Until the answer, the message stays and nothing asks the chat's task list.
        while time.monotonic() - sent < 4.8:
            self.assertIn("Second question", app.screen())
            time.sleep(0.1)
        app.wait_for("Second reply.", timeout=30)
        app.wait_for("shift+tab")
        # The ended reply reads the chat again: the server's copy, shown from then on, keeps both
        # exchanges in their places.
        def read_again():
            log = [(r["method"], r["path"]) for r in self.fixture.requests()]
            asked = max(i for i, entry in enumerate(log) if entry == ("POST", "/api/chat/completions"))
            return any(m == "GET" and p.startswith("/api/v1/chats/chat-") for m, p in log[asked:])
        app.wait_until(read_again, "the chat was read again")
        settled = time.monotonic() + 1.0
        while time.monotonic() < settled:
            screen = app.screen()
            for text in ("First question", "First reply.", "Second question", "Second reply."):
                self.assertIn(text, screen)
            time.sleep(0.1)
        self.assertNotIn("interrupted", screen)
        self.assertNotIn(STOPPED_NOTE, screen)
        answered_at = [i for i, r in enumerate(self.fixture.requests()) if r["path"] == "/api/chat/completions"][-1]
        checks = [r for r in self.fixture.requests()[answered_at:] if r["path"].startswith("/api/tasks/chat/")]
        self.assertEqual(checks, [], "a reply was checked before the server answered its request")
        kept = [(m["role"], m["content"]) for m in self.kept_messages()]
        self.assertIn(("user", "Second question"), kept)
        self.assertIn(("assistant", "Second reply."), kept)

    def start_with_an_answered_chat(self):
        """Signed in, one message sent and answered, the chat read back; the app, the chat's id and
        the path the chat is written to."""
        models = [{"id": "llama3", "name": "Llama 3"}]
        app = self.start_signed_in(models, ["llama3"])
        self.fixture.chats({"replies": {"llama3": {"pieces": ["Noted."], "interval_ms": 50}}})
        app.type("Plan the bake")
        app.send("Enter")
        app.wait_for("Noted.")
        app.wait_for("shift+tab")
        app.wait_until(lambda: self.requests_to("GET", "/api/v1/chats/chat-"), "the chat was read again")
        (chat_id,) = self.fixture.chats()["chats"].keys()
        path = "/api/v1/chats/" + chat_id
        return app, chat_id, path

    def test_a_rename_during_a_slow_save_leaves_the_new_title_on_the_server(self):
        app, chat_id, path = self.start_with_an_answered_chat()
        # The server takes a while over the next write of the chat (then stores it as usual).
        self.fixture.script([{"method": "POST", "path": path, "times": 1, "delay_ms": 1500, "pass_on": True}],
                            replace=False)
        app.type("/system Be brief")  # saves the chat, with the title it has now
        app.send("Enter")
        app.wait_until(lambda: len(self.requests_to("POST", path)) == 1, "the save went out")
        app.type("/rename Sourdough plan")
        app.send("Enter")
        app.wait_for("Sourdough plan")
        writes = lambda: [r for r in self.fixture.requests() if r["method"] == "POST" and r["path"] == path]
        app.wait_until(lambda: len(writes()) == 2 and writes()[0].get("answered"), "the save and the rename arrived")
        titles = [json.loads(base64.b64decode(r["body_b64"]))["chat"].get("title") for r in writes()]
        self.assertNotEqual(titles[0], "Sourdough plan")  # the save holds the old title
        self.assertEqual(titles[1], "Sourdough plan")
        self.assertEqual(self.fixture.chats()["chats"][chat_id]["title"], "Sourdough plan")

    def test_signing_out_lets_a_slow_save_and_the_rename_behind_it_land_first(self):
        app, chat_id, path = self.start_with_an_answered_chat()
        # The server takes three seconds over the next write of the chat, then stores it.
        self.fixture.script([{"method": "POST", "path": path, "times": 1, "delay_ms": 3000, "pass_on": True}],
                            replace=False)
        app.type("/system Be brief")
        app.send("Enter")
        app.wait_until(lambda: len(self.requests_to("POST", path)) == 1, "the save went out")
        app.type("/rename Sourdough plan")  # waits for the save
        app.send("Enter")
        app.wait_for("Sourdough plan")
        app.sign_out()
        app.wait_until(lambda: self.requests_to("POST", "/api/v1/auths/signout"), "the sign-out went out", timeout=15)
        paths = [(r["method"], r["path"]) for r in self.fixture.requests()]
        self.assertEqual(paths.count(("POST", path)), 2, "the rename was dropped")
        last_write = max(i for i, p in enumerate(paths) if p == ("POST", path))
        self.assertLess(last_write, paths.index(("POST", "/api/v1/auths/signout")))
        kept = self.fixture.chats()["chats"][chat_id]
        self.assertEqual(kept["title"], "Sourdough plan")
        self.assertEqual(kept["params"].get("system"), "Be brief")
        time.sleep(0.5)
        self.assertNotIn("Not saved", app.screen())

    def rename_held_then_sign_in_again(self, held, user_id, listed=True):
        """A chat answered once, "/rename Title-One" held by the server as `held` says (then
        stored), "/rename Title-Two" behind it, /logout, and at once a sign-in as `user_id` (the same
        account is "u1"); the app, the chat's id and path, on the new session's fresh chat."""
        app, chat_id, path = self.start_with_an_answered_chat()
        self.fixture.script([dict({"pass_on": True}, **held, method="POST", path=path, times=1)], replace=False)
        app.type("/rename Title-One")
        app.send("Enter")
        app.wait_until(lambda: len(self.requests_to("POST", path)) == 1, "the rename went out")
        app.type("/rename Title-Two")
        app.send("Enter")
        app.wait_for("Title-Two")
        app.sign_out()
        row = {"id": chat_id, "title": "Title-Two", "updated_at": int(time.time()), "created_at": int(time.time())}
        self.fixture.script([{"method": "GET", "path": "/api/v1/chats/", "json": [row] if listed else []}]
                            + signed_in_rules(models=[{"id": "llama3", "name": "Llama 3"}], token="second-token",
                                              user_id=user_id, name=user_id, email=user_id + "@example.com"))
        app.sign_in_again(self.fixture.url, user_id + "@example.com", "correct horse")
        app.wait_for("How can I help you today?")
        return app, chat_id, path

    def written_titles(self, path):
        return [(json.loads(base64.b64decode(r["body_b64"]))["chat"].get("title"),
                 dict((k.lower(), v) for k, v in r["headers"]).get("authorization", ""))
                for r in self.requests_to("POST", path)]

    def test_a_rename_after_signing_in_again_lands_after_the_last_sessions_held_one(self):
        app, chat_id, path = self.rename_held_then_sign_in_again({"delay_ms": 4000}, "u1")
        app.send("C-l")
        app.wait_for("Type to search")
        app.wait_for("Title-Two")
        app.send("Enter")
        app.wait_until(lambda: "Type to search" not in app.screen(), "the history closed")
        # The chat shows at once, with the last session's changes of it still on their way.
        app.wait_for("Plan the bake", timeout=15)
        app.type("/rename Title-Three")
        app.send("Enter")
        app.wait_for("Title-Three")
        # The last session's sign-out goes once its writes are through.
        app.wait_until(lambda: self.requests_to("POST", "/api/v1/auths/signout"), "the sign-out went out", timeout=15)
        app.wait_until(lambda: len(self.requests_to("POST", path)) >= 2, "the third rename went out", timeout=15)
        time.sleep(1)
        # The third rename, of the same account, takes the place of the second, still waiting
        # behind the held first: it lands after the first, under its own token.
        self.assertEqual([t for t, _ in self.written_titles(path)], ["Title-One", "Title-Three"])
        self.assertEqual(self.written_titles(path)[1][1], "Bearer second-token")
        self.assertEqual(self.fixture.chats()["chats"][chat_id]["title"], "Title-Three")
        self.assertNotIn("Not saved", app.screen())

    def test_the_next_account_is_told_how_many_changes_were_lost_but_not_their_titles(self):
        app, _, path = self.rename_held_then_sign_in_again({"delay_ms": 6000, "status": 500, "pass_on": False}, "u2",
                                                           listed=False)
        app.wait_for_notice("✕ Not saved before the sign-out: 1 change of the account that signed out.")
        self.assertNotIn("Title-", app.screen())

    def test_a_first_message_sent_just_before_signing_out_keeps_its_chat(self):
        models = [{"id": "llama3", "name": "Llama 3"}]
        app = self.start_signed_in(models, ["llama3"])
        self.fixture.chats({"replies": {"llama3": {"pieces": ["Noted."], "interval_ms": 50}}})
        # The server takes three seconds over the new chat, then keeps it.
        self.fixture.script([{"method": "POST", "path": "/api/v1/chats/new", "times": 1, "delay_ms": 3000,
                              "pass_on": True}], replace=False)
        app.type("Plan the bake")
        app.send("Enter")
        app.wait_until(lambda: self.requests_to("POST", "/api/v1/chats/new"), "the chat's creation went out")
        app.sign_out()
        app.wait_until(lambda: self.requests_to("POST", "/api/v1/auths/signout"), "the sign-out went out", timeout=15)
        paths = [(r["method"], r["path"]) for r in self.fixture.requests()]
        self.assertLess(paths.index(("POST", "/api/v1/chats/new")), paths.index(("POST", "/api/v1/auths/signout")))
        kept = list(self.fixture.chats()["chats"].values())
        self.assertEqual(len(kept), 1, "the chat with the message is not on the server")
        self.assertIn("Plan the bake", json.dumps(kept[0]))
        self.assertEqual(self.requests_to("POST", "/api/chat/completions"), [], "a reply was asked for after the sign-out")
        time.sleep(0.5)
        self.assertNotIn("Not saved", app.screen())

    def quit_during_a_rename(self, slow):
        """A chat answered once, renamed while the server holds the rename as `slow` says, then
        ctrl+c twice at once; the app (exited) and the chat's id."""
        app, chat_id, path = self.start_with_an_answered_chat()
        self.fixture.script([dict(slow, method="POST", path=path, times=1, pass_on=True)], replace=False)
        app.type("/rename Sourdough plan")
        app.send("Enter")
        app.wait_until(lambda: self.requests_to("POST", path), "the rename went out")
        app.send("C-c")
        app.send("C-c")
        # A rename without an answer holds the quit for the whole ten seconds of grace.
        self.assertEqual(app.exit_status(timeout=40), 0)
        return app, chat_id

    def test_quitting_waits_for_a_slow_rename(self):
        app, chat_id = self.quit_during_a_rename({"delay_ms": 2000})
        self.assertEqual(self.fixture.chats()["chats"][chat_id]["title"], "Sourdough plan")
        self.assertNotIn("not saved", app.screen())
        # The wait outlasts half a second: the restored terminal says what it waits for.
        self.assertIn("Saving 1 change before quitting…", app.screen())

    def test_quitting_names_a_rename_that_gets_no_answer(self):
        app, _ = self.quit_during_a_rename({"wait": "never"})
        # The line wraps at the pane's width: compared without its spaces.
        said = "velterm: not saved on the server before quitting: the rename to “Sourdough plan” (no answer in time)."
        self.assertIn("".join(said.split()), "".join(app.screen().split()))

    def test_ctrl_c_at_a_quit_ends_the_wait_at_once_and_gives_the_unsent_message_whole(self):
        app, _, path = self.start_with_an_answered_chat()
        # The server never answers the rename: it is on its way when the user stops waiting, and the
        # next message waits behind it in the chat's line.
        self.fixture.script([{"method": "POST", "path": path, "wait": "never"}], replace=False)
        app.type("/rename Sourdough plan")
        app.send("Enter")
        app.wait_until(lambda: self.requests_to("POST", path), "the rename went out")
        asked = "Which flour keeps the crumb open when the dough rests overnight in a cold kitchen, and for how long?"
        app.type(asked)
        app.send("Enter")
        app.wait_for("Which flour keeps")
        app.send("C-c")
        app.send("C-c")
        app.wait_until(lambda: "stopwaiting" in "".join(app.screen().split()), "the quit says how to stop waiting",
                       timeout=10)
        time.sleep(1.0)
        stopped_at = time.monotonic()
        app.send("C-c")
        self.assertEqual(app.exit_status(timeout=40), 0)
        took = time.monotonic() - stopped_at
        self.assertLess(took, 1.5, "the quit went on waiting after ctrl+c")
        # The lines wrap at the pane's width: compared without their spaces.
        flat = "".join(app.screen().split())
        said = ("velterm: not saved on the server before quitting: the rename to “Sourdough plan” (no answer when "
                "you stopped waiting); the message “Which flour keeps the crumb open when th…” in “Sourdough plan” "
                "(not sent: you stopped waiting).")
        self.assertIn("".join(said.split()), flat, app.screen())
        whole = "velterm: this message was not saved on the server (not sent: you stopped waiting):" + asked
        self.assertIn("".join(whole.split()), flat, app.screen())
        self.assertEqual(self.requests_to("POST", "/api/chat/completions")[1:], [], "the message went after all")

    def test_a_chat_renamed_while_it_streams_in_the_background_keeps_its_name(self):
        models = [{"id": "llama3", "name": "Llama 3"}]
        app = self.start_signed_in(models, ["llama3"])
        pieces = ["Knead ", "the ", "dough ", "then ", "let ", "it ", "rest ", "overnight ", "and ", "bake."]
        self.fixture.chats({"replies": {"llama3": {"pieces": pieces, "interval_ms": 700}}})
        app.type("Plan the bake")
        app.send("Enter")
        app.wait_for("Knead")
        (chat_id,) = self.fixture.chats()["chats"].keys()
        path = "/api/v1/chats/" + chat_id

        def list_chat(title):
            """The chat list names the chat (the kept chats are not listed by themselves)."""
            row = {"id": chat_id, "title": title, "updated_at": int(time.time()), "created_at": int(time.time())}
            rules = [r for r in signed_in_rules(models=models) if r["path"] != "/api/v1/chats/"]
            self.fixture.script([{"method": "GET", "path": "/api/v1/chats/", "json": [row]}] + rules)
        list_chat("New Chat")
        app.send("C-n")  # the chat goes on streaming in the background
        app.wait_for("How can I help you today?")
        app.send("C-l")
        app.wait_for("Type to search")
        app.wait_for("New Chat")
        app.send("C-r")
        app.wait_for("Rename")
        app.send("C-u")
        app.type("Sourdough plan")
        list_chat("Sourdough plan")
        app.send("Enter")
        app.wait_until(lambda: self.fixture.chats()["chats"][chat_id].get("title") == "Sourdough plan", "the rename arrived")
        app.send("C-l")
        app.wait_for("Sourdough plan")
        app.send("Enter")  # back into view while the reply still streams
        app.wait_for("Plan the bake")
        saves = len(self.requests_to("POST", path))
        app.type("/system Be brief")  # saves the parameters, and leaves the title be
        app.send("Enter")
        app.wait_until(lambda: len(self.requests_to("POST", path)) > saves, "the save went out")
        save = json.loads(base64.b64decode(self.requests_to("POST", path)[-1]["body_b64"]))
        self.assertEqual(save["chat"]["params"]["system"], "Be brief")
        self.assertNotIn("title", save["chat"])
        app.wait_for("bake.", timeout=30)
        app.wait_for("shift+tab")
        self.assertEqual(self.fixture.chats()["chats"][chat_id]["title"], "Sourdough plan")

    def test_an_account_waiting_for_approval_is_told_so_once(self):
        rules = signed_in_rules()
        for rule in rules:
            if rule["path"].startswith("/api/v1/auths/"):
                rule["json"] = dict(rule["json"], role="pending")
        self.fixture.script(rules)
        self.fixture.chats({"role": "pending"})
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start()
        app.wait_for("How can I help you today?")
        app.wait_for("waiting for an administrator")
        # Every list was refused; the session check that followed says why, once.
        app.wait_until(lambda: len(self.requests_to("GET", "/api/v1/auths/")) >= 2, "the session was checked again")
        app.wait_until(lambda: len(self.requests_to("GET", "/api/")) >= 9, "the lists were asked for")
        deadline = time.monotonic() + 2.0
        while time.monotonic() < deadline:
            screen = app.screen()
            self.assertLessEqual(screen.count("waiting for an administrator"), 1, screen)
            self.assertNotIn("You do not have permission", screen)
            self.assertNotIn("401", screen)
            time.sleep(0.1)
        self.assertEqual(self.read_config()["token"], SOCKET_TOKEN)  # still signed in

    def test_a_completion_whose_connection_drops_goes_out_once_and_the_reply_says_why(self):
        app = self.start_signed_in([{"id": "llama3", "name": "Llama 3"}], ["llama3"])
        self.fixture.chats({"completion": {"drop": True}})
        app.type("Are you there?")
        app.send("Enter")
        app.wait_for("the connection closed before the server answered")
        app.wait_for("shift+tab")
        self.assertIn("Are you there?", app.screen())
        self.assertEqual(len(self.requests_to("POST", "/api/chat/completions")), 1)
