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
// read before it were delivered. A reply that is one JSON body goes through the chunk parser as
// one chunk; its "/choices/0/message" is the caller's to read, from the returned value.
net::Awaitable<std::optional<nlohmann::json>> stream_completion(ServerSession session, nlohmann::json body,
                                                                std::vector<net::Header> extra_headers,
                                                                StreamDestination destination);

// The reading half, for a reply whose headers are in. Returns the whole body's value when the
// reply was not streamed, nothing when it was.
net::Awaitable<std::optional<nlohmann::json>> read_completion_reply(net::Response response,
                                                                    StreamDestination destination);

}  // namespace velmora::api
