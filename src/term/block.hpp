// A bordered box: any of the four borders, a border set, the border style, a title line in the top
// border, and a background style over the whole box. `inner` gives the area inside the borders.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "term/buffer.hpp"
#include "term/rect.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace velmora::term {

enum class Borders : uint8_t { None = 0, Top = 1, Right = 2, Bottom = 4, Left = 8, All = 15 };

constexpr Borders operator|(Borders a, Borders b) { return Borders(uint8_t(a) | uint8_t(b)); }
constexpr bool has(Borders set, Borders b) { return (uint8_t(set) & uint8_t(b)) == uint8_t(b); }

struct BorderSet {
    std::string_view top_left, top_right, bottom_left, bottom_right, vertical, horizontal;

    static const BorderSet plain;
    static const BorderSet rounded;
    static const BorderSet double_line;
    static const BorderSet thick;
};

inline constexpr BorderSet BorderSet::plain{"┌", "┐", "└", "┘", "│", "─"};
inline constexpr BorderSet BorderSet::rounded{"╭", "╮", "╰", "╯", "│", "─"};
inline constexpr BorderSet BorderSet::double_line{"╔", "╗", "╚", "╝", "║", "═"};
inline constexpr BorderSet BorderSet::thick{"┏", "┓", "┗", "┛", "┃", "━"};

struct Block {
    Borders borders = Borders::None;
    BorderSet border_set = BorderSet::plain;
    Style border_style{};
    // Drawn in the top row, inside the corners; its alignment places it (left when absent).
    std::optional<Line> title{};
    // Laid over the whole box first: the background.
    Style style{};

    Rect inner(Rect area) const;
};

void render(const Block& block, Rect area, Buffer& buf);

}  // namespace velmora::term
