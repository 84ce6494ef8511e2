// How much of a command or change waiting for approval has been on screen. The permission panel
// shows it whole, wrapped and scrollable; the answer keys that allow it count only once every line
// of it has been drawn, so that nothing runs or is written that the user was not shown.
//
// The record also holds the body as wrapped for the panel: it is built once per approval and
// width, and the rows seen are counted in those same rows. When the width changes the body is
// wrapped again and what was seen is carried over as whole lines of the command or change, the
// one measure that does not depend on the width.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/approval_prompt.hpp"
#include "records/tool_call.hpp"
#include "tui/markdown/styled.hpp"
#include "tui/palette.hpp"

namespace velmora::tui {

// The body of an approval laid out at one width.
struct WrappedBody {
    std::vector<markdown::StyledLine> rows;
    // Line i of the body (a command line, a diff line) takes rows line_ends[i - 1] .. line_ends[i] - 1
    // (from row 0 for the first); every line takes at least one row.
    std::vector<std::size_t> line_ends;

    // How many lines lie wholly within rows 0 .. rows - 1.
    std::size_t whole_lines_in(std::size_t rows) const {
        return static_cast<std::size_t>(std::upper_bound(line_ends.begin(), line_ends.end(), rows) - line_ends.begin());
    }
    // The line that holds `row` (the line count past the last row).
    std::size_t line_of(std::size_t row) const { return whole_lines_in(row); }
    // The first row of `line` (the row count past the last line).
    std::size_t first_row(std::size_t line) const {
        return line == 0 ? 0 : line_ends[std::min(line, line_ends.size()) - 1];
    }
};

// What an approval is: the session it waits in, its tool call and the texts that make the change.
// A later approval that reuses a call id (models number their calls) asks about another change, and
// nothing seen of the first counts for it.
struct ApprovalOf {
    std::string session_id;
    std::string call_id;
    std::string arguments;
    std::optional<std::string> diff;

    bool is(std::string_view session, const records::ToolCall& call, const std::optional<std::string>& preview) const {
        return session_id == session && call_id == call.id && arguments == call.arguments && diff == preview;
    }
};

struct ApprovalWindow {
    // The approval last drawn; absent: none.
    std::optional<ApprovalOf> of;
    // Its prompt, built once.
    agent::ApprovalPrompt prompt;
    // Its body, wrapped for `width` columns in `palette`'s colours.
    WrappedBody body;
    std::size_t width = 0;
    Palette palette;
    // The body's first row in the panel's window (moved by the keys, kept in range by drawing), and
    // how many rows the window held at the last frame.
    std::size_t top = 0;
    std::size_t window = 0;
    // Rows 0 .. seen - 1 have all been drawn, at this width or, as whole lines, at an earlier one.
    std::size_t seen = 0;

    std::size_t rows() const { return body.rows.size(); }

    // The approval of `call` in `session` was drawn and every line of its body was on screen.
    bool all_shown(std::string_view session, const records::ToolCall& call,
                   const std::optional<std::string>& diff) const {
        return of && of->is(session, call, diff) && seen >= rows();
    }
};

}  // namespace velmora::tui
