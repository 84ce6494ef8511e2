// The Socket.IO packet reader over any text message: it classifies every message, and an event it
// reads can be answered and written as a debug line, however its data is shaped. The first byte
// says whether the connection has joined already; the rest is the message.
#include "base/text.hpp"
#include "check.hpp"
#include "socket/packet.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool joined = data[0] & 1;
    const socket::PacketAction action = socket::read_packet(fuzz::text_of(data + 1, size - 1), "tok", joined);
    if (const auto* event = std::get_if<socket::packet::Event>(&action)) {
        const socket::EventPacket copy = event->event;
        fuzz::check(copy == event->event, "a copied event differs from its original");
        const std::string line = socket::event_debug_line(copy);
        fuzz::check(text::is_valid_utf8(line), "the debug line is not valid UTF-8");
        if (copy.ack) (void)socket::ack_frame(*copy.ack, copy.data);
    }
    if (const auto* join = std::get_if<socket::packet::Join>(&action))
        fuzz::check(text::is_valid_utf8(join->sid), "the session id is not valid UTF-8");
    return 0;
}
