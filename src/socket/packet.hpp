// The Engine.IO 4 / Socket.IO 5 text framing spoken over the WebSocket: the frames this client
// writes and the reading of every frame the server sends. Pure functions, so the protocol rules
// are tested without a network.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::socket {

// "43<id>[<value>]": the answer to a server event that carried acknowledgement id `ack`.
std::string ack_frame(std::uint64_t ack, const nlohmann::json& value);
// The Socket.IO connect to the default namespace, carrying the token ("40{"token":...}").
std::string connect_frame(std::string_view token);
// The event that joins the user's own room, so that chat events for this user reach us.
std::string user_join_frame(std::string_view token);

// A Socket.IO event packet ("42..."), read.
struct EventPacket {
    std::string name;
    nlohmann::json data;  // the second element, null when the array has only the name
    std::optional<std::uint64_t> ack;
    bool operator==(const EventPacket&) const = default;
};
// Reads the text after "42"; nothing when it is not a usable event (no "[", not a JSON array,
// nested json::max_depth deep or deeper, empty, a name that is not a string).
std::optional<EventPacket> parse_event(std::string_view rest);

// "[socket] <name>[ (call <id>)]: <data, compact JSON, first 400 characters>"
std::string event_debug_line(const EventPacket& event);

// What one incoming text message asks of the connection.
namespace packet {
struct Ignore {
    bool operator==(const Ignore&) const = default;
};
// The connection ends normally (Engine.IO close, Socket.IO disconnect or connect error).
struct End {
    bool operator==(const End&) const = default;
};
// Write this frame (the connect answer to Engine.IO open, the pong to a ping).
struct Reply {
    std::string frame;
    bool operator==(const Reply&) const = default;
};
// The first Socket.IO connect: write the user-join frame, then report the session id.
struct Join {
    std::string frame;
    std::string sid;
    bool operator==(const Join&) const = default;
};
struct Event {
    EventPacket event;
    bool operator==(const Event&) const = default;
};
}  // namespace packet
using PacketAction = std::variant<packet::Ignore, packet::End, packet::Reply, packet::Join, packet::Event>;

// Classifies one text message. `joined`: this connection has already seen a Socket.IO connect.
PacketAction read_packet(std::string_view text, std::string_view token, bool joined);

}  // namespace velmora::socket
