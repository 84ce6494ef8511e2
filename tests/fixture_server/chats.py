"""The chats of the Open WebUI stand-in, kept and answered the way the real server does it.

Switched on with POST /__fixture/chats (see ChatServer.configure); while on, it answers what no
scripted rule answered:

* POST /api/v1/chats/new, GET and POST /api/v1/chats/{id}: the chats it keeps; a chat it does not
  have (deleted, or never made) is refused with 401 and the server's "not found" detail. A write
  merges into what the chat had, as the real server does: the top-level keys it names replace
  theirs, its messages replace those of the same id and join the rest, every message's children
  are listed again from the parents, and its current message counts only when the chat has it;
* DELETE /api/v1/chats/{id}/messages/{message id}: the message and its children leave the
  history as on the real server (their children move up below the deleted message's parent, and
  the current message becomes the newest leaf below that parent); nothing else of the chat changes,
  its flat "messages" list neither;
* POST /api/v1/chats/{id}/pin (a switch) and /api/v1/chats/{id}/folder: the chat's pin and folder,
  answered with its record; moving a chat (into a folder or out of one) unpins it, and moving it
  into a folder takes it out of the archive, as on the real server;
* POST /api/v1/chats/{id}/archive (a switch): the chat goes into the archive, or out of it, and out
  of its folder; archiving it first cancels its running tasks, as on the real server;
* GET /api/v1/chats/?page=n, /api/v1/chats/pinned and /api/v1/chats/archived: the rows (id,
  title, updated_at, created_at) of the chats in no folder that are neither pinned nor archived
  (60 a page), of the pinned ones out of the archive, and of the archived ones, newest change
  first;
* POST /api/chat/completions: after the configured delay it writes the user's message and the
  reply's placeholder into the chat, starts one task per request (per model) and answers with its
  id; the task streams the model's scripted pieces as "chat:completion" events over Socket.IO,
  saves the reply into the chat, sends "done", and when it ends sends its own "chat:active" false;
  a request can instead be dropped before the answer (the connection closed). With "after_ms" the
  task goes on after "done" as the real server's does while it asks the model for follow-ups:
  still listed, it waits that long, then writes the follow-ups into the reply, which (as there)
  makes the reply the chat's current message again, and sends "chat:message:follow_ups"; with
  "title" as well it then gives the chat that title, as the real server's generated one, and sends
  "chat:title";
* GET /api/tasks/chat/{id}: the ids of the chat's running tasks ([] for a chat it does not have);
* POST /api/tasks/chat/{id}/stop: cancels the chat's tasks, each saving what it had and sending
  "chat:tasks:cancel", and answers once they have;
* an account role: "pending" is refused everything but the sign-in and the session check, and only
  an "admin" may list the users, each with 401 and the server's "access prohibited" detail.

GET /__fixture/chats gives the kept chats (the server's copy) for assertions.
"""

import asyncio
import itertools
import time

from aiohttp import web

NOT_FOUND = "We could not find what you're looking for :/"
ACCESS_PROHIBITED = ("You do not have permission to access this resource. "
                     "Please contact your administrator for assistance.")
# What a pending account may still ask for.
OPEN_TO_PENDING = ("/api/config", "/api/v1/auths/", "/api/v1/auths/signin", "/api/v1/auths/signout")


def refused(detail):
    return web.json_response({"detail": detail}, status=401)


def merged_history(kept, written):
    """A chat's history after a write of `written` over `kept`: messages by id, the written ones
    replacing the kept ones whole; each message's children listed again from the parents, in the
    order the messages come; the written current message when the result has it, else the kept
    one when it has that, else none. Other keys: the written over the kept."""
    kept, written = kept or {}, written or {}
    messages = {**(kept.get("messages") or {}), **(written.get("messages") or {})}
    messages = {i: dict(m) for i, m in messages.items() if isinstance(m, dict)}
    for m in messages.values():
        m["childrenIds"] = []
    for i, m in messages.items():
        if m.get("parentId") in messages:
            messages[m["parentId"]]["childrenIds"].append(i)
    current = written.get("currentId")
    if current not in messages:
        current = kept.get("currentId") if kept.get("currentId") in messages else None
    return {**kept, **written, "messages": messages, "currentId": current}


class ChatServer:
    def __init__(self, sio):
        self.sio = sio
        self.enabled = False
        self.role = "user"
        self.chats = {}
        self.flags = {}  # chat id -> {"pinned", "folder_id", "archived"}, what the record says besides
        self.changed = {}  # chat id -> the time of its last change (the lists' order)
        self.replies = {}
        self.completion = {}
        self.tasks = {}  # task id -> (chat id, message id, asyncio task)
        self.numbers = itertools.count(1)

    async def configure(self, request):
        """{"role": "user" | "pending" | "admin",
            "replies": {model id: {"pieces": [text, ...], "interval_ms": n, "after_ms": n, "title": text}},
            "completion": {"delay_ms": n, "drop": true}   (the answer to a completion request),
            "chats": {id: chat document}   (chats the server has from the start),
            "flags": {id: {"pinned": bool, "folder_id": id, "archived": bool}}   (their records')}"""
        order = await request.json()
        self.enabled = True
        self.role = order.get("role", self.role)
        self.replies.update(order.get("replies", {}))
        if "completion" in order:
            self.completion = order["completion"]
        self.chats.update(order.get("chats", {}))
        for chat_id in order.get("chats", {}):
            self.touch(chat_id)
        for chat_id, flags in order.get("flags", {}).items():
            self.flags.setdefault(chat_id, {}).update(flags)
        return web.json_response({"ok": True})

    async def kept(self, request):
        return web.json_response({"chats": self.chats})

    def refusal(self, request):
        """The role's 401, checked before anything else as the real server checks the user first."""
        if not self.enabled:
            return None
        if self.role == "pending" and request.path.startswith("/api") and request.path not in OPEN_TO_PENDING:
            return refused(ACCESS_PROHIBITED)
        if self.role != "admin" and request.path == "/api/v1/users/":
            return refused(ACCESS_PROHIBITED)
        return None

    async def handle(self, request, body):
        """The reply to a chat request, or None when it is not one of these."""
        if not self.enabled:
            return None
        parts = request.path.strip("/").split("/")
        if request.method == "POST" and request.path == "/api/v1/chats/new":
            return self.create(body)
        if request.method == "GET" and request.path in ("/api/v1/chats/", "/api/v1/chats/pinned",
                                                        "/api/v1/chats/archived"):
            return self.listed(request.path.rstrip("/").rsplit("/", 1)[1], request.query.get("page"))
        if parts[:3] == ["api", "v1", "chats"] and len(parts) == 4 and parts[3] not in ("", "pinned", "search", "archived"):
            if request.method == "GET":
                return self.read(parts[3])
            if request.method == "POST":
                return self.update(parts[3], body)
        if (parts[:3] == ["api", "v1", "chats"] and len(parts) == 6 and parts[4] == "messages"
                and request.method == "DELETE"):
            return self.delete_message(parts[3], parts[5])
        if parts[:3] == ["api", "v1", "chats"] and len(parts) == 5 and request.method == "POST":
            if parts[4] == "pin":
                return self.pin(parts[3])
            if parts[4] == "folder":
                return self.move(parts[3], body.get("folder_id"))
            if parts[4] == "archive":
                return await self.archive(parts[3])
        if request.method == "POST" and request.path == "/api/chat/completions":
            return await self.complete(request, body)
        if parts[:3] == ["api", "tasks", "chat"] and len(parts) == 4 and request.method == "GET":
            return web.json_response({"task_ids": [t for t, (c, _, _) in self.tasks.items() if c == parts[3]]})
        if parts[:3] == ["api", "tasks", "chat"] and len(parts) == 5 and parts[4] == "stop":
            return await self.stop(parts[3])
        return None

    # The chats.
    def touch(self, chat_id):
        self.changed[chat_id] = time.time()

    def row(self, chat_id):
        changed = int(self.changed.get(chat_id, 0))
        return {"id": chat_id, "title": self.chats[chat_id].get("title", "New Chat"),
                "updated_at": changed, "created_at": changed}

    def listed(self, which, page):
        """The rows of the chat list, the pinned or the archived chats, newest change first."""
        def shown(chat_id):
            flags = self.flags.get(chat_id, {})
            if which == "archived":
                return flags.get("archived", False)
            if which == "pinned":
                return flags.get("pinned", False) and not flags.get("archived", False)
            return not (flags.get("archived", False) or flags.get("pinned", False) or flags.get("folder_id"))
        ids = sorted((i for i in self.chats if shown(i)), key=lambda i: -self.changed.get(i, 0))
        if which == "chats" and page is not None:
            start = (max(int(page), 1) - 1) * 60
            ids = ids[start:start + 60]
        return web.json_response([self.row(i) for i in ids])

    def record(self, chat_id):
        chat = self.chats[chat_id]
        flags = self.flags.get(chat_id, {})
        return {"id": chat_id, "title": chat.get("title", "New Chat"), "chat": chat,
                "updated_at": int(time.time()), "created_at": int(time.time()),
                "archived": flags.get("archived", False), "pinned": flags.get("pinned", False),
                "folder_id": flags.get("folder_id"), "share_id": None}

    def create(self, body):
        chat_id = "chat-%d" % next(self.numbers)
        self.chats[chat_id] = dict(body.get("chat") or {})
        self.touch(chat_id)
        return web.json_response(self.record(chat_id))

    def read(self, chat_id):
        if chat_id not in self.chats:
            return refused(NOT_FOUND)
        return web.json_response(self.record(chat_id))

    def update(self, chat_id, body):
        if chat_id not in self.chats:
            return refused(NOT_FOUND)
        kept, written = self.chats[chat_id], body.get("chat") or {}
        merged = {**kept, **written}
        if "history" in written:
            merged["history"] = merged_history(kept.get("history"), written.get("history"))
        self.chats[chat_id] = merged
        self.touch(chat_id)
        return web.json_response(self.record(chat_id))

    def delete_message(self, chat_id, message_id):
        """As the real server deletes a message from a chat's history (Chats.delete_message_from_history)."""
        if chat_id not in self.chats:
            return refused(NOT_FOUND)
        history = self.chats[chat_id].setdefault("history", {})
        messages = history.get("messages") or {}
        message = messages.get(message_id)
        if not isinstance(message, dict):
            return web.json_response(self.record(chat_id))
        parent_id = message.get("parentId")
        child_ids = [c for c in message.get("childrenIds") or [] if c in messages]
        grandchild_ids = [g for c in child_ids for g in messages.get(c, {}).get("childrenIds") or [] if g in messages]
        if parent_id in messages:
            messages[parent_id]["childrenIds"] = [
                c for c in messages[parent_id].get("childrenIds") or [] if c != message_id] + grandchild_ids
        for g in grandchild_ids:
            messages[g]["parentId"] = parent_id
        for gone in {message_id, *child_ids}:
            messages.pop(gone, None)
        current = parent_id
        below = ([i for i, m in messages.items() if m.get("parentId") is None] if current is None
                 else messages.get(current, {}).get("childrenIds", []))
        while below:
            current = below[-1]
            below = messages.get(current, {}).get("childrenIds", [])
        history["messages"] = messages
        history["currentId"] = current if current in messages else None
        return web.json_response(self.record(chat_id))

    def pin(self, chat_id):
        if chat_id not in self.chats:
            return refused(NOT_FOUND)
        flags = self.flags.setdefault(chat_id, {})
        flags["pinned"] = not flags.get("pinned", False)
        return web.json_response(self.record(chat_id))

    def move(self, chat_id, folder_id):
        if chat_id not in self.chats:
            return refused(NOT_FOUND)
        flags = self.flags.setdefault(chat_id, {})
        flags.update(folder_id=folder_id, pinned=False)
        if folder_id is not None:
            flags["archived"] = False
        return web.json_response(self.record(chat_id))

    async def archive(self, chat_id):
        if chat_id not in self.chats:
            return refused(NOT_FOUND)
        flags = self.flags.setdefault(chat_id, {})
        flags.update(archived=not flags.get("archived", False), folder_id=None)
        self.touch(chat_id)
        if flags["archived"]:
            await self.cancel_tasks(chat_id)
        return web.json_response(self.record(chat_id))

    def message(self, chat_id, message_id):
        """A kept message, or None."""
        return self.chats.get(chat_id, {}).get("history", {}).get("messages", {}).get(message_id)

    def upsert(self, chat_id, message_id, fields):
        """Saves a message into a kept chat as the server does: a message it has takes the fields
        over what it had; a new one is stored as given, with only what a message cannot lack filled
        in (its id, its parent when a kept message lists it as a child, no children, a role guessed
        from the parent's, the time). Nothing else changes: a new message is not listed among its
        parent's children. The saved message becomes the chat's current one."""
        chat = self.chats.get(chat_id)
        if chat is None:
            return
        history = chat.setdefault("history", {})
        messages = history.setdefault("messages", {})
        if message_id in messages:
            messages[message_id] = {**messages[message_id], **fields}
        else:
            parent_id = fields.get("parentId")
            if parent_id is None:
                parent_id = next((i for i, m in messages.items() if message_id in m.get("childrenIds", [])), None)
            parent = messages.get(parent_id) if parent_id else None
            role = fields.get("role") or {"user": "assistant", "assistant": "user"}.get(
                (parent or {}).get("role"), "assistant")
            children = fields.get("childrenIds")
            messages[message_id] = {**fields, "id": fields.get("id") or message_id, "parentId": parent_id,
                                    "childrenIds": children if isinstance(children, list) else [], "role": role,
                                    "timestamp": fields.get("timestamp") or int(time.time())}
        history["currentId"] = message_id

    def add_children(self, chat_id, message_id, child_ids):
        """Lists `child_ids` among the children of a kept message; a message the chat lacks stays
        missing."""
        kept = self.message(chat_id, message_id)
        if not kept:
            return
        children = list(kept.get("childrenIds", []))
        children += [c for c in child_ids if c not in children]
        self.upsert(chat_id, message_id, {"childrenIds": children})

    # Replies.
    async def emit(self, chat_id, message_id, kind, data):
        await self.sio.emit("events", {"chat_id": chat_id, "message_id": message_id,
                                       "data": {"type": kind, "data": data}})

    async def complete(self, request, body):
        if self.completion.get("delay_ms"):
            await asyncio.sleep(self.completion["delay_ms"] / 1000)
        if self.completion.get("drop"):
            request.transport.abort()
            raise asyncio.CancelledError()
        chat_id, message_id, model = body.get("chat_id", ""), body.get("id", ""), body.get("model", "")
        # The user's message is saved as sent and listed under the message it names as its parent
        # (when the chat has that one); the reply's placeholder hangs below the user's message. The
        # request's "parent_id" plays no part.
        user = body.get("user_message")
        user_id = user.get("id") if isinstance(user, dict) else None
        if user_id:
            self.upsert(chat_id, user_id, dict(user))
            if user.get("parentId"):
                self.add_children(chat_id, user["parentId"], [user_id])
            self.add_children(chat_id, user_id, [message_id])
        self.upsert(chat_id, message_id, {"id": message_id, "parentId": user_id, "childrenIds": [],
                                          "role": "assistant", "content": "", "done": False, "model": model,
                                          "timestamp": int(time.time())})
        task_id = "task-%d" % next(self.numbers)
        task = asyncio.get_running_loop().create_task(self.run(task_id, chat_id, message_id, model))
        self.tasks[task_id] = (chat_id, message_id, task)
        return web.json_response({"status": True, "task_id": task_id})

    async def run(self, task_id, chat_id, message_id, model):
        spec = self.replies.get(model, {"pieces": ["Hello from %s." % model]})
        content = ""
        try:
            await self.emit(chat_id, message_id, "chat:active", {"active": True})
            for piece in spec.get("pieces", []):
                await asyncio.sleep(spec.get("interval_ms", 50) / 1000)
                content += piece
                await self.emit(chat_id, message_id, "chat:completion", {"content": content})
            self.upsert(chat_id, message_id, {"content": content, "done": True})
            await self.emit(chat_id, message_id, "chat:completion", {"done": True, "content": content})
            if spec.get("after_ms"):
                await asyncio.sleep(spec["after_ms"] / 1000)
                follow_ups = ["Tell me more?"]
                self.upsert(chat_id, message_id, {"followUps": follow_ups})
                await self.emit(chat_id, message_id, "chat:message:follow_ups", {"follow_ups": follow_ups})
                if spec.get("title") and chat_id in self.chats:
                    self.chats[chat_id]["title"] = spec["title"]
                    await self.emit(chat_id, message_id, "chat:title", spec["title"])
        except asyncio.CancelledError:
            self.upsert(chat_id, message_id, {"content": content, "done": True})
            await self.emit(chat_id, message_id, "chat:tasks:cancel", {})
        finally:
            self.tasks.pop(task_id, None)
            await self.emit(chat_id, message_id, "chat:active", {"active": False})

    async def cancel_tasks(self, chat_id):
        """Cancels the chat's tasks and returns once each has saved what it had."""
        stopping = [task for c, _, task in self.tasks.values() if c == chat_id]
        for task in stopping:
            task.cancel()
        await asyncio.gather(*stopping, return_exceptions=True)

    async def stop(self, chat_id):
        # The answer comes once every task has saved what it had.
        await self.cancel_tasks(chat_id)
        return web.json_response({"status": True})
