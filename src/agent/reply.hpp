// Assembling one streamed reply of the model: the text, the reasoning, the errors the stream
// reported and the tool calls, which arrive as fragments keyed by an index. While the reply
// streams, the pieces the session view shows are posted as they come; once it is complete the
// fragments become ToolCalls, or, when the model wrote its calls into the text, they are cut out of
// it. The assistant message sent back to the model is formed here too, for the turn and for a
// history rebuilt from a saved session.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_event.hpp"
#include "agent/context_budget.hpp"
#include "api/stream_chunk.hpp"
#include "records/tool_call.hpp"

namespace velmora::agent {

// A streamed call being put together from its fragments.
struct ToolCallPart {
    std::string name;  // empty until known
    std::optional<std::string> id;
    std::string arguments;
    // Where the search for each preview key ("path", "command", "pattern") goes on: no
    // occurrence of the key starts before it, so a large call is not searched again from the start
    // at every progress event.
    std::array<std::size_t, 3> preview_scan{};
};

// What one attempt of a step has received; emptied at the start of every attempt.
struct ReplyAccumulator {
    std::string text;
    std::string reasoning;
    std::vector<std::string> errors;
    std::map<std::uint64_t, ToolCallPart> parts;
    // The arguments length at the last progress event of each call.
    std::map<std::uint64_t, std::uint64_t> progress_marks;
};

// Progress of a streamed call is reported once per this many new argument bytes, so a large
// write_file streamed in small fragments does not flood the main loop.
inline constexpr std::uint64_t progress_step_bytes = 200;

// Where the events of a reply go, and the turn state the reply updates.
struct ReplySink {
    ReplyAccumulator& reply;
    // Set from a usage report: its count and the list length measured for the current request.
    std::optional<UsageBaseline>& baseline;
    std::uint64_t request_list_len = 0;
    std::function<void(AgentEvent)> post;
};

// Takes one event of the reply: accumulates it and posts what the view shows.
void on_stream_event(const ReplySink& sink, api::StreamEvent event);

// The calls of a complete reply, in index order; fragments that never got a name are no call.
std::vector<records::ToolCall> collect_tool_calls(const std::map<std::uint64_t, ToolCallPart>& parts);

struct TextToolCalls {
    std::string text;  // the reply text without the call blocks, trailing white space removed
    std::vector<records::ToolCall> calls;
};
// Calls a model wrote into its text as "<tool_call>{...}</tool_call>" blocks.
TextToolCalls parse_text_tool_calls(std::string_view text);

// One complete string value of `key` out of JSON text that may still be arriving; none until its
// closing quote is there. Escaped line breaks and tabs read as spaces.
std::optional<std::string> partial_string_field(std::string_view text, std::string_view key);
// The same, searching for the key from `scan_from` on and moving it past the text searched in
// vain, for text that only grows.
std::optional<std::string> partial_string_field(std::string_view text, std::string_view key, std::size_t& scan_from);

// "call_" and 12 lower-case hex digits of a random UUID.
std::string new_call_id();

// {"role": "assistant", "content": visible text} with "reasoning_content": the streamed reasoning,
// else the think section of the raw text, trimmed; without it when there is none.
nlohmann::json assistant_message(std::string_view visible_text, std::string_view streamed_reasoning,
                                 std::string_view raw_text);

// The chat-completions form of calls: [{"id", "type": "function", "function": {"name", "arguments"}}].
nlohmann::json tool_calls_json(const std::vector<records::ToolCall>& calls);

}  // namespace velmora::agent
