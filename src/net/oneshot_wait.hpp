// The awaiting side of net::OneShotReceiver.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "net/oneshot.hpp"
#include "net/task.hpp"

namespace velmora::net {

// Suspends the coroutine by parking its completion handler in the shared state, where either the
// sender's finish() or a cancellation takes it out. Whichever moves the waiter out under the mutex
// resumes it, so it runs once. The wake-up is posted to the coroutine's executor, and the value is
// read after that.
template <class T>
Awaitable<std::optional<T>> OneShotReceiver<T>::receive() {
    namespace asio = boost::asio;
    auto state = state_;
    bool cancelled = false;
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
            using H = decltype(handler);
            struct Waiter final : detail::OneShotWaiter {
                Waiter(H h, asio::any_io_executor e) : handler(std::move(h)), executor(std::move(e)) {}
                void resume() override {
                    // The slot's handler refers to `cancelled` in the coroutine's frame, so it
                    // must go before the coroutine runs on.
                    asio::get_associated_cancellation_slot(handler).clear();
                    std::move(handler)();
                }
                H handler;
                asio::any_io_executor executor;
            };
            asio::any_io_executor executor = asio::get_associated_executor(handler);
            auto waiter = std::make_unique<Waiter>(std::move(handler), executor);
            state->wake = [](std::unique_ptr<detail::OneShotWaiter> w) {
                // Copied out first, since the post moves away the waiter that holds it.
                auto ex = static_cast<Waiter&>(*w).executor;
                asio::post(ex, [w = std::move(w)] { w->resume(); });
            };
            std::unique_lock lock(state->mutex);
            // A finish() that ran earlier found no waiter to wake, so the wake-up has to come from
            // here.
            if (state->closed) {
                lock.unlock();
                state->wake(std::move(waiter));
                return;
            }
            auto slot = asio::get_associated_cancellation_slot(waiter->handler);
            if (slot.is_connected())
                slot.assign([state, &cancelled](asio::cancellation_type) {
                    std::unique_lock lock(state->mutex);
                    // Null when finish() took the waiter first: the cancellation then changes
                    // nothing and the result is delivered.
                    auto w = std::move(state->waiter);
                    lock.unlock();
                    if (w) {
                        cancelled = true;
                        state->wake(std::move(w));
                    }
                });
            state->waiter = std::move(waiter);
        },
        asio::use_awaitable);
    if (cancelled) throw boost::system::system_error(asio::error::operation_aborted);
    std::lock_guard lock(state->mutex);
    co_return std::move(state->value);
}

}  // namespace velmora::net
