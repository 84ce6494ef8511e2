// Splitting a rectangle into rows or columns by constraints.
//
// Every segment first gets its base size (Length n and Min n: n). Space left over goes to the Min
// segments, shared equally, the earlier ones taking the remainder; when there are none it stays
// unused after the last segment. When the space is too small, Min segments give way first, the
// last one first, down to 0; then Length segments, again the last one first. So the top and left
// segments survive longest and every segment always lies inside the area.
#pragma once

#include <cstdint>
#include <vector>

#include "term/rect.hpp"

namespace velmora::term {

enum class Direction : uint8_t { Horizontal, Vertical };

struct Constraint {
    enum class Kind : uint8_t { Length, Min };
    Kind kind;
    uint16_t value;

    static constexpr Constraint length(uint16_t n) { return {Kind::Length, n}; }
    static constexpr Constraint min(uint16_t n) { return {Kind::Min, n}; }
    friend constexpr bool operator==(Constraint, Constraint) = default;
};

std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& constraints);

}  // namespace velmora::term
