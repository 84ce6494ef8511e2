// Keeps a reply's Responses-API output list up to date, one forwarded stream event at a time, so
// reasoning summaries, tool calls and answer text show while the reply is still growing.
#pragma once

#include "base/json_source.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace velmora::chat {

// An event that names an item or part beyond the end of its list makes the list grow with
// placeholders up to it. Placeholders are added only while the message holds at most this many
// slots in all (its items, and the parts of each item's content and summary lists), so that events
// naming item 10^18, or a hundred items each naming part 9,999, cannot fill memory with them. Past
// it, an event gets no placeholders and what it carries for them is dropped.
inline constexpr std::size_t max_output_slots = 10000;

// Applies one stream event in place. Nothing fails: events of unknown types, missing keys and
// values of the wrong type leave the list as it was.
void apply_response_event(std::vector<json::Value>& output, const json::Value& event);

}  // namespace velmora::chat
