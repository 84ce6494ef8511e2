// Text attributes and the style patch applied to cells. A style names only what it changes:
// applying it to a cell leaves every unset colour and every untouched attribute as it was.
#pragma once

#include <cstdint>
#include <optional>

#include "term/color.hpp"

namespace velmora::term {

enum class Modifier : uint16_t {
    Bold = 1 << 0,
    Dim = 1 << 1,
    Italic = 1 << 2,
    Underlined = 1 << 3,
    SlowBlink = 1 << 4,
    RapidBlink = 1 << 5,
    Reversed = 1 << 6,
    Hidden = 1 << 7,
    CrossedOut = 1 << 8,
};

struct Modifiers {
    uint16_t bits = 0;

    constexpr Modifiers() = default;
    constexpr Modifiers(Modifier m) : bits(static_cast<uint16_t>(m)) {}
    constexpr explicit Modifiers(uint16_t b) : bits(b) {}

    constexpr bool contains(Modifiers m) const { return (bits & m.bits) == m.bits; }
    constexpr bool empty() const { return bits == 0; }
    constexpr Modifiers operator|(Modifiers o) const { return Modifiers(uint16_t(bits | o.bits)); }
    constexpr Modifiers operator&(Modifiers o) const { return Modifiers(uint16_t(bits & o.bits)); }
    constexpr Modifiers without(Modifiers o) const { return Modifiers(uint16_t(bits & ~o.bits)); }
    friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

constexpr Modifiers operator|(Modifier a, Modifier b) { return Modifiers(a) | Modifiers(b); }

struct Style {
    std::optional<Color> foreground{};
    std::optional<Color> background{};
    std::optional<Color> underline{};
    Modifiers add_modifier{};
    Modifiers sub_modifier{};

    constexpr Style fg(Color c) const { Style s = *this; s.foreground = c; return s; }
    constexpr Style bg(Color c) const { Style s = *this; s.background = c; return s; }
    constexpr Style underline_color(Color c) const { Style s = *this; s.underline = c; return s; }
    constexpr Style add(Modifiers m) const {
        Style s = *this;
        s.add_modifier = s.add_modifier | m;
        s.sub_modifier = s.sub_modifier.without(m);
        return s;
    }
    constexpr Style remove(Modifiers m) const {
        Style s = *this;
        s.sub_modifier = s.sub_modifier | m;
        s.add_modifier = s.add_modifier.without(m);
        return s;
    }

    // This style with `other` laid over it: other's colours win where set, its attribute changes
    // apply after ours.
    constexpr Style patch(const Style& other) const {
        Style s = *this;
        if (other.foreground) s.foreground = other.foreground;
        if (other.background) s.background = other.background;
        if (other.underline) s.underline = other.underline;
        s.add_modifier = s.add_modifier.without(other.sub_modifier) | other.add_modifier;
        s.sub_modifier = s.sub_modifier.without(other.add_modifier) | other.sub_modifier;
        return s;
    }

    friend constexpr bool operator==(const Style&, const Style&) = default;
};

}  // namespace velmora::term
