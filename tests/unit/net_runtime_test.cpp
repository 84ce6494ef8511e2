#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>

#include <boost/asio/steady_timer.hpp>
#include <future>
#include <thread>

#include "base/error.hpp"
#include "net/channel.hpp"
#include "net/live_thread.hpp"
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

// The live connection's tasks run on one thread of their own, not on the shared io threads, and
// still stop when aborted; a task left waiting there does not keep the runtime from ending.
TEST(NetRuntime, LiveTasksShareOneThreadOfTheirOwn) {
    struct Seen {
        std::string name;
        std::thread::id id;
    };
    auto record = [](std::promise<Seen>& seen, std::promise<void>& ended) -> net::Awaitable<void> {
        struct Guard {
            std::promise<void>& p;
            ~Guard() { p.set_value(); }
        } guard{ended};
        seen.set_value(Seen{thread_name(), std::this_thread::get_id()});
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 60s);
        co_await timer.async_wait(boost::asio::use_awaitable);
    };
    std::promise<Seen> first_seen, second_seen;
    std::promise<void> first_ended, second_ended;
    bool reported = false;
    {
        net::Runtime rt;
        auto first = net::spawn_live(rt, record(first_seen, first_ended), [&](std::string) { reported = true; });
        net::spawn_live(rt, record(second_seen, second_ended), [&](std::string) { reported = true; });
        auto a = first_seen.get_future();
        auto b = second_seen.get_future();
        ASSERT_EQ(a.wait_for(20s), std::future_status::ready);
        ASSERT_EQ(b.wait_for(20s), std::future_status::ready);
        const Seen one = a.get(), two = b.get();
        EXPECT_EQ(one.name, "velmora-live");
        EXPECT_EQ(one.id, two.id);
        // The shared io threads are elsewhere.
        EXPECT_EQ(testkit::run_sync(rt, []() -> net::Awaitable<std::string> { co_return thread_name(); }()), "velmora-io");
        first.abort();
        EXPECT_EQ(first_ended.get_future().wait_for(20s), std::future_status::ready);
        EXPECT_NE(second_ended.get_future().wait_for(0ms), std::future_status::ready);
    }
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

namespace {
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}
}  // namespace

// The wake descriptor is readable exactly while something is queued, however the queue is emptied.
TEST(NetChannel, WakeDescriptorFollowsTheQueue) {
    struct Case {
        const char* name;
        int sends;
        std::function<void(net::Receiver<int>&)> take;
        bool readable_after;
    };
    const Case cases[] = {
        {"nothing sent", 0, [](auto&) {}, false},
        {"sent, not taken", 2, [](auto&) {}, true},
        {"one of two taken", 2, [](auto& rx) { EXPECT_EQ(rx.try_recv(), 0); }, true},
        {"both taken one by one", 2, [](auto& rx) {
             EXPECT_EQ(rx.try_recv(), 0);
             EXPECT_EQ(rx.try_recv(), 1);
         }, false},
        {"drained", 3, [](auto& rx) { EXPECT_EQ(rx.drain(), (std::vector<int>{0, 1, 2})); }, false},
        {"received with a wait", 1, [](auto& rx) { EXPECT_EQ(rx.recv_for(0ms), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = net::make_channel<int>();
        for (int i = 0; i < c.sends; ++i) tx.send(i);
        EXPECT_EQ(readable(rx.wake_fd()), c.sends > 0);
        c.take(rx);
        EXPECT_EQ(readable(rx.wake_fd()), c.readable_after);
        // A send after any of these wakes the receiver again.
        tx.send(9);
        EXPECT_TRUE(readable(rx.wake_fd()));
    }
}

TEST(NetChannel, ReceiveWaitsForASendFromAnotherThread) {
    auto [tx, rx] = net::make_channel<int>();
    std::thread producer([tx = tx] {
        std::this_thread::sleep_for(50ms);
        tx.send(7);
    });
    // Only a lost wake-up lets this wait run out.
    EXPECT_EQ(rx.recv_for(20s), 7);
    producer.join();
    // Nothing more comes: the wait runs its whole time and gives nothing.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(30ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(NetChannel, ClosedReceiverKeepsWhatCameAndWaitsForNothingMore) {
    auto [tx, rx] = net::make_channel<int>();
    tx.send(1);
    rx.close();
    EXPECT_FALSE(tx.send(2));
    EXPECT_TRUE(readable(rx.wake_fd()));
    EXPECT_EQ(rx.recv_for(20s), 1);
    EXPECT_FALSE(readable(rx.wake_fd()));
    // Nothing can come any more, so the wait ends at once instead of running its time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rx.wait_for(20s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(tx.send(3));
    EXPECT_FALSE(readable(rx.wake_fd()));

    // A receiver given a new channel closes the one it had.
    auto [old_tx, replaced] = net::make_channel<int>();
    auto [new_tx, fresh] = net::make_channel<int>();
    replaced = std::move(fresh);
    EXPECT_FALSE(old_tx.send(1));
    EXPECT_TRUE(new_tx.send(2));
    EXPECT_EQ(replaced.try_recv(), 2);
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
