// The constraint layout, including what happens when the space is too small.
#include <gtest/gtest.h>

#include "term/layout.hpp"

namespace velmora::term {
namespace {

std::vector<uint16_t> sizes(Rect area, Direction d, const std::vector<Constraint>& cs) {
    std::vector<uint16_t> out;
    auto rects = split(area, d, cs);
    unsigned pos = d == Direction::Horizontal ? area.x : area.y;
    for (const Rect& r : rects) {
        // Segments follow each other without gaps and stay inside the area.
        EXPECT_EQ(d == Direction::Horizontal ? r.x : r.y, pos);
        EXPECT_EQ(d == Direction::Horizontal ? r.height : r.width,
                  d == Direction::Horizontal ? area.height : area.width);
        pos += d == Direction::Horizontal ? r.width : r.height;
        out.push_back(d == Direction::Horizontal ? r.width : r.height);
    }
    EXPECT_LE(pos, unsigned(d == Direction::Horizontal ? area.right() : area.bottom()));
    return out;
}

TEST(TermLayout, SplitsByLengthAndMin) {
    using C = Constraint;
    const std::vector<C> sidebar = {C::min(60), C::length(1), C::length(34)};
    const std::vector<C> screen = {C::length(1), C::min(3), C::length(2), C::length(0), C::length(3), C::length(1)};
    struct Case {
        const char* name;
        Rect area;
        Direction dir;
        std::vector<C> cs;
        std::vector<uint16_t> want;
    };
    const Case cases[] = {
        {"sidebar at 110", {0, 0, 110, 30}, Direction::Horizontal, sidebar, {75, 1, 34}},
        {"sidebar at 200", {5, 0, 200, 30}, Direction::Horizontal, sidebar, {165, 1, 34}},
        {"screen 24 rows", {0, 0, 80, 24}, Direction::Vertical, screen, {1, 17, 2, 0, 3, 1}},
        {"screen exactly fits", {0, 0, 80, 10}, Direction::Vertical, screen, {1, 3, 2, 0, 3, 1}},
        // Too small: the Min segment gives way first, then Lengths from the last one upwards.
        {"screen 8 rows", {0, 0, 80, 8}, Direction::Vertical, screen, {1, 1, 2, 0, 3, 1}},
        {"screen 5 rows", {0, 0, 80, 5}, Direction::Vertical, screen, {1, 0, 2, 0, 2, 0}},
        {"screen 0 rows", {0, 3, 80, 0}, Direction::Vertical, screen, {0, 0, 0, 0, 0, 0}},
        {"two mins share, the first takes the remainder", {0, 0, 12, 1}, Direction::Horizontal,
         {C::min(1), C::length(2), C::min(2)}, {5, 2, 5}},
        {"lengths only leave the rest unused", {0, 0, 10, 1}, Direction::Horizontal,
         {C::length(3), C::length(4)}, {3, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sizes(c.area, c.dir, c.cs), c.want) << c.name;
    }
}

}  // namespace
}  // namespace velmora::term
