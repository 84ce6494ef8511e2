// A terminal colour: the terminal's default, one of the 16 named palette colours, an index into the
// 256-colour table, or 24-bit RGB. One small value type so that a cell stays cheap to copy and compare.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::term {

enum class NamedColor : uint8_t {
    Black, Red, Green, Yellow, Blue, Magenta, Cyan, Gray,
    DarkGray, LightRed, LightGreen, LightYellow, LightBlue, LightMagenta, LightCyan, White,
};

struct Color {
    enum class Kind : uint8_t { Reset, Named, Indexed, Rgb };

    Kind kind = Kind::Reset;
    // Named: r holds the NamedColor; Indexed: r holds the index; Rgb: all three channels.
    uint8_t r = 0, g = 0, b = 0;

    static constexpr Color reset() { return {}; }
    static constexpr Color named(NamedColor c) { return {Kind::Named, static_cast<uint8_t>(c), 0, 0}; }
    static constexpr Color indexed(uint8_t i) { return {Kind::Indexed, i, 0, 0}; }
    static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {Kind::Rgb, r, g, b}; }

    friend constexpr bool operator==(const Color&, const Color&) = default;
};

// Which colour slot an SGR sequence sets.
enum class ColorSlot : uint8_t { Foreground, Background, Underline };

// Appends the SGR parameters (without ESC [ and m) that select the colour for the slot.
void append_sgr_color(std::string& out, ColorSlot slot, Color c);

}  // namespace velmora::term
