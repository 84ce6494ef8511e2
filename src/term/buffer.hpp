// The cell grid that a frame is drawn into and that the backend diffs against the previous frame.
//
// A wide character occupies its cell and the next one; the next one holds an empty symbol (the
// continuation). Writes keep that pairing intact: a wide character is never half-drawn at a right
// edge, and overwriting either half of one blanks the other half.
#pragma once

#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "term/rect.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace velmora::term {

class Cell {
public:
    Color fg;
    Color bg;
    Color underline_color;
    Modifiers modifiers;

    const std::string& symbol() const { return symbol_; }
    // Control characters are dropped and invalid bytes replaced, so a cell never holds anything
    // that the terminal would take as a command.
    void set_symbol(std::string_view s);
    // Patches the cell with the style: unset colours and untouched attributes keep their value.
    // (Here and below in the header: every frame calls these for each cell of the screen.)
    void set_style(const Style& s) {
        if (s.foreground) fg = *s.foreground;
        if (s.background) bg = *s.background;
        if (s.underline) underline_color = *s.underline;
        modifiers = (modifiers | s.add_modifier).without(s.sub_modifier);
    }
    Style style() const;
    void reset() {
        fg = bg = underline_color = Color{};
        modifiers = Modifiers{};
        symbol_.assign(1, ' ');
    }

    // The continuation half of a wide character.
    bool is_continuation() const { return symbol_.empty(); }

    friend bool operator==(const Cell& a, const Cell& b) {
        if (!(a.fg == b.fg && a.bg == b.bg && a.underline_color == b.underline_color && a.modifiers == b.modifiers))
            return false;
        const std::size_t n = a.symbol_.size();
        if (n != b.symbol_.size()) return false;
        return n == 1 ? a.symbol_[0] == b.symbol_[0] : a.symbol_.compare(b.symbol_) == 0;
    }

private:
    friend class Buffer;
    std::string symbol_ = " ";
};

class Buffer {
public:
    Buffer() = default;
    explicit Buffer(Rect area) : area_(area), cells_(area.area()) {}

    Rect area() const { return area_; }
    // Changes the area; every cell becomes blank.
    void resize(Rect area);
    // Every cell blank with default colours.
    void reset();

    // The cell at an absolute position, or nullptr outside the area.
    Cell* cell(Position p);
    const Cell* cell(Position p) const;
    Cell& at(uint16_t x, uint16_t y) { return cells_[index_of(x, y)]; }
    const Cell& at(uint16_t x, uint16_t y) const { return cells_[index_of(x, y)]; }
    const std::vector<Cell>& cells() const { return cells_; }

    // Patches every cell of the rectangle (clipped to the buffer) with the style.
    void set_style(Rect r, const Style& s);

    // Writes the text from (x, y) on, at most `max_width` columns and never past the right edge,
    // patching each written cell with the style. Returns the column after the last written cell.
    uint16_t set_string(uint16_t x, uint16_t y, std::string_view text, std::size_t max_width,
                        const Style& s = {});
    uint16_t set_span(uint16_t x, uint16_t y, const Span& span, std::size_t max_width);
    // The line's spans, each patched over the line's style (the line style does not fill the row;
    // widgets that want that set it themselves). Alignment is ignored here.
    uint16_t set_line(uint16_t x, uint16_t y, const Line& line, std::size_t max_width);

    std::size_t index_of(uint16_t x, uint16_t y) const {
        assert(area_.contains({x, y}));
        return std::size_t(y - area_.y) * area_.width + (x - area_.x);
    }

private:
    struct Written {
        uint16_t end;  // the column after the last written cell
        bool cut;      // a character did not fit, so the text was not written to its end
    };
    Written write(uint16_t x, uint16_t y, std::string_view text, std::size_t max_width, const Style& s);
    // Puts one grapheme of `width` columns (1 or 2) at (x, y), repairing wide characters it cuts.
    void put(uint16_t x, uint16_t y, std::string_view symbol, unsigned width, const Style& s);
    // Blanks the other half of a wide character that the cell at (x, y) belongs to.
    void split_wide(uint16_t x, uint16_t y);

    Rect area_;
    std::vector<Cell> cells_;
};

}  // namespace velmora::term

namespace velmora::term {

// Draws the line on one row: the line's style over the whole row, then the spans placed by the
// line's alignment (or `fallback` when it has none). A line wider than the row is cut at the right.
// The column where a line of `width` columns starts in the row under the alignment.
uint16_t aligned_x(std::size_t width, Rect row, Alignment alignment);

void render_line(const Line& line, Rect row, Buffer& buf, Alignment fallback = Alignment::Left);

}  // namespace velmora::term
