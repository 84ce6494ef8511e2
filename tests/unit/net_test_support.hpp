// Runs a coroutine on a runtime from a plain test body and waits for its result, and waits for what
// background work posts on a result channel; both bounded in time so that a hung transfer fails the
// test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "net/channel.hpp"
#include "net/runtime.hpp"
#include "net/task.hpp"

namespace velmora::testkit {

template <class T>
T run_sync(net::Runtime& runtime, net::Awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto body = [](net::Awaitable<T> task, std::shared_ptr<std::promise<T>> promise) -> net::Awaitable<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                promise->set_value();
            } else {
                promise->set_value(co_await std::move(task));
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    };
    net::spawn(runtime, body(std::move(task), promise), [](std::string) {});
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task timed out");
    return future.get();
}

// How long a test listens after the last expected message for one that should not come.
inline constexpr std::chrono::milliseconds kQuietSpell{50};

// The first `count` messages posted on `rx`, waiting for them up to `limit` in all (fewer when they
// do not come in time).
template <class T>
std::vector<T> recv_some(net::Receiver<T>& rx, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<T> got;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto m = rx.recv_for(std::max(left, std::chrono::milliseconds(0)));
        if (!m) break;
        got.push_back(std::move(*m));
    }
    return got;
}

// The one message that a started task posts on `rx`; fails the test when a second one follows.
template <class T>
T recv_one(net::Receiver<T>& rx, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto first = rx.recv_for(limit);
    if (!first) throw std::runtime_error("no message");
    EXPECT_FALSE(rx.recv_for(kQuietSpell)) << "a second message";
    return std::move(*first);
}

}  // namespace velmora::testkit
