#!/usr/bin/python3
"""A scripted stand-in for an Open WebUI server, for tests.

Started by a test on 127.0.0.1 with an ephemeral port, it prints "PORT <n>" (and, in TLS mode,
"CA <path>" for the certificate authority to trust) on standard output and then serves:

* scripted HTTP replies: rules POSTed to /__fixture/script, matched in order by method and path
  (and the raw query when the rule names one); see Rule below for statuses, headers, bodies,
  delays, split and slow streams and dropped connections;
* the record of every request it received (method, path, raw query, headers, body bytes) at
  GET /__fixture/requests; POST /__fixture/reset forgets rules and records; POST
  /__fixture/release lets the chunks held under a name go on;
* a Socket.IO server (python-socketio AsyncServer, path "ws/socket.io") that records connections
  and events (GET /__fixture/sio/records), emits scripted events (POST /__fixture/sio/emit) or a
  timed run of them (POST /__fixture/sio/stream), asks the client and waits for its acknowledgement
  (POST /__fixture/sio/call) and drops every client (POST /__fixture/sio/disconnect);
* once switched on (POST /__fixture/chats), chats kept and replied to as the real server does it:
  a task per model streaming over Socket.IO, each ending with its own "chat:active" false, slow or
  dropped completion answers, and 401 for missing chats, admin-only lists and pending accounts
  (see chats.py). Scripted rules still come first, except for the account's refusals;
* sign-out as the real server does it: POST /api/v1/auths/signout revokes the bearer token it
  carries when it is answered with success ({"status": true} unless a rule answers it; GET is
  405, as on the real server),
  and every later request with that token is refused with 401 "Invalid token", before any rule,
  except those the real server answers without a user (the configuration, signing in and out).

Control paths under /__fixture/ are neither scripted nor recorded. The server exits when its
standard input closes (the test process is gone) or after --lifetime seconds.
"""

import argparse
import asyncio
import base64
import gzip
import json
import ssl

from aiohttp import web
from chats import ChatServer
from serving import make_ca, serve
from sio import SocketFixture
from aiohttp import MultipartReader, streams
from multidict import CIMultiDict

CONTROL = "/__fixture/"
SIGNOUT = "/api/v1/auths/signout"
# What the real server answers without looking up the user, so a revoked token does not matter.
OPEN_WITHOUT_USER = ("/api/config", "/api/version", "/api/changelog", "/api/v1/auths/signin",
                     "/api/v1/auths/signup", SIGNOUT, "/health")


def bearer_token(request):
    kind, _, token = request.headers.get("Authorization", "").partition(" ")
    return token.strip() if kind.lower() == "bearer" and token.strip() else None


class Rule:
    """One scripted reply.

    Keys of the JSON form:
      method     "GET", "POST", ... or "*" (default "*")
      path       exact path without the query (required)
      query      exact raw query string; absent: any query
      times      how many requests the rule answers; absent: all of them
      status     HTTP status (default 200)
      reason     reason phrase; absent: the standard one, "" sends none
      headers    list of [name, value] pairs, sent in order (or an object of them)
      json       a JSON value sent as the body with Content-Type application/json
      body       a text body (UTF-8); body_b64: raw body bytes in base64
      delay_ms   wait before sending anything
      chunks     list of {"data": text | "data_b64": base64, "delay_ms": n, "hold": name}: the body
                 is streamed piece by piece (chunked transfer encoding), each piece after its delay
                 and, with "hold", only once the test released that name (POST /__fixture/release
                 {"name": name}), so a test can act at a known point of a stream without sleeping
      drop       "before_headers": close the connection without a reply; "after_body": close it
                 after the headers and the chunks, before the body's end
      endless    a text sent again and again after the body and the chunks, for as long as the
                 client reads (a body without end)
      gzip       true: when the request accepts gzip, the body is sent gzip-compressed with
                 Content-Encoding: gzip, as a server behind a compressing middleware sends it
      pass_on    true: the rule only holds the request for delay_ms; it is then answered as if no
                 rule had matched (by the kept chats, see chats.py), and its record gets
                 "answered": true once it was, so a test can slow a real exchange down
      wait       a name: the request waits at the door, before the server looks at its token,
                 until the test releases that name (a request sent before a sign-out that the
                 server takes only after it); a client that closes the connection meanwhile ends
                 it there: the record gets "client_closed": true and nothing is answered

    The record of the request then also holds "sent_bytes": the length of the body as sent (before
    any chunks).
    """

    def __init__(self, spec):
        self.spec = spec
        self.method = spec.get("method", "*").upper()
        self.path = spec["path"]
        self.query = spec.get("query")
        self.times = spec.get("times")

    def matches(self, request):
        if self.times is not None and self.times <= 0:
            return False
        if self.method != "*" and self.method != request.method:
            return False
        if self.path != request.path:
            return False
        return self.query is None or self.query == request.query_string


def accepts_gzip(accept_encoding):
    """Whether an Accept-Encoding value admits gzip (a q of 0 refuses it)."""
    for item in accept_encoding.split(","):
        name, _, params = item.strip().partition(";")
        if name.strip().lower() in ("gzip", "*"):
            q = params.strip()
            return not (q.startswith("q=") and float(q[2:] or 0) == 0)
    return False


class _NoFlowControl:
    """The protocol side a StreamReader pauses and resumes; a fully buffered body needs neither."""
    _reading_paused = False

    def pause_reading(self):
        pass

    def resume_reading(self):
        pass


async def multipart_parts(content_type, body):
    """The parts of a multipart/form-data body, read with aiohttp's own multipart reader, so that
    a test sees the form as a real server would: name, file name, content type and data."""
    if not content_type.lower().startswith("multipart/"):
        return None
    stream = streams.StreamReader(_NoFlowControl(), 2 ** 16, loop=asyncio.get_running_loop())
    stream.feed_data(body)
    stream.feed_eof()
    reader = MultipartReader(CIMultiDict({"Content-Type": content_type}), stream)
    parts = []
    try:
        while True:
            part = await reader.next()
            if part is None:
                break
            data = await part.read()
            parts.append({
                "name": part.name,
                "filename": part.filename,
                "content_type": part.headers.get("Content-Type"),
                "data_b64": base64.b64encode(bytes(data)).decode("ascii"),
            })
    except Exception as e:  # a malformed form is recorded as such, for the test to see
        parts.append({"error": str(e)})
    return parts


class Fixture:
    def __init__(self, sio):
        self.rules = []
        self.requests = []
        self.sio_records = []
        self.sio = sio
        self.chats = ChatServer(sio)
        self.holds = {}
        self.revoked = set()

    def hold(self, name):
        return self.holds.setdefault(name, asyncio.Event())

    async def held_at_door(self, request, name):
        """Waits until the test releases `name`; False as soon as the client has closed the
        connection instead (aiohttp does not end a handler when its client goes)."""
        hold = self.hold(name)
        while not hold.is_set():
            if request.transport is None or request.transport.is_closing():
                return False
            try:
                await asyncio.wait_for(hold.wait(), 0.05)
            except asyncio.TimeoutError:
                pass
        return True

    async def handle(self, request):
        answer = await self.answer(request)
        # A sign-out the server took revokes its token.
        if request.method == "POST" and request.path == SIGNOUT and 200 <= answer.status < 300:
            if bearer_token(request):
                self.revoked.add(bearer_token(request))
        return answer

    async def answer(self, request):
        body = await request.read()
        record = {
            "method": request.method,
            "path": request.path,
            "query": request.query_string,
            "version": "%d.%d" % (request.version.major, request.version.minor),
            "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
            "body_b64": base64.b64encode(body).decode("ascii"),
            # The path as it came on the wire, before aiohttp decodes escapes and dot segments.
            "raw_path": request.raw_path.split("?", 1)[0],
            "raw_query": request.raw_path.split("?", 1)[1] if "?" in request.raw_path else "",
            "parts": await multipart_parts(request.headers.get("Content-Type", ""), body),
        }
        self.requests.append(record)
        rule = next((r for r in self.rules if r.matches(request)), None)
        if rule is not None and rule.spec.get("wait"):
            if not await self.held_at_door(request, rule.spec["wait"]):
                record["client_closed"] = True
                raise asyncio.CancelledError()  # as a dropped connection: aiohttp ends the exchange
        for refusal in (self.token_refusal(request), self.chats.refusal(request)):
            if refusal is not None:
                return refusal
        passed_on = False
        if rule is not None and not rule.matches(request):  # used up while this one waited
            rule = next((r for r in self.rules if r.matches(request)), None)
        if rule is not None:
            if rule.times is not None:
                rule.times -= 1
            if not rule.spec.get("pass_on"):
                return await self.reply(request, rule.spec, record)
            if rule.spec.get("delay_ms"):
                await asyncio.sleep(rule.spec["delay_ms"] / 1000)
            passed_on = True
        elif request.path == SIGNOUT:
            if request.method != "POST":
                return web.json_response({"detail": "Method Not Allowed"}, status=405)
            return web.json_response({"status": True})
        try:
            parsed = json.loads(body) if body else {}
        except ValueError:
            parsed = {}
        answer = await self.chats.handle(request, parsed if isinstance(parsed, dict) else {})
        if answer is None:
            answer = web.json_response(
                {"detail": "no scripted reply for %s %s" % (request.method, request.path)}, status=404)
        if passed_on:
            record["answered"] = True
        return answer

    def token_refusal(self, request):
        """The real server's answer to a token revoked by a sign-out."""
        if request.path in OPEN_WITHOUT_USER or bearer_token(request) not in self.revoked:
            return None
        return web.json_response({"detail": "Invalid token"}, status=401)

    async def reply(self, request, spec, record):
        if spec.get("delay_ms"):
            await asyncio.sleep(spec["delay_ms"] / 1000)
        if spec.get("drop") == "before_headers":
            request.transport.abort()
            raise asyncio.CancelledError()
        status = spec.get("status", 200)
        headers = spec.get("headers", [])
        headers = list(headers.items()) if isinstance(headers, dict) else [tuple(h) for h in headers]
        body = b""
        if "json" in spec:
            body = json.dumps(spec["json"]).encode("utf-8")
            if not any(k.lower() == "content-type" for k, _ in headers):
                headers.append(("Content-Type", "application/json"))
        elif "body" in spec:
            body = spec["body"].encode("utf-8")
        elif "body_b64" in spec:
            body = base64.b64decode(spec["body_b64"])
        if spec.get("gzip") and accepts_gzip(request.headers.get("Accept-Encoding", "")):
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        record["sent_bytes"] = len(body)
        reason = spec.get("reason")
        if "chunks" in spec or "endless" in spec or spec.get("drop") == "after_body":
            response = web.StreamResponse(status=status, reason=reason, headers=headers or None)
            response.enable_chunked_encoding()
            await response.prepare(request)
            if body:
                await response.write(body)
            for chunk in spec.get("chunks", []):
                if chunk.get("delay_ms"):
                    await asyncio.sleep(chunk["delay_ms"] / 1000)
                if chunk.get("hold"):
                    await self.hold(chunk["hold"]).wait()
                data = (base64.b64decode(chunk["data_b64"]) if "data_b64" in chunk
                        else chunk.get("data", "").encode("utf-8"))
                await response.write(data)
            if "endless" in spec:
                piece = spec["endless"].encode("utf-8")
                try:
                    while True:
                        await response.write(piece)
                except (ConnectionError, asyncio.CancelledError):
                    raise asyncio.CancelledError()
            if spec.get("drop") == "after_body":
                request.transport.abort()
                raise asyncio.CancelledError()
            await response.write_eof()
            return response
        response = web.Response(status=status, reason=reason, body=body, headers=headers or None)
        if not any(k.lower() == "content-type" for k, _ in headers):
            # aiohttp would otherwise label every body application/octet-stream.
            response.headers.pop("Content-Type", None)
        return response

    # Control endpoints.
    async def script(self, request):
        spec = await request.json()
        if spec.get("replace", True):
            self.rules = []
        self.rules.extend(Rule(r) for r in spec.get("rules", []))
        return web.json_response({"ok": True})

    async def reset(self, request):
        self.rules, self.requests = [], []
        self.revoked = set()
        self.chats = ChatServer(self.sio)
        self.sio_records.clear()
        return web.json_response({"ok": True})

    async def recorded(self, request):
        return web.json_response(self.requests)

    async def release(self, request):
        self.hold((await request.json())["name"]).set()
        return web.json_response({"ok": True})


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-dir", help="make a CA and serve https with a certificate from it")
    parser.add_argument("--lifetime", type=float, default=300.0)
    # A test that stops a server and starts another in its place gives its port.
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    # Scripts carry whole release archives, and the debug build's program inside them is large.
    app = web.Application(client_max_size=512 * 1024 * 1024)
    # The Socket.IO server lives in sio.py; its records are this fixture's socket records.
    sockets = SocketFixture(token=None)
    fixture = Fixture(sockets.sio)
    sockets.records = fixture.sio_records
    sockets.attach(app)
    app.router.add_get(CONTROL + "sio/records", sockets.get_records)
    app.router.add_post(CONTROL + "sio/emit", sockets.emit)
    app.router.add_post(CONTROL + "sio/call", sockets.call)
    app.router.add_post(CONTROL + "sio/disconnect", sockets.disconnect_all)
    app.router.add_post(CONTROL + "sio/stream", sockets.stream)
    app.router.add_post(CONTROL + "sio/refuse", sockets.refuse)

    app.router.add_post(CONTROL + "script", fixture.script)
    app.router.add_post(CONTROL + "reset", fixture.reset)
    app.router.add_get(CONTROL + "requests", fixture.recorded)
    app.router.add_post(CONTROL + "release", fixture.release)
    # Through the fixture: a reset puts a new chat server in place.
    async def configure_chats(request):
        return await fixture.chats.configure(request)

    async def kept_chats(request):
        return await fixture.chats.kept(request)

    app.router.add_post(CONTROL + "chats", configure_chats)
    app.router.add_get(CONTROL + "chats", kept_chats)
    app.router.add_route("*", "/{tail:.*}", fixture.handle)

    context = None
    ca = None
    if args.tls_dir:
        ca, cert, key = make_ca(args.tls_dir)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)

    await serve(app, args.port, context, ca, args.lifetime)

if __name__ == "__main__":
    asyncio.run(main())
