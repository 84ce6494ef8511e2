#include "tui/markdown/render.hpp"

#include <algorithm>
#include <cassert>
#include <optional>

#include "base/text.hpp"
#include "tui/markdown/code_block.hpp"
#include "tui/markdown/events.hpp"
#include "tui/markdown/wrap.hpp"

namespace velmora::markdown {

namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

struct ListState {
    bool ordered = false;
    uint64_t next = 1;
};

struct TableState {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
};

struct CodeState {
    std::string language;
    std::string code;
};

// A cell's text cut to `width` columns between clusters, the last one given up for "…" when it is cut,
// then filled with spaces to the width.
std::string fit_cell(std::string_view cell, std::size_t width) {
    std::string out;
    std::size_t used = 0;
    std::size_t last_start = 0;
    std::size_t last_width = 0;
    std::size_t pos = 0;
    while (pos < cell.size()) {
        const text::Grapheme g = text::next_grapheme(cell, pos);
        const std::size_t w = g.width;
        if (used + w > width) {
            if (!out.empty()) {
                out.resize(last_start);
                used -= last_width;
            }
            out += "…";
            used += 1;
            break;
        }
        last_start = out.size();
        last_width = w;
        out.append(g.text);
        used += w;
    }
    if (used < width) out.append(width - used, ' ');
    return out;
}

class Renderer {
public:
    Renderer(uint16_t width, const tui::Palette& palette, const CodeHint& hint)
        : width_(std::max<std::size_t>(width, 12)), palette_(palette), hint_(hint) {
        styles_.push_back(TextStyle{}.fg(palette.text));
    }

    void operator()(const event::Start& e) {
        std::visit([&](const auto& t) { start(t); }, e.tag);
    }
    void operator()(const event::End& e) {
        std::visit([&](const auto& t) { end(t); }, e.tag);
    }
    void operator()(const event::Text& e) { push_text(e.text); }
    void operator()(const event::Html& e) { push_text(e.text); }
    void operator()(const event::InlineCode& e) {
        if (table_) {
            table_->cell += e.text;
            return;
        }
        // Its own colours only: emphasis or a link around it does not apply.
        pending_.emplace_back(e.text, TextStyle{}.fg(palette_.accent).bg(palette_.deep));
    }
    void operator()(const event::SoftBreak&) { push_text(" "); }
    void operator()(const event::HardBreak&) { flush(); }
    void operator()(const event::Rule&) {
        flush();
        lines_.emplace_back(repeat("─", std::min<std::size_t>(width_, 60)), TextStyle{}.fg(palette_.faint));
        blank_line();
    }
    void operator()(const event::TaskBox& e) {
        if (e.checked) pending_.emplace_back("☑ ", TextStyle{}.fg(palette_.green));
        else pending_.emplace_back("☐ ", TextStyle{}.fg(palette_.muted));
    }

    RenderedMarkdown finish() && {
        flush();
        while (!lines_.empty() && is_blank(lines_.back())) lines_.pop_back();
        return {std::move(lines_), std::move(code_blocks_)};
    }

private:
    const TextStyle& top() const {
        assert(!styles_.empty());
        return styles_.back();
    }
    void push_style(TextStyle s) { styles_.push_back(s); }
    void pop_style() {
        // The styles of the blocks around stay whatever the parser reports: md4c 0.4.8 can end an
        // emphasis it never started ("[](*)*"), and a reply from the server must never crash the
        // renderer.
        if (styles_.size() > (span_floors_.empty() ? 1 : span_floors_.back())) styles_.pop_back();
    }
    // Spans (emphasis, links) open and close within one block of text: a paragraph, a heading,
    // a table cell, or a tight list item's text. md4c 0.4.8 can also start an emphasis it never
    // ends ("*[](*)"), so a block's end drops what its spans left open: it must not run on into
    // the next block.
    void open_spans() { span_floors_.push_back(styles_.size()); }
    void close_spans() {
        if (span_floors_.empty()) return;
        styles_.resize(span_floors_.back());
        span_floors_.pop_back();
    }

    void push_text(std::string_view s) {
        if (table_) table_->cell += s;
        else if (code_) code_->code += s;
        else push_span(pending_, s, top());
    }

    void blank_line() {
        if (!lines_.empty() && !is_blank(lines_.back())) lines_.emplace_back();
    }

    void flush() {
        if (pending_.empty() && !marker_) return;
        const std::size_t d = lists_.size();
        std::vector<StyledSpan> bars;
        for (std::size_t i = 0; i < quote_depth_; ++i) bars.emplace_back("▎ ", TextStyle{}.fg(palette_.faint));
        std::vector<StyledSpan> first = bars;
        std::vector<StyledSpan> rest = std::move(bars);
        if (marker_) {
            const std::string indent = repeat("  ", d > 0 ? d - 1 : 0);
            push_span(first, indent, TextStyle{});
            first.emplace_back(*marker_, TextStyle{}.fg(palette_.accent));
            push_span(rest, indent + std::string(text::display_width(*marker_), ' '), TextStyle{});
            marker_.reset();
        } else {
            const std::string indent = repeat("  ", d);
            push_span(first, indent, TextStyle{});
            push_span(rest, indent, TextStyle{});
        }
        std::vector<StyledSpan> spans = std::move(pending_);
        pending_.clear();
        for (StyledLine& l : wrap_spans(spans, width_, first, rest)) lines_.push_back(std::move(l));
    }

    void start(const tag::Paragraph&) { open_spans(); }
    void start(const tag::HtmlBlock&) {}
    void start(const tag::TableHead&) {}
    void start(const tag::TableRow&) {}
    void start(const tag::TableCell&) { open_spans(); }
    void start(const tag::Image&) {}
    void start(const tag::Heading& h) {
        flush();
        blank_line();
        TextStyle s = top().add(term::Modifier::Bold);
        if (h.level <= 2) s = s.fg(palette_.accent);
        push_style(s);
        open_spans();
        const char* mark = h.level == 1 ? "# " : h.level == 2 ? "## " : "### ";
        pending_.emplace_back(mark, TextStyle{}.fg(palette_.faint));
    }
    void start(const tag::Quote&) {
        flush();
        ++quote_depth_;
        push_style(top().fg(palette_.muted).add(term::Modifier::Italic));
    }
    void start(const tag::CodeFence& c) {
        flush();
        code_ = CodeState{c.language, {}};
    }
    void start(const tag::List& l) {
        flush();
        if (lists_.empty()) blank_line();
        lists_.push_back({l.ordered, l.start});
    }
    void start(const tag::Item&) {
        flush();
        open_spans();
        if (!lists_.empty() && lists_.back().ordered) marker_ = std::to_string(lists_.back().next++) + ". ";
        else marker_ = "• ";
    }
    void start(const tag::Table&) {
        flush();
        blank_line();
        table_ = TableState{};
    }
    void start(const tag::Emphasis&) { push_style(top().add(term::Modifier::Italic)); }
    void start(const tag::Strong&) { push_style(top().add(term::Modifier::Bold)); }
    void start(const tag::Strikethrough&) { push_style(top().add(term::Modifier::CrossedOut)); }
    void start(const tag::Link& l) {
        link_target_ = l.destination;
        push_style(top().fg(palette_.accent2).add(term::Modifier::Underlined));
    }

    void end(const tag::Paragraph&) {
        close_spans();
        flush();
        if (lists_.empty()) blank_line();
    }
    void end(const tag::HtmlBlock&) {}  // its text joins the next flushed paragraph
    void end(const tag::Image&) {}
    void end(const tag::Heading&) {
        close_spans();
        pop_style();
        flush();
    }
    void end(const tag::Quote&) {
        flush();
        pop_style();
        if (quote_depth_ > 0) --quote_depth_;
        blank_line();
    }
    void end(const tag::CodeFence&) {
        if (!code_) return;
        CodeState code = std::move(*code_);
        code_.reset();
        const std::string hint = hint_ ? hint_(code.language, code.code) : std::string();
        const std::size_t d = lists_.size();
        const std::size_t available = width_ > 2 * d ? width_ - 2 * d : 0;
        std::vector<StyledLine> block = render_code_block(code.code, code.language, available, palette_, hint);
        code_blocks_.push_back({lines_.size(), std::move(code.language), std::move(code.code)});
        const std::string indent = repeat("  ", d);
        for (StyledLine& l : block) {
            if (!indent.empty()) l.spans.insert(l.spans.begin(), StyledSpan(indent));
            lines_.push_back(std::move(l));
        }
        blank_line();
    }
    void end(const tag::List&) {
        flush();
        if (!lists_.empty()) lists_.pop_back();
        if (lists_.empty()) blank_line();
    }
    void end(const tag::Item&) {
        close_spans();
        flush();
    }
    void end(const tag::TableCell&) {
        close_spans();
        if (!table_) return;
        table_->row.emplace_back(text::trim(table_->cell));
        table_->cell.clear();
    }
    void end(const tag::TableHead&) { end_row(); }
    void end(const tag::TableRow&) { end_row(); }
    void end(const tag::Table&) {
        if (!table_) return;
        TableState table = std::move(*table_);
        table_.reset();
        draw_table(table.rows);
        blank_line();
    }
    void end(const tag::Emphasis&) { pop_style(); }
    void end(const tag::Strong&) { pop_style(); }
    void end(const tag::Strikethrough&) { pop_style(); }
    void end(const tag::Link&) {
        pop_style();
        std::optional<std::string> target = std::move(link_target_);
        link_target_.reset();
        // In a table only the cells' text counts; the address would only widen the column.
        if (table_ || !target || target->empty() || target->front() == '#') return;
        if (!pending_.empty() && pending_.back().content == *target) return;
        push_span(pending_, " (" + *target + ")", TextStyle{}.fg(palette_.faint));
    }

    void end_row() {
        if (!table_) return;
        table_->rows.push_back(std::move(table_->row));
        table_->row.clear();
    }

    StyledLine table_rule(const std::vector<std::size_t>& widths, const char* left, const char* mid,
                          const char* right) const {
        std::string s = left;
        for (std::size_t j = 0; j < widths.size(); ++j) {
            s += repeat("─", widths[j] + 2);
            s += j + 1 == widths.size() ? right : mid;
        }
        return StyledLine(std::move(s), TextStyle{}.fg(palette_.faint));
    }

    void draw_table(const std::vector<std::vector<std::string>>& rows) {
        std::size_t n = 0;
        for (const auto& r : rows) n = std::max(n, r.size());
        if (rows.empty() || n == 0) return;
        std::vector<std::size_t> widths(n, 0);
        for (const auto& r : rows)
            for (std::size_t j = 0; j < r.size(); ++j) widths[j] = std::max(widths[j], text::display_width(r[j]));

        const std::size_t frame = 3 * n + 1;
        const std::size_t available = width_ > frame ? width_ - frame : 0;
        auto total = [&] {
            std::size_t t = 0;
            for (std::size_t w : widths) t += w;
            return t;
        };
        // Narrow the widest column (the last of equals) one column at a time; columns under 5
        // stay, so a table of many columns may remain wider than the width.
        while (total() > available) {
            std::size_t widest = 0;
            for (std::size_t j = 0; j < n; ++j)
                if (widths[j] >= widths[widest]) widest = j;
            if (widths[widest] < 5) break;
            --widths[widest];
        }

        const TextStyle bar = TextStyle{}.fg(palette_.faint);
        lines_.push_back(table_rule(widths, "┌", "┬", "┐"));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            TextStyle cell_style = TextStyle{}.fg(palette_.text);
            if (i == 0) cell_style = cell_style.add(term::Modifier::Bold);
            StyledLine line;
            push_span(line.spans, "│", bar);
            for (std::size_t j = 0; j < n; ++j) {
                const std::string_view cell = j < rows[i].size() ? std::string_view(rows[i][j]) : "";
                push_span(line.spans, " " + fit_cell(cell, widths[j]) + " ", cell_style);
                push_span(line.spans, "│", bar);
            }
            lines_.push_back(std::move(line));
            if (i == 0) lines_.push_back(table_rule(widths, "├", "┼", "┤"));
        }
        lines_.push_back(table_rule(widths, "└", "┴", "┘"));
    }

    std::size_t width_;
    const tui::Palette& palette_;
    const CodeHint& hint_;
    std::vector<StyledLine> lines_;
    std::vector<CodeBlock> code_blocks_;
    std::vector<StyledSpan> pending_;
    std::vector<TextStyle> styles_;
    std::vector<std::size_t> span_floors_;  // the style depth at the start of each open block of text
    std::vector<ListState> lists_;
    std::size_t quote_depth_ = 0;
    std::optional<std::string> marker_;
    std::optional<std::string> link_target_;
    std::optional<TableState> table_;
    std::optional<CodeState> code_;
};

}  // namespace

RenderedMarkdown render(std::string_view text, uint16_t width, const tui::Palette& palette, const CodeHint& hint,
                        std::size_t offset) {
    // md4c reads one byte past the end of its input when the text ends inside a link destination,
    // and a caller's view often ends inside a longer reply: it would take the byte after the view
    // into the link, or show text beyond it. So md4c always gets a copy of its own, whose end is a
    // NUL that stops it. Everything below also works on valid UTF-8; bad bytes are replaced.
    //
    // md4c's check for a list item that begins with two blank lines reads the bytes before the end
    // of its block list as a block, and when the last record there is a line, those bytes are the
    // line's start offset: whether a line after two blank ones goes on a list's last item depends
    // on where, modulo 256, the item's last line begins. A piece is therefore parsed behind one
    // blank line that puts it where it stands in its text; a blank line draws nothing.
    const std::size_t pad = offset % 256;
    std::string own;
    if (pad > 0) {
        own.assign(pad - 1, ' ');
        own += '\n';
    }
    if (text::is_valid_utf8(text)) own += text;
    else own += text::lossy_utf8(text);
    Renderer r(width, palette, hint);
    for (const Event& e : parse_events(own)) std::visit(r, e);
    return std::move(r).finish();
}

std::size_t parsed_size(std::string_view text) {
    return text::is_valid_utf8(text) ? text.size() : text::lossy_utf8(text).size();
}

}  // namespace velmora::markdown
