// How much of a command or change waiting for approval has been on screen. The permission panel
// shows it whole, wrapped and scrollable; the answer keys that allow it count only once every row
// of it has been drawn, so that nothing runs or is written that the user was not shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::tui {

struct ApprovalWindow {
    // The tool call of the approval this describes; empty: none has been drawn.
    std::string call_id;
    // The body's first row in the panel's window (moved by the keys, kept in range by drawing).
    std::size_t top = 0;
    // The body's rows at the last frame's width, and how many the window holds.
    std::size_t rows = 0;
    std::size_t window = 0;
    // Rows 0 .. seen - 1 have all been drawn.
    std::size_t seen = 0;

    // The approval of `id` was drawn and every row of its body was on screen.
    bool all_shown(std::string_view id) const { return call_id == id && seen >= rows; }
};

}  // namespace velmora::tui
