// Texts taken out of the JSON values that messages carry: content given as a list of parts, the
// content of output items, file items, tool-call arguments.
#pragma once

#include "base/json_member.hpp"
#include "base/json_read.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::chat {

// The texts of a content-part list, in order: a plain string element, or the "text" string of an
// object element; image parts, parts without a string "text" and other elements are skipped.
std::vector<std::string> content_text_parts(std::span<const json::Value> parts);

// A string gives itself, a list its text parts run together, anything else (or nothing) "".
std::string value_text(const json::Value* value);
inline std::string value_text(const json::Value& value) { return value_text(&value); }

// The chat module reads loosely typed JSON throughout; these are the base helpers for it.
using json::member;
using json::string_member;
using json::try_parse;

// The "url" of a file item when it is a string.
std::optional<std::string> file_url(const json::Value& file);

// The parsed value when parsing succeeded, else the text itself as a JSON string.
json::Value parsed_or_raw(std::optional<json::Value> parsed, std::string_view text);

}  // namespace velmora::chat
