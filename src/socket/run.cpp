/*
 * Runs one session after another until its task is aborted. A session ends by returning or by
 * throwing Error; either way the loop reports the disconnect, waits and tries again. The receiver
 * and the sink are held here by value, so they outlast each session that borrows them.
 */
#include "socket/run.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/error.hpp"
#include "socket/url.hpp"

namespace velmora::socket {

namespace asio = boost::asio;

// 4 gives 8, while 8 gives 16, cut to 15, where it stays.
std::uint32_t next_backoff(std::uint32_t delay) { return std::min<std::uint32_t>(delay * 2, 15); }

namespace {

net::Awaitable<void> timer_wait(std::chrono::seconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

net::Awaitable<bool> aborted() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

net::Awaitable<void> run(std::string base_url, std::string token, EmitReceiver emit, EventSink events,
                         RunOptions options) {
    const std::string url = socket_url(base_url);
    const bool debug = std::getenv("VELMORA_DEBUG_STREAM") != nullptr;
    auto wait = options.wait ? options.wait : timer_wait;
    std::uint32_t delay = 1;
    while (true) {
        try {
            // An abort surfaces from here as a system_error, which the handler below does not
            // catch, so it ends the loop.
            co_await session(url, token, emit, events, options.limits);
            // Reached only when the session returned normally; a failure skips it and keeps the
            // grown delay.
            delay = 1;
        } catch (const Error& e) {
            if (debug) {
                std::string line = "[socket] connection to " + url + " failed: " + e.one_line() + "\n";
                std::fwrite(line.data(), 1, line.size(), stderr);
            }
        }
        // A failure caused by the abort itself must not be reported as a disconnect.
        if (co_await aborted()) co_return;
        events(socket_event::Disconnected{});
        co_await wait(std::chrono::seconds(delay));
        // Doubled after the wait, so the first failure waits 1 second and the second 2.
        delay = next_backoff(delay);
    }
}

}  // namespace velmora::socket
