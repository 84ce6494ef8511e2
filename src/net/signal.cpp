#include "net/signal.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/task.hpp"

namespace velmora::net {

namespace asio = boost::asio;

struct Signal::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
    // The timers that waiting coroutines sleep on; setting the signal cancels them on their own
    // strands, which wakes each waiter.
    std::vector<std::shared_ptr<asio::steady_timer>> sleepers;
};

Signal::Signal() : state_(std::make_shared<State>()) {}

void Signal::set() const {
    std::vector<std::shared_ptr<asio::steady_timer>> sleepers;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->set) return;
        state_->set = true;
        sleepers = std::exchange(state_->sleepers, {});
    }
    state_->changed.notify_all();
    for (auto& timer : sleepers) {
        auto executor = timer->get_executor();
        asio::post(executor, [timer = std::move(timer)] { timer->cancel(); });
    }
}

bool Signal::is_set() const {
    std::lock_guard lock(state_->mutex);
    return state_->set;
}

Awaitable<bool> Signal::wait_until(Deadline deadline) const { co_return co_await wait_until(deadline, *this); }

Awaitable<bool> Signal::wait_until(Deadline deadline, const Signal& other) const {
    std::vector<std::shared_ptr<State>> states{state_};
    if (other.state_ != state_) states.push_back(other.state_);
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, deadline);
    auto any_set = [&] {
        for (const auto& state : states) {
            std::lock_guard lock(state->mutex);
            if (state->set) return true;
        }
        return false;
    };
    // The timer sleeps on each signal; registered with one at a time, a set() of one already
    // registered posts its cancel, which still wakes the wait below.
    for (const auto& state : states) {
        std::lock_guard lock(state->mutex);
        if (state->set) {
            for (const auto& registered : states) {
                if (registered == state) break;
                std::lock_guard undo(registered->mutex);
                std::erase(registered->sleepers, timer);
            }
            co_return true;
        }
        state->sleepers.push_back(timer);
    }
    // A set() between here and the wait posts its cancel to this strand, so it runs once the wait
    // has begun and still wakes it.
    boost::system::error_code woken;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, woken));
    for (const auto& state : states) {
        std::lock_guard lock(state->mutex);
        std::erase(state->sleepers, timer);
    }
    const bool set = any_set();
    // Woken early without a signal: the task itself was stopped.
    if (!set && woken == asio::error::operation_aborted) throw boost::system::system_error(woken);
    co_return set;
}

Awaitable<void> Signal::wait() const { co_await wait_until(Deadline::max()); }

bool Signal::block_until(Deadline deadline) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_until(lock, deadline, [&] { return state_->set; });
}

}  // namespace velmora::net
