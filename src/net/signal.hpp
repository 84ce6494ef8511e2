// A one-time signal that any number of waiters wait for: coroutines of the runtime (with a
// deadline or without) and, at the end of the program, the main thread. Setting it is safe from any
// thread and wakes every waiter at once, so nothing polls for it.
#pragma once

#include <chrono>
#include <memory>

#include "net/awaitable_fwd.hpp"

namespace velmora::net {

class Signal {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    Signal();
    // Copies share one signal.
    void set() const;
    bool is_set() const;
    // Waits on the caller's strand until the signal is set or `deadline` passes; true when set.
    Awaitable<bool> wait_until(Deadline deadline) const;
    Awaitable<void> wait() const;
    // The same, woken also by `other`: true when either is set. For a wait that someone may give
    // up before its own signal comes.
    Awaitable<bool> wait_until(Deadline deadline, const Signal& other) const;
    // Blocks the calling thread; for the main thread once nothing else runs on it.
    bool block_until(Deadline deadline) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velmora::net
