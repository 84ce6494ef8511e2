/*
 * Holds the light and dark base colour tables and decides which one applies. A theme setting picks
 * a table directly or, for System, through the last field of COLORFGBG; refresh_palette later
 * rebuilds a palette from its dark flag and lays the festive colours over it. palette_identity
 * condenses the result into one number for comparison.
 */
#include "tui/palette.hpp"

#include <cstdlib>

#include "base/hash.hpp"
#include "base/text.hpp"

namespace velmora::tui {

namespace {

// Each cast keeps the low 8 bits, so 0x6b5ba6 splits into 0x6b, 0x5b and 0xa6.
constexpr term::Color hex(uint32_t rgb) {
    return term::Color::rgb(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
}

// The dark flag must match its table, because refresh_palette chooses the base colours by that
// flag alone.
constexpr Palette kLight{
    .dark = false,
    .text = hex(0x1d1c21),
    .muted = hex(0x66646e),
    .faint = hex(0xa6a4ae),
    .border = hex(0xd6d4dc),
    .secondary = hex(0x9c98aa),
    .surface = hex(0xf2f1f4),
    .highlight = hex(0xe5e2ec),
    .accent = hex(0x6b5ba6),
    .accent2 = hex(0x555360),
    .green = hex(0x3f6e4a),
    .amber = hex(0x866a2e),
    .red = hex(0x9a3e44),
    .deep = hex(0xf6f5f8),
};

constexpr Palette kDark{
    .dark = true,
    .text = hex(0xe8e6ec),
    .muted = hex(0x9a98a2),
    .faint = hex(0x5e5c66),
    .border = hex(0x36353c),
    .secondary = hex(0x6c687a),
    .surface = hex(0x1c1b20),
    .highlight = hex(0x2b2933),
    .accent = hex(0xa99cd6),
    .accent2 = hex(0xb8b5c4),
    .green = hex(0x8fb096),
    .amber = hex(0xc4b088),
    .red = hex(0xc88a8e),
    .deep = hex(0x141318),
};

struct Festive {
    term::Color highlight, accent, accent2;
};
constexpr Festive kFestiveLight{hex(0xd8eedf), hex(0xb3262f), hex(0x8a6416)};
constexpr Festive kFestiveDark{hex(0x1f3a2a), hex(0xe06c6c), hex(0xe0c07a)};

// An unsigned 8-bit decimal: optional "+", digits only, at most 255.
std::optional<unsigned> parse_u8(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + unsigned(c - '0');
        // Checking after every digit keeps v at 2559 or less before the test, so a long run of
        // digits cannot overflow.
        if (v > 255) return std::nullopt;
    }
    return v;
}

}  // namespace

const Palette& light_palette() { return kLight; }
const Palette& dark_palette() { return kDark; }

bool colorfgbg_is_light(std::optional<std::string_view> colorfgbg) {
    if (!colorfgbg || !text::is_valid_utf8(*colorfgbg)) return false;
    std::string_view last = *colorfgbg;
    // "0;15" leaves "15" and is light; "15;0" leaves "0" and is dark. Without a semicolon the
    // whole value is parsed, and a trailing one leaves empty text, which counts as dark.
    if (auto semi = last.rfind(';'); semi != std::string_view::npos) last.remove_prefix(semi + 1);
    auto value = parse_u8(last);
    return value && (*value == 7 || *value == 15);
}

Palette palette_for_theme(records::Theme theme, std::optional<std::string_view> colorfgbg) {
    switch (theme) {
    case records::Theme::Light: return kLight;
    case records::Theme::Dark: return kDark;
    case records::Theme::System: return colorfgbg_is_light(colorfgbg) ? kLight : kDark;
    }
    return kDark;
}

Palette Palette::for_theme(records::Theme theme) {
    std::optional<std::string_view> env;
    if (theme == records::Theme::System) {
        if (const char* v = std::getenv("COLORFGBG")) env = v;
    }
    return palette_for_theme(theme, env);
}

void refresh_palette(Palette& palette, bool festive) {
    // Overwrites every role, so a colour set by hand does not survive; the flag itself stays the
    // same, which lets the festive choice below read it again.
    palette = palette.dark ? kDark : kLight;
    if (!festive) return;
    const Festive& f = palette.dark ? kFestiveDark : kFestiveLight;
    palette.highlight = f.highlight;
    palette.accent = f.accent;
    palette.accent2 = f.accent2;
}

uint64_t palette_identity(const Palette& p) {
    Hasher h;
    h.write_bool(p.dark);
    // A role added to Palette must be added here too, or a change in it leaves the number as it
    // was.
    for (const term::Color& c : {p.text, p.muted, p.faint, p.border, p.secondary, p.surface,
                                 p.highlight, p.accent, p.accent2, p.green, p.amber, p.red, p.deep}) {
        // The kind goes in with the channels, so colours of different kinds with equal bytes feed
        // the hash differently.
        const uint8_t bytes[4] = {uint8_t(c.kind), c.r, c.g, c.b};
        h.write(bytes, sizeof bytes);
    }
    return h.finish();
}

}  // namespace velmora::tui
