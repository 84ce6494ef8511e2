// Cutting long tool output so that one call cannot flood the model's context: the head and the tail
// are kept, since both ends of an output (a command's first error, its summary line) matter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::tools {

// Limits in characters (Unicode scalar values).
inline constexpr std::size_t tool_result_limit = 120000;
inline constexpr std::size_t command_output_limit = 30000;

// `text` unchanged when it has at most `limit` characters; else its first and last limit/2 characters
// around a line that says how many were left out. `text` must be valid UTF-8.
std::string truncate_output(std::string_view text, std::size_t limit);

// The line put between the head and the tail.
std::string omission_marker(std::size_t omitted);

}  // namespace velmora::tools
