// Questions asked of a reply's Responses-API output items: its answer text, which tool calls have
// been answered, and which call waits for the user's approval.
#pragma once

#include "base/json_source.hpp"

#include <optional>
#include <set>
#include <span>
#include <string>

namespace velmora::chat {

// The message texts of the "message" items that are not blank, joined by "\n".
std::string output_text(std::span<const json::Value> items);
// The step of `output_text`: the next non-blank message text from `pos` on, with `pos` moved past
// its item; none at the end.
std::optional<std::string> message_items_text(std::span<const json::Value> items, std::size_t& pos);

// The "call_id" of every "function_call_output" item.
std::set<std::string> answered_call_ids(std::span<const json::Value> items);

struct PendingToolCall {
    std::string call_id;
    std::string name;
    json::Value arguments;
    bool operator==(const PendingToolCall&) const = default;
};

// The first function call that waits for approval ("requires_approval" or "pending") and has no
// answer yet.
std::optional<PendingToolCall> tool_call_statuses(std::span<const json::Value> items);

}  // namespace velmora::chat
