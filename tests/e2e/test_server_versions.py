"""Servers too old to keep a chat whole: the real velterm refuses them on the sign-in form, both when
signing in and when restoring a saved session, and writes nothing to them; newer ones are used."""

import contextlib
import unittest

from driver import SOCKET_TOKEN, Scenario, signed_in_rules

REFUSED = ["0.6.41", "0.8.12"]
ACCEPTED = ["0.9.0", "0.11.0"]


def rules_reporting(version):
    rules = signed_in_rules()
    for rule in rules:
        if rule["path"] == "/api/config":
            rule["json"] = dict(rule["json"], version=version)
    return rules


def form_text(screen):
    """The sign-in box's text as one line: its rows without the borders, joined by spaces (a
    message longer than the box wraps)."""
    rows = [line.strip().strip("│╭╮╰╯─").strip() for line in screen.splitlines()]
    return " ".join(r for r in rows if r)


class ServerVersions(Scenario):

    def wait_for_refusal(self, app, version):
        line = "This server runs Open WebUI %s; velterm needs 0.9.0 or newer" % version
        app.wait_until(lambda: line in form_text(app.screen()), "the form said: " + line)
        return app.screen()

    def sign_in_through_the_form(self, app):
        app.sign_in_through_the_form(self.fixture.url, "ann@example.com", "correct horse")

    @contextlib.contextmanager
    def running(self):
        """velterm for one version: its tmux server is ended before the next one starts."""
        app = self.start()
        try:
            yield app
        finally:
            app.close()

    def serve(self, version):
        """The fixture forgets what it was asked so far and reports `version`."""
        self.fixture._call("POST", "reset")
        self.fixture.script(rules_reporting(version))

    def written(self):
        """What the program sent beyond reading: every request but a GET."""
        return [p for p in self.fixture.paths() if not p.startswith("GET ")]

    def test_the_form_refuses_an_old_server_and_signs_in_to_a_newer_one(self):
        for version in REFUSED + ACCEPTED:
            with self.subTest(version=version):
                self.serve(version)
                self.write_config()
                with self.running() as app:
                    self.sign_in_through_the_form(app)
                    if version in ACCEPTED:
                        app.wait_for("How can I help you today?")
                        self.assertEqual(self.read_config()["token"], SOCKET_TOKEN)
                    else:
                        screen = self.wait_for_refusal(app, version)
                        self.assertIn("Server URL", screen)
                        self.assertEqual(self.fixture.paths(), ["GET /api/config"])
                        self.assertEqual(self.written(), [])
                        self.assertIsNone(self.read_config().get("token"))

    def test_a_saved_session_on_an_old_server_is_not_restored_and_keeps_its_token(self):
        for version in REFUSED + ACCEPTED:
            with self.subTest(version=version):
                self.serve(version)
                self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
                with self.running() as app:
                    if version in ACCEPTED:
                        app.wait_for("How can I help you today?")
                    else:
                        screen = self.wait_for_refusal(app, version)
                        self.assertIn("Server URL", screen)
                        self.assertEqual(self.fixture.paths(), ["GET /api/v1/auths/", "GET /api/config"])
                        self.assertEqual(self.written(), [])
                        # Refused, not expired: the next start tries the server again.
                        self.assertEqual(self.read_config()["token"], SOCKET_TOKEN)


if __name__ == "__main__":
    unittest.main()
