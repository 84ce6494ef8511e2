// Background tasks: Asio C++20 coroutines on the runtime. This header brings in Asio, so only the
// files that write tasks include it.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/awaitable_fwd.hpp"
#include "net/runtime.hpp"

namespace velmora::net {

// The one-line text of a failure that escaped a task: an Error's context chain joined by ": ",
// another exception's what().
std::string failure_text(std::exception_ptr failure);

// Lets its owner stop a spawned task at its next wait (timers, HTTP waits, socket reads).
class TaskHandle {
public:
    struct State;
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Safe from any thread; an aborted task reports nothing.
    void abort() const;
    // The task has ended (returned, failed or was aborted). Safe from any thread.
    bool finished() const;

private:
    std::shared_ptr<State> state_;
};

// Runs `task` on its own strand of the runtime. Nothing escapes it: a failure that leaves the task
// is turned into its one-line text and handed to `on_failure` (which posts it as a toast), so no
// task can die silently. The handle may be dropped; the task then runs to its end unobserved.
TaskHandle spawn(Runtime& runtime, Awaitable<void> task, std::function<void(std::string)> on_failure);

// The pool that blocking work runs on; one per io_context, started on first use.
boost::asio::thread_pool& blocking_pool(boost::asio::execution_context& context);

// Runs `f` on the blocking pool and resumes the calling coroutine on its own executor with the
// result (or the exception `f` threw), so file reads and unzips never stall the io threads.
template <class F>
auto run_blocking(F f) -> Awaitable<std::invoke_result_t<F&>> {
    namespace asio = boost::asio;
    using R = std::invoke_result_t<F&>;
    using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>>;
    auto executor = co_await asio::this_coro::executor;
    auto& pool = blocking_pool(asio::query(executor, asio::execution::context));
    Slot out{};
    std::exception_ptr failure;
    // The coroutine stays suspended until the handler runs, so the job may use its locals.
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
            auto resume_on = asio::get_associated_executor(handler, executor);
            asio::post(pool, [&, handler = std::move(handler), resume_on]() mutable {
                try {
                    if constexpr (std::is_void_v<R>) {
                        f();
                    } else {
                        out.emplace(f());
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
                asio::post(resume_on, std::move(handler));
            });
        },
        asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<R>) co_return std::move(*out);
}

}  // namespace velmora::net
