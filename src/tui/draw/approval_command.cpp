/*
 * Wraps a command into styled rows and keeps a record of which of those rows have been on screen.
 * The record's seen count grows only from the top without gaps, so it tells how far the command
 * has been shown in sequence.
 */
#include "tui/draw/approval_command.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "tui/draw/panel.hpp"
#include "tui/draw/styles.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::draw {

std::vector<markdown::StyledLine> command_rows(const std::vector<agent::ShownLine>& command, std::size_t width,
                                               const tui::Palette& palette) {
    using markdown::StyledLine;
    using markdown::StyledSpan;
    const auto text_style = fg(palette.text);
    const auto stand_in_style = fg(palette.amber);
    // At least one column after the prefix, however narrow the screen.
    const std::size_t room = std::max<std::size_t>(width, 3);
    std::vector<StyledLine> rows;
    for (const auto& line : command) {
        StyledLine row({StyledSpan("$ ", text_style)});
        std::size_t used = 2;
        const auto new_row = [&] {
            rows.push_back(std::move(row));
            row = StyledLine({StyledSpan("  ", text_style)});
            used = 2;
        };
        const auto put = [&](std::string_view cell, std::size_t cell_width, const term::Style& style) {
            // A row that holds only its prefix takes the cell even when it is too wide. With room
            // 3, a two-column cell would otherwise open new rows without ever fitting.
            if (used + cell_width > room && used > 2) new_row();
            // The size check keeps text out of the prefix span, which can have the same style.
            if (row.spans.back().style == style && row.spans.size() > 1)
                row.spans.back().content += cell;
            else
                row.spans.push_back(StyledSpan(std::string(cell), style));
            used += cell_width;
        };
        for (const auto& piece : line) {
            const auto& style = piece.stand_in ? stand_in_style : text_style;
            // A stand-in that fits on a row is not split across two.
            if (piece.stand_in) {
                const auto w = text::display_width(piece.text);
                if (w <= room - 2 && used + w > room) new_row();
            }
            std::size_t pos = 0;
            while (pos < piece.text.size()) {
                const auto g = text::next_grapheme(piece.text, pos);
                put(g.text, g.width, style);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::size_t command_window(std::size_t max_height) {
    return std::clamp<std::size_t>(max_height > 3 ? max_height - 3 : 1, 1, permission_body_lines);
}

// Rows above first_drawn_line are left out. With seen 5, top 3 and 5 rows fully drawn, seen
// becomes 8; with top 6, row 5 was skipped and seen stays 5.
void note_approval_shown(tui::ApprovalWindow& record, const ApprovalShown& shown, std::size_t first_drawn_line) {
    if (shown.call_id.empty()) {
        record = {};
        return;
    }
    if (record.call_id != shown.call_id) record = tui::ApprovalWindow{shown.call_id};
    record.rows = shown.rows;
    record.window = shown.window;
    record.top = shown.top;
    const auto body_end = shown.first_line + shown.shown;
    const auto from_line = std::max(first_drawn_line, shown.first_line);
    if (from_line >= body_end) return;
    const auto from_row = shown.top + (from_line - shown.first_line);
    // Rows count as seen only when they follow on from those seen before.
    if (from_row <= record.seen) record.seen = std::max(record.seen, shown.top + shown.shown);
}

}  // namespace velmora::draw
