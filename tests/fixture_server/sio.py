#!/usr/bin/python3
"""The Socket.IO side of the Open WebUI stand-in: python-socketio, the library the real server uses.

attach(app) puts an AsyncServer on an aiohttp app under the path "ws/socket.io" together with its
control endpoints under /__sio/:

* GET  /__sio/records     every connect (with its auth), disconnect and client event, in order
* POST /__sio/emit        {"event", "data", "to"}: emits to one client, or to every one
* POST /__sio/call        {"event", "data", "timeout"}: emits to the newest client and waits for its
                          acknowledgement; replies {"ack": [values...]} or 504 on time-out
* POST /__sio/disconnect  disconnects every client from the server side
* POST /__sio/refuse      {"refuse": bool}: refuse every connect until told otherwise
* POST /__sio/stream      {"event", "items": [data...], "interval_ms", "to"}: emits each item in turn,
                          one every interval_ms, in the background (a reply streaming as the real
                          server streams it); replies at once

A connect is refused (Socket.IO connect error) unless its auth carries the accepted token; with
no accepted token (the Open WebUI stand-in of server.py) every connect is taken.

Run alone it serves only this on 127.0.0.1 and prints "PORT <n>" (and "CA <path>" with
--tls-dir); it exits when its standard input closes or after --lifetime seconds.
"""

import argparse
import asyncio
import ssl

from aiohttp import web
import socketio

from serving import make_ca, serve

CONTROL = "/__sio/"


class SocketFixture:
    def __init__(self, token="secret-token", ping_interval=25.0, ping_timeout=20.0):
        self.token = token
        self.records = []
        self.clients = []
        self.refusing = False
        self.sio = socketio.AsyncServer(async_mode="aiohttp", cors_allowed_origins="*",
                                        ping_interval=ping_interval, ping_timeout=ping_timeout)
        sio = self.sio

        @sio.event
        async def connect(sid, environ, auth=None):
            self.records.append({"kind": "connect", "sid": sid, "auth": auth,
                                 "cookie": environ.get("HTTP_COOKIE"),
                                 "authorization": environ.get("HTTP_AUTHORIZATION"),
                                 "host": environ.get("HTTP_HOST")})
            if self.refusing:
                raise socketio.exceptions.ConnectionRefusedError("refused for now")
            if self.token is not None and (not isinstance(auth, dict) or auth.get("token") != self.token):
                raise socketio.exceptions.ConnectionRefusedError("invalid token")
            self.clients.append(sid)

        @sio.event
        async def disconnect(sid):
            self.records.append({"kind": "disconnect", "sid": sid})
            if sid in self.clients:
                self.clients.remove(sid)

        @sio.on("*")
        async def any_event(event, sid, data=None):
            self.records.append({"kind": "event", "sid": sid, "event": event, "data": data})

    def attach(self, app):
        self.sio.attach(app, socketio_path="ws/socket.io")
        app.router.add_get(CONTROL + "records", self.get_records)
        app.router.add_post(CONTROL + "emit", self.emit)
        app.router.add_post(CONTROL + "call", self.call)
        app.router.add_post(CONTROL + "disconnect", self.disconnect_all)
        app.router.add_post(CONTROL + "stream", self.stream)
        app.router.add_post(CONTROL + "refuse", self.refuse)

    async def get_records(self, request):
        return web.json_response(self.records)

    async def emit(self, request):
        order = await request.json()
        await self.sio.emit(order["event"], order.get("data"), to=order.get("to"))
        return web.json_response({"ok": True})

    async def call(self, request):
        order = await request.json()
        if not self.clients:
            return web.json_response({"error": "no client"}, status=409)
        try:
            ack = await self.sio.call(order["event"], order.get("data"), to=self.clients[-1],
                                      timeout=order.get("timeout", 10))
        except socketio.exceptions.TimeoutError:
            return web.json_response({"error": "timeout"}, status=504)
        # python-socketio hands back one value as itself and several as a tuple.
        return web.json_response({"ack": list(ack) if isinstance(ack, tuple) else [ack]})

    async def refuse(self, request):
        self.refusing = bool((await request.json()).get("refuse", True))
        return web.json_response({"ok": True})

    async def stream(self, request):
        order = await request.json()

        async def run():
            for item in order.get("items", []):
                await self.sio.emit(order.get("event", "events"), item, to=order.get("to"))
                await asyncio.sleep(order.get("interval_ms", 20) / 1000)

        # Kept referenced so the loop does not drop the task half-way.
        self.streams = getattr(self, "streams", set())
        task = asyncio.get_running_loop().create_task(run())
        self.streams.add(task)
        task.add_done_callback(self.streams.discard)
        return web.json_response({"ok": True})

    async def disconnect_all(self, request):
        for sid in list(self.clients):
            await self.sio.disconnect(sid)
        return web.json_response({"ok": True})


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--token", default="secret-token")
    parser.add_argument("--ping-interval", type=float, default=25.0)
    parser.add_argument("--ping-timeout", type=float, default=20.0)
    parser.add_argument("--tls-dir")
    parser.add_argument("--tls-name", help="certify this name instead of localhost and 127.0.0.1")
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()

    fixture = SocketFixture(args.token, args.ping_interval, args.ping_timeout)
    app = web.Application(client_max_size=64 * 1024 * 1024)
    fixture.attach(app)

    context = None
    ca = None
    if args.tls_dir:
        # A certificate that names only --tls-name lets a test see the host-name check refuse it.
        names = (args.tls_name,) if args.tls_name else ("localhost", "127.0.0.1")
        ca, cert, key = make_ca(args.tls_dir, names)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)

    await serve(app, args.port, context, ca, args.lifetime, reuse_address=True)

if __name__ == "__main__":
    asyncio.run(main())
