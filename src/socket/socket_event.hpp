// What the live connection reports: joined (with the server's session id), gone, and the server's
// "events" messages, plain or waiting for an answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace velmora::socket {

namespace socket_event {
struct Connected {
    std::string sid;
};
struct Disconnected {};
struct Event {
    nlohmann::json data;
};
// An event the server waits for an answer to: the answer goes back as `ack_frame(ack_id, ...)`.
struct Request {
    nlohmann::json data;
    std::uint64_t ack_id = 0;
};
}  // namespace socket_event

using SocketEvent =
    std::variant<socket_event::Connected, socket_event::Disconnected, socket_event::Event, socket_event::Request>;

// Where the connection task hands its events. Called on the task's strand: it must not block, and
// it must drop an event quietly once nobody listens any more.
using EventSink = std::function<void(SocketEvent)>;

}  // namespace velmora::socket
