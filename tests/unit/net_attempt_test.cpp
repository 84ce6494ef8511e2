/*
 * Checks how net::attempt splits the outcomes of an awaited task: a value or a velmora::Error
 * comes back as an object to test, while other exceptions and an abort unwind the calling
 * coroutine. The first two tests drive a coroutine to its end with run_sync. The abort test spawns
 * its task instead, because it needs a handle to abort while the task waits.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <future>
#include <stdexcept>

#include "base/error.hpp"
#include "net/attempt.hpp"
#include "net/task.hpp"
#include "net_test_support.hpp"

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Work that suspends on the blocking pool before it gives its value or throws.
net::Awaitable<int> number(int n) { co_return co_await net::run_blocking([n] { return n; }); }
net::Awaitable<int> failing_number() {
    co_await net::run_blocking([] {});
    throw Error("connection refused").context("network error");
}
net::Awaitable<void> failing_step() {
    co_await net::run_blocking([] {});
    throw Error("disk full");
}
net::Awaitable<int> broken_number() {
    co_await net::run_blocking([] {});
    throw std::logic_error("not an expected failure");
}

}  // namespace

TEST(NetAttempt, GivesTheValueOrTheFailure) {
    net::Runtime rt;
    auto body = []() -> net::Awaitable<std::string> {
        auto seven = co_await net::attempt(number(7));
        auto refused = co_await net::attempt(failing_number());
        auto stepped = co_await net::attempt(net::run_blocking([] {}));
        auto full = co_await net::attempt(failing_step());
        std::string out = seven ? std::to_string(*seven) : "?";
        // failure_text() puts the context before the root message, so the error of
        // failing_number() reads "network error: connection refused", while root() below gives
        // just "connection refused".
        out += " | " + (refused ? std::string("?") : refused.failure_text());
        out += " | " + std::string(refused ? "" : refused.error().root());
        out += " | " + std::string(stepped ? "ok" : stepped.failure_text());
        out += " | " + (full ? std::string("?") : full.failure_text());
        co_return out;
    };
    EXPECT_EQ(testkit::run_sync(rt, body()), "7 | network error: connection refused | connection refused | ok | disk full");
}

// Only velmora::Error is an expected failure: anything else still ends the task as it did.
TEST(NetAttempt, OtherExceptionsPassThrough) {
    net::Runtime rt;
    auto body = []() -> net::Awaitable<int> {
        auto n = co_await net::attempt(broken_number());
        // Reached only if attempt() swallowed the logic_error; the task would then return normally
        // and EXPECT_THROW would fail.
        co_return n ? *n : -1;
    };
    EXPECT_THROW(testkit::run_sync(rt, body()), std::logic_error);
}

// An aborted wait is not turned into a failure the task would go on to report.
TEST(NetAttempt, AnAbortStillEndsTheTask) {
    net::Runtime rt;
    std::atomic<bool> went_on = false;
    std::promise<void> ended;
    struct OnEnd {
        std::promise<void>& ended;
        ~OnEnd() { ended.set_value(); }
    };
    auto body = [](std::atomic<bool>& went_on, std::promise<void>& ended) -> net::Awaitable<void> {
        // Lives in the coroutine frame, so its destructor fulfils the promise whether the body
        // finishes or the abort unwinds it.
        OnEnd on_end{ended};
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
        auto waited = co_await net::attempt(timer.async_wait(boost::asio::use_awaitable));
        went_on = true;
    };
    auto handle = net::spawn(rt, body(went_on, ended), [](std::string) {});
    std::this_thread::sleep_for(50ms);
    handle.abort();
    // Waiting for the frame's end comes first: read earlier, went_on could be false merely because
    // the task had not resumed yet.
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(went_on);
}
