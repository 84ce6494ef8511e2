#include "term/color.hpp"

#include "base/ascii.hpp"

namespace velmora::term {

void append_sgr_color(std::string& out, ColorSlot slot, Color c) {
    switch (c.kind) {
    case Color::Kind::Reset:
        out += slot == ColorSlot::Foreground ? "39" : slot == ColorSlot::Background ? "49" : "59";
        return;
    case Color::Kind::Named:
        if (slot != ColorSlot::Underline) {
            // The classic codes keep the user's own terminal palette for named colours.
            unsigned base = slot == ColorSlot::Foreground ? 30 : 40;
            ascii::append_uint(out, c.r < 8 ? base + c.r : base + 60 + (c.r - 8));
            return;
        }
        [[fallthrough]];
    case Color::Kind::Indexed:
        if (slot == ColorSlot::Underline) {
            // Colon sub-parameters: a terminal that does not know underline colours skips the
            // whole group instead of reading "5" as blink.
            out += "58:5:";
        } else {
            out += slot == ColorSlot::Foreground ? "38;5;" : "48;5;";
        }
        ascii::append_uint(out, c.r);
        return;
    case Color::Kind::Rgb:
        if (slot == ColorSlot::Underline) {
            out += "58:2::";
            ascii::append_uint(out, c.r);
            out += ':';
            ascii::append_uint(out, c.g);
            out += ':';
            ascii::append_uint(out, c.b);
            return;
        }
        out += slot == ColorSlot::Foreground ? "38;2;" : "48;2;";
        ascii::append_uint(out, c.r);
        out += ';';
        ascii::append_uint(out, c.g);
        out += ';';
        ascii::append_uint(out, c.b);
        return;
    }
}

}  // namespace velmora::term
