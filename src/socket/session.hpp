// One live connection, from opening the WebSocket to its end. Brings in Asio through net/task.hpp;
// the application includes socket/run.hpp only where it spawns the connection task.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "net/task.hpp"
#include "socket/emit_channel.hpp"
#include "socket/socket_event.hpp"

namespace velmora::socket {

struct SessionLimits {
    // Connect, TLS, upgrade and the Socket.IO handshake together; a server that swallows the
    // connect would otherwise hold every chat message waiting for a session id.
    std::chrono::milliseconds open = std::chrono::seconds(15);
    // Silence after which the server is taken to be gone; its pings arrive every 25 seconds.
    std::chrono::milliseconds idle = std::chrono::seconds(70);
};

// Runs one connection to `url` (a ws:// or wss:// socket URL). Returns when it ended normally (the
// server closed or disconnected us, or fell silent); throws velmora::Error when it could not be
// opened, a read failed or a write failed. Hands `events` Connected after joining, then the
// server's events; never Disconnected (the reconnect loop does). Frames the application queued
// before this connection joined are dropped: acknowledgement ids count per connection, so an old
// answer could match a new question.
net::Awaitable<void> session(const std::string& url, const std::string& token, EmitReceiver& emit,
                             const EventSink& events, SessionLimits limits = {});

}  // namespace velmora::socket
