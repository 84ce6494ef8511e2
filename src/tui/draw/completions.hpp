// The completion popup: at most ten rows directly above the message box, the selected one
// highlighted and always visible, each row clickable.
#pragma once

#include <cstddef>
#include <vector>

#include "term/frame.hpp"
#include "tui/markdown/styled.hpp"
#include "tui/palette.hpp"
#include "tui/shell/completions.hpp"

namespace velmora::tui {
struct ClickRegion;
}

namespace velmora::draw {

inline constexpr std::size_t completion_rows_max = 10;
inline constexpr std::uint16_t completion_width_max = 90;
inline constexpr std::size_t completion_label_max = 30;

// Where the popup goes and which items it shows.
struct PopupGeometry {
    term::Rect area;
    std::size_t first = 0;     // index of the first visible item
    std::size_t visible = 0;   // rows shown
    std::size_t selected = 0;  // the highlighted item
};
PopupGeometry completion_geometry(std::size_t items, std::size_t index, term::Rect input_box);

// The label column: the widest label of all items, at most 30 columns.
std::size_t completion_label_width(const std::vector<tui::CompletionItem>& items);

// One line per visible item: " label " in the label column, the description cut to the room left,
// the key hint and a space; a row whose pieces fit is inner_width - 1 columns wide.
std::vector<markdown::StyledLine> completion_rows(const std::vector<tui::CompletionItem>& items, std::size_t first,
                                                  std::size_t count, std::size_t selected, std::size_t inner_width,
                                                  std::size_t label_width, const tui::Palette& palette);

// Draws the popup over the input box area and appends one click region per visible row.
void completion_popup(term::Frame& frame, const std::vector<tui::CompletionItem>& items, term::Rect input_box,
                      const tui::Palette& palette, std::size_t index, std::vector<tui::ClickRegion>& regions);

}  // namespace velmora::draw
