// Awaiting work whose failure is an expected outcome, as a value. g++ 12 mishandles a coroutine
// that suspends or returns inside a try block whose temporaries need destroying (it destroys them
// twice), so the one try block around a co_await lives here, and callers branch on the outcome.
// Only a velmora::Error is a failure: an abort of the task (Asio's operation_aborted) and anything
// else unexpected pass through, so an aborted task still ends as aborted.
//
//     auto record = co_await net::attempt(api::open_chat(session, id));
//     if (!record) co_return msg::ChatOpenFailed{id, record.failure_text()};
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::net {

// The value of awaited work, or its failure.
template <class T>
class Attempt {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    explicit Attempt(Stored value) : outcome_(std::move(value)) {}
    explicit Attempt(Error failure) : outcome_(std::move(failure)) {}

    bool ok() const { return outcome_.index() == 0; }
    explicit operator bool() const { return ok(); }

    Stored& operator*() {
        assert(ok());
        return std::get<0>(outcome_);
    }
    Stored* operator->() { return &**this; }

    const Error& error() const {
        assert(!ok());
        return std::get<1>(outcome_);
    }
    // The failure as the one line a toast shows.
    const std::string& failure_text() const { return error().one_line(); }

private:
    std::variant<Stored, Error> outcome_;
};

// Awaits `work` and gives its value, or its failure instead of throwing it.
template <class T>
Awaitable<Attempt<T>> attempt(Awaitable<T> work) {
    std::optional<Error> failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(work);
        } catch (const Error& e) {
            failure = e;
        }
        if (failure) co_return Attempt<T>(std::move(*failure));
        co_return Attempt<T>(std::monostate{});
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(work));
        } catch (const Error& e) {
            failure = e;
        }
        if (failure) co_return Attempt<T>(std::move(*failure));
        co_return Attempt<T>(std::move(*value));
    }
}

}  // namespace velmora::net
