#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/asio/steady_timer.hpp>
#include <future>
#include <thread>

#include "base/error.hpp"
#include "net/channel.hpp"
#include "net/oneshot_wait.hpp"
#include "net/runtime.hpp"
#include "net/task.hpp"
#include "net_test_support.hpp"

using namespace velmora;
using namespace std::chrono_literals;

namespace {
std::string thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}
}  // namespace

TEST(NetRuntime, TasksRunOnNamedIoThreadsAndBlockingWorkLeavesThem) {
    net::Runtime rt;
    auto task = []() -> net::Awaitable<std::pair<std::string, std::string>> {
        std::string io = thread_name();
        std::string blocking = co_await net::run_blocking([] { return thread_name(); });
        // Back on an io thread after the blocking job.
        EXPECT_EQ(thread_name(), "velmora-io");
        co_return std::pair{io, blocking};
    };
    auto [io, blocking] = testkit::run_sync(rt, task());
    EXPECT_EQ(io, "velmora-io");
    EXPECT_NE(blocking, "velmora-io");
}

TEST(NetRuntime, BlockingJobFailureReachesTheAwaitingTask) {
    net::Runtime rt;
    auto task = []() -> net::Awaitable<void> {
        co_await net::run_blocking([] { throw Error("disk gone"); });
    };
    EXPECT_THROW(testkit::run_sync(rt, task()), Error);
}

TEST(NetRuntime, SpawnTurnsEveryEscapingFailureIntoOneLine) {
    struct Case {
        std::function<void()> fail;
        std::string text;
    };
    std::vector<Case> cases = {
        {[] { throw Error("network error").context("Could not reach"); }, "Could not reach: network error"},
        {[] { throw std::runtime_error("plain"); }, "plain"},
        {[] { throw 42; }, "unknown failure"},
    };
    net::Runtime rt;
    for (const auto& c : cases) {
        std::promise<std::string> reported;
        auto task = [](std::function<void()> fail) -> net::Awaitable<void> {
            co_await net::run_blocking([] {});
            fail();
        };
        net::spawn(rt, task(c.fail), [&](std::string text) { reported.set_value(std::move(text)); });
        auto future = reported.get_future();
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(future.get(), c.text);
    }
}

TEST(NetRuntime, AbortedTaskStopsAtItsWaitAndReportsNothing) {
    net::Runtime rt;
    std::promise<void> ended;
    bool reported = false;
    auto task = [](std::promise<void>& ended) -> net::Awaitable<void> {
        struct Guard {
            std::promise<void>& p;
            ~Guard() { p.set_value(); }
        } guard{ended};
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 60s);
        co_await timer.async_wait(boost::asio::use_awaitable);
    };
    auto handle = net::spawn(rt, task(ended), [&](std::string) { reported = true; });
    std::this_thread::sleep_for(50ms);
    handle.abort();
    EXPECT_EQ(ended.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(reported);
}

TEST(NetChannel, KeepsOrderAndDropsSendsOnceTheReceiverIsGone) {
    auto [tx, rx] = net::make_channel<int>();
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([tx = tx, p] {
            for (int i = 0; i < 100; ++i) tx.send(p * 1000 + i);
        });
    for (auto& t : producers) t.join();
    auto got = rx.drain();
    ASSERT_EQ(got.size(), 400u);
    // Each producer's values arrive in the order it sent them.
    std::map<int, int> last;
    for (int v : got) {
        auto [it, fresh] = last.emplace(v / 1000, v);
        if (!fresh) {
            EXPECT_GT(v, it->second);
            it->second = v;
        }
    }
    EXPECT_FALSE(rx.try_recv());
    EXPECT_TRUE(tx.send(1));
    {
        auto gone = std::move(rx);
    }
    EXPECT_FALSE(tx.send(2));
}

TEST(NetOneShot, DeliversOneValueOrNothingWhenTheSenderIsDropped) {
    net::Runtime rt;
    auto wait = [](net::OneShotReceiver<int> rx) -> net::Awaitable<std::optional<int>> { co_return co_await rx.receive(); };
    {
        auto [tx, rx] = net::make_oneshot<int>();
        std::thread later([tx = std::move(tx)]() mutable {
            std::this_thread::sleep_for(50ms);
            std::move(tx).send(2);
        });
        EXPECT_EQ(testkit::run_sync(rt, wait(std::move(rx))), 2);
        later.join();
    }
    {
        auto [tx, rx] = net::make_oneshot<int>();
        std::move(tx).send(5);  // sent before anyone waits
        EXPECT_EQ(testkit::run_sync(rt, wait(std::move(rx))), 5);
    }
    {
        auto [tx, rx] = net::make_oneshot<int>();
        std::thread drop([tx = std::move(tx)] { std::this_thread::sleep_for(50ms); });
        EXPECT_EQ(testkit::run_sync(rt, wait(std::move(rx))), std::nullopt);
        drop.join();
    }
}
