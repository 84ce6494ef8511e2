// The signed-in screen: header, transcript (or the empty state), panel, attachment row, input box
// and footer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/color.hpp"
#include "term/frame.hpp"
#include "tui/markdown/styled.hpp"

namespace velmora::app {
struct App;
}
namespace velmora::tui {
struct ApprovalWindow;
struct Tui;
}
namespace velmora::view {
struct TranscriptState;
struct ViewContext;
}

namespace velmora::draw {

// Draws the signed-in screen from the Tui, which it only reads (besides appending click regions);
// what the transcript leaves for the next events goes into `state`, and which rows of a command
// waiting for approval were on screen into `approval`.
void main_screen(term::Frame& frame, const tui::Tui& tui, view::TranscriptState& state,
                 tui::ApprovalWindow& approval, term::Rect area);

// Marks the cells a mouse drag from (start) to (end) covers inside the transcript `area`: the first
// row from the earlier point's column, the last up to the later point's column, rows between across
// the whole width; nothing when the drag did not start inside the area.
void drag_highlight(term::Buffer& buf, std::uint16_t start_column, std::uint16_t start_row, std::uint16_t end_column,
                    std::uint16_t end_row, term::Rect area, const term::Style& style);

// The empty transcript: logo or title, greeting, context line, key hints and suggestions.
void empty_state(term::Frame& frame, const tui::Tui& tui, term::Rect area);

// What the transcript views of a frame are given: the Tui's selection, open and closed sections,
// palette and clock, for a transcript `width` columns wide.
view::ViewContext view_context(const tui::Tui& tui, std::uint16_t width);

// " CHAT ", " PLAN " or " BUILD " and its colour, which the input box border shares.
std::pair<std::string, term::Color> mode_badge(const tui::Tui& tui);

// The chat's model as the footer and the empty state name it: "no model", one name, or the first
// name and "+n" for the others.
std::string chat_model_text(const app::App& app);

// The input box's visible rows: "› " before line 0, two spaces before the others.
std::vector<markdown::StyledLine> prefix_lines(const std::vector<std::string>& lines, std::size_t first,
                                               std::size_t count, term::Color mark, term::Color text);

// The footer's key hints for the state of the screen.
std::vector<std::pair<std::string_view, std::string_view>> footer_hints(const tui::Tui& tui);

// The header's server text: the part of the URL after "://".
std::string server_text(std::string_view url);

// The base palette of the frame with the festive colours when they are in force today.
void refresh_frame_palette(tui::Tui& tui);

}  // namespace velmora::draw
