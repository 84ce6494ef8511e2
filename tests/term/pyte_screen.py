#!/usr/bin/python3
# Replays the bytes on stdin in a pyte screen of the given size and prints the screen as JSON:
# every cell as [text, fg, bg, bold, italics, underscore, reverse, strikethrough], then the
# cursor as [x, y, hidden]. The terminal backend's tests compare this with the buffer they drew.
import json
import sys

import pyte

width, height = int(sys.argv[1]), int(sys.argv[2])
screen = pyte.Screen(width, height)
stream = pyte.ByteStream(screen)
stream.feed(sys.stdin.buffer.read())
rows = []
for y in range(height):
    line = screen.buffer[y]
    rows.append([[c.data, c.fg, c.bg, c.bold, c.italics, c.underscore, c.reverse, c.strikethrough]
                 for c in (line[x] for x in range(width))])
json.dump({"rows": rows, "cursor": [screen.cursor.x, screen.cursor.y, screen.cursor.hidden]},
          sys.stdout, ensure_ascii=False)
