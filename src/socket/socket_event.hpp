// What the live connection tells the application: the payload of its result messages.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace velmora::socket {

struct SocketEvent {
    // The user has joined on a new connection; `sid` is the Socket.IO session id the server gave in
    // its connect packet (empty when it gave none). Completion requests name it.
    struct Connected {
        std::string sid;
        bool operator==(const Connected&) const = default;
    };
    // A connection attempt ended, successful or not; posted before every reconnect wait.
    struct Disconnected {
        bool operator==(const Disconnected&) const = default;
    };
    // A server "events" packet: a chat event.
    struct Event {
        nlohmann::json data;
        bool operator==(const Event&) const = default;
    };
    // A server "events" packet that waits for an answer, sent back with `ack_frame(ack, value)`.
    struct Request {
        nlohmann::json data;
        std::uint64_t ack = 0;
        bool operator==(const Request&) const = default;
    };

    std::variant<Connected, Disconnected, Event, Request> value;
    bool operator==(const SocketEvent&) const = default;
};

}  // namespace velmora::socket
