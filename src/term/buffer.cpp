#include "term/buffer.hpp"

#include <cassert>

#include "base/text.hpp"
#include "term/symbol.hpp"

namespace velmora::term {

void Cell::set_symbol(std::string_view s) {
    if (is_safe_symbol(s)) {
        symbol_.assign(s);
    } else {
        symbol_ = sanitized_symbol(s);
    }
    // An empty symbol is reserved for continuations; setting one directly means "blank".
    if (symbol_.empty()) symbol_ = " ";
}

Style Cell::style() const {
    Style s;
    s.foreground = fg;
    s.background = bg;
    s.underline = underline_color;
    s.add_modifier = modifiers;
    s.sub_modifier = Modifiers(uint16_t(0x1FF)).without(modifiers);
    return s;
}

void Buffer::resize(Rect area) {
    area_ = area;
    cells_.assign(area.area(), Cell());
}

void Buffer::reset() {
    // Every frame starts here, for every cell: a one-byte symbol is overwritten in place.
    for (Cell& c : cells_) {
        c.fg = c.bg = c.underline_color = Color{};
        c.modifiers = Modifiers{};
        if (c.symbol_.size() == 1) c.symbol_[0] = ' ';
        else c.symbol_.assign(1, ' ');
    }
}

Cell* Buffer::cell(Position p) {
    return area_.contains(p) ? &cells_[index_of(p.x, p.y)] : nullptr;
}

const Cell* Buffer::cell(Position p) const {
    return area_.contains(p) ? &cells_[index_of(p.x, p.y)] : nullptr;
}

void Buffer::set_style(Rect r, const Style& s) {
    // Every line drawn patches its row with its own style, nearly always an empty one.
    if (!s.foreground && !s.background && !s.underline && s.add_modifier.empty() && s.sub_modifier.empty()) return;
    Rect clipped = r.intersection(area_);
    for (uint16_t y = clipped.y; y < clipped.bottom(); ++y)
        for (uint16_t x = clipped.x; x < clipped.right(); ++x) at(x, y).set_style(s);
}

void Buffer::split_wide(uint16_t x, uint16_t y) {
    Cell& c = at(x, y);
    if (c.is_continuation()) {
        if (x > area_.x && symbol_width(at(x - 1, y).symbol_) == 2) at(x - 1, y).symbol_ = " ";
    } else if (symbol_width(c.symbol_) == 2 && x + 1 < area_.right()) {
        Cell& next = at(x + 1, y);
        if (next.is_continuation()) next.symbol_ = " ";
    }
}

void Buffer::put(uint16_t x, uint16_t y, std::string_view symbol, unsigned width, const Style& s) {
    assert(width == 1 || width == 2);
    Cell& c = at(x, y);
    // One byte over one byte, as most text is drawn: nothing wide to repair, the byte changed in place.
    if (width == 1 && symbol.size() == 1 && c.symbol_.size() == 1) {
        c.symbol_[0] = symbol[0];
        c.set_style(s);
        return;
    }
    split_wide(x, y);
    c.symbol_.assign(symbol);
    c.set_style(s);
    if (width == 2) {
        assert(x + 1 < area_.right());
        split_wide(x + 1, y);
        Cell& next = at(x + 1, y);
        next.symbol_.clear();
        next.set_style(s);
    }
}

Buffer::Written Buffer::write(uint16_t x, uint16_t y, std::string_view text, std::size_t max_width,
                              const Style& s) {
    if (y < area_.y || y >= area_.bottom() || x >= area_.right()) return {x, !text.empty()};
    // Columns left of the buffer are not drawn, but they still use up width.
    const std::size_t limit = std::min<std::size_t>(std::size_t(x) + max_width, area_.right());
    std::size_t col = x;
    for (std::size_t pos = 0; pos < text.size();) {
        // A printable ASCII character before another ASCII byte is a whole grapheme of one column:
        // most text takes this way without the grapheme rules.
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x20 && c < 0x7F && (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
            if (col + 1 > limit) return {uint16_t(col), true};
            if (col >= area_.x) put(uint16_t(col), y, text.substr(pos, 1), 1, s);
            ++col;
            ++pos;
            continue;
        }
        const auto g = velmora::text::next_grapheme(text, pos);
        if (g.control) continue;
        if (g.width == 0) {
            // Joins the cell before it, as a terminal would: the left half of a wide character.
            if (col > area_.x && col <= area_.right()) {
                uint16_t left = uint16_t(col - 1);
                if (at(left, y).is_continuation() && left > area_.x) --left;
                if (!at(left, y).is_continuation()) at(left, y).symbol_.append(g.text);
            }
            continue;
        }
        if (col + g.width > limit) return {uint16_t(col), true};
        if (col >= area_.x) put(uint16_t(col), y, g.text, g.width, s);
        col += g.width;
    }
    return {uint16_t(col), false};
}

uint16_t Buffer::set_string(uint16_t x, uint16_t y, std::string_view text, std::size_t max_width,
                            const Style& s) {
    return write(x, y, text, max_width, s).end;
}

uint16_t Buffer::set_span(uint16_t x, uint16_t y, const Span& span, std::size_t max_width) {
    return set_string(x, y, span.content, max_width, span.style);
}

uint16_t Buffer::set_line(uint16_t x, uint16_t y, const Line& line, std::size_t max_width) {
    uint16_t col = x;
    std::size_t left = max_width;
    for (const Span& span : line.spans) {
        Written w = write(col, y, span.content, left, line.style.patch(span.style));
        left -= std::min<std::size_t>(left, w.end - col);
        col = w.end;
        // A character that did not fit ends the line: nothing after it is tried.
        if (w.cut) break;
    }
    return col;
}

}  // namespace velmora::term

namespace velmora::term {

uint16_t aligned_x(std::size_t width, Rect row, Alignment alignment) {
    if (width >= row.width) return row.x;
    const auto free = uint16_t(row.width - width);
    switch (alignment) {
    case Alignment::Left: return row.x;
    case Alignment::Center: return uint16_t(row.x + free / 2);
    case Alignment::Right: return uint16_t(row.x + free);
    }
    return row.x;
}

void render_line(const Line& line, Rect row, Buffer& buf, Alignment fallback) {
    if (row.empty()) return;
    row.height = 1;
    buf.set_style(row, line.style);
    // A left-aligned line, nearly every line drawn, starts at the row's start whatever its width.
    const Alignment alignment = line.alignment.value_or(fallback);
    const uint16_t x = alignment == Alignment::Left ? row.x : aligned_x(line.width(), row, alignment);
    buf.set_line(x, row.y, line, row.right() - x);
}

}  // namespace velmora::term
