/*
 * Builds outgoing frames as a numeric prefix followed by JSON, and sorts incoming text into
 * actions. read_packet decides on the first character and, after a '4', on the second; event text
 * goes on to parse_event, which takes the acknowledgement id from whatever precedes the array.
 * Nothing is remembered between calls, so the caller has to pass in whether it has joined.
 */
#include "socket/packet.hpp"

#include <charconv>

#include "base/json_depth.hpp"
#include "base/json_member.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"

namespace velmora::socket {

using Json = nlohmann::json;

// The value is wrapped in a one-element array: id 7 with null gives 437[null].
std::string ack_frame(std::uint64_t ack, const Json& value) {
    std::string out = "43" + std::to_string(ack);
    json::Writer(out, false).begin_array().value(value).end_array();
    return out;
}

std::string connect_frame(std::string_view token) {
    std::string out = "40";
    json::Writer(out, false).begin_object().key("token").string(token).end_object();
    return out;
}

std::string user_join_frame(std::string_view token) {
    std::string out = "42";
    json::Writer w(out, false);
    // The result has the form 42["user-join",{"auth":{"token":"..."}}].
    w.begin_array().string("user-join");
    w.begin_object().key("auth").begin_object().key("token").string(token).end_object().end_object();
    w.end_array();
    return out;
}

namespace {

// The acknowledgement id between "42" and the array: a namespace ("/admin,") may stand before it,
// so everything up to the first digit is skipped; the rest must be digits only.
std::optional<std::uint64_t> ack_id(std::string_view head) {
    std::size_t first = head.find_first_of("0123456789");
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view digits = head.substr(first);
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // from_chars stops at the first non-digit without an error, so the end test is what refuses
    // "12x"; ec catches an id too large for 64 bits.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

std::string sid_of(std::string_view rest) {
    Json value = json::parse_limited(rest);
    // Without a string "sid" the id is empty, and the join still goes ahead.
    return std::string(json::string_member(value, "sid").value_or(""));
}

}  // namespace

std::optional<EventPacket> parse_event(std::string_view rest) {
    std::size_t open = rest.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    Json array = json::parse_limited(rest.substr(open));
    // The order matters: array[0] is read only once the value is known to be a non-empty array.
    if (!array.is_array() || array.empty() || !array[0].is_string()) return std::nullopt;
    EventPacket event;
    event.name = array[0].get<std::string>();
    // Elements after the second are ignored.
    if (array.size() > 1) event.data = std::move(array[1]);
    // For /admin,7["x",1] the text before the bracket is "/admin,7", which gives id 7.
    event.ack = ack_id(rest.substr(0, open));
    return event;
}

std::string event_debug_line(const EventPacket& event) {
    std::string line = "[socket] " + event.name;
    if (event.ack) line += " (call " + std::to_string(*event.ack) + ")";
    line += ": ";
    // Compact JSON of valid strings is valid UTF-8, so cutting by characters is safe.
    std::string data = json::to_compact(event.data);
    line += text::take_chars(data, 400);
    return line;
}

PacketAction read_packet(std::string_view text, std::string_view token, bool joined) {
    if (text.empty()) return packet::Ignore{};
    switch (text[0]) {
    case '0': return packet::Reply{connect_frame(token)};
    case '1': return packet::End{};
    case '2': return packet::Reply{"3"};
    case '4': break;
    default: return packet::Ignore{};
    }
    // A lone "4" has no second character to switch on.
    if (text.size() < 2) return packet::Ignore{};
    switch (text[1]) {
    case '0':
        // A repeated connect must not send the join frame again.
        if (joined) return packet::Ignore{};
        return packet::Join{user_join_frame(token), sid_of(text.substr(2))};
    case '1':
    case '4': return packet::End{};
    case '2':
        // An event that cannot be read is ignored and does not end the connection.
        if (auto event = parse_event(text.substr(2))) return packet::Event{std::move(*event)};
        return packet::Ignore{};
    default: return packet::Ignore{};
    }
}

}  // namespace velmora::socket
