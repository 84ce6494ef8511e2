// One whole frame: the sign-in screen or the main screen (with the sidebar when there is room),
// then the question dialog, the overlay, the update offer and the toasts on top.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/chat/questions.hpp"
#include "term/frame.hpp"
#include "tui/markdown/styled.hpp"
#include "tui/palette.hpp"

namespace velmora::tui {
struct Tui;
}

namespace velmora::draw {

using markdown::StyledLine;
using tui::Palette;

// Draws the frame and records what the next events need (click regions, line texts, scroll).
void draw(term::Frame& frame, tui::Tui& tui);

// The spinner frame shown at `secs` seconds since start.
std::string_view spinner(double secs);

// A box of w x h placed over `area`: centred, a third of the free height above it.
term::Rect centred_box(term::Rect area, std::uint16_t w, std::uint16_t h);

// Clears `area` and draws a rounded border with an optional title on the surface colour; returns
// the inside.
term::Rect rounded_box(term::Buffer& buf, term::Rect area, std::string_view title, const Palette& palette,
                       term::Color border);

// A toast or dialog text split at line feeds and word-wrapped to width - 5 columns.
std::vector<StyledLine> wrap_dialog_text(std::string_view text, std::size_t width, const Palette& palette);

// The rows the question dialog needs for its questions, at least `start`.
std::size_t question_option_rows(const std::vector<app::SetQuestion>& questions, std::size_t start);

// The Help overlay's rows: (key, text); an empty key continues the row above.
const std::vector<std::pair<std::string_view, std::string_view>>& shortcuts();
// Laid out for an inside `width` columns wide: each text wrapped in its own column, right of its
// key; where the two do not fit side by side, each key on a line of its own above its text.
std::vector<StyledLine> help_lines(const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                                   const Palette& palette, std::size_t width);

// The plain text of each line.
std::vector<std::string> line_texts(const std::vector<StyledLine>& lines);

// The text cut to `max` columns with "…" when it does not fit; the empty text when not even the
// ellipsis fits.
std::string truncate_to_width(std::string_view text, std::size_t max);

// "{count} {label}" for counts above one, the label alone otherwise.
std::vector<std::string> count_labels(const std::vector<std::pair<std::string, std::size_t>>& entries);

}  // namespace velmora::draw
