// The maximum-effort glow: a slow pulse over the input box's border, the footer's effort bars and
// its " max" label, with a flash and a ripple from the box's bottom-left corner for a moment after
// the effort was switched to max. Pure functions of the clock and the style.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "records/settings_enums.hpp"
#include "term/buffer.hpp"
#include "term/color.hpp"
#include "term/text.hpp"

namespace velmora::draw {

struct Rgb {
    float r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Seconds since the switch to max: 10 when there was none, never negative.
float glow_since(float t, std::optional<double> switched_at);
float glow_pulse(float t);
float glow_flash_level(float d);

// The colours of the three effort bars "▃", "▅", "█".
std::array<term::Color, 3> glow_bars(float t, float d, records::GlowStyle style);
// One bold span per character of `label`, its colour from a bright band sweeping left to right.
std::vector<term::Span> glow_text(std::string_view label, float t, float n, records::GlowStyle style);
// Recolours the border cells of `area` (foreground only).
void glow_border(term::Buffer& buf, term::Rect area, float t, float d, records::GlowStyle style, term::Color accent);

}  // namespace velmora::draw
