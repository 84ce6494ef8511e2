// What an approval in the permission panel shows of its tool call: the command of a run_command
// call or the diff of a change, every line wrapped whole (no part cut off), in a window of rows
// that the keys scroll when the body is longer than the panel can hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/approval_prompt.hpp"
#include "tui/markdown/styled.hpp"
#include "tui/shell/approval_window.hpp"

namespace velmora::draw {

// What one frame's panel held of the approval's body, for the record of what was on screen.
struct ApprovalShown {
    bool present = false;         // an approval is in the panel
    std::size_t shown = 0;        // body rows in the panel's lines, from the window's top row on
    std::size_t first_line = 0;   // the panel line that holds the window's top row
};

// The rows of the command at `width` columns: "$ " before each command line, two spaces before
// the rest of a line that wraps. A stand-in is kept on one row when it fits.
tui::WrappedBody command_rows(const std::vector<agent::ShownLine>& command, std::size_t width,
                              const tui::Palette& palette);

// The rows of a change's body texts (its diff lines, or the call's arguments) at `width` columns,
// tabs as four spaces, each in the colour its first character gives; two spaces before the rest
// of a line that wraps.
tui::WrappedBody change_rows(const std::vector<std::string>& body, std::size_t width, const tui::Palette& palette);

// How many body rows the panel shows at once when it may take `max_height` lines (the title,
// the answer line and the line counting the rest need three): at most the permission prompt's
// body lines, at least one.
std::size_t body_window(std::size_t max_height);

// Makes `window` hold the approval of `call` in the session `session_id` (whose folder is
// `folder`), wrapped for `width` columns. Another approval starts with nothing seen; the same one
// at another width or in other colours is wrapped again, keeping as seen the lines it had shown
// whole and the window's top at the line it was in; otherwise nothing is built again.
void fit_approval(tui::ApprovalWindow& window, std::string_view session_id, std::string_view folder,
                  const records::ToolCall& call, const std::optional<std::string>& diff, std::size_t width,
                  const tui::Palette& palette);

// Records in `window` which body rows this frame drew: the panel's lines from `first_drawn_line`
// on were on screen. A frame without an approval forgets the record.
void note_approval_shown(tui::ApprovalWindow& window, const ApprovalShown& shown, std::size_t first_drawn_line);

}  // namespace velmora::draw
