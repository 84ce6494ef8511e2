// Runs a coroutine on a runtime from a plain test body and waits for its result, bounded in time so
// that a hung transfer fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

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

}  // namespace velmora::testkit
