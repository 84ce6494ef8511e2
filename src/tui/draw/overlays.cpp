// Drawing of pickers, prompts and confirmations.
#include "tui/draw/overlays.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "term/paragraph.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/styles.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::draw {
namespace {

using term::Line;
using term::Rect;
using term::Span;
using term::Style;

// A difference that stops at zero. Plain unsigned subtraction would wrap on a tiny terminal: 3 - 4
// would come out as 65535.
std::uint16_t sub(std::uint16_t a, std::uint16_t b) { return a > b ? std::uint16_t(a - b) : 0; }

// Four columns less than the area, at least 10 and at most `cap`. With a cap of 76, an area of 100
// gives 76, one of 60 gives 56, and one of 8 gives 10, which is wider than the area itself.
std::uint16_t box_width(Rect area, std::uint16_t cap) {
    return std::min<std::uint16_t>(std::max<std::uint16_t>(sub(area.width, 4), 10), cap);
}

// Wraps at word boundaries, leading spaces of wrapped lines trimmed.
std::vector<Line> wrap_words(const std::string& s, std::uint16_t width, Style style) {
    std::vector<Line> out;
    // Text whose line has no spans yields no rows at all instead of being handed to wrap_line.
    for (const auto& piece : Line(s, style).spans.empty() ? std::vector<Line>{} : std::vector<Line>{Line(s, style)}) {
        for (auto& l : term::wrap_line(piece, width, true)) out.push_back(std::move(l));
    }
    return out;
}

void put_line(term::Buffer& buf, const Line& line, std::uint16_t x, std::uint16_t y, std::uint16_t width) {
    if (width == 0) return;
    term::render_line(line, Rect{x, y, width, 1}, buf);
}

}  // namespace

// The interior is laid out from the top as the filter row, a blank row and the list, with the
// footer on the last row. The picker is not const because the clamped selection is written back to
// it; `regions` is only appended to, so what other drawing put there stays.
void draw_picker(term::Frame& frame, Rect area, const tui::Palette& pal, tui::Picker& picker,
                 std::vector<tui::ClickRegion>& regions) {
    auto& buf = frame.buffer();
    std::uint16_t w = box_width(area, 76);
    // Area heights of 6, 24 and 50 give boxes of 5, 20 and 30 rows.
    std::uint16_t h = std::min<std::uint16_t>(std::max<std::uint16_t>(sub(area.height, 4), 5), 30);
    Rect in = rounded_box(buf, centred_box(area, w, h), picker.title, pal, pal.secondary);
    if (in.width == 0 || in.height == 0) return;
    const std::uint16_t iw = in.width, ih = in.height;

    // The filter line with the terminal cursor in it.
    auto layout = picker.filter.layout(std::max<std::uint16_t>(sub(iw, 4), 2));
    // Only the first row of the filter's layout is shown, however far the text wraps.
    std::string first = layout.lines.empty() ? std::string() : layout.lines.front();
    Line filter_line({Span("› ", fg(pal.accent)),
                      first.empty() ? Span("Type to search", fg(pal.faint)) : Span(first, fg(pal.text))});
    put_line(buf, filter_line, in.x, in.y, iw);
    // With the cursor on a later layout row, which is not drawn, it is placed at the end of the
    // visible text instead.
    std::uint16_t cursor_col = layout.cursor_row == 0 ? layout.cursor_col : std::uint16_t(text::display_width(first));
    frame.set_cursor({clamp16(long(in.x) + 2 + cursor_col), in.y});

    auto filtered = picker.filtered_indices();
    std::size_t n_rows = filtered.size();
    // Typing in the filter can shrink the list below the old selection. The empty case is separate
    // because n_rows - 1 would wrap, and the clamp must come before the loop below looks for the
    // selected position.
    picker.selected = n_rows == 0 ? 0 : std::min(picker.selected, n_rows - 1);

    std::uint16_t list_top = clamp16(long(in.y) + 2);
    // The filter and the blank row under it take two rows, a footer one more. An interior of 10
    // rows leaves 8 for the list, or 7 above a footer.
    std::uint16_t list_h = picker.footer.empty() ? sub(ih, 2) : sub(ih, 3);
    if (n_rows == 0) {
        if (list_h > 0) put_line(buf, Line("  No matches", fg(pal.muted)), in.x, list_top, iw);
    } else {
        // Display lines: group headers (only without a filter) and rows (filtered position).
        struct DisplayLine {
            // Null marks a selectable row. Otherwise it points at the group string inside
            // picker.rows, so the rows must not change while these lines are in use.
            const std::string* header = nullptr;
            std::size_t pos = 0;
        };
        std::vector<DisplayLine> lines;
        // A filter of nothing but spaces counts as none, so the headers stay. A header is added
        // when a row's group differs from the last header shown; rows without a group neither get
        // one nor reset it, and groups that are not contiguous repeat theirs.
        bool blank = text::trim(picker.filter.str()).empty();
        const std::string* last_group = nullptr;
        std::size_t sel_line = 0;
        for (std::size_t pos = 0; pos < n_rows; ++pos) {
            const auto& row = picker.rows[filtered[pos]];
            if (blank && !row.group.empty() && (!last_group || *last_group != row.group)) {
                lines.push_back({&row.group, 0});
                last_group = &row.group;
            }
            // Taken before the push, so it is the index the row is about to get, with the headers
            // above it counted. Scrolling works on these display lines, not on row positions.
            if (pos == picker.selected) sel_line = lines.size();
            lines.push_back({nullptr, pos});
        }
        std::size_t v = list_h, n = lines.size();
        std::size_t top = 0;
        if (v > 0) {
            std::size_t want = sel_line + 1 > v ? sel_line + 1 - v : 0;
            top = std::min(want, n > v ? n - v : 0);
        }
        std::size_t label_col = 0;
        // Measured over the filtered rows, visible or not, so that the detail column does not
        // shift while scrolling. It may take two fifths of the width: 28 columns of 70.
        for (std::size_t i : filtered) label_col = std::max(label_col, text::display_width(picker.rows[i].label));
        label_col = std::min<std::size_t>(label_col, iw * 2 / 5);
        std::size_t label_w = std::max<std::size_t>(label_col, 4);
        for (std::size_t k = 0; k < v && top + k < n; ++k) {
            const auto& dl = lines[top + k];
            std::uint16_t y = clamp16(long(list_top) + long(k));
            if (dl.header) {
                // Headers skip the rest of the loop and so get no click region.
                put_line(buf, Line(*dl.header, bold(pal.accent)), in.x, y, iw);
                continue;
            }
            const auto& row = picker.rows[filtered[dl.pos]];
            bool sel = dl.pos == picker.selected;
            term::Color bg = sel ? pal.highlight : pal.surface;
            auto st = [&](Style s) { return s.bg(bg); };
            std::vector<Span> spans;
            spans.emplace_back(sel ? "▌" : " ", st(fg(pal.accent)));
            std::size_t used = 1;
            if (row.checkbox == tui::Checkbox::Checked) {
                spans.emplace_back("[x] ", st(fg(pal.green)));
                used += 4;
            } else if (row.checkbox == tui::Checkbox::Unchecked) {
                spans.emplace_back("[ ] ", st(fg(pal.muted)));
                used += 4;
            }
            std::size_t value_w = text::display_width(row.value);
            // What the label and detail cannot use: the marker, the checkbox, the value, a gap and
            // the last cell. In 70 columns with a checkbox and a value 6 wide, that is 6 + 5 + 2 =
            // 13, leaving `r` at 57.
            std::size_t fixed = value_w + used + 2;
            std::size_t r = iw > fixed ? iw - fixed : 0;
            std::string label;
            if (!row.detail.empty()) {
                label = truncate_to_width(row.label, r >= label_w ? label_w : r);
                std::size_t lw = text::display_width(label);
                // Padding short labels to the common width lines up the details.
                if (lw < label_w) label.append(label_w - lw, ' ');
            } else {
                label = truncate_to_width(row.label, r);
            }
            Style label_style = sel ? bold(pal.text) : fg(pal.text);
            std::size_t label_width = text::display_width(label);
            spans.emplace_back(label, st(label_style));
            used += label_width;
            if (!row.detail.empty()) {
                // The 2 is the gap before the detail. Continuing the example, a 28-column label
                // leaves 57 - 28 - 2 = 27 columns; under 5 the detail is dropped altogether.
                std::size_t room = r > label_width + 2 ? r - label_width - 2 : 0;
                if (room >= 5) {
                    std::string d = "  " + truncate_to_width(row.detail, room);
                    used += text::display_width(d);
                    spans.emplace_back(std::move(d), st(fg(pal.muted)));
                }
            }
            // The value ends one cell before the right edge.
            std::size_t value_at = iw > value_w + 1 ? iw - value_w - 1 : 0;
            // In the same example a full detail brings `used` to 5 + 28 + 2 + 27 = 62 and the
            // value starts at 63, so one space fills the gap.
            if (used < value_at) spans.emplace_back(std::string(value_at - used, ' '), st(Style{}));
            spans.emplace_back(row.value, st(fg(pal.faint)));
            spans.emplace_back(" ", st(Style{}));
            Line line(std::move(spans));
            line.style = Style{}.bg(bg);
            put_line(buf, line, in.x, y, iw);
            // The region carries the position among the filtered rows, the same numbering as
            // picker.selected, not an index into picker.rows.
            regions.push_back(tui::ClickRegion{in.x, y, iw, 1, tui::click::PickRow{dl.pos}});
        }
    }
    // In an interior of a single row the footer would overwrite the filter line.
    if (!picker.footer.empty() && ih >= 3) {
        put_line(buf, Line(picker.footer, fg(pal.faint)), in.x, clamp16(long(in.y) + ih - 1), iw);
    }
}

void draw_prompt(term::Frame& frame, Rect area, const tui::Palette& pal, const tui::overlay::Prompt& prompt) {
    auto& buf = frame.buffer();
    std::uint16_t w = box_width(area, 72);
    std::uint16_t h = 5;
    if (!prompt.hint.empty()) {
        // A hint raises the box to 6 or 7 rows if the area allows: 24 rows give 7, 8 give 6, and 7
        // fall back to 5.
        std::uint16_t with_hint = std::min<std::uint16_t>(sub(area.height, 2), 7);
        h = with_hint < 6 ? 5 : with_hint;
    }
    Rect in = rounded_box(buf, centred_box(area, w, h), prompt.title, pal, pal.secondary);
    if (in.width == 0 || in.height == 0) return;
    auto layout = prompt.editor.layout(std::max<std::uint16_t>(sub(in.width, 4), 2));
    // Shows the layout row the cursor is on, so in long text the visible part follows the cursor.
    std::string shown = layout.cursor_row < layout.lines.size() ? layout.lines[layout.cursor_row] : std::string();
    put_line(buf, Line({Span("› ", fg(pal.accent)), Span(shown, fg(pal.text))}), in.x, in.y, in.width);
    frame.set_cursor({clamp16(long(in.x) + 2 + layout.cursor_col), in.y});
    if (!prompt.hint.empty()) {
        auto lines = wrap_words(prompt.hint, in.width, fg(pal.muted));
        for (std::size_t k = 0; k < 2 && k < lines.size(); ++k) {
            long y = long(in.y) + 2 + long(k);
            // Hint lines stop short of the last row, which belongs to the key line. An interior of
            // 3 rows shows none of the hint.
            if (y < long(in.y) + in.height - 1) put_line(buf, lines[k], in.x, clamp16(y), in.width);
        }
    }
    put_line(buf, Line("enter confirm · esc cancel", fg(pal.faint)), in.x, clamp16(long(in.y) + in.height - 1), in.width);
}

void draw_confirmation(term::Frame& frame, Rect area, const tui::Palette& pal, const tui::overlay::Confirm& confirm) {
    auto& buf = frame.buffer();
    std::uint16_t w = box_width(area, 62);
    std::uint16_t h = std::min<std::uint16_t>(std::max<std::uint16_t>(sub(area.height, 2), 5), 8);
    Rect in = rounded_box(buf, centred_box(area, w, h), confirm.title, pal, pal.red);
    if (in.width == 0 || in.height == 0) return;
    auto lines = wrap_words(confirm.message, in.width, fg(pal.text));
    // Two rows are held back for a blank line and the keys; message lines beyond the room are not
    // drawn. An interior of 6 rows shows 4.
    std::size_t room = in.height > 2 ? in.height - 2 : 0;
    for (std::size_t k = 0; k < room && k < lines.size(); ++k) {
        put_line(buf, lines[k], in.x, clamp16(long(in.y) + long(k)), in.width);
    }
    // Stopping a model reads "y/enter stop · n/esc keep working", other actions "y confirm · n/esc
    // cancel".
    bool stop = confirm.action == tui::ConfirmAction::StopModel;
    Line hint({Span("y", bold(pal.red)), Span(stop ? "/enter stop · " : " confirm · ", fg(pal.faint)),
               Span("n", bold(pal.text)), Span(stop ? "/esc keep working" : "/esc cancel", fg(pal.faint))});
    put_line(buf, hint, in.x, clamp16(long(in.y) + in.height - 1), in.width);
}

}  // namespace velmora::draw
