// Screen geometry in cells. Coordinates and sizes are 16-bit like the terminal's own; every
// subtraction saturates at 0 so that a too-small screen yields empty areas rather than wrap-around.
#pragma once

#include <algorithm>
#include <cstdint>

namespace velmora::term {

struct Position {
    uint16_t x = 0;
    uint16_t y = 0;
    friend constexpr bool operator==(Position, Position) = default;
};

struct Size {
    uint16_t width = 0;
    uint16_t height = 0;
    friend constexpr bool operator==(Size, Size) = default;
};

constexpr uint16_t saturating_sub(uint16_t a, uint16_t b) { return a > b ? uint16_t(a - b) : uint16_t(0); }

struct Rect {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;

    // Right and bottom edges, exclusive; clamped so that x + width never overflows.
    constexpr uint16_t left() const { return x; }
    constexpr uint16_t top() const { return y; }
    constexpr uint16_t right() const { return uint16_t(std::min<unsigned>(x + width, UINT16_MAX)); }
    constexpr uint16_t bottom() const { return uint16_t(std::min<unsigned>(y + height, UINT16_MAX)); }
    constexpr unsigned area() const { return unsigned(width) * height; }
    constexpr bool empty() const { return width == 0 || height == 0; }
    constexpr bool contains(Position p) const {
        return p.x >= x && p.x < right() && p.y >= y && p.y < bottom();
    }

    // The rectangle shrunk by `h` columns on the left and right and `v` rows at the top and bottom.
    constexpr Rect inner(uint16_t h, uint16_t v) const {
        if (width < 2 * h || height < 2 * v) return {x, y, 0, 0};
        return {uint16_t(x + h), uint16_t(y + v), uint16_t(width - 2 * h), uint16_t(height - 2 * v)};
    }

    constexpr Rect intersection(Rect o) const {
        const uint16_t x1 = std::max(x, o.x), y1 = std::max(y, o.y);
        const uint16_t x2 = std::min(right(), o.right()), y2 = std::min(bottom(), o.bottom());
        if (x2 <= x1 || y2 <= y1) return {x1, y1, 0, 0};
        return {x1, y1, uint16_t(x2 - x1), uint16_t(y2 - y1)};
    }

    // One row of the rectangle (row counted from its top).
    constexpr Rect row(uint16_t i) const { return {x, uint16_t(y + i), width, 1}; }

    friend constexpr bool operator==(Rect, Rect) = default;
};

}  // namespace velmora::term
