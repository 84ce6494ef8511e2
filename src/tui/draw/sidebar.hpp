// The sidebar right of the main screen: the open chat's facts, folders and recent chats in Chat
// mode; the session's folder, model, mode, changed files and the folder's other sessions in Code
// mode; the countdown and the hide hint at the bottom.
#pragma once

#include "term/buffer.hpp"

namespace velmora::tui {
struct Tui;
}

namespace velmora::draw {

// The sidebar's width and the terminal width from which it is shown.
inline constexpr std::uint16_t sidebar_width = 34;
inline constexpr std::uint16_t sidebar_min_terminal = 110;

void sidebar(term::Buffer& buf, const tui::Tui& tui, term::Rect area);

}  // namespace velmora::draw
