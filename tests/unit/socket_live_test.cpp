// The live connection against real Socket.IO servers on loopback: python-socketio (the library the
// real server uses) and npm's socket.io, each started per test and ended with it.
// First: its inline helpers call POSIX socket(), which velmora::socket would hide once declared.
#include "fixture_server/fixture.hpp"

#include "socket/packet.hpp"
#include "socket/run.hpp"
#include "socketio_peer/peer.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <future>
#include <mutex>

#include "net/channel.hpp"
#include "net/runtime.hpp"

using namespace velmora;
using namespace velmora::socket;
using velmora::testkit::PeerKind;
using velmora::testkit::PeerOptions;
using velmora::testkit::SocketPeer;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// What the task reported through its sink and which back-off waits it asked for, with waits
// for both. The channel behind the sink is polled, as the main loop polls its own.
struct Observed {
    // Recursive: the predicates of wait_until read through the same accessors.
    std::recursive_mutex mutex;
    net::Sender<SocketEvent> sender;
    net::Receiver<SocketEvent> receiver;
    std::vector<SocketEvent> events;
    std::vector<std::uint32_t> waits;

    Observed() : Observed(net::make_channel<SocketEvent>()) {}
    explicit Observed(std::pair<net::Sender<SocketEvent>, net::Receiver<SocketEvent>> channel)
        : sender(std::move(channel.first)), receiver(std::move(channel.second)) {}

    // What the connection task reports to: this test's channel, as the App's sink is its own.
    EventSink sink() {
        return [tx = sender](SocketEvent event) { tx.send(std::move(event)); };
    }

    void pump() {
        std::lock_guard lock(mutex);
        for (auto& event : receiver.drain()) events.push_back(std::move(event));
    }

    template <class Pred>
    bool wait_until(Pred pred, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            pump();
            {
                std::lock_guard lock(mutex);
                if (pred()) return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            // Wakes at once for a posted event; the back-off waits are recorded off the channel.
            receiver.wait_for(5ms);
        }
    }

    template <class T>
    std::vector<T> all() {
        pump();
        std::lock_guard lock(mutex);
        std::vector<T> out;
        for (auto& e : events)
            if (auto* v = std::get_if<T>(&e)) out.push_back(*v);
        return out;
    }
    template <class T>
    std::size_t count() {
        return all<T>().size();
    }
    std::size_t total() {
        pump();
        std::lock_guard lock(mutex);
        return events.size();
    }
    std::vector<std::uint32_t> recorded_waits() {
        std::lock_guard lock(mutex);
        return waits;
    }
};

// Records each back-off wait and sleeps a token 20 ms instead; from `stall_after` waits on it
// sleeps for a minute (until the task is aborted), so a test can look at a fixed number of waits.
RunOptions fast_waits(Observed& seen, std::size_t stall_after = 1000, SessionLimits limits = {}) {
    RunOptions options;
    options.limits = limits;
    options.wait = [&seen, stall_after](std::chrono::seconds delay) -> net::Awaitable<void> {
        std::size_t n;
        {
            std::lock_guard lock(seen.mutex);
            seen.waits.push_back(static_cast<std::uint32_t>(delay.count()));
            n = seen.waits.size();
        }
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, n >= stall_after ? 60s : 20ms);
        co_await timer.async_wait(boost::asio::use_awaitable);
    };
    return options;
}

struct Client {
    net::Runtime runtime;
    std::string failure;
    net::TaskHandle task;
    EmitSender emit;  // last: made by start(), which sets up the members above

    Client(std::string base_url, std::string token, Observed& seen, RunOptions options)
        : emit(start(std::move(base_url), std::move(token), seen, std::move(options))) {}
    ~Client() { task.abort(); }

    EmitSender start(std::string base_url, std::string token, Observed& seen, RunOptions options) {
        auto [tx, rx] = make_emit_channel();
        task = net::spawn(runtime, run(std::move(base_url), std::move(token), std::move(rx), seen.sink(), std::move(options)),
                          [this](std::string f) { failure = std::move(f); });
        return tx;
    }
};

bool has_event(const std::vector<Json>& records, const std::string& name) {
    for (auto& r : records)
        if (r["kind"] == "event" && r["event"] == name) return true;
    return false;
}

std::string kind_name(PeerKind k) { return k == PeerKind::PythonSocketIo ? "python-socketio" : "npm socket.io"; }

}  // namespace

// Both servers: the handshake with the token, user join, events, requests answered through the
// emit channel, and other events acknowledged with null.
TEST(SocketPeers, HandshakeEventsAndAcknowledgements) {
    for (PeerKind kind : {PeerKind::PythonSocketIo, PeerKind::NodeSocketIo}) {
        SCOPED_TRACE(kind_name(kind));
        SocketPeer peer(PeerOptions{.kind = kind, .token = "tok-1"});
        Observed seen;
        Client client(peer.base_url() + "/", "tok-1", seen, fast_waits(seen));
        ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Connected>() == 1; }));

        auto connects = peer.records_of("connect");
        ASSERT_EQ(connects.size(), 1u);
        EXPECT_EQ(connects[0]["auth"], Json({{"token", "tok-1"}}));
        EXPECT_EQ(connects[0]["host"], "127.0.0.1:" + std::to_string(peer.port()));
        EXPECT_EQ(seen.all<socket_event::Connected>()[0].sid, connects[0]["sid"].get<std::string>());
        ASSERT_TRUE(peer.wait_for([](const Json& r) { return has_event(r, "user-join"); }));
        auto events = peer.records_of("event");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["data"], Json::parse(R"({"auth":{"token":"tok-1"}})"));

        Json chat_event = {{"chat_id", "c1"}, {"data", {{"type", "chat:completion"}, {"data", {{"content", "Grüß"}}}}}};
        peer.emit("events", chat_event);
        peer.emit("something-else", Json{{"ignored", true}});
        ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Event>() == 1; }));
        EXPECT_EQ(seen.all<socket_event::Event>()[0].data, chat_event);

        // A server request: the application answers with ack_frame on the emit channel.
        Json question = {{"chat_id", "c1"}, {"data", {{"type", "confirmation"}, {"data", {{"title", "Sure?"}}}}}};
        auto answered = std::async(std::launch::async, [&] { return peer.call("events", question); });
        ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Request>() == 1; }));
        auto request = seen.all<socket_event::Request>()[0];
        EXPECT_EQ(request.data, question);
        EXPECT_TRUE(client.emit.send(ack_frame(request.ack_id, Json{{"confirmed", true}})));
        EXPECT_EQ(answered.get(), Json::parse(R"([{"confirmed":true}])"));

        // A request under another name is answered at once with null and never reaches the app.
        EXPECT_EQ(peer.call("execute:python", Json{{"code", "1"}}), Json::parse("[null]"));
        EXPECT_EQ(seen.count<socket_event::Request>(), 1u);
        EXPECT_EQ(seen.count<socket_event::Disconnected>(), 0u);
        EXPECT_EQ(client.failure, "");
    }
}

TEST(SocketPython, RefusedTokenEndsEachAttemptAndRetries) {
    SocketPeer peer(PeerOptions{.token = "right"});
    Observed seen;
    Client client(peer.base_url(), "wrong", seen, fast_waits(seen));
    ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Disconnected>() >= 3; }));
    EXPECT_EQ(seen.count<socket_event::Connected>(), 0u);
    EXPECT_GE(peer.records_of("connect").size(), 3u);
    EXPECT_FALSE(has_event(peer.records(), "user-join"));
    // The server's refusal is a normal end, so the back-off does not grow.
    for (auto w : seen.recorded_waits()) EXPECT_EQ(w, 1u);
}

// Engine.IO pings every 200 ms are answered, and they keep the connection alive past an idle
// limit of one second; a server that says nothing at all is left after that limit.
TEST(SocketPython, PingsKeepTheConnectionAndSilenceEndsIt) {
    {
        SocketPeer peer(PeerOptions{.ping_interval = 0.2, .ping_timeout = 0.4});
        Observed seen;
        Client client(peer.base_url(), "secret-token", seen, fast_waits(seen, 1000, {.open = 5s, .idle = 1s}));
        ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Connected>() == 1; }));
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(seen.count<socket_event::Disconnected>(), 0u);
        EXPECT_TRUE(peer.records_of("disconnect").empty());
    }
    {
        SocketPeer peer(PeerOptions{.ping_interval = 60, .ping_timeout = 60});
        Observed seen;
        auto started = std::chrono::steady_clock::now();
        Client client(peer.base_url(), "secret-token", seen, fast_waits(seen, 1000, {.open = 5s, .idle = 700ms}));
        ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Connected>() == 2; }));
        EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);
        seen.pump();
        std::lock_guard lock(seen.mutex);
        ASSERT_GE(seen.events.size(), 3u);
        EXPECT_TRUE(std::holds_alternative<socket_event::Disconnected>(seen.events[1]));
        EXPECT_EQ(seen.waits.front(), 1u);
    }
}

TEST(SocketPython, ServerDisconnectAndRestart) {
    SocketPeer first(PeerOptions{});
    int port = first.port();
    Observed seen;
    Client client(first.base_url(), "secret-token", seen, fast_waits(seen));
    ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Connected>() == 1; }));

    first.disconnect_all();
    ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Connected>() == 2; }));
    EXPECT_EQ(seen.count<socket_event::Disconnected>(), 1u);
    EXPECT_EQ(seen.recorded_waits(), std::vector<std::uint32_t>{1});
    auto sids = seen.all<socket_event::Connected>();
    EXPECT_NE(sids[0].sid, sids[1].sid);

    // The server goes away; attempts fail and back off until it is back on the same port.
    first.stop();
    ASSERT_TRUE(seen.wait_until([&] { return seen.recorded_waits().size() >= 4; }));
    SocketPeer second(PeerOptions{.port = port});
    ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Connected>() == 3; }));
    auto waits = seen.recorded_waits();
    ASSERT_GE(waits.size(), 4u);
    EXPECT_EQ(std::vector<std::uint32_t>(waits.begin(), waits.begin() + 4), (std::vector<std::uint32_t>{1, 1, 2, 4}));
    EXPECT_EQ(seen.count<socket_event::Disconnected>(), waits.size());
    EXPECT_EQ(second.records_of("connect").size(), 1u);
}

TEST(SocketRun, RefusedConnectionsBackOffAndReport) {
    // A port nobody listens on: bind one, note it, close it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);

    setenv("VELMORA_DEBUG_STREAM", "", 1);
    testing::internal::CaptureStderr();
    Observed seen;
    {
        Client client("http://127.0.0.1:" + std::to_string(port), "t", seen, fast_waits(seen, 7));
        ASSERT_TRUE(seen.wait_until([&] { return seen.recorded_waits().size() == 7; }));
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen.recorded_waits(), (std::vector<std::uint32_t>{1, 2, 4, 8, 15, 15, 15}));
    EXPECT_EQ(seen.count<socket_event::Disconnected>(), 7u);
    EXPECT_EQ(seen.total(), 7u);
    std::string line = "[socket] connection to ws://127.0.0.1:" + std::to_string(port) +
                       "/ws/socket.io/?EIO=4&transport=websocket failed: connecting: Connection refused\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
}

// A server that accepts the TCP connection and then never answers the upgrade: without a limit the
// attempt would hang for ever; with it, it fails and the back-off goes on growing.
TEST(SocketRun, OpeningHasATimeLimit) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 16), 0);  // the kernel completes handshakes; nobody ever reads
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

    setenv("VELMORA_DEBUG_STREAM", "1", 1);
    testing::internal::CaptureStderr();
    Observed seen;
    auto started = std::chrono::steady_clock::now();
    {
        Client client("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "t", seen,
                      fast_waits(seen, 2, {.open = 300ms, .idle = 70s}));
        ASSERT_TRUE(seen.wait_until([&] { return seen.recorded_waits().size() == 2; }));
    }
    std::string err = testing::internal::GetCapturedStderr();
    ::close(fd);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
    EXPECT_EQ(seen.recorded_waits(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_NE(err.find("failed: opening the connection: timed out after 300 ms\n"), std::string::npos) << err;
}

// Frames queued while no connection was open are dropped when the next one joins; frames queued
// after the join go out.
TEST(SocketPython, FramesQueuedWhileDisconnectedAreDropped) {
    SocketPeer first(PeerOptions{});
    int port = first.port();
    first.stop();
    Observed seen;
    Client client("http://127.0.0.1:" + std::to_string(port), "secret-token", seen, fast_waits(seen));
    ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Disconnected>() >= 1; }));
    EXPECT_TRUE(client.emit.send(R"(42["stale",{"n":1}])"));
    SocketPeer peer(PeerOptions{.port = port});
    ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Connected>() == 1; }));
    EXPECT_TRUE(client.emit.send(R"(42["fresh",{"n":2}])"));
    ASSERT_TRUE(peer.wait_for([](const Json& r) { return has_event(r, "fresh"); }));
    EXPECT_FALSE(has_event(peer.records(), "stale"));
}

TEST(SocketPython, AbortPostsNothingAfterwards) {
    SocketPeer peer(PeerOptions{});
    Observed seen;
    Client client(peer.base_url(), "secret-token", seen, fast_waits(seen));
    ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Connected>() == 1; }));
    client.task.abort();
    ASSERT_TRUE(peer.wait_for([](const Json& r) {
        for (auto& x : r)
            if (x["kind"] == "disconnect") return true;
        return false;
    }));
    peer.emit("events", Json{{"late", true}});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(seen.total(), 1u);
    EXPECT_EQ(client.failure, "");
}

TEST(SocketPython, TlsRefusesACertificateForAnotherName) {
    SocketPeer peer(PeerOptions{.tls = true, .tls_name = "elsewhere.example"});
    setenv("SSL_CERT_FILE", peer.ca_file().c_str(), 1);
    setenv("VELMORA_DEBUG_STREAM", "", 1);
    testing::internal::CaptureStderr();
    Observed seen;
    {
        Client client(peer.base_url(), "secret-token", seen, fast_waits(seen, 1));
        ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Disconnected>() == 1; }));
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("failed: TLS handshake: certificate verify failed"), std::string::npos) << err;
    EXPECT_EQ(seen.count<socket_event::Connected>(), 0u);
    EXPECT_TRUE(peer.records_of("connect").empty());
}

TEST(SocketPython, TlsWithTheLocalAuthority) {
    SocketPeer peer(PeerOptions{.tls = true});
    {
        // Not trusted: the system's store does not know the fixture's authority.
        setenv("VELMORA_DEBUG_STREAM", "", 1);
        testing::internal::CaptureStderr();
        Observed seen;
        {
            Client client(peer.base_url(), "secret-token", seen, fast_waits(seen, 1));
            ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Disconnected>() == 1; }));
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("failed: TLS handshake: certificate verify failed"), std::string::npos) << err;
        EXPECT_EQ(seen.count<socket_event::Connected>(), 0u);
    }
    setenv("SSL_CERT_FILE", peer.ca_file().c_str(), 1);
    Observed seen;
    Client client(peer.base_url(), "secret-token", seen, fast_waits(seen));
    ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Connected>() == 1; }));
    EXPECT_EQ(peer.records_of("connect")[0]["host"], "localhost:" + std::to_string(peer.port()));
    peer.emit("events", Json{{"over", "tls"}});
    ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Event>() == 1; }));
}

// The Open WebUI stand-in serves the same Socket.IO server beside its scripted HTTP replies.
TEST(SocketFixtureServer, LiveConnectionBesideTheHttpStandIn) {
    testkit::FixtureServer server;
    Observed seen;
    Client client(server.base_url(), "any-token", seen, fast_waits(seen));
    ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Connected>() == 1; }));
    server.socket_emit("events", Json{{"chat_id", "c"}});
    ASSERT_TRUE(seen.wait_until([&] { return seen.count<socket_event::Event>() == 1; }));
    EXPECT_EQ(seen.all<socket_event::Event>()[0].data, Json({{"chat_id", "c"}}));
    auto records = server.socket_records();
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0]["auth"], Json({{"token", "any-token"}}));
}
