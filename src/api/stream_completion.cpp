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

void deliver(const StreamDestination& destination, const nlohmann::json& chunk) {
    std::visit(
        [&](const auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, StreamSink>) {
                parse_stream_chunk(chunk, d);
            } else if constexpr (std::is_same_v<D, std::vector<StreamEvent>*>) {
                collect_stream_chunk(chunk, *d);
            } else {
                static_assert(sizeof(D) == 0, "unhandled stream destination");
            }
        },
        destination);
}

}  // namespace

net::Awaitable<std::optional<nlohmann::json>> read_completion_reply(net::Response response,
                                                                    StreamDestination destination) {
    if (!reads_stream_lines(response.header("Content-Type"))) {
        nlohmann::json whole = co_await read_json_value(std::move(response));
        deliver(destination, whole);
        co_return whole;
    }
    // Looked up once per reply, so that turning it on needs no restart of a long session.
    StreamLines::Debug debug;
    if (std::getenv("VELMORA_DEBUG_STREAM") != nullptr) debug = write_stream_debug_line;
    StreamLines lines([&](const nlohmann::json& chunk) { deliver(destination, chunk); }, std::move(debug));
    while (true) {
        auto piece = co_await net::attempt(response.next_chunk());
        if (!piece) throw Error(piece.error()).context("stream interrupted");
        // The end of the body ends the reply; an unfinished last line is dropped.
        if (!*piece) break;
        if (lines.feed(**piece) == StreamLines::Step::Done) break;
    }
    co_return std::nullopt;
}

net::Awaitable<std::optional<nlohmann::json>> stream_completion(ServerSession session, nlohmann::json body,
                                                                std::vector<net::Header> extra_headers,
                                                                StreamDestination destination) {
    net::Request request = session.request(net::Method::Post, "/api/chat/completions");
    request.headers.push_back({"Accept", "text/event-stream"});
    for (auto& h : extra_headers) request.headers.push_back(std::move(h));
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = net::BytesBody{json::to_compact(body)};
    request.kind = net::RequestKind::Stream;
    net::Response response = co_await send(session, std::move(request));
    co_return co_await read_completion_reply(std::move(response), std::move(destination));
}

}  // namespace velmora::api
