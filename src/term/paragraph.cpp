#include "term/paragraph.hpp"

#include "base/text.hpp"
#include "term/symbol.hpp"

namespace velmora::term {
namespace {

struct Piece {
    std::string_view text;
    uint8_t width;
    bool space;
    const Style* style;
};

// The line as a list of drawable graphemes with the style each gets.
std::vector<Piece> pieces_of(const Line& line, std::vector<Style>& styles) {
    styles.clear();
    styles.reserve(line.spans.size());
    for (const Span& span : line.spans) styles.push_back(span.style);
    std::vector<Piece> out;
    for (std::size_t i = 0; i < line.spans.size(); ++i) {
        std::string_view s = line.spans[i].content;
        for (std::size_t pos = 0; pos < s.size();) {
            text::Grapheme g = text::next_grapheme(s, pos);
            if (g.control) continue;
            const bool space = g.text == " " || g.text == "\u3000";
            out.push_back({g.text, g.width, space, &styles[i]});
        }
    }
    return out;
}

// Builds a Line from pieces, merging neighbours of the same style into one span.
Line line_of(const std::vector<Piece>& pieces, std::size_t from, std::size_t to, const Line& proto) {
    Line row;
    row.style = proto.style;
    row.alignment = proto.alignment;
    for (std::size_t i = from; i < to; ++i) {
        const Piece& p = pieces[i];
        if (row.spans.empty() || !(row.spans.back().style == *p.style))
            row.spans.emplace_back(std::string(), *p.style);
        row.spans.back().content.append(p.text);
    }
    return row;
}

}  // namespace

std::vector<Line> wrap_line(const Line& line, uint16_t width, bool trim) {
    std::vector<Style> styles;
    std::vector<Piece> pieces = pieces_of(line, styles);
    std::vector<Line> rows;
    if (width == 0) return rows;

    // Indices into pieces of the row being filled: [row_start, row_end), plus its width.
    std::size_t i = 0;
    const std::size_t n = pieces.size();
    if (trim)
        while (i < n && (pieces[i].space || pieces[i].width == 0)) ++i;
    std::size_t row_start = i;
    std::size_t row_end = i;
    unsigned row_width = 0;

    auto emit = [&](std::size_t end) {
        // A row never ends in the spaces of a break.
        while (end > row_start && pieces[end - 1].space) --end;
        rows.push_back(line_of(pieces, row_start, end, line));
    };

    while (i < n) {
        // The next unit: a run of spaces followed by a word.
        std::size_t j = i;
        unsigned space_width = 0, word_width = 0;
        while (j < n && pieces[j].space) space_width += pieces[j++].width;
        const std::size_t word_start = j;
        while (j < n && !pieces[j].space) word_width += pieces[j++].width;

        if (row_width + space_width + word_width <= width) {
            row_end = j;
            row_width += space_width + word_width;
            i = j;
            continue;
        }
        // Break before this unit: the row so far is finished and the spaces are dropped.
        if (row_end > row_start || row_width > 0) {
            emit(row_end);
            row_start = row_end = word_start;
            row_width = 0;
        } else {
            // Nothing in the row yet (only spaces that do not fit): drop them.
            row_start = row_end = word_start;
        }
        // The word alone: on its row if it fits, else cut between characters.
        std::size_t k = word_start;
        while (k < j) {
            unsigned w = pieces[k].width;
            if (row_width + w > width && row_width > 0) {
                emit(row_end);
                row_start = row_end = k;
                row_width = 0;
            }
            if (w > width) {
                // A character wider than the whole row cannot be drawn at all.
                ++k;
                row_start = row_end = k;
                continue;
            }
            row_width += w;
            row_end = ++k;
        }
        i = j;
    }
    if (row_end > row_start || rows.empty()) rows.push_back(line_of(pieces, row_start, row_end, line));
    return rows;
}

void render(const Paragraph& p, Rect area, Buffer& buf) {
    // Lines are laid out for the whole area; what falls outside the buffer is cut by the writes.
    buf.set_style(area, p.style);
    if (area.intersection(buf.area()).empty()) return;
    uint16_t y = 0;
    for (const Line& line : p.text.lines) {
        if (y >= area.height) break;
        if (!p.wrap) {
            render_line(line, area.row(y++), buf, p.alignment);
            continue;
        }
        for (const Line& row : wrap_line(line, area.width, p.wrap->trim)) {
            if (y >= area.height) break;
            render_line(row, area.row(y++), buf, p.alignment);
        }
    }
}

void render(Clear, Rect area, Buffer& buf) {
    area = area.intersection(buf.area());
    for (uint16_t y = area.y; y < area.bottom(); ++y)
        for (uint16_t x = area.x; x < area.right(); ++x) buf.at(x, y).reset();
    // A wide character half inside the area loses its outside half too.
    for (uint16_t y = area.y; y < area.bottom() && !area.empty(); ++y) {
        if (area.x > buf.area().x) {
            Cell& left = buf.at(uint16_t(area.x - 1), y);
            if (symbol_width(left.symbol()) == 2) left.set_symbol(" ");
        }
        if (area.right() < buf.area().right()) {
            Cell& right = buf.at(area.right(), y);
            if (right.is_continuation()) right.set_symbol(" ");
        }
    }
}

}  // namespace velmora::term
