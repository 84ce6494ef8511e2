// The blocks a chat message is drawn as. A reply that came as Responses-API output items is drawn
// from those items (answer text, reasoning with its duration, tool calls with their results,
// code-interpreter runs); any other message from its content.
#pragma once

#include "chat/content_block.hpp"
#include "records/message.hpp"

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora::chat {

std::vector<ContentBlock> display_blocks(const records::Message& message);

// Call id -> the "function_call_output" item that answers it (the last one when several do). The
// pointers point into `output`.
std::unordered_map<std::string, const json::Value*> collect_answered_call_ids(std::span<const json::Value> output);

// Whether a tool call's result says the call failed.
bool result_failed(std::string_view result);

}  // namespace velmora::chat
