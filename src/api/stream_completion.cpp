/*
 * Sends a chat-completion request and turns its reply into events at the destination the caller
 * chose. The Content-Type decides how the body is read: as lines while it arrives, or as one JSON
 * value at the end. Both ways meet in one delivery function, which picks the matching parser for a
 * sink or a list. A list is held by pointer, so it must outlive the coroutine.
 */
#include "api/stream_completion.hpp"

#include <cstdlib>

#include "api/requests.hpp"
#include "api/stream_lines.hpp"
#include "base/error.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "net/attempt.hpp"
#include "net/http.hpp"

namespace velmora::api {

namespace {

// One streamed chunk, or (`whole`) the one body of a reply that was not streamed.
void deliver(const StreamDestination& destination, const nlohmann::json& chunk, bool whole) {
    std::visit(
        [&](const auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, StreamSink>) {
                whole ? parse_whole_reply(chunk, d) : parse_stream_chunk(chunk, d);
            } else if constexpr (std::is_same_v<D, std::vector<StreamEvent>*>) {
                whole ? collect_whole_reply(chunk, *d) : collect_stream_chunk(chunk, *d);
            } else {
                // The condition depends on D, so it fails only when a new alternative of
                // StreamDestination reaches this branch.
                static_assert(sizeof(D) == 0, "unhandled stream destination");
            }
        },
        destination);
}

}  // namespace

net::Awaitable<void> read_completion_reply(net::Response response, StreamDestination destination) {
    // A missing Content-Type also takes this path, so such a body is parsed as a single JSON
    // value.
    if (!reads_stream_lines(response.header("Content-Type"))) {
        nlohmann::json whole = co_await read_json_value(std::move(response));
        deliver(destination, whole, true);
        co_return;
    }
    // Looked up once per reply, so that turning it on needs no restart of a long session.
    StreamLines::Debug debug;
    if (std::getenv("VELMORA_DEBUG_STREAM") != nullptr) debug = write_stream_debug_line;
    // The callback refers to `destination`, which lives in this coroutine's frame and therefore
    // outlasts `lines`.
    StreamLines lines([&](const nlohmann::json& chunk) { deliver(destination, chunk, false); }, std::move(debug));
    while (true) {
        auto piece = co_await net::attempt(response.next_chunk());
        // The failure is thrown only after earlier pieces were fed, so a destination may already
        // hold part of the reply when the caller sees the error.
        if (!piece) throw Error(piece.error()).context("stream interrupted");
        // The end of the body ends the reply; an unfinished last line is dropped.
        if (!*piece) break;
        // Reading stops at "[DONE]" without waiting for the server to end the body.
        if (lines.feed(**piece) == StreamLines::Step::Done) break;
    }
}

net::Awaitable<void> stream_completion(ServerSession session, nlohmann::json body,
                                       std::vector<net::Header> extra_headers, StreamDestination destination) {
    net::Request request = session.request(net::Method::Post, "/api/chat/completions");
    request.headers.push_back({"Accept", "text/event-stream"});
    for (auto& h : extra_headers) request.headers.push_back(std::move(h));
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = net::BytesBody{json::to_compact(body)};
    request.kind = net::RequestKind::Stream;
    net::Response response = co_await send(session, std::move(request));
    co_await read_completion_reply(std::move(response), std::move(destination));
}

}  // namespace velmora::api
