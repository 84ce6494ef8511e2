// Keeps a reply's Responses-API output list up to date, one forwarded stream event at a time, so
// reasoning summaries, tool calls and answer text show while the reply is still growing.
#pragma once

#include "base/json_source.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace velmora::chat {

// Output indexes, content indexes and summary indexes at or above this are ignored: an event that
// names item 10^18 must not make the program fill memory with placeholders.
inline constexpr std::size_t max_output_slots = 10000;

// Applies one stream event in place. Nothing fails: events of unknown types, missing keys and
// values of the wrong type leave the list as it was.
void apply_response_event(std::vector<json::Value>& output, const json::Value& event);

// The element at `index` of the list `list`, which becomes the empty list first when it is not a
// list, and grows with {"type": kind, "text": ""} fillers until the index exists.
json::Value& output_slot(json::Value& list, std::size_t index, std::string_view kind);

}  // namespace velmora::chat
