// The streamed chat-completion request of Code mode (the agent turn and the session summary): one
// POST to "/api/chat/completions" whose reply is read as server-sent events or newline-delimited
// JSON as it arrives, or as one JSON body when the server does not stream.
#pragma once

#include <nlohmann/json.hpp>

#include <variant>
#include <vector>

#include "api/server_session.hpp"
#include "api/stream_chunk.hpp"
#include "net/awaitable_fwd.hpp"
#include "net/request.hpp"

namespace velmora::net {
class Response;
}

namespace velmora::api {

// Where a reply's events go: the agent's sink, called as each event is read, or a list that the
// caller reads once the reply has ended (the summary).
using StreamDestination = std::variant<StreamSink, std::vector<StreamEvent>*>;

// Sends `body` with "Accept: text/event-stream" and `extra_headers` in their order and reads the
// reply to its end or to "[DONE]". Sending failures are those of api::send, unchanged; a body
// that breaks off fails with "stream interrupted" over the transport's text, after the events
// read before it were delivered. A reply that is one JSON body (a server that does not stream)
// gives the same events its message would have streamed (parse_whole_reply), so every caller
// reads every form of reply the same way.
net::Awaitable<void> stream_completion(ServerSession session, nlohmann::json body,
                                       std::vector<net::Header> extra_headers, StreamDestination destination);

// The reading half, for a reply whose headers are in.
net::Awaitable<void> read_completion_reply(net::Response response, StreamDestination destination);

}  // namespace velmora::api
