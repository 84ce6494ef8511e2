"""Starting, signing in, restoring a session, quitting: the real velterm against the fixture server."""

import json
import os
import subprocess
import unittest
from unittest import mock

import driver
from driver import SOCKET_TOKEN, Scenario, signed_in_rules


class RunningProgram(Scenario):

    def sign_in(self, app):
        app.sign_in_through_the_form(self.fixture.url, "ann@example.com", "correct horse")

    def test_first_start_shows_the_sign_in_form(self):
        app = self.start()
        screen = app.wait_for("Sign in to your Open WebUI server")
        self.assertIn("Server URL", screen)
        self.assertIn("Password", screen)
        self.assertIn("tab next field · enter sign in · ctrl+c ×2 quit", screen)
        self.assertEqual(self.fixture.requests(), [])

    def test_signing_in_loads_the_lists_and_shows_the_main_screen(self):
        self.fixture.script(signed_in_rules())
        app = self.start()
        app.wait_for("Server URL")
        # The form is drawn without the HTTP and TLS libraries: the first request loads them.
        self.assertFalse([f for f in app.mapped_files() if any(n in f for n in ("libcurl", "libssl", "libcrypto"))],
                         app.mapped_files())
        self.sign_in(app)
        screen = app.wait_for("How can I help you today?")
        self.assertIn("New chat", screen)
        self.assertIn("Ann Lee", screen)
        self.assertTrue([f for f in app.mapped_files() if "libcurl" in f], app.mapped_files())
        app.wait_for("Llama 3")  # the server's default model is chosen once the model list is in
        app.wait_until(lambda: "GET /api/v1/folders/" in self.fixture.paths(), "the folders were requested")
        paths = self.fixture.paths()
        # The form reads the configuration first, then signs in; the loads of the session follow.
        self.assertEqual(paths[:2], ["GET /api/config", "POST /api/v1/auths/signin"])
        for wanted in ["GET /api/config", "GET /api/v1/users/user/settings", "GET /api/models", "GET /api/v1/prompts/",
                       "GET /api/v1/tools/", "GET /api/v1/knowledge/", "GET /api/v1/chats/?page=1",
                       "GET /api/v1/chats/pinned", "GET /api/v1/folders/"]:
            self.assertIn(wanted, paths[2:])
        signin = [r for r in self.fixture.requests() if r["path"] == "/api/v1/auths/signin"][0]
        import base64
        self.assertEqual(json.loads(base64.b64decode(signin["body_b64"])),
                         {"email": "ann@example.com", "password": "correct horse"})
        authorised = [r for r in self.fixture.requests() if r["path"] == "/api/models"][0]
        self.assertIn(["Authorization", "Bearer " + SOCKET_TOKEN], authorised["headers"])
        config = self.read_config()
        self.assertEqual(config["server_url"], self.fixture.url)
        self.assertEqual(config["email"], "ann@example.com")
        self.assertEqual(config["token"], SOCKET_TOKEN)

    def test_a_saved_token_restores_the_session(self):
        self.fixture.script(signed_in_rules())
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start()
        app.wait_for("How can I help you today?")
        check = [r for r in self.fixture.requests() if r["path"] == "/api/v1/auths/"]
        self.assertEqual(len(check), 1)
        self.assertIn(["Authorization", "Bearer " + SOCKET_TOKEN], check[0]["headers"])
        self.assertNotIn("POST /api/v1/auths/signin", self.fixture.paths())

    def test_an_unreachable_server_keeps_the_token_and_shows_the_form(self):
        self.write_config(server_url="http://127.0.0.1:9", email="ann@example.com", token="kept-token")
        app = self.start()
        screen = app.wait_for("Password")
        app.wait_for("network error")
        self.assertEqual(self.read_config()["token"], "kept-token")
        app.send("C-c")
        app.send("C-c")
        self.assertEqual(app.exit_status(), 0)
        self.assertEqual(self.read_config()["token"], "kept-token")

    def test_ctrl_c_twice_quits_and_restores_the_terminal(self):
        app = self.start()
        app.wait_for("Server URL")
        self.assertEqual(app.pane("#{alternate_on}"), "1")
        self.assertEqual(app.pane("#{mouse_any_flag}"), "1")
        app.send("C-c")
        app.wait_for("Press ctrl+c again to quit")
        app.send("C-c")
        self.assertEqual(app.exit_status(), 0)
        self.assertEqual(app.pane("#{alternate_on}"), "0")
        for flag in ["mouse_any_flag", "mouse_button_flag", "mouse_standard_flag", "mouse_sgr_flag",
                     "mouse_utf8_flag", "cursor_flag", "keypad_flag"]:
            expected = "1" if flag == "cursor_flag" else "0"
            self.assertEqual(app.pane("#{%s}" % flag), expected, flag)

    def test_a_frame_that_cannot_be_written_is_a_failure(self):
        # velterm's output reaches the pane through a pipe whose reader leaves after the first
        # kilobytes: the start-up writes get through, a later frame finds the pipe broken.
        wrapper = os.path.join(self.home, "velterm-through-a-pipe")
        with open(wrapper, "w") as f:
            f.write('#!/bin/bash\n%s "$@" | head -c 2000 >/dev/null\nexit "${PIPESTATUS[0]}"\n'
                    % driver._quote(driver.VELTERM))
        os.chmod(wrapper, 0o755)
        with mock.patch.object(driver, "VELTERM", wrapper):
            app = self.start()
        tty = app.pane("#{pane_tty}")
        app.wait_until(lambda: "-icanon" in subprocess.run(["stty", "-F", tty, "-a"], capture_output=True,
                                                            text=True).stdout, "velterm took the terminal")
        # Each key changes the sign-in form, so a frame is written for it.
        app.wait_until(lambda: app.type("x") or app._status_text(), "velterm ended")
        self.assertEqual(app.exit_status(), 101)
        app.wait_for("velterm: drawing the screen: writing to the terminal: Broken pipe")
        modes = subprocess.run(["stty", "-F", tty, "-a"], capture_output=True, text=True).stdout.split()
        self.assertIn("icanon", modes)
        self.assertIn("echo", modes)

    def test_a_broken_settings_file_is_left_byte_identical(self):
        broken = b'{"server_url": "https://x", "email": \n'
        with open(self.config_path, "wb") as f:
            f.write(broken)
        app = self.start()
        app.wait_for("Server URL")
        app.wait_for("config.json")  # the toast names the file
        app.send("C-c")
        app.send("C-c")
        self.assertEqual(app.exit_status(), 0)
        with open(self.config_path, "rb") as f:
            self.assertEqual(f.read(), broken)


if __name__ == "__main__":
    unittest.main()
