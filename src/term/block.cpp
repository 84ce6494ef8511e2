#include "term/block.hpp"

namespace velmora::term {

Rect Block::inner(Rect area) const {
    Rect r = area;
    if (has(borders, Borders::Left)) {
        r.x = uint16_t(std::min<unsigned>(r.x + 1, r.right()));
        r.width = saturating_sub(r.width, 1);
    }
    if (has(borders, Borders::Top)) {
        r.y = uint16_t(std::min<unsigned>(r.y + 1, r.bottom()));
        r.height = saturating_sub(r.height, 1);
    }
    if (has(borders, Borders::Right)) r.width = saturating_sub(r.width, 1);
    if (has(borders, Borders::Bottom)) r.height = saturating_sub(r.height, 1);
    return r;
}

void render(const Block& block, Rect area, Buffer& buf) {
    // The box keeps its own geometry; the parts outside the buffer are simply not drawn, so a box
    // larger than the screen loses its right and bottom borders instead of drawing them short.
    const Rect visible = area.intersection(buf.area());
    if (visible.empty()) return;
    buf.set_style(visible, block.style);
    const BorderSet& b = block.border_set;
    const Style& s = block.border_style;
    const uint16_t right = uint16_t(area.right() - 1), bottom = uint16_t(area.bottom() - 1);
    const bool top = has(block.borders, Borders::Top), bot = has(block.borders, Borders::Bottom);
    const bool left = has(block.borders, Borders::Left), rgt = has(block.borders, Borders::Right);

    if (left)
        for (uint16_t y = visible.y; y < visible.bottom(); ++y) buf.set_string(area.x, y, b.vertical, 1, s);
    if (rgt)
        for (uint16_t y = visible.y; y < visible.bottom(); ++y) buf.set_string(right, y, b.vertical, 1, s);
    if (top)
        for (uint16_t x = visible.x; x < visible.right(); ++x) buf.set_string(x, area.y, b.horizontal, 1, s);
    if (bot)
        for (uint16_t x = visible.x; x < visible.right(); ++x) buf.set_string(x, bottom, b.horizontal, 1, s);
    if (top && left) buf.set_string(area.x, area.y, b.top_left, 1, s);
    if (top && rgt) buf.set_string(right, area.y, b.top_right, 1, s);
    if (bot && left) buf.set_string(area.x, bottom, b.bottom_left, 1, s);
    if (bot && rgt) buf.set_string(right, bottom, b.bottom_right, 1, s);

    if (block.title) {
        Rect row = area.row(0);
        if (left) row = {uint16_t(row.x + 1), row.y, saturating_sub(row.width, 1), 1};
        if (rgt) row.width = saturating_sub(row.width, 1);
        // The title lies on the border: the line's style patches only the cells it covers, so the
        // border characters stay where the title does not reach.
        const Line& title = *block.title;
        const uint16_t x = aligned_x(title.width(), row, title.alignment.value_or(Alignment::Left));
        buf.set_line(x, row.y, title, row.right() - x);
    }
}

}  // namespace velmora::term
