// Reasoning that models write into their answer between think tags ("<think>" ... "</think>" and
// seven other pairs): taking it apart from the answer.
#pragma once

#include <string>
#include <string_view>

namespace velmora::chat {

struct ThinkSplit {
    std::string reasoning;
    std::string answer;
    bool open = false;  // the reasoning section was opened but never closed
};

// Takes out the first reasoning section. Nothing is trimmed.
ThinkSplit split_think_tags(std::string_view text);

// True when `text` holds any opener or closer of the think tags.
bool has_think_marker(std::string_view text);

// The text without its reasoning section; unchanged when it has no think marker at all.
std::string strip_reasoning(std::string_view text);

}  // namespace velmora::chat
