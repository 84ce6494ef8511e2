// Texts taken out of the JSON values that messages carry: content given as a list of parts, the
// content of output items, error values.
#pragma once

#include "base/json_source.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::chat {

// The "text" strings of the object elements of a content-part list, in order; image parts, parts
// without a string "text" and elements that are not objects are skipped.
std::vector<std::string> collect_text_parts(std::span<const json::Value> parts);

}  // namespace velmora::chat
