// What an approval in the permission panel shows of its tool call: the command of a run_command
// call or the diff of a change, every line wrapped whole (no part cut off), in a window of rows
// that the keys scroll when the body is longer than the panel can hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/approval_prompt.hpp"
#include "tui/markdown/styled.hpp"

namespace velmora::tui {
struct ApprovalWindow;
struct Palette;
}  // namespace velmora::tui

namespace velmora::draw {

// What one frame's panel held of the approval, for the record of what was on screen.
struct ApprovalShown {
    std::string call_id;          // empty: no approval in the panel
    std::size_t rows = 0;         // the body's rows
    std::size_t window = 0;
    std::size_t top = 0;          // the first body row in the window
    std::size_t shown = 0;        // body rows in the panel's lines
    std::size_t first_line = 0;   // the panel line that holds row `top`
};

// The rows of the command at `width` columns: "$ " before each command line, two spaces before
// the rest of a line that wraps. A stand-in is kept on one row when it fits.
std::vector<markdown::StyledLine> command_rows(const std::vector<agent::ShownLine>& command, std::size_t width,
                                               const tui::Palette& palette);

// The rows of a change's body texts (its diff lines, or the call's arguments) at `width` columns,
// tabs as four spaces, each in the colour its first character gives; two spaces before the rest
// of a line that wraps.
std::vector<markdown::StyledLine> change_rows(const std::vector<std::string>& body, std::size_t width,
                                              const tui::Palette& palette);

// How many body rows the panel shows at once when it may take `max_height` lines (the title,
// the answer line and the line counting the rest need three): at most the permission prompt's
// body lines, at least one.
std::size_t body_window(std::size_t max_height);

// Records in `record` which body rows this frame drew: the panel's lines from `first_drawn_line`
// on were on screen.
void note_approval_shown(tui::ApprovalWindow& record, const ApprovalShown& shown, std::size_t first_drawn_line);

}  // namespace velmora::draw
