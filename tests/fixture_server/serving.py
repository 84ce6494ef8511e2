"""What the test servers share: a throw-away certificate authority, and serving an aiohttp app on
loopback until standard input closes (so a crashed test leaves no server behind)."""

import asyncio
import ipaddress
import os
import subprocess
import sys

from aiohttp import web


def make_ca(folder, names=("localhost", "127.0.0.1"), authority="Velmora test CA"):
    """A throw-away certificate authority and a server certificate for `names` (host names or IP
    addresses). Returns the paths of the CA, the server certificate and its key."""
    os.makedirs(folder, exist_ok=True)
    path = lambda name: os.path.join(folder, name)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)

    def alt_name(name):
        try:
            ipaddress.ip_address(name)
            return "IP:" + name
        except ValueError:
            return "DNS:" + name

    run("req", "-x509", *ec, "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2",
        "-subj", "/CN=" + authority,
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", path("server.key"), "-out", path("server.csr"), "-subj", "/CN=" + names[0])
    with open(path("ext.cnf"), "w") as f:
        f.write("subjectAltName=%s\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n" % ",".join(alt_name(n) for n in names))
    run("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
        "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("ext.cnf"))
    return path("ca.pem"), path("server.pem"), path("server.key")


async def serve(app, port, context, ca, lifetime, reuse_address=None):
    """Serves `app` on 127.0.0.1:`port` (0 picks one), prints "PORT n" (and "CA path") once it
    listens, and stops when standard input closes or after `lifetime` seconds."""
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", port, ssl_context=context, reuse_address=reuse_address)
    await site.start()
    print("PORT %d" % site._server.sockets[0].getsockname()[1], flush=True)
    if ca:
        print("CA %s" % ca, flush=True)

    loop = asyncio.get_running_loop()
    stdin_closed = loop.create_future()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

    async def watch_stdin():
        while await reader.read(4096):
            pass
        stdin_closed.set_result(None)

    asyncio.ensure_future(watch_stdin())
    try:
        await asyncio.wait_for(stdin_closed, timeout=lifetime)
    except asyncio.TimeoutError:
        pass
    await runner.cleanup()
