"""Text drawn as it is, checked against what tmux shows: a reply with a table of wide, combined
and flag characters keeps its borders in line, a tab in a paragraph or a code block keeps the words
apart, the message box puts its cursor right after such text and moves over it a cluster at a
time, and every row of the shortcuts table can be read on a small terminal.

tmux (3.3a here) is the oracle only where it measures a cluster as the program does: CJK characters,
letters with combining marks and flags. It draws an emoji with a skin tone as two emoji (four
columns, where the program and most terminals give it two) and keeps no more than a few emoji of a
joined family in one cell, so those are left to the unit tests."""

import time
import unicodedata
import unittest

from driver import SOCKET_TOKEN, Scenario, signed_in_rules


def columns(s):
    """The columns tmux gives the text: wide and fullwidth characters two, marks and joiners none,
    everything else (a regional indicator too: a flag is two of them) one."""
    total = 0
    for ch in s:
        if unicodedata.combining(ch) or ch in "\u200d\ufe0f":
            continue
        total += 2 if unicodedata.east_asian_width(ch) in "WF" else 1
    return total


REPLY = ("| name | where |\n|---|---|\n| 漢字 | 🇩🇪 Berlin |\n| Zoe\u0301 | 東京 🇯🇵 |\n| plain | ascii |\n\n"
         "Tab:\there and\tthere\n\n"
         "```\nkey\tvalue\n```\n\n"
         "The end.")


def chat_record(chat_id, messages, current):
    history = {m["id"]: m for m in messages}
    return {"id": chat_id, "title": "Widths", "user_id": "u1", "updated_at": 1700000000,
            "created_at": 1700000000, "archived": False, "pinned": False, "folder_id": None, "share_id": None,
            "chat": {"id": chat_id, "title": "Widths", "models": ["llama3"], "params": {},
                     "history": {"messages": history, "currentId": current},
                     "messages": messages, "tags": [], "timestamp": 1700000000000, "files": []}}


class TextDrawnAsItIs(Scenario):

    def wait_for_cursor(self, app, x, y):
        app.wait_until(lambda: app.pane("#{cursor_x},#{cursor_y}") == "%d,%d" % (x, y),
                       "the cursor stands at column %d of row %d" % (x, y))

    def test_wide_combined_and_flag_text_and_tabs_are_drawn_where_the_program_counts_them(self):
        question = {"id": "q1", "role": "user", "content": "Where?", "parentId": None, "childrenIds": ["r1"],
                    "timestamp": 1700000000}
        reply = {"id": "r1", "parentId": "q1", "childrenIds": [], "role": "assistant", "content": REPLY,
                 "model": "llama3", "modelName": "Llama 3", "timestamp": 1700000000, "done": True}
        record = chat_record("chat-w", [question, reply], "r1")
        row = {"id": "chat-w", "title": "Widths", "updated_at": int(time.time()) - 60,
               "created_at": int(time.time()) - 60}
        self.fixture.script([r for r in signed_in_rules() if r["path"] != "/api/v1/chats/"] + [
            {"method": "GET", "path": "/api/v1/chats/", "json": [row]},
            {"method": "GET", "path": "/api/v1/chats/chat-w", "json": record},
            {"method": "GET", "path": "/api/v1/chats/chat-w/tags", "json": []},
            {"method": "POST", "path": "/api/v1/chats/chat-w", "json": record},
        ])
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start(width=100, height=40)
        app.wait_for("How can I help you today?")
        app.open_history("Widths")
        app.send("Enter")
        # A frame can reach tmux in pieces: wait for the message box too, below the reply.
        screen = app.wait_for_all(["The end.", "Send a message"])
        lines = screen.splitlines()

        # The table: every row's right border stands in the same column of the terminal.
        top = next(i for i, l in enumerate(lines) if l.strip().startswith("┌"))
        bottom = next(i for i, l in enumerate(lines) if l.strip().startswith("└"))
        table = lines[top:bottom + 1]
        self.assertEqual(len(table), 7, screen)
        self.assertIn("漢字", table[3])
        self.assertIn("🇩🇪 Berlin", table[3])
        self.assertIn("Zoe\u0301", table[4])
        ends = [columns(l.rstrip()[:len(l.rstrip()) - 1]) for l in table]
        self.assertEqual(len(set(ends)), 1, "\n".join(table))

        # Tabs: spaces to the next stop of eight in a paragraph; in a code block the words stay apart.
        self.assertIn("Tab:    here and        there", screen)
        code = [l for l in lines if "key" in l and "value" in l]
        self.assertEqual(len(code), 1, screen)
        self.assertRegex(code[0], r"key +value")

        # The message box: the cursor stands right after the text as tmux draws it, the box's right
        # edge stays where it was, and a left arrow per cluster reaches the start of the text.
        box_before = [l for l in lines if "Send a message" in l]
        self.assertEqual(len(box_before), 1)
        typed = "漢字 e\u0301 🇩🇪 ok"
        app.type(typed)
        app.wait_until(lambda: any(typed in l for l in app.screen().splitlines()), "the typed text is shown")
        lines = app.screen().splitlines()
        y = next(i for i, l in enumerate(lines) if typed in l)
        start = columns(lines[y][:lines[y].index(typed)])
        # The cursor is placed after the frame's text: wait for it rather than read it once.
        self.wait_for_cursor(app, start + columns(typed), y)
        self.assertEqual(columns(lines[y].rstrip()), columns(box_before[0].rstrip()), lines[y])
        clusters = ["漢", "字", " ", "e\u0301", " ", "🇩🇪", " ", "o", "k"]
        for _ in clusters:
            app.send("Left")
        app.type(">")
        app.wait_until(lambda: ">" + typed in app.screen(), "the arrow walked back to the start of the text")
        self.wait_for_cursor(app, start + 1, y)

    def test_every_row_of_help_is_reachable_on_a_small_terminal(self):
        self.fixture.script(signed_in_rules())
        self.write_config(server_url=self.fixture.url, email="ann@example.com", token=SOCKET_TOKEN)
        app = self.start(width=80, height=24)
        app.wait_for("How can I help you today?")
        app.send("C-x")
        app.send("?")
        # The long rows wrap inside the box instead of losing their ends.
        first_page = ["Keyboard shortcuts", "send the message", "↑↓ pgup pgdn scroll",
                      "(ctrl+home / ctrl+end: top /"]
        app.wait_for_all(first_page)
        self.assertNotIn("q quit", app.screen())
        app.send("End")
        last_page = ["q quit", "57 commands: type / to see them", "follow)"]
        app.wait_for_all(last_page)
        app.send("PageUp")
        app.wait_until(lambda: "q quit" not in app.screen(), "page up scrolled back")
        app.send("x")
        app.wait_until(lambda: "Keyboard shortcuts" not in app.screen(), "another key closed the table")


if __name__ == "__main__":
    unittest.main()
