/*
 * Checks the parts of the socket code that need no network: deriving and splitting the server URL,
 * writing and reading packet text, the back-off steps and the channel that carries outgoing
 * frames. The packet tests are tables fed to read_packet, which turns a text, the token and a
 * joined flag into one PacketAction to compare with the expected one. Its replies and joins carry
 * a ready frame, so the texts pinned for the frame writers turn up again in those tables. The
 * channel tests depend on order, since a wake-up has to be registered again once it has fired.
 */
#include "socket/emit_channel.hpp"
#include "socket/packet.hpp"
#include "socket/run.hpp"
#include "socket/url.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmora::socket;
using Json = nlohmann::json;

TEST(SocketUrl, DerivedFromBaseUrl) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h:8080/", "ws://h:8080/ws/socket.io/?EIO=4&transport=websocket"},
        {"https://h/sub//", "wss://h/sub/ws/socket.io/?EIO=4&transport=websocket"},
        {"h", "wss://h/ws/socket.io/?EIO=4&transport=websocket"},
        {"HTTP://h", "wss://HTTP://h/ws/socket.io/?EIO=4&transport=websocket"},
        {"https://chat.example.org", "wss://chat.example.org/ws/socket.io/?EIO=4&transport=websocket"},
    };
    for (const auto& [base, want] : cases) EXPECT_EQ(socket_url(base), want) << base;
}

TEST(SocketUrl, SplitIntoHostPortAndTarget) {
    const std::string path = "/ws/socket.io/?EIO=4&transport=websocket";
    struct Case {
        std::string url;
        std::optional<SocketTarget> want;
    };
    // The fourth field keeps the port only when it is not the scheme's default: 443 vanishes under
    // wss but stays as "h:443" under ws. IPv6 brackets are stripped from the host yet kept in that
    // field, user info is dropped, a query without a path gets a leading "/", and an empty host
    // gives no target.
    const std::vector<Case> cases = {
        {"wss://h" + path, SocketTarget{true, "h", "443", "h", path}},
        {"ws://h:8080" + path, SocketTarget{false, "h", "8080", "h:8080", path}},
        {"wss://h:443/sub" + path, SocketTarget{true, "h", "443", "h", "/sub" + path}},
        {"ws://h:443" + path, SocketTarget{false, "h", "443", "h:443", path}},
        {"wss://[::1]:8443" + path, SocketTarget{true, "::1", "8443", "[::1]:8443", path}},
        {"wss://user:pw@h" + path, SocketTarget{true, "h", "443", "h", path}},
        {"wss://h?x=1", SocketTarget{true, "h", "443", "h", "/?x=1"}},
        {"http://h" + path, std::nullopt},
        {"wss://" + path, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_socket_url(c.url), c.want) << c.url;
}

TEST(SocketPacket, FramesWeWrite) {
    EXPECT_EQ(ack_frame(7, nullptr), "437[null]");
    // The largest 64-bit id must come through unchanged. The keys come out as a, b because
    // nlohmann::json sorts object keys by default.
    EXPECT_EQ(ack_frame(18446744073709551615ull, Json{{"b", 1}, {"a", "x"}}), R"(4318446744073709551615[{"a":"x","b":1}])");
    EXPECT_EQ(connect_frame("t\"k"), R"(40{"token":"t\"k"})");
    EXPECT_EQ(user_join_frame("tok"), R"(42["user-join",{"auth":{"token":"tok"}}])");
}

TEST(SocketPacket, WhatEachIncomingTextAsks) {
    using namespace packet;
    auto event = [](std::string name, Json data, std::optional<std::uint64_t> ack) {
        return PacketAction{Event{EventPacket{std::move(name), std::move(data), ack}}};
    };
    struct Case {
        std::string text;
        bool joined;
        PacketAction want;
    };
    // The joined flag decides what "40" means: a join the first time, nothing afterwards. In
    // events, digits before the array are the ack id, so 4217 is type 42 with id 17. An id that is
    // not all digits or exceeds 64 bits is dropped while the event still counts. A namespace is
    // skipped, only the first argument is kept, and a missing one becomes null.
    const std::vector<Case> cases = {
        {"", false, Ignore{}},
        {R"(0{"sid":"e","pingInterval":25000})", false, Reply{R"(40{"token":"tok"})"}},
        {"1", false, End{}},
        {"2", false, Reply{"3"}},
        {"2probe", true, Reply{"3"}},
        {"3", false, Ignore{}},
        {"4", false, Ignore{}},
        {R"(40{"sid":"abc"})", false, Join{R"(42["user-join",{"auth":{"token":"tok"}}])", "abc"}},
        {"40", false, Join{R"(42["user-join",{"auth":{"token":"tok"}}])", ""}},
        {R"(40{"sid":5})", false, Join{R"(42["user-join",{"auth":{"token":"tok"}}])", ""}},
        {R"(40["sid"])", false, Join{R"(42["user-join",{"auth":{"token":"tok"}}])", ""}},
        {R"(40{"sid":"again"})", true, Ignore{}},
        {"41", true, End{}},
        {R"(44{"message":"invalid token"})", false, End{}},
        {"43", true, Ignore{}},
        {"45", true, Ignore{}},
        {"46", true, Ignore{}},
        {"49", true, Ignore{}},
        {"5", true, Ignore{}},
        {"6", true, Ignore{}},
        {"x", true, Ignore{}},
        {R"(42["events",{}])", true, event("events", Json::object(), std::nullopt)},
        {R"(4217["events",{}])", true, event("events", Json::object(), 17)},
        {R"(4217["other",1,2])", true, event("other", 1, 17)},
        {R"(42["events"])", true, event("events", nullptr, std::nullopt)},
        {R"(42/admin,9["events",1])", true, event("events", 1, 9)},
        {R"(421x["events",1])", true, event("events", 1, std::nullopt)},
        {R"(4299999999999999999999["events",1])", true, event("events", 1, std::nullopt)},
        {"42events", true, Ignore{}},
        {"42[1,2]", true, Ignore{}},
        {"42[]", true, Ignore{}},
        {R"(42{"a":1})", true, Ignore{}},
        {R"(42["events",)", true, Ignore{}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_packet(c.text, "tok", c.joined), c.want) << c.text;
}

TEST(SocketPacket, DebugLineCutsDataAtFourHundredCharacters) {
    EXPECT_EQ(event_debug_line(EventPacket{"events", Json{{"a", 1}}, 3}), R"([socket] events (call 3): {"a":1})");
    EXPECT_EQ(event_debug_line(EventPacket{"x", nullptr, std::nullopt}), "[socket] x: null");
    // The JSON text is a quote and 500 two-byte characters: 400 characters are a quote and 399 of them.
    std::string long_text;
    for (int i = 0; i < 500; ++i) long_text += "\xc3\xa9";
    std::string line = event_debug_line(EventPacket{"events", long_text, std::nullopt});
    std::string want = "[socket] events: \"";
    for (int i = 0; i < 399; ++i) want += "\xc3\xa9";
    // Exact equality also pins that nothing marks the cut. The kept text is 799 bytes long, so a
    // limit counted in bytes would fail here.
    EXPECT_EQ(line, want);
}

// A frame whose JSON nests past the reading limit is malformed: an event is ignored, a connect has
// no session id. A deep event once overflowed the stack when its debug line was written.
TEST(SocketPacket, JsonNestedTooDeepIsAMalformedFrame) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string join = R"(42["user-join",{"auth":{"token":"tok"}}])";
    struct Case {
        std::string text;
        PacketAction want;
    };
    const std::vector<Case> cases = {
        // Inside the event array, 126 levels nest 127 deep: the most a frame may.
        {"42[\"events\"," + nested(126) + "]", packet::Event{EventPacket{"events", Json::parse(nested(126)), std::nullopt}}},
        {"42[\"events\"," + nested(127) + "]", packet::Ignore{}},
        {"427[\"events\"," + nested(200000) + "]", packet::Ignore{}},
        {"40{\"sid\":\"s\",\"x\":" + nested(126) + "}", packet::Join{join, "s"}},
        {"40{\"sid\":\"s\",\"x\":" + nested(200000) + "}", packet::Join{join, ""}},
    };
    for (const Case& c : cases) {
        // Joined is false for the whole table because the connect rows need it to yield a Join;
        // the event rows are read the same either way.
        const PacketAction got = read_packet(c.text, "tok", false);
        EXPECT_EQ(got.index(), c.want.index()) << c.text.substr(0, 20);
        if (const auto* event = std::get_if<packet::Event>(&got)) {
            // 126 levels print as 252 brackets, below the 400-character cut, so the whole text is
            // expected.
            EXPECT_EQ(event_debug_line(event->event), "[socket] events: " + nested(126).substr(0, 400));
        }
        EXPECT_EQ(got, c.want) << c.text.substr(0, 20);
    }
}

TEST(SocketBackoff, DoublesUpToFifteen) {
    std::vector<std::uint32_t> waits = {1};
    while (waits.size() < 7) waits.push_back(next_backoff(waits.back()));
    // Doubling 8 would give 16, so the cap shows at the fifth value and then holds.
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{1, 2, 4, 8, 15, 15, 15}));
}

TEST(SocketEmitChannel, WakesOnFrameAndOnLastSenderGone) {
    auto [tx, rx] = make_emit_channel();
    std::atomic<int> woken = 0;
    // The channel is empty and a sender is alive, so registering must not call back yet.
    rx.notify_when_ready([&] { ++woken; });
    EXPECT_EQ(woken, 0);
    // The join makes the count below reliable: by then send has returned and the thread's own copy
    // of the sender is gone.
    std::thread([tx = tx] { tx.send("437[null]"); }).join();
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(rx.try_recv(), "437[null]");
    EXPECT_FALSE(rx.closed());
    // The first callback was used up by the frame, so closing is only noticed through a new
    // registration. The frame was taken out before this, otherwise the channel would not be empty.
    rx.notify_when_ready([&] { ++woken; });
    // Closing depends on the last sender, not the first: with this copy alive, dropping tx wakes
    // nobody.
    auto copy = tx;
    { auto gone = std::move(tx); }
    EXPECT_EQ(woken, 1);  // a sender is left
    { auto last = std::move(copy); }
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(rx.closed());
    rx.notify_when_ready([&] { ++woken; });  // already closed: at once
    EXPECT_EQ(woken, 3);
}

TEST(SocketEmitChannel, SendFailsOnceTheTaskIsGone) {
    auto [tx, rx] = make_emit_channel();
    // True means only that the frame was queued while the receiver existed; nobody has read it.
    EXPECT_TRUE(tx.send("a"));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send("b"));
}
