#include "term/diff.hpp"

#include <cassert>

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
    for (unsigned i = 0; i < 9; ++i) {
        if (mods.bits & (1u << i)) {
            append_param(out, first);
            ascii::append_uint(out, kModifierCodes[i]);
        }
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

void move_to(std::string& out, unsigned x, unsigned y) {
    out += "\x1b[";
    ascii::append_uint(out, y + 1);
    out += ';';
    ascii::append_uint(out, x + 1);
    out += 'H';
}

}  // namespace

void write_diff(const Buffer& prev, const Buffer& next, std::string& out) {
    assert(prev.area() == next.area());
    const Rect area = next.area();
    Pen pen;
    bool wrote = false;
    unsigned cursor_x = UINT32_MAX, cursor_y = UINT32_MAX;
    for (uint16_t y = area.y; y < area.bottom(); ++y) {
        // Columns still covered by a wide character written just before, and columns whose screen
        // content is uncertain because a wide character was there or is there now.
        unsigned to_skip = 0, invalidated = 0;
        const Cell* next_row = &next.cells()[next.index_of(area.x, y)];
        const Cell* prev_row = &prev.cells()[prev.index_of(area.x, y)];
        for (uint16_t x = area.x; x < area.right(); ++x) {
            const Cell& cur = next_row[x - area.x];
            const Cell& old = prev_row[x - area.x];
            const bool same = cur == old;
            // The common case of an unchanged single-column cell after nothing wide.
            if (same && to_skip == 0 && invalidated == 0 && cur.symbol().size() == 1) continue;
            const unsigned width = symbol_width(cur.symbol());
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
                }
                cursor_y = y;
                wrote = true;
            }
            to_skip = width == 2 ? 1 : 0;
            const unsigned affected = same ? width : std::max(width, symbol_width(old.symbol()));
            invalidated = std::max(affected, invalidated);
            invalidated = invalidated > 0 ? invalidated - 1 : 0;
        }
    }
    if (wrote) out += "\x1b[0m";
}

}  // namespace velmora::term
