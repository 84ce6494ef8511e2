// A one-shot channel: one value from one sender to one waiting coroutine (an agent turn waiting for
// the user's approval). A sender dropped without sending closes it, and the receiver then gets
// nothing, which the waiter treats as a refusal.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "net/awaitable_fwd.hpp"

namespace velmora::net {

namespace detail {
struct OneShotWaiter {
    virtual ~OneShotWaiter() = default;
    virtual void resume() = 0;
};

template <class T>
struct OneShotState {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false;  // sent, or the sender is gone
    std::unique_ptr<OneShotWaiter> waiter;
    void (*wake)(std::unique_ptr<OneShotWaiter>) = nullptr;

    void finish(std::optional<T> v) {
        std::unique_lock lock(mutex);
        if (closed) return;
        closed = true;
        value = std::move(v);
        auto w = std::move(waiter);
        lock.unlock();
        if (w) wake(std::move(w));
    }
};
}  // namespace detail

template <class T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&&) noexcept = default;
    ~OneShotSender() {
        if (state_) state_->finish(std::nullopt);
    }
    void send(T value) && {
        auto state = std::move(state_);
        state->finish(std::move(value));
    }

private:
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    // The value, or none when the sender was dropped without sending. Defined in net/oneshot_wait.hpp
    // (it needs Asio).
    Awaitable<std::optional<T>> receive();

    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace velmora::net
