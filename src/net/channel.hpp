// The unbounded many-producer channel that carries results from background work to the main loop.
// Posting never blocks and never fails loudly: once the receiver is gone (the main loop has ended)
// a send is dropped, which is exactly what a late background task wants.
//
// The channel also keeps a descriptor that is readable exactly while something is queued, so the
// main loop can sleep in one poll() on the terminal and this descriptor and wake the moment a
// result is sent, instead of looking at the queue on a timer.
#pragma once

#include <cassert>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::net {

namespace detail {

// An eventfd used as a level-triggered flag: set by the first send into an empty queue, cleared
// when the queue is emptied. Throws velmora::Error when the system has no descriptor to give.
class WakeFd {
public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    int fd() const { return fd_; }
    void set();
    void clear();
    // Waits until the flag is set or `deadline` passes; says whether it is set.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;

private:
    int fd_ = -1;
};

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::deque<T> queue;
    bool receiver_alive = true;
    // Set while `queue` is not empty; both change only under `mutex`, so a send between the
    // receiver's last look and its wait is never missed.
    WakeFd wake;
};

}  // namespace detail

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Queues `value` and wakes the receiver; returns false (and drops it) when the receiver is gone.
    bool send(T value) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        const bool was_empty = state_->queue.empty();
        state_->queue.push_back(std::move(value));
        if (was_empty) state_->wake.set();
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    // The channel given up is closed, as when its receiver is dropped.
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Readable exactly while something is queued; for poll() beside other descriptors. Only the
    // receiving calls below reset it: never read it directly.
    int wake_fd() const {
        assert(state_);
        return state_->wake.fd();
    }

    std::optional<T> try_recv() {
        assert(state_);
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        if (state_->queue.empty()) state_->wake.clear();
        return value;
    }

    // Everything queued so far, in the order it was sent; never waits.
    std::vector<T> drain() {
        assert(state_);
        std::deque<T> taken;
        {
            std::lock_guard lock(state_->mutex);
            taken.swap(state_->queue);
            if (!taken.empty()) state_->wake.clear();
        }
        return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
    }

    // Waits up to `timeout` for something to be queued; says whether it is. A closed receiver with
    // nothing queued answers at once: nothing more can come.
    bool wait_for(std::chrono::milliseconds timeout) {
        assert(state_);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->queue.empty()) return true;
                if (!state_->receiver_alive) return false;
            }
            if (!state_->wake.wait_until(deadline)) return false;
        }
    }

    // The next value, waiting up to `timeout` for one to be sent.
    std::optional<T> recv_for(std::chrono::milliseconds timeout) {
        if (!wait_for(timeout)) return std::nullopt;
        return try_recv();
    }

    // Later sends are dropped; what is queued stays readable.
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velmora::net
