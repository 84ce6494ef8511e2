// The request-task convention: a server request runs as a background task on the runtime, holding
// only clones (the session, a sender of the result channel) and its own arguments, and posts
// exactly one message: its result, or the message its failure maps to. Write the request as a
// coroutine that yields the success message and throws on failure, and give the mapping of a
// failure's one-line text to a message:
//
//     api::spawn_request<Msg>(runtime, tx, read_and_wrap(session),
//                             [](std::string text) { return Msg{Failed{std::move(text)}}; });
//
// An aborted task posts nothing, and a message sent after the main loop has ended is dropped
// without a word.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>

#include "net/channel.hpp"
#include "net/task.hpp"

namespace velmora::api {

template <class Msg>
net::TaskHandle spawn_request(net::Runtime& runtime, net::Sender<Msg> tx, net::Awaitable<Msg> work,
                              std::function<Msg(std::string)> on_failure) {
    auto body = [](net::Sender<Msg> tx, net::Awaitable<Msg> work,
                   std::function<Msg(std::string)> on_failure) -> net::Awaitable<void> {
        std::optional<Msg> msg;
        std::string failure;
        try {
            msg.emplace(co_await std::move(work));
        } catch (...) {
            failure = net::failure_text(std::current_exception());
        }
        boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
        boost::asio::cancellation_type cancelled = state.cancelled();
        // An aborted task reports nothing: whoever aborted it no longer wants the answer.
        if (cancelled != boost::asio::cancellation_type::none) co_return;
        if (!msg) msg.emplace(on_failure(std::move(failure)));
        tx.send(std::move(*msg));
    };
    // Only a failure of the mapping itself reaches the wrapper; it is reported the same way.
    auto fallback = [tx, on_failure](std::string text) { tx.send(on_failure(std::move(text))); };
    return net::spawn(runtime, body(tx, std::move(work), on_failure), fallback);
}

}  // namespace velmora::api
