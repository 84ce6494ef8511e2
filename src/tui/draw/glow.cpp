/*
 * Works out the colours of the glow from the clock, the seconds d since the switch to max and the
 * style, and keeps no state between frames. The caller gets d from glow_since and hands it to
 * glow_bars and glow_border, which both take the stronger of the steady pulse and the fading
 * flash, so one passes into the other without a jump. Colours are blended as floats, cut to whole
 * channels, and turned into terminal colours last.
 */
#include "tui/draw/glow.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace velmora::draw {

namespace {

using records::GlowStyle;

constexpr float kPi = 3.14159265358979f;

// A channel as stored: clamped to 0..255 and truncated.
float channel(float v) { return std::trunc(std::clamp(v, 0.0f, 255.0f)); }

// Goes from a at m = 0 to b at m = 1: 124 towards 226 at 0.5 gives 175. The result is clamped and
// whole, so to_color can cast it to eight bits.
Rgb mix(Rgb a, Rgb b, float m) {
    return {channel(a.r + m * (b.r - a.r)), channel(a.g + m * (b.g - a.g)), channel(a.b + m * (b.b - a.b))};
}

Rgb clean(Rgb c) { return {channel(c.r), channel(c.g), channel(c.b)}; }

term::Color to_color(Rgb c) { return term::Color::rgb(std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)); }

struct StyleColours {
    Rgb bar_base, bar_bright, label_base;
};

StyleColours colours(GlowStyle style) {
    switch (style) {
        case GlowStyle::Magical: return {{124, 58, 237}, {226, 200, 255}, {155, 107, 245}};
        case GlowStyle::Fire: return {{212, 35, 8}, {255, 240, 192}, {255, 138, 42}};
        case GlowStyle::Rainbow: return {{232, 58, 140}, {255, 255, 255}, {108, 184, 255}};
        case GlowStyle::Radioactive: return {{44, 216, 108}, {224, 255, 236}, {108, 255, 168}};
    }
    // A value that matches no case gets the Magical colours.
    return {{124, 58, 237}, {226, 200, 255}, {155, 107, 245}};
}

// The base colour of border cell at position p (0..1 around the border).
Rgb border_base(GlowStyle style, float p, float t) {
    switch (style) {
        case GlowStyle::Magical: {
            // 4 * pi fits two whole waves into p = 0..1, so the colours meet without a seam where
            // the border closes.
            float v = std::clamp(0.8f * (0.5f + 0.5f * std::sin(4 * kPi * p - 0.7f * t)), 0.0f, 1.0f);
            return clean({124 + 52 * v, 58 - 15 * v, 237 - 21 * v});
        }
        case GlowStyle::Fire: {
            // The three amplitudes add up to 0.5, so v swings around 0.5 within 0..1.
            float v = std::clamp(0.5f + 0.25f * std::sin(53 * p + 6.3f * t) + 0.17f * std::sin(23 * p - 4.1f * t) +
                                     0.08f * std::sin(97 * p + 9.7f * t),
                                 0.0f, 1.0f);
            return clean({212 + 43 * v, 35 + 141 * v, 8 + 40 * v});
        }
        case GlowStyle::Rainbow: {
            // fmod keeps the sign of its dividend, so h turns negative once 0.08 * t passes p, and
            // 1 is added. With p = 0.25 and t = 5, -0.15 becomes 0.85, h6 is 5.1, the sector 5 and
            // q 0.9, which gives 255, 60, 235.
            float h = std::fmod(p - 0.08f * t, 1.0f);
            if (h < 0) h += 1;
            float h6 = 6 * h;
            float q = 1 - std::fabs(std::fmod(h6, 2.0f) - 1);
            int sector = int(std::floor(h6));
            Rgb f = sector == 0   ? Rgb{1, q, 0}
                    : sector == 1 ? Rgb{q, 1, 0}
                    : sector == 2 ? Rgb{0, 1, q}
                    : sector == 3 ? Rgb{0, q, 1}
                    : sector == 4 ? Rgb{q, 0, 1}
                                  : Rgb{1, 0, q};
            return clean({60 + 195 * f.r, 60 + 195 * f.g, 60 + 195 * f.b});
        }
        case GlowStyle::Radioactive: {
            float v = std::clamp(0.5f + 0.5f * std::sin(6 * kPi * p + 1.3f * t), 0.0f, 1.0f);
            return clean({44 + 110 * v, 216 + 39 * v, 108 + 84 * v});
        }
    }
    return {};
}

}  // namespace

float glow_since(float t, std::optional<double> switched_at) {
    // At 10 both the flash (over after 1 second) and the ripple (over after 0.6) have ended, so
    // the glow shows settled.
    if (!switched_at) return 10;
    return std::max(0.0f, t - float(*switched_at));
}

// Swings between 0.62 and 1, about once every 3 seconds.
float glow_pulse(float t) { return 0.62f + 0.38f * (0.5f + 0.5f * std::sin(2.1f * t)); }

float glow_flash_level(float d) { return d < 1 ? (1 - d) * (1 - d) : 0; }

std::array<term::Color, 3> glow_bars(float t, float d, GlowStyle style) {
    StyleColours c = colours(style);
    float intensity = 0.5f * std::max(glow_pulse(t), glow_flash_level(d)) + 0.5f;
    std::array<term::Color, 3> out;
    for (int k = 0; k < 3; ++k) {
        // The first bar stays at bar_base, the middle one goes half as far towards bar_bright as
        // the last, and the last gets the full intensity, 0.81 to 1.
        float m = std::clamp(intensity * float(k) / 2, 0.0f, 1.0f);
        out[std::size_t(k)] = to_color(mix(c.bar_base, c.bar_bright, m));
    }
    return out;
}

std::vector<term::Span> glow_text(std::string_view label, float t, float n, GlowStyle style) {
    StyleColours c = colours(style);
    float phase = (t / 1.6f - std::trunc(t / 1.6f)) * 1.6f;
    std::vector<term::Span> out;
    std::size_t pos = 0;
    int i = 0;
    while (pos < label.size()) {
        // A span per cluster: one cut into its characters would come apart on screen.
        std::size_t start = pos;
        text::next_grapheme(label, pos);
        // Cluster i is brightest when phase reaches 0.3 + i / n and back at its base colour 0.25
        // seconds to either side. With n = 4, cluster 2 peaks at 0.8.
        float w = std::clamp(1 - 4 * std::fabs(phase - 0.3f - float(i) / n), 0.0f, 1.0f);
        Rgb colour = mix(c.label_base, {243, 238, 255}, w);
        out.push_back(term::Span(std::string(label.substr(start, pos - start)),
                                 term::Style{}.fg(to_color(colour)).add(term::Modifier::Bold)));
        ++i;
    }
    return out;
}

void glow_border(term::Buffer& buf, term::Rect area, float t, float d, GlowStyle style, term::Color accent) {
    if (area.width < 2 || area.height < 2) return;
    const int x = area.x, y = area.y, w = area.width, h = area.height;
    std::vector<std::pair<int, int>> cells;
    cells.reserve(std::size_t(2 * w + 2 * h));
    // The cells run clockwise from the top left corner, each corner once: a 10 x 3 box gives 10 +
    // 2 + 9 + 1 = 22. Both p and the ripple distance depend on this order.
    for (int c = x; c < x + w; ++c) cells.emplace_back(c, y);
    for (int r = y + 1; r <= y + h - 1; ++r) cells.emplace_back(x + w - 1, r);
    for (int c = x + w - 2; c >= x; --c) cells.emplace_back(c, y + h - 1);
    for (int r = y + h - 2; r >= y + 1; --r) cells.emplace_back(x, r);
    const int count = std::max<int>(int(cells.size()), 1);
    const float n = float(count);
    // The ripple starts two cells in from the bottom left corner, index 18 in a 10 x 3 box. A box
    // two columns wide has no such cell and starts at index 0.
    int anchor = 0;
    for (int k = 0; k < int(cells.size()); ++k) {
        if (cells[std::size_t(k)] == std::pair<int, int>{x + 2, y + h - 1}) {
            anchor = k;
            break;
        }
    }
    // The radius grows fast at first, then slows: at d = 0.3 it has 0.875 of its final size. The
    // final n / 2 + 2 reaches past the farthest cell.
    float grow = 1 - std::min(1.0f, std::max(0.0f, d / 0.6f));
    float radius = (1 - grow * grow * grow) * (n / 2 + 2);
    float level = std::clamp(0.5f * std::max(glow_pulse(t), glow_flash_level(d)) + 0.2f, 0.0f, 1.0f);
    Rgb base = accent.kind == term::Color::Kind::Rgb ? Rgb{float(accent.r), float(accent.g), float(accent.b)}
                                                     : Rgb{124, 58, 237};
    Rgb bright = colours(style).bar_bright;
    const term::Rect bounds = buf.area();
    for (int k = 0; k < int(cells.size()); ++k) {
        auto [cx, cy] = cells[std::size_t(k)];
        if (cx < bounds.x || cy < bounds.y || cx >= bounds.x + bounds.width || cy >= bounds.y + bounds.height) continue;
        float p = float(k) / n;
        int dist = std::abs(k - anchor);
        // The shorter way round the closed border: with 22 cells and the anchor at 18, cell 2 is 6
        // away, not 16.
        int ring = std::min(dist, count - dist);
        float boost = std::clamp((radius - float(ring)) / 3, 0.0f, 1.0f);
        Rgb glow = mix(border_base(style, p, t), bright, level);
        buf.at(std::uint16_t(cx), std::uint16_t(cy)).fg = to_color(mix(base, glow, boost));
    }
}

}  // namespace velmora::draw
