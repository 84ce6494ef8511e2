// The pickers, prompts and confirmations of the modal layer, each in a rounded box over the
// screen.
#pragma once

#include <vector>

#include "term/frame.hpp"
#include "tui/palette.hpp"

namespace velmora::tui {
struct Picker;
struct ClickRegion;
namespace overlay {
struct Prompt;
struct Confirm;
}  // namespace overlay
}  // namespace velmora::tui

namespace velmora::draw {

// Clamps the picker's selection to its filtered rows (stored back), draws it and appends one
// region per visible row.
void draw_picker(term::Frame& frame, term::Rect area, const tui::Palette& palette, tui::Picker& picker,
                 std::vector<tui::ClickRegion>& regions);
void draw_prompt(term::Frame& frame, term::Rect area, const tui::Palette& palette, const tui::overlay::Prompt& prompt);
void draw_confirmation(term::Frame& frame, term::Rect area, const tui::Palette& palette,
                       const tui::overlay::Confirm& confirm);

}  // namespace velmora::draw
