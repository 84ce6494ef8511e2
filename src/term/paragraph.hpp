// A block of styled text in an area: the base style fills the area, each line takes its own
// alignment (or the paragraph's), and lines are either cut at the right edge or word-wrapped.
//
// Wrapping breaks at spaces; the spaces at a break are dropped. A word wider than the area is
// broken between characters. With `trim`, every row also loses its leading spaces (indentation
// included); without it the first row of a line keeps its indentation.
#pragma once

#include <optional>
#include <vector>

#include "term/buffer.hpp"
#include "term/text.hpp"

namespace velmora::term {

struct Wrap {
    bool trim = false;
};

struct Paragraph {
    Text text{};
    Style style{};
    Alignment alignment = Alignment::Left;
    std::optional<Wrap> wrap{};
};

void render(const Paragraph& paragraph, Rect area, Buffer& buf);

// The rows a line becomes when wrapped to `width` columns (at least one row, even for an empty
// line). Each row keeps the line's style and alignment.
std::vector<Line> wrap_line(const Line& line, uint16_t width, bool trim);

// Clears an area: every cell blank with default colours and no attributes, so a dialog drawn over
// other content does not show it through.
struct Clear {};

void render(Clear, Rect area, Buffer& buf);

}  // namespace velmora::term
