// Texts taken out of the JSON values that messages carry: content given as a list of parts, the
// content of output items, file items, tool-call arguments.
#pragma once

#include "base/json_source.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::chat {

// The "text" strings of the object elements of a content-part list, in order; image parts, parts
// without a string "text" and elements that are not objects are skipped.
std::vector<std::string> collect_text_parts(std::span<const json::Value> parts);

// Like `collect_text_parts`, but a plain string element counts as a text too.
std::vector<std::string> content_text_parts(std::span<const json::Value> parts);

// A string gives itself, a list its text parts run together, anything else (or nothing) "".
std::string value_text(const json::Value* value);
inline std::string value_text(const json::Value& value) { return value_text(&value); }

// The value under `key` when `v` is an object that has it, else null.
const json::Value* member(const json::Value& v, std::string_view key);

// The "url" of a file item when it is a string.
std::optional<std::string> file_url(const json::Value& file);

// The parsed value when parsing succeeded, else the text itself as a JSON string.
json::Value parsed_or_raw(std::optional<json::Value> parsed, std::string_view text);
// `text` parsed strictly as JSON, or none.
std::optional<json::Value> try_parse(std::string_view text);

}  // namespace velmora::chat
