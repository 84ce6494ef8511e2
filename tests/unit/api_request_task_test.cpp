#include <gtest/gtest.h>

#include <thread>

#include "api/request_task.hpp"
#include "base/error.hpp"
#include "net_test_support.hpp"

using namespace velmora;
using namespace std::chrono_literals;

namespace {

struct Result {
    int value;
};
struct Toast {
    std::string text;
};
using Msg = std::variant<Result, Toast>;

net::Awaitable<Msg> succeed(int v) {
    co_await net::run_blocking([] {});
    co_return Msg{Result{v}};
}

net::Awaitable<Msg> fail(std::string why) {
    co_await net::run_blocking([] {});
    throw Error(why).context("network error");
}

}  // namespace

TEST(ApiRequestTask, EachTaskPostsExactlyOneMessage) {
    net::Runtime rt;
    auto [tx, rx] = net::make_channel<Msg>();
    auto toast = [](std::string text) { return Msg{Toast{std::move(text)}}; };
    api::spawn_request<Msg>(rt, tx, succeed(7), toast);
    api::spawn_request<Msg>(rt, tx, fail("connection refused"), toast);
    auto got = testkit::recv_some(rx, 2);
    EXPECT_FALSE(rx.recv_for(testkit::kQuietSpell));
    ASSERT_EQ(got.size(), 2u);
    int results = 0;
    for (const auto& m : got)
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Result>) {
                    EXPECT_EQ(v.value, 7);
                    ++results;
                } else {
                    EXPECT_EQ(v.text, "network error: connection refused");
                }
            },
            m);
    EXPECT_EQ(results, 1);
}

TEST(ApiRequestTask, LateResultsAfterTheMainLoopEndedAreDropped) {
    net::Runtime rt;
    auto [tx, rx] = net::make_channel<Msg>();
    rx.close();
    std::atomic<int> mapped = 0;
    api::spawn_request<Msg>(rt, tx, fail("x"), [&](std::string text) {
        ++mapped;
        return Msg{Toast{std::move(text)}};
    });
    for (int i = 0; i < 2000 && mapped == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(mapped, 1);
    EXPECT_FALSE(tx.send(Msg{Result{1}}));
    EXPECT_TRUE(rx.drain().empty());
}
