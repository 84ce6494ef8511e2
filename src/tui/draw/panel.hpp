// The panel between the transcript and the input box: the chat's task list in Chat mode, the
// tool-permission prompt while a Code turn waits for the user's approval. No lines: no panel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tui/markdown/styled.hpp"

namespace velmora::tui {
struct Tui;
struct ApprovalWindow;
}

namespace velmora::draw {

// At most this many body lines of a permission prompt; the rest are counted.
inline constexpr std::size_t permission_body_lines = 14;

struct ApprovalShown;

// `max_height`: the lines the panel may take; the command or change waiting for approval is
// fitted into it whole, in a window of rows. `approval` is the record of the approval on screen:
// its body is wrapped into it and its window kept in range. `shown` receives what the lines hold
// of the approval.
std::vector<markdown::StyledLine> panel_lines(const tui::Tui& tui, std::uint16_t width, std::size_t max_height,
                                              tui::ApprovalWindow& approval, ApprovalShown& shown);

// The panel with no limit on its height, drawn from a copy of the Tui's approval record.
std::vector<markdown::StyledLine> panel_lines(const tui::Tui& tui, std::uint16_t width);

}  // namespace velmora::draw
