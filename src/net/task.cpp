#include "net/task.hpp"

#include <pthread.h>

#include <atomic>
#include <thread>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "base/error.hpp"
#include "net/live_thread.hpp"

namespace velmora::net {

namespace asio = boost::asio;

std::string failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e.one_line();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

struct TaskHandle::State {
    explicit State(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
    asio::strand<asio::io_context::executor_type> strand;
    // Touched only on the strand: a cancellation_signal is not thread-safe.
    asio::cancellation_signal signal;
    std::atomic<bool> aborted = false;
    std::atomic<bool> finished = false;
};

bool TaskHandle::finished() const { return !state_ || state_->finished; }

void TaskHandle::abort() const {
    if (!state_) return;
    state_->aborted = true;
    asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

namespace {

TaskHandle spawn_on(asio::io_context& io, Awaitable<void> task, std::function<void(std::string)> on_failure) {
    auto state = std::make_shared<TaskHandle::State>(asio::make_strand(io));
    asio::co_spawn(state->strand, std::move(task),
                   asio::bind_cancellation_slot(
                       state->signal.slot(),
                       [state, on_failure = std::move(on_failure)](std::exception_ptr failure) {
                           state->finished = true;
                           if (!failure || state->aborted) return;
                           try {
                               on_failure(failure_text(failure));
                           } catch (...) {
                               // Reporting failed too (out of memory); there is no one left to tell.
                           }
                       }));
    return TaskHandle(state);
}

// The io_context of the live thread, kept as a service of the runtime's own, so that it starts with
// its first task and ends when the runtime does. One thread: its completions run where they arrive.
class LiveThread : public asio::execution_context::service {
public:
    using key_type = LiveThread;
    static inline asio::execution_context::id id;
    explicit LiveThread(asio::execution_context& context) : service(context) {}
    void shutdown() override {
        work_.reset();
        io.stop();
        if (thread_.joinable()) thread_.join();
    }

    asio::io_context io{1};

private:
    asio::executor_work_guard<asio::io_context::executor_type> work_{io.get_executor()};
    std::thread thread_{[this] {
        pthread_setname_np(pthread_self(), "velmora-live");
        io.run();
    }};
};

}  // namespace

TaskHandle spawn(Runtime& runtime, Awaitable<void> task, std::function<void(std::string)> on_failure) {
    return spawn_on(runtime.io(), std::move(task), std::move(on_failure));
}

TaskHandle spawn_live(Runtime& runtime, Awaitable<void> task, std::function<void(std::string)> on_failure) {
    return spawn_on(asio::use_service<LiveThread>(runtime.io()).io, std::move(task), std::move(on_failure));
}

namespace {
// New threads inherit their creator's name; the pool is usually started from an io thread, and its
// workers should not pass for "velmora-io" in a thread listing.
class ThreadNameForNewThreads {
public:
    explicit ThreadNameForNewThreads(const char* name) {
        pthread_getname_np(pthread_self(), saved_, sizeof saved_);
        pthread_setname_np(pthread_self(), name);
    }
    void restore() { pthread_setname_np(pthread_self(), saved_); }

private:
    char saved_[16] = {};
};

class BlockingPool : public asio::execution_context::service {
public:
    using key_type = BlockingPool;
    static inline asio::execution_context::id id;
    explicit BlockingPool(asio::execution_context& context) : service(context) { name_.restore(); }
    void shutdown() override {
        pool.stop();
        pool.join();
    }

private:
    ThreadNameForNewThreads name_{"velmora-block"};

public:
    asio::thread_pool pool{4};
};
}  // namespace

asio::thread_pool& blocking_pool(asio::execution_context& context) {
    return asio::use_service<BlockingPool>(context).pool;
}

}  // namespace velmora::net
