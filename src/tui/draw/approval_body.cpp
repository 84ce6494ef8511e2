#include "tui/draw/approval_body.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "tui/draw/panel.hpp"
#include "tui/draw/styles.hpp"

namespace velmora::draw {
namespace {

using markdown::StyledLine;
using markdown::StyledSpan;

// Lays lines out cell by cell in rows of `room` columns; the rows a line wraps onto begin with
// the continuation span. A row always takes its first cell, however wide, so nothing is lost.
struct RowFiller {
    std::size_t room;
    StyledSpan continuation;
    tui::WrappedBody body{};
    StyledLine row{};
    std::size_t used = 0;        // columns of the row so far
    std::size_t lead = 0;        // columns of its prefix
    std::size_t lead_spans = 0;  // spans of its prefix, never merged into

    void start_line(std::vector<StyledSpan> prefix) {
        lead_spans = prefix.size();
        lead = 0;
        for (const auto& span : prefix) lead += text::display_width(span.content);
        row = StyledLine(std::move(prefix));
        used = lead;
    }
    void end_row() { body.rows.push_back(std::move(row)); }
    void end_line() {
        end_row();
        body.line_ends.push_back(body.rows.size());
    }
    void new_row() {
        end_row();
        start_line({continuation});
    }
    void put(std::string_view cell, std::size_t cell_width, const term::Style& style) {
        if (used + cell_width > room && used > lead) new_row();
        if (row.spans.size() > lead_spans && row.spans.back().style == style)
            row.spans.back().content += cell;
        else
            row.spans.push_back(StyledSpan(std::string(cell), style));
        used += cell_width;
    }
    void put_text(std::string_view s, const term::Style& style) {
        std::size_t pos = 0;
        while (pos < s.size()) {
            const auto g = text::next_grapheme(s, pos);
            put(g.text, g.width, style);
        }
    }
};

// At least one column after a wrapped row's two-space prefix, however narrow the screen.
std::size_t room_of(std::size_t width) { return std::max<std::size_t>(width, 3); }

}  // namespace

tui::WrappedBody command_rows(const std::vector<agent::ShownLine>& command, std::size_t width,
                              const tui::Palette& palette) {
    const auto text_style = fg(palette.text);
    const auto stand_in_style = fg(palette.amber);
    RowFiller filler{room_of(width), StyledSpan("  ", text_style)};
    for (const auto& line : command) {
        filler.start_line({StyledSpan("$ ", text_style)});
        for (const auto& piece : line) {
            const auto& style = piece.stand_in ? stand_in_style : text_style;
            // A stand-in that fits on a row is not split across two.
            if (piece.stand_in) {
                const auto w = text::display_width(piece.text);
                if (w <= filler.room - 2 && filler.used + w > filler.room) filler.new_row();
            }
            filler.put_text(piece.text, style);
        }
        filler.end_line();
    }
    return std::move(filler.body);
}

tui::WrappedBody change_rows(const std::vector<std::string>& body, std::size_t width, const tui::Palette& palette) {
    RowFiller filler{room_of(width), StyledSpan("  ")};
    for (const auto& line : body) {
        const term::Color colour = line.empty()          ? palette.muted
                                   : line.front() == '$' ? palette.text
                                   : line.front() == '+' ? palette.green
                                   : line.front() == '-' ? palette.red
                                   : line.front() == '@' ? palette.accent2
                                                         : palette.muted;
        const auto style = fg(colour);
        std::string expanded;
        for (const char c : line) expanded += c == '\t' ? std::string("    ") : std::string(1, c);
        filler.continuation = StyledSpan("  ", style);
        filler.start_line({});
        filler.put_text(expanded, style);
        filler.end_line();
    }
    return std::move(filler.body);
}

std::size_t body_window(std::size_t max_height) {
    return std::clamp<std::size_t>(max_height > 3 ? max_height - 3 : 1, 1, permission_body_lines);
}

void fit_approval(tui::ApprovalWindow& window, std::string_view session_id, std::string_view folder,
                  const records::ToolCall& call, const std::optional<std::string>& diff, std::size_t width,
                  const tui::Palette& palette) {
    const bool same = window.of && window.of->is(session_id, call, diff);
    if (same && window.width == width && window.palette == palette) return;
    if (!same) {
        window = tui::ApprovalWindow{};
        window.of = tui::ApprovalOf{std::string(session_id), call.id, call.arguments, diff};
        window.prompt = agent::approval_prompt(folder, call, diff);
    }
    const auto& prompt = window.prompt;
    auto body = prompt.command.empty() ? change_rows(prompt.body, width, palette)
                                       : command_rows(prompt.command, width, palette);
    // Rows of another width mean nothing here: what was seen, and where the window was, carry over
    // as lines. A line seen only in part is read again.
    window.seen = body.first_row(window.body.whole_lines_in(window.seen));
    window.top = body.first_row(window.body.line_of(window.top));
    window.body = std::move(body);
    window.width = width;
    window.palette = palette;
}

void note_approval_shown(tui::ApprovalWindow& window, const ApprovalShown& shown, std::size_t first_drawn_line) {
    if (!shown.present) {
        window = {};
        return;
    }
    const auto body_end = shown.first_line + shown.shown;
    const auto from_line = std::max(first_drawn_line, shown.first_line);
    if (from_line >= body_end) return;
    const auto from_row = window.top + (from_line - shown.first_line);
    // Rows count as seen only when they follow on from those seen before.
    if (from_row <= window.seen) window.seen = std::max(window.seen, window.top + shown.shown);
}

}  // namespace velmora::draw
