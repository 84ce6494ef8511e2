// Line diffs in the unified format that patch reads and the change views show: Myers' minimal
// diff (the linear-space variant, so a rewrite of a large file does not need quadratic memory) with
// three lines of context.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::tools {

// "--- a/{name}" / "+++ b/{name}" and the hunks; the empty text when old and new are equal.
std::string unified_diff(std::string_view name, std::string_view old_text, std::string_view new_text);

struct LineCounts {
    std::size_t added = 0;
    std::size_t removed = 0;
};

// Added and removed lines of a unified diff, its "+++" and "---" lines not counted.
LineCounts diff_line_counts(std::string_view diff);

}  // namespace velmora::tools
