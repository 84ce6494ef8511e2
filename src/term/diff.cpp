#include "term/diff.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <vector>

#include "base/ascii.hpp"
#include "term/symbol.hpp"

namespace velmora::term {
namespace {

struct Pen {
    Color fg, bg, ul;
    Modifiers mods;
};

constexpr unsigned kModifierCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

void append_param(std::string& out, bool& first) {
    out += first ? "\x1b[" : ";";
    first = false;
}

void append_modifiers(std::string& out, Modifiers mods, bool& first) {
    // Only the bits that are set: every changed cell comes here, nearly always with none.
    for (unsigned bits = mods.bits & 0x1FFu; bits != 0; bits &= bits - 1) {
        append_param(out, first);
        ascii::append_uint(out, kModifierCodes[std::countr_zero(bits)]);
    }
}

void set_pen(std::string& out, Pen& pen, const Cell& cell) {
    bool first = true;
    if (!pen.mods.without(cell.modifiers).empty()) {
        // Attributes cannot be switched off one by one reliably (bold and dim share one code), so
        // start from the default pen.
        out += "\x1b[0";
        first = false;
        pen = Pen{};
    }
    append_modifiers(out, cell.modifiers.without(pen.mods), first);
    if (!(cell.fg == pen.fg)) {
        append_param(out, first);
        append_sgr_color(out, ColorSlot::Foreground, cell.fg);
    }
    if (!(cell.bg == pen.bg)) {
        append_param(out, first);
        append_sgr_color(out, ColorSlot::Background, cell.bg);
    }
    if (!(cell.underline_color == pen.ul)) {
        append_param(out, first);
        append_sgr_color(out, ColorSlot::Underline, cell.underline_color);
    }
    if (!first) out += 'm';
    pen = {cell.fg, cell.bg, cell.underline_color, cell.modifiers};
}

// The cell's colours and attributes as two words, so that the check every unchanged cell of every
// frame goes through is two comparisons rather than one per colour channel.
std::uint64_t colours(const Cell& c) {
    return std::uint64_t(std::bit_cast<std::uint32_t>(c.fg)) | std::uint64_t(std::bit_cast<std::uint32_t>(c.bg)) << 32;
}
std::uint64_t underline_and_modifiers(const Cell& c) {
    return std::uint64_t(std::bit_cast<std::uint32_t>(c.underline_color)) | std::uint64_t(c.modifiers.bits) << 32;
}

// The same one-byte symbol with the same look: nothing to write and nothing wide to mind.
bool same_narrow(const Cell& a, const Cell& b) {
    const std::string& x = a.symbol();
    const std::string& y = b.symbol();
    return x.size() == 1 && y.size() == 1 && x[0] == y[0] && colours(a) == colours(b) &&
           underline_and_modifiers(a) == underline_and_modifiers(b);
}

// The first column from `x` on whose cell is not the same one-byte symbol with the same look: the
// run of unchanged cells that makes up most of a frame is passed over in a loop of its own.
std::size_t first_change(const Cell* next_row, const Cell* prev_row, std::size_t x, std::size_t width) {
    while (x < width && same_narrow(next_row[x], prev_row[x])) ++x;
    return x;
}

// symbol_width with the last symbol of more than one byte remembered: a border or a rule repeats
// one symbol down a column or along a row, and the grapheme rules are slow to ask.
class Widths {
public:
    unsigned of(const std::string& symbol) {
        if (symbol.size() == 1) return 1;
        if (symbol != last_) {
            last_ = symbol;
            width_ = symbol_width(symbol);
        }
        return width_;
    }

private:
    std::string last_;
    unsigned width_ = 0;  // of the empty continuation
};

// The most a terminal draws a cluster wider than its cells here: a skin tone or a joiner's
// second emoji drawn as an emoji of its own, two columns on.
constexpr unsigned kSpill = 4;

// True for a symbol of more than one character (a lead byte after the first).
bool several_characters(const std::string& symbol) {
    if (symbol.size() < 2) return false;
    for (std::size_t i = 1; i < symbol.size(); ++i)
        if ((static_cast<unsigned char>(symbol[i]) & 0xC0) != 0x80) return true;
    return false;
}

void move_to(std::string& out, unsigned x, unsigned y) {
    out += "\x1b[";
    ascii::append_uint(out, y + 1);
    out += ';';
    ascii::append_uint(out, x + 1);
    out += 'H';
}

}  // namespace

namespace {

// `prev_row(y)` gives the first cell of what the screen shows in row y.
template <class PrevRow>
void write_rows(const Buffer& next, std::string& out, PrevRow prev_row_of) {
    const Rect area = next.area();
    Pen pen;
    Widths widths;
    bool wrote = false;
    unsigned cursor_x = UINT32_MAX, cursor_y = UINT32_MAX;
    for (uint16_t y = area.y; y < area.bottom(); ++y) {
        // Columns still covered by a wide character written just before, and columns whose screen
        // content is uncertain because a wide character was there or is there now.
        unsigned to_skip = 0, invalidated = 0, spill = 0;
        const Cell* next_row = &next.cells()[next.index_of(area.x, y)];
        const Cell* prev_row = prev_row_of(y);
        for (uint16_t x = area.x; x < area.right(); ++x) {
            // The common case: unchanged single-column cells after nothing wide.
            if (to_skip == 0 && invalidated == 0) {
                x = uint16_t(area.x + first_change(next_row, prev_row, x - area.x, area.width));
                if (x >= area.right()) break;
            }
            const Cell& cur = next_row[x - area.x];
            const Cell& old = prev_row[x - area.x];
            const bool same = cur == old;
            const unsigned width = widths.of(cur.symbol());
            if (to_skip == 0 && (invalidated > 0 || !same)) {
                if (x != cursor_x || y != cursor_y) move_to(out, x, y);
                set_pen(out, pen, cur);
                // A continuation without its wide character, or a wide character cut by the right
                // edge, shows as a blank so the cursor position stays known.
                if (width == 0 || (width == 2 && x + 1 >= area.right())) {
                    out += ' ';
                    cursor_x = x + 1u;
                } else {
                    assert(is_safe_symbol(cur.symbol()));
                    out += cur.symbol();
                    cursor_x = x + width;
                    // Terminals disagree on clusters of several characters (a skin tone, a joined
                    // family): one may draw it wider than the cells it has here. What follows is
                    // then placed by position, and the cells it could have run over are rewritten.
                    if (several_characters(cur.symbol())) {
                        cursor_x = UINT32_MAX;
                        spill = kSpill;
                    }
                }
                cursor_y = y;
                wrote = true;
            }
            to_skip = width == 2 ? 1 : 0;
            const unsigned affected = same ? width : std::max(width, widths.of(old.symbol()));
            invalidated = std::max({affected, invalidated, spill});
            spill = spill > 0 ? spill - 1 : 0;
            invalidated = invalidated > 0 ? invalidated - 1 : 0;
        }
    }
    if (wrote) out += "\x1b[0m";
}

}  // namespace

void write_diff(const Buffer& prev, const Buffer& next, std::string& out) {
    assert(prev.area() == next.area());
    write_rows(next, out, [&](uint16_t y) { return &prev.cells()[prev.index_of(prev.area().x, y)]; });
}

void write_over_blank(const Buffer& next, std::string& out) {
    const std::vector<Cell> blank(next.area().width);
    write_rows(next, out, [&](uint16_t) { return blank.data(); });
}

}  // namespace velmora::term
