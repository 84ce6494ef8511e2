// What one chunk of a streamed chat-completion reply says, and the parser that finds it. Servers
// and the models behind them disagree on shapes (deltas under "choices", reasoning under several
// names, whole "message" objects, error objects), so the parser accepts all of them and reduces
// each chunk to a short, ordered list of events.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::api {

struct StreamEvent {
    // A piece of the reply text, to be appended.
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    // A piece of the model's reasoning, to be appended.
    struct Reasoning {
        std::string text;
        bool operator==(const Reasoning&) const = default;
    };
    // The chunk's "usage" member, whole.
    struct Usage {
        nlohmann::json usage;
        bool operator==(const Usage&) const = default;
    };
    // An error the server reported inside the reply; the caller decides what it means.
    struct Error {
        std::string text;
        bool operator==(const Error&) const = default;
    };
    // A piece of one tool call: pieces with the same index belong to the same call and their
    // argument texts are concatenated by the receiver.
    struct ToolCallDelta {
        std::uint64_t index = 0;
        std::optional<std::string> id;
        std::optional<std::string> name;
        std::string arguments;
        bool operator==(const ToolCallDelta&) const = default;
    };

    std::variant<Text, Reasoning, Usage, Error, ToolCallDelta> value;
    bool operator==(const StreamEvent&) const = default;
};

// Receives the events of a reply one by one, in order, on the task that reads the reply.
using StreamSink = std::function<void(StreamEvent)>;

// Hands the events of one chunk to `sink`: errors, usage, reasoning, text, tool-call pieces, and
// last the text of a chunk that carries a whole "message" instead of "choices".
void parse_stream_chunk(const nlohmann::json& chunk, const StreamSink& sink);
// The same, appending to `events`.
void collect_stream_chunk(const nlohmann::json& chunk, std::vector<StreamEvent>& events);

// A reply that came as one JSON body (a chat completion that was not streamed): the events of the
// chunk parser, then those of its "/choices/0/message" (reasoning, content, tool calls), as if the
// message had streamed.
void parse_whole_reply(const nlohmann::json& body, const StreamSink& sink);
void collect_whole_reply(const nlohmann::json& body, std::vector<StreamEvent>& events);

// One entry of a "tool_calls" array at `position`: at most one ToolCallDelta.
void collect_tool_call_delta(const nlohmann::json& entry, std::size_t position, std::vector<StreamEvent>& events);

// Appends to `text` the reasoning carried by the elements of a "reasoning_details" array.
void reasoning_details_text(const nlohmann::json& elements, std::string& text);

}  // namespace velmora::api
