#include "socket/session.hpp"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <type_traits>

#include "base/error.hpp"
#include "socket/packet.hpp"
#include "socket/url.hpp"

namespace velmora::socket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Chat events carry whole chats and files; the server sends them as single messages.
constexpr std::uint64_t max_message_bytes = 256ull << 20;

using PlainWs = websocket::stream<beast::tcp_stream>;
using SecureWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct Outgoing {
    std::string frame;
    // An application frame: writing it counts as activity for the idle limit.
    bool from_app = false;
    // The user-join frame: once written, the connection is live and this session id is reported.
    std::optional<std::string> join_sid;
};

// Everything one connection's coroutines share. They all run on the task's strand, so nothing here
// is locked; `ended` is the one switch that stops them all (it closes the socket under them).
template <class Ws>
struct Conn {
    Conn(asio::any_io_executor ex, EmitReceiver& emit, const EventSink& events, SessionLimits limits,
         asio::cancellation_state task_state)
        : resolver(ex), watchdog(ex), wake(ex), done(ex), ws(make_ws(ex)), emit(&emit), events(&events),
          limits(limits), task_state(task_state) {}

    Ws make_ws(asio::any_io_executor ex) {
        if constexpr (std::is_same_v<Ws, SecureWs>) return Ws(ex, tls_context);
        else return Ws(ex);
    }

    // The connection ends; the first outcome counts. Closing the socket makes every pending
    // operation finish, so no coroutine waits on a stream that nobody reads any more.
    void finish(std::optional<Error> failure = std::nullopt) {
        if (ended) return;
        ended = true;
        outcome = std::move(failure);
        emit->cancel_notify();
        emit = nullptr;
        events = nullptr;
        beast::error_code ignored;
        resolver.cancel();
        beast::get_lowest_layer(ws).socket().close(ignored);
        watchdog.cancel();
        wake.cancel();
        done.cancel();
    }

    // Aborting the task makes it silent at once, even before its coroutines have unwound.
    bool silent() const { return ended || task_state.cancelled() != asio::cancellation_type::none; }

    void deliver(SocketEvent event) {
        if (!silent()) (*events)(std::move(event));
    }

    void push(Outgoing item) {
        out.push_back(std::move(item));
        wake.cancel();
    }

    void touch() { deadline = Clock::now() + limits.idle; }

    ssl::context tls_context{ssl::context::tls_client};
    tcp::resolver resolver;
    asio::steady_timer watchdog;
    asio::steady_timer wake;
    asio::steady_timer done;
    Ws ws;
    EmitReceiver* emit;
    const EventSink* events;
    SessionLimits limits;
    asio::cancellation_state task_state;

    Clock::time_point deadline;
    bool opening = true;
    bool ended = false;
    bool joined = false;  // a Socket.IO connect has been answered
    bool live = false;    // the user-join frame went out; application frames may follow
    std::optional<Error> outcome;
    std::deque<Outgoing> out;
};

Error open_timeout(SessionLimits limits);

template <class Ws>
asio::awaitable<void> watch(std::shared_ptr<Conn<Ws>> c) {
    while (!c->ended) {
        c->watchdog.expires_at(c->deadline);
        beast::error_code ec;
        co_await c->watchdog.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (c->ended) co_return;
        // The deadline moves on with every message; sleep again until the current one.
        if (Clock::now() < c->deadline) continue;
        // Opening too long counts as a failed attempt; silence for the whole idle limit means the
        // server is gone, a normal end.
        if (c->opening) c->finish(open_timeout(c->limits));
        else c->finish();
    }
}

Error step_error(const char* step, const beast::system_error& e) {
    return Error(e.code().message()).context(step);
}

bool is_ip_literal(const std::string& host) {
    beast::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

template <class Ws>
asio::awaitable<void> open(std::shared_ptr<Conn<Ws>> c, const SocketTarget& t) {
    tcp::resolver::results_type addresses;
    try {
        addresses = co_await c->resolver.async_resolve(t.host, t.port, asio::use_awaitable);
    } catch (const beast::system_error& e) {
        throw step_error("resolving the host", e);
    }
    try {
        // Each address in turn; no proxy: the live connection always goes direct.
        co_await beast::get_lowest_layer(c->ws).async_connect(addresses, asio::use_awaitable);
    } catch (const beast::system_error& e) {
        throw step_error("connecting", e);
    }
    if constexpr (std::is_same_v<Ws, SecureWs>) {
        auto& tls = c->ws.next_layer();
        // Name indication only for names: RFC 6066 forbids address literals there.
        if (!is_ip_literal(t.host) && !SSL_set_tlsext_host_name(tls.native_handle(), t.host.c_str()))
            throw Error("cannot set the TLS server name").context("TLS handshake");
        tls.set_verify_mode(ssl::verify_peer);
        tls.set_verify_callback(ssl::host_name_verification(t.host));
        try {
            co_await tls.async_handshake(ssl::stream_base::client, asio::use_awaitable);
        } catch (const beast::system_error& e) {
            throw step_error("TLS handshake", e);
        }
    }
    c->ws.read_message_max(max_message_bytes);
    c->ws.auto_fragment(false);
    try {
        co_await c->ws.async_handshake(t.host_header, t.target, asio::use_awaitable);
    } catch (const beast::system_error& e) {
        throw step_error("WebSocket upgrade", e);
    }
}

bool debug_on() { return std::getenv("VELMORA_DEBUG_STREAM") != nullptr; }

template <class Ws>
void dispatch(Conn<Ws>& c, std::string_view text, const std::string& token) {
    auto action = read_packet(text, token, c.joined);
    std::visit(
        [&](auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, packet::Ignore>) {
            } else if constexpr (std::is_same_v<A, packet::End>) {
                c.finish();
            } else if constexpr (std::is_same_v<A, packet::Reply>) {
                c.push(Outgoing{std::move(a.frame)});
            } else if constexpr (std::is_same_v<A, packet::Join>) {
                c.joined = true;
                c.push(Outgoing{std::move(a.frame), false, std::move(a.sid)});
            } else if constexpr (std::is_same_v<A, packet::Event>) {
                EventPacket& e = a.event;
                if (debug_on()) {
                    std::string line = event_debug_line(e) + "\n";
                    std::fwrite(line.data(), 1, line.size(), stderr);
                }
                if (e.name == "events") {
                    if (e.ack) c.deliver(socket_event::Request{std::move(e.data), *e.ack});
                    else c.deliver(socket_event::Event{std::move(e.data)});
                } else if (e.ack) {
                    // Nobody here answers other events; a null answer keeps the server from waiting.
                    c.push(Outgoing{ack_frame(*e.ack, nullptr)});
                }
            } else {
                static_assert(sizeof(A) == 0, "unhandled packet action");
            }
        },
        action);
}

bool normal_end(const beast::error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof;
}

template <class Ws>
asio::awaitable<void> read_loop(std::shared_ptr<Conn<Ws>> c, std::string token) {
    beast::flat_buffer buffer;
    while (true) {
        beast::error_code ec;
        co_await c->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (c->ended) co_return;
        if (ec) {
            if (normal_end(ec)) c->finish();
            else c->finish(Error(ec.message()).context("reading"));
            co_return;
        }
        c->touch();
        if (c->ws.got_text()) {
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            dispatch(*c, text, token);
            if (c->ended) co_return;
        } else {
            buffer.consume(buffer.size());
        }
    }
}

// The one writer of the stream: protocol answers first, then the application's frames once the
// user has joined. Waits on `wake`, which the reader and the emit channel cancel.
template <class Ws>
asio::awaitable<void> write_loop(std::shared_ptr<Conn<Ws>> c) {
    auto executor = co_await asio::this_coro::executor;
    std::weak_ptr<Conn<Ws>> weak = c;
    while (!c->ended) {
        std::optional<Outgoing> item;
        if (!c->out.empty()) {
            item = std::move(c->out.front());
            c->out.pop_front();
        } else if (c->live) {
            if (auto frame = c->emit->try_recv()) item = Outgoing{std::move(*frame), true};
        }
        if (!item) {
            if (c->live && !c->emit->closed()) {
                c->emit->notify_when_ready([weak, executor] {
                    asio::post(executor, [weak] {
                        if (auto c = weak.lock()) c->wake.cancel();
                    });
                });
            }
            c->wake.expires_at(Clock::time_point::max());
            beast::error_code ignored;
            co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            continue;
        }
        beast::error_code ec;
        co_await c->ws.async_write(asio::buffer(item->frame), asio::redirect_error(asio::use_awaitable, ec));
        if (c->ended) co_return;
        if (ec) {
            c->finish(Error(ec.message()).context("writing"));
            co_return;
        }
        if (item->from_app) c->touch();
        if (item->join_sid) {
            // Answers queued before this connection joined were meant for an earlier one.
            while (c->emit->try_recv()) {
            }
            c->live = true;
            c->deliver(socket_event::Connected{std::move(*item->join_sid)});
        }
    }
}

Error open_timeout(SessionLimits limits) {
    auto ms = limits.open.count();
    std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
    return Error("timed out after " + amount).context("opening the connection");
}

// Opens the connection, then hands it to its reader and writer. A coroutine of its own, so that
// the task's own wait (on `done`) can always be woken by an abort, whatever opening step runs.
template <class Ws>
asio::awaitable<void> start(std::shared_ptr<Conn<Ws>> c, SocketTarget target, std::string token) {
    auto executor = co_await asio::this_coro::executor;
    if constexpr (std::is_same_v<Ws, SecureWs>) {
        beast::error_code ec;
        c->tls_context.set_default_verify_paths(ec);
        if (ec) {
            c->finish(Error(ec.message()).context("loading the system's root certificates"));
            co_return;
        }
    }
    try {
        co_await open(c, target);
    } catch (const Error& e) {
        c->finish(e);
        co_return;
    }
    if (c->ended) co_return;
    c->opening = false;
    c->ws.control_callback([weak = std::weak_ptr<Conn<Ws>>(c)](websocket::frame_type, beast::string_view) {
        // Pings and pongs are messages too; Beast answers pings inside the read.
        if (auto c = weak.lock()) c->touch();
    });
    c->touch();
    c->watchdog.cancel();  // it sleeps again, until the idle deadline
    asio::co_spawn(executor, read_loop(c, std::move(token)), asio::detached);
    asio::co_spawn(executor, write_loop(c), asio::detached);
}

template <class Ws>
asio::awaitable<void> session_on(const SocketTarget& target, const std::string& token, EmitReceiver& emit,
                                 const EventSink& events, SessionLimits limits) {
    auto executor = co_await asio::this_coro::executor;
    auto task_state = co_await asio::this_coro::cancellation_state;
    auto c = std::make_shared<Conn<Ws>>(executor, emit, events, limits, task_state);
    c->deadline = Clock::now() + limits.open;
    asio::co_spawn(executor, watch(c), asio::detached);
    asio::co_spawn(executor, start(c, target, token), asio::detached);
    c->done.expires_at(Clock::time_point::max());
    beast::error_code ec;
    if (!c->ended) co_await c->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!c->ended) {
        // Woken by the task's abort, not by the connection: stop its coroutines before `emit` and
        // `events`, which belong to the task, go away.
        c->finish();
        throw beast::system_error(asio::error::operation_aborted);
    }
    if (c->outcome) throw *c->outcome;
}

}  // namespace

net::Awaitable<void> session(const std::string& url, const std::string& token, EmitReceiver& emit,
                             const EventSink& events, SessionLimits limits) {
    auto target = parse_socket_url(url);
    if (!target) throw Error("not a WebSocket URL: " + url);
    if (target->tls) co_await session_on<SecureWs>(*target, token, emit, events, limits);
    else co_await session_on<PlainWs>(*target, token, emit, events, limits);
}

}  // namespace velmora::socket
