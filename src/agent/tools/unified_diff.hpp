// Line diffs in the unified format that patch reads and the change views show, with three lines of
// context. The lines are matched by Myers' O(ND) algorithm in its linear-space form (the middle
// snake, then each half), so a rewrite of a large file needs no quadratic memory; past a search
// depth that grows as the input shrinks, the matching settles for a point that is good but not
// necessarily optimal, so the time stays bounded and the diff is then correct but not always the
// shortest one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::tools {

// "--- a/{name}" / "+++ b/{name}" and the hunks; the empty text when old and new are equal.
// `search_depth` is how many edits one middle-snake search explores before it settles for a
// coarser split; by default it is chosen from the input size so that the work stays within a
// fixed budget (every diff of a file of a few thousand lines is the shortest one).
std::string unified_diff(std::string_view name, std::string_view old_text, std::string_view new_text,
                         std::optional<std::size_t> search_depth = std::nullopt);

struct LineCounts {
    std::size_t added = 0;
    std::size_t removed = 0;
};

// Added and removed lines of a unified diff: the lines inside its hunks, as the hunk headers measure
// them, so that a removed "---x" or an added "++" counts and the file header lines do not.
LineCounts diff_line_counts(std::string_view diff);

}  // namespace velmora::tools
