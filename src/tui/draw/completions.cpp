/*
 * Lays out and draws the list of completions above the input box. completion_popup takes the
 * visible range from completion_geometry, draws the frame, fills it with the rows from
 * completion_rows and registers a click region for each. Both the rows and the click regions use
 * indices into the full item list, so a click still picks the right item after scrolling.
 */
#include "tui/draw/completions.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "term/paragraph.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/styles.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::draw {

using term::Line;
using term::Span;
using term::Style;

PopupGeometry completion_geometry(std::size_t n, std::size_t index, term::Rect box) {
    PopupGeometry g;
    if (n == 0) return g;
    g.selected = std::min(index, n - 1);
    g.visible = std::min(n, completion_rows_max);
    // Scrolls just far enough to keep the selection on the last row: with 15 items and index 12,
    // first is 3 and rows 3 to 12 show.
    g.first = g.selected + 1 > g.visible ? g.selected + 1 - g.visible : 0;
    std::uint16_t height = std::uint16_t(g.visible + 2);
    // Signed arithmetic, because a box near the top of the screen gives a negative row, which is
    // then raised to 0.
    long top = long(box.y) - long(height);
    g.area = term::Rect{box.x, clamp16(std::max(top, 0L)), std::min(box.width, completion_width_max), height};
    return g;
}

std::size_t completion_label_width(const std::vector<tui::CompletionItem>& items) {
    std::size_t widest = 0;
    // Measures all items, not just the visible ones, so the column keeps its width while
    // scrolling.
    for (const auto& item : items) widest = std::max(widest, text::display_width(item.text));
    return std::min(widest, completion_label_max);
}

namespace {

std::string pad_to(std::string s, std::size_t columns) {
    std::size_t w = text::display_width(s);
    if (w < columns) s.append(columns - w, ' ');
    return s;
}

}  // namespace

std::vector<markdown::StyledLine> completion_rows(const std::vector<tui::CompletionItem>& items, std::size_t first,
                                                  std::size_t count, std::size_t selected, std::size_t inner_width,
                                                  std::size_t label_width, const tui::Palette& pal) {
    std::vector<markdown::StyledLine> out;
    for (std::size_t j = first; j < items.size() && j < first + count; ++j) {
        const auto& item = items[j];
        term::Color bg = j == selected ? pal.highlight : pal.surface;
        std::string label = " " + pad_to(truncate_to_width(item.text, label_width), label_width) + " ";
        // The 4 covers the spaces around the label, the one after the keys and a spare column.
        // With inner width 60, label 20 and keys 6, the description gets 30 and the row is 59
        // wide.
        long room = long(inner_width) - long(label_width + text::display_width(item.keys) + 4);
        std::size_t a = room > 0 ? std::size_t(room) : 0;
        std::string description = pad_to(truncate_to_width(item.hint, a), a);
        out.push_back(Line({Span(std::move(label), bold(pal.accent).bg(bg)), Span(std::move(description), fg(pal.muted).bg(bg)),
                            Span(item.keys + " ", fg(pal.faint).bg(bg))}));
    }
    return out;
}

void completion_popup(term::Frame& frame, const std::vector<tui::CompletionItem>& items, term::Rect input_box,
                      const tui::Palette& pal, std::size_t index, std::vector<tui::ClickRegion>& regions) {
    if (items.empty()) return;
    PopupGeometry g = completion_geometry(items.size(), index, input_box);
    term::Rect in = rounded_box(frame.buffer(), g.area, "", pal, pal.secondary);
    auto rows = completion_rows(items, g.first, g.visible, g.selected, in.width, completion_label_width(items), pal);
    term::Paragraph p;
    p.text = term::Text(rows);
    term::render(p, in, frame.buffer());
    for (std::size_t r = 0; r < g.visible; ++r) {
        regions.push_back(tui::ClickRegion{in.x, clamp16(in.y + long(r)), in.width, 1, tui::click::PickCompletion{g.first + r}});
    }
}

}  // namespace velmora::draw
