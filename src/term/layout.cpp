/*
 * Turns constraints into rectangles laid end to end along one axis. Base sizes are summed, then
 * cut or grown to fit, and a running offset places them; the other axis keeps the area's full
 * extent.
 */
#include "term/layout.hpp"

#include <cassert>

namespace velmora::term {

std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& constraints) {
    const unsigned total = direction == Direction::Horizontal ? area.width : area.height;
    std::vector<unsigned> sizes;
    sizes.reserve(constraints.size());
    unsigned used = 0;
    unsigned growable = 0;
    for (const Constraint& c : constraints) {
        sizes.push_back(c.value);
        used += c.value;
        if (c.kind == Constraint::Kind::Min) ++growable;
    }

    if (used > total) {
        unsigned excess = used - total;
        for (auto kind : {Constraint::Kind::Min, Constraint::Kind::Length}) {
            // With total 5 and Length 3, Min 2, Min 2, the excess is 2: the last Min drops to 0,
            // giving 3, 2, 0.
            for (std::size_t i = constraints.size(); i-- > 0 && excess > 0;) {
                if (constraints[i].kind != kind) continue;
                unsigned take = std::min(excess, sizes[i]);
                sizes[i] -= take;
                excess -= take;
            }
        }
        // The excess never exceeds the sum of the sizes, and the two passes cover both kinds.
        assert(excess == 0);
    } else if (growable > 0) {
        unsigned spare = total - used;
        // With total 10 and the same constraints, spare is 3, share 1 and extra 1, giving 3, 4, 3.
        unsigned share = spare / growable, extra = spare % growable;
        for (std::size_t i = 0; i < constraints.size(); ++i) {
            if (constraints[i].kind != Constraint::Kind::Min) continue;
            sizes[i] += share + (extra > 0 ? 1 : 0);
            if (extra > 0) --extra;
        }
    }

    std::vector<Rect> out;
    out.reserve(sizes.size());
    unsigned offset = 0;
    for (unsigned s : sizes) {
        if (direction == Direction::Horizontal) {
            out.push_back({uint16_t(area.x + offset), area.y, uint16_t(s), area.height});
        } else {
            out.push_back({area.x, uint16_t(area.y + offset), area.width, uint16_t(s)});
        }
        offset += s;
    }
    return out;
}

}  // namespace velmora::term
