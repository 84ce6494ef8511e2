// npm's Socket.IO v4 server under "/ws/socket.io", a second implementation beside python-socketio,
// with the same control endpoints under /__sio/ (see tests/fixture_server/sio.py). Prints
// "PORT <n>"; exits when its standard input closes or after --lifetime seconds.
"use strict";
const http = require("http");
const { Server } = require("socket.io");

const arg = (name, fallback) => {
  const i = process.argv.indexOf("--" + name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const token = arg("token", "secret-token");
const lifetime = Number(arg("lifetime", "120"));

const records = [];
const clients = [];

const readBody = (req) =>
  new Promise((resolve) => {
    let data = "";
    req.on("data", (c) => (data += c));
    req.on("end", () => resolve(data ? JSON.parse(data) : {}));
  });

const reply = (res, status, value) => {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(JSON.stringify(value));
};

const server = http.createServer(async (req, res) => {
  if (!req.url.startsWith("/__sio/")) return; // socket.io answers its own path
  const what = req.url.slice("/__sio/".length);
  if (what === "records") return reply(res, 200, records);
  const order = await readBody(req);
  if (what === "emit") {
    io.emit(order.event, order.data);
    return reply(res, 200, { ok: true });
  }
  if (what === "call") {
    const socket = clients[clients.length - 1];
    if (!socket) return reply(res, 409, { error: "no client" });
    socket.timeout((order.timeout || 10) * 1000).emit(order.event, order.data, (err, ...ack) => {
      if (err) reply(res, 504, { error: "timeout" });
      else reply(res, 200, { ack });
    });
    return;
  }
  if (what === "disconnect") {
    for (const s of [...clients]) s.disconnect(true);
    return reply(res, 200, { ok: true });
  }
  reply(res, 404, { error: "unknown control " + what });
});

const io = new Server(server, { path: "/ws/socket.io", transports: ["websocket"] });

io.use((socket, next) => {
  const auth = socket.handshake.auth;
  records.push({ kind: "connect", sid: socket.id, auth, host: socket.handshake.headers.host });
  if (!auth || auth.token !== token) return next(new Error("invalid token"));
  next();
});

io.on("connection", (socket) => {
  clients.push(socket);
  socket.onAny((event, data) => records.push({ kind: "event", sid: socket.id, event, data: data === undefined ? null : data }));
  socket.on("disconnect", () => {
    records.push({ kind: "disconnect", sid: socket.id });
    clients.splice(clients.indexOf(socket), 1);
  });
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write("PORT " + server.address().port + "\n");
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
setTimeout(() => process.exit(0), lifetime * 1000).unref();
