"""Slash commands, the palette, completions and pasting: the real velterm against the fixture server."""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from driver import SOCKET_TOKEN, Scenario, signed_in_rules
from test_chat_round_trip import body_of


def rg_files(folder):
    """The oracle for the "@" list: ripgrep's own walk with hidden files and ignore files."""
    out = subprocess.run(["rg", "--files", "--hidden", "--no-require-git", "-g", "!.git"], cwd=folder,
                         capture_output=True, text=True, check=True).stdout
    return sorted(p[2:] if p.startswith("./") else p for p in out.splitlines() if p)


def write(path, text="x\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class Commands(Scenario):

    def signed_in(self, **kwargs):
        self.fixture.script(signed_in_rules())
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start(**kwargs)
        app.wait_for("How can I help you today?")
        app.wait_for("Llama 3")
        return app

    def scratch_tree(self):
        tree = os.path.join(self.home, "tree")
        for d in ["src/core", "src/Config", "docs", ".hidden", "build"]:
            os.makedirs(os.path.join(tree, d), exist_ok=True)
        write(os.path.join(tree, ".gitignore"), "build/\n*.log\n")
        write(os.path.join(tree, "src/core/reader.c"))
        write(os.path.join(tree, "src/core/main.c"))
        write(os.path.join(tree, "src/Config/readme.txt"))
        write(os.path.join(tree, "docs/README.md"))
        write(os.path.join(tree, "build/reader.o"))
        write(os.path.join(tree, "debug.log"))
        write(os.path.join(tree, ".hidden/read.me"))
        write(os.path.join(tree, ".git/HEAD"))
        return tree

    def test_folder_and_file_completions_in_a_scratch_tree(self):
        tree = self.scratch_tree()
        app = self.signed_in(cwd=tree)
        app.type("/cd ")
        screen = app.wait_for("/cd src/")
        for shown in ["/cd build/", "/cd docs/", "folder · tab opens it, enter works in it"]:
            self.assertIn(shown, screen)
        self.assertNotIn("/cd .hidden/", screen)  # hidden folders only after "."
        app.type("src/")
        screen = app.wait_for("this folder · enter works in it")
        self.assertIn("/cd src/Config/", screen)
        self.assertIn("/cd src/core/", screen)
        self.assertLess(screen.index("/cd src/Config/"), screen.index("/cd src/core/"))
        app.send("C-u")

        # "@": the files the walker offers are exactly ripgrep's, ranked by name then length.
        everything = rg_files(tree)
        self.assertNotIn("build/reader.o", everything)
        app.type("look at @rea")
        screen = app.wait_for("@src/core/reader.c")
        wanted = [p for p in everything if "rea" in p.lower()]
        for p in wanted:
            self.assertIn("@" + p, screen)
        for p in set(everything) - set(wanted):
            self.assertNotIn("@" + p, screen)
        self.assertNotIn("build/reader.o", screen)
        first = [p for p in wanted if os.path.basename(p).lower().startswith("rea")]
        later = [p for p in wanted if p not in first]
        rows = [line for line in screen.splitlines() if " file " in line or line.rstrip().endswith("file")]
        order = [r.split("@", 1)[1].split()[0] for r in rows if "@" in r]
        self.assertEqual(order[:len(first)], sorted(first, key=len))
        self.assertEqual(sorted(order[len(first):]), sorted(later))
        app.send("Down")
        app.send("Tab")
        second = sorted(first, key=len)[1]
        app.wait_for("look at @%s" % second)

    def test_a_png_pasted_from_the_clipboard_becomes_an_attachment(self):
        display = self.x_display()
        png = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4
        image = os.path.join(self.home, "shot.png")
        with open(image, "wb") as f:
            f.write(png)
        env = {"DISPLAY": display}
        subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", image],
                       env=dict(os.environ, **env), check=True, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tmp = os.path.join(self.home, "tmp")
        os.makedirs(tmp)
        env["TMPDIR"] = tmp
        record = {"id": "c1", "title": "New Chat", "chat": {}, "updated_at": 1700000000, "created_at": 1700000000}
        self.fixture.script(signed_in_rules() + [
            {"method": "POST", "path": "/api/v1/chats/new", "json": record},
            {"method": "POST", "path": "/api/chat/completions", "json": {"status": True}},
            {"method": "GET", "path": "/api/v1/chats/c1/tags", "json": []},
            {"method": "GET", "path": "/api/v1/chats/c1", "json": record},
            {"method": "POST", "path": "/api/v1/chats/c1", "json": record},
        ])
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start(env=env)
        app.wait_for("Llama 3")
        app.send("C-v")
        screen = app.wait_for("Image attached")
        self.assertIn("pasted-image-", screen)
        self.assertIn("(/attach adds more)", screen)

        def pasted_files():
            return [os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files if f.startswith("pasted-image-")]
        # Once the image is read into the attachment its private file is gone.
        app.wait_until(lambda: not pasted_files(), "the pasted file was removed after it was read")

        # Sent with the next message: the image goes with the user message to the model.
        app.type("what is this")
        app.send("Enter")
        app.wait_until(lambda: self.bodies("POST", "/api/chat/completions"), "the message was sent")
        sent = json.dumps(self.bodies("POST", "/api/chat/completions")[-1])
        self.assertIn("data:image/png;base64," + base64.b64encode(png).decode(), sent)

    def bodies(self, method, path):
        return [json.loads(base64.b64decode(r["body_b64"]) or b"null") for r in self.fixture.requests()
                if r["method"] == method and r["path"] == path]

    def test_chat_commands_send_their_requests(self):
        record = {"id": "c1", "title": "New Chat", "chat": {}, "updated_at": 1700000000, "created_at": 1700000000}
        rules = signed_in_rules()
        rules = [r for r in rules if r["path"] != "/api/v1/folders/"] + [
            {"method": "GET", "path": "/api/v1/folders/", "json": [{"id": "f1", "name": "Work", "parent_id": None}]},
            {"method": "POST", "path": "/api/v1/chats/new", "json": record},
            {"method": "POST", "path": "/api/chat/completions", "json": {"status": True}},
            {"method": "GET", "path": "/api/v1/chats/c1/tags", "json": []},
            {"method": "GET", "path": "/api/v1/chats/c1", "json": record},
            {"method": "POST", "path": "/api/v1/chats/c1", "json": dict(record, title="Trips")},
            {"method": "POST", "path": "/api/v1/chats/c1/tags", "json": []},
            {"method": "POST", "path": "/api/v1/chats/c1/folder", "json": record},
            {"method": "POST", "path": "/api/v1/chats/c1/share", "json": dict(record, share_id="s1")},
        ]
        self.fixture.script(rules)
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start()
        app.wait_for("How can I help you today?")
        app.wait_for("Llama 3")
        # A temporary chat is only for an empty chat.
        app.type("/temporary")
        app.send("Enter")
        app.wait_for("Temporary chat: it won't be saved")
        app.type("/temporary")
        app.send("Enter")
        app.wait_for("Chats are saved again")

        app.type("/tag nope")
        app.send("Enter")
        app.wait_for("Send a message first.")
        app.type("hello")
        app.send("Enter")
        app.wait_until(lambda: self.bodies("POST", "/api/v1/chats/new"), "the chat was created")

        def after(command, method, path):
            app.type(command)
            app.send("Enter")
            app.wait_until(lambda: self.bodies(method, path), "%s sent %s %s" % (command, method, path))
            return self.bodies(method, path)[-1]

        renamed = after("/rename  Trips ", "POST", "/api/v1/chats/c1")
        self.assertEqual(renamed["chat"]["title"], "Trips")
        app.wait_for("Trips")
        self.assertEqual(after("/tag work", "POST", "/api/v1/chats/c1/tags"), {"name": "work"})
        app.type("/move")
        app.send("Enter")
        app.wait_for("Move to folder")
        app.wait_for("Work")
        app.send("Down")
        app.send("Enter")
        app.wait_until(lambda: self.bodies("POST", "/api/v1/chats/c1/folder"), "the move was sent")
        self.assertEqual(self.bodies("POST", "/api/v1/chats/c1/folder")[-1], {"folder_id": "f1"})
        after("/share", "POST", "/api/v1/chats/c1/share")
        app.wait_for("/s/s1")
        app.type("/temporary")
        app.send("Enter")
        app.wait_for("Start a new chat first (ctrl+n), then make it temporary.")

    def test_the_palette_filtered_and_run(self):
        app = self.signed_in()
        app.send("C-p")
        screen = app.wait_for("type / in the message box for the same commands")
        self.assertIn("copy [all]", screen)
        self.assertNotIn("compact", screen)  # a Code-mode row
        app.type("tempor")
        app.wait_until(lambda: "copy [all]" not in app.screen(), "the filter narrowed the rows")
        app.send("Enter")
        app.wait_for("Temporary chat: it won't be saved")
        app.send("C-p")
        app.wait_for("type / in the message box for the same commands")
        app.type("tag")
        app.wait_until(lambda: "copy [all]" not in app.screen(), "the filter narrowed the rows")
        app.send("Enter")
        app.wait_until(lambda: "› /tag" in app.screen(), "the command waits for its argument in the box")

    def run_editor_from_the_palette(self, app):
        app.send("C-p")
        app.wait_for("type / in the message box for the same commands")
        app.type("editor")
        app.wait_until(lambda: "copy [all]" not in app.screen(), "the filter narrowed the rows")
        app.send("Enter")

    def test_the_editor_takes_the_draft_and_gives_it_back(self):
        app = self.signed_in(env={"EDITOR": "sed -i s/draft/edited/"})
        app.type("a draft to keep")
        app.wait_for("a draft to keep")
        self.run_editor_from_the_palette(app)
        app.wait_for("a edited to keep")

    def test_an_editor_that_cannot_start_is_an_error_toast_and_the_draft_stays(self):
        app = self.signed_in(env={"EDITOR": "/nonexistent/editor"})
        app.type("a draft to keep")
        app.wait_for("a draft to keep")
        self.run_editor_from_the_palette(app)
        screen = app.wait_for('Could not start the editor "/nonexistent/editor": not found')
        self.assertIn("a draft to keep", screen)
        app.type(" and more")  # the program goes on
        app.wait_for("a draft to keep and more")

    def test_temporary_effort_and_status_from_the_message_box(self):
        app = self.signed_in()
        app.type("/temporary")
        app.send("Enter")
        app.wait_for("Temporary chat: it won't be saved")
        app.wait_for("Temporary chat")
        app.type("/thinking HIGH")
        app.send("Enter")
        app.wait_for("Thinking: High")
        app.wait_until(lambda: self.read_config().get("reasoning_effort") == "high", "the level was saved")
        app.type("/status")
        app.send("Enter")
        screen = app.wait_for("Signed in as Ann Lee")
        self.assertIn("Server: " + self.fixture.url, screen)
        self.assertIn("Models: Llama 3", screen)


    def test_memory_turned_before_the_settings_arrive_keeps_what_the_server_holds(self):
        # Ann's settings come late after the start; she turns Memory on in /settings meanwhile.
        stored = {"ui": {"system": "Answer in French", "models": ["llama3"]}, "version": 2}
        held = {"method": "GET", "path": "/api/v1/users/user/settings", "wait": "settings", "json": stored}
        update = {"method": "POST", "path": "/api/v1/users/user/settings/update", "json": {}}
        self.fixture.script([held, update] + signed_in_rules())
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start()
        app.wait_for("How can I help you today?")
        app.wait_until(lambda: "GET /api/v1/users/user/settings" in self.fixture.paths(), "the settings were asked for")
        app.type("/settings")
        app.send("Enter")
        app.wait_for("esc close")
        app.type("memory")
        app.wait_until(lambda: "Check for updates" not in app.screen(), "the filter left the memory row")
        app.send("Space")
        app.wait_for("[x] Memory (personalization)")
        self.fixture.release("settings")
        app.wait_for_notice("Settings saved")
        writes = [body_of(r) for r in self.fixture.requests() if r["path"] == update["path"]]
        self.assertEqual(writes, [{"ui": {"system": "Answer in French", "models": ["llama3"], "memory": True},
                                  "version": 2}])
        self.assertIn("[x] Memory (personalization)", app.screen())


if __name__ == "__main__":
    unittest.main()
