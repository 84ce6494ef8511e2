/*
 * Computes winter decorations for the terminal: a row of text that freezes, cracks and melts, a
 * string of coloured bulbs, and falling snow. No state is kept between frames; positions, speeds
 * and phases come from noise() with a seed and an index, combined with the time passed in, so the
 * same inputs give the same picture. The row takes its seed from the chat id, while bulbs and
 * flakes use fixed ones. Bulbs and snow are written only into cells holding a single space, so the
 * content they must not cover has to be in the buffer first.
 */
#include "tui/draw/seasonal.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "base/text.hpp"

namespace velmora::seasonal {

namespace {

using term::Color;
using term::Style;

// Fixed colours of the winter touches; they do not follow the theme.
constexpr Color kIceDim = Color::rgb(125, 143, 171);
constexpr Color kIceText = Color::rgb(169, 184, 204);
constexpr Color kIceBright = Color::rgb(185, 203, 230);
constexpr Color kSnowWhite = Color::rgb(242, 246, 255);
constexpr Color kFrozenBackground = Color::rgb(23, 34, 51);
constexpr Color kCrack = Color::rgb(31, 74, 168);
constexpr Color kCrackBackground = Color::rgb(32, 47, 72);
constexpr Color kWire = Color::rgb(47, 93, 58);
constexpr std::array<Color, 4> kBulbs = {Color::rgb(255, 77, 77), Color::rgb(255, 200, 61),
                                         Color::rgb(76, 217, 123), Color::rgb(90, 169, 255)};

// Two clusters, the flake and a space. tree_cells relies on this when it blanks the first two
// cells of a melted row.
constexpr std::string_view kSnowflake = "❄ ";
constexpr float kTau = 6.28f;

// Seeds of the independent random choices. Each draw uses its own, so changing one animation
// never moves another.
constexpr uint32_t kFlakeStart = 2239, kFlakeSpeed = 2208, kFlakeColumn = 2332, kFlakeSwayPhase = 2301,
                   kFlakeSwaySpeed = 2270, kFlakeSize = 2363;
constexpr uint32_t kBulbPhase = 2859, kBulbSpeed = 2828;

// A null cell counts as not blank, so callers skip positions outside the buffer without a check of
// their own.
bool is_blank(const term::Cell* cell) { return cell && cell->symbol() == " "; }

// Which way a crack line leans on screen: on the left of the origin a rising crack is "╱", on
// the right it is "╲"'s mirror image.
const char* crack_glyph(int slope, bool left_side) {
    // Cracks are walked outward from the origin, so the same slope needs mirrored glyphs: slope 1
    // is "╱" on the right and "╲" on the left.
    if (slope == 0) return "─";
    if (left_side) return slope < 0 ? "╱" : "╲";
    return slope > 0 ? "╱" : "╲";
}

// The glyph of one step of a crack, turning it now and then: X below 0.3 turns a sloped crack flat
// or a flat one up or down, X above 0.93 marks a crossing.
const char* crack_step(float x, int& slope, bool left_side) {
    // `slope` carries over to the next step. From a flat crack 0.1 turns to slope 1 and 0.2 to
    // slope -1; from a sloped one either goes flat. A crossing leaves the slope as it was.
    if (x < 0.3f) {
        if (slope != 0) {
            slope = 0;
            return "─";
        }
        slope = x < 0.15f ? 1 : -1;
        return crack_glyph(slope, left_side);
    }
    if (x > 0.93f) return "╳";
    return crack_glyph(slope, left_side);
}

// Clamped before the cast, because converting an out-of-range float to uint8_t is undefined. The
// fraction is dropped: 255 at 0.25 gives 63.
uint8_t scaled(uint8_t channel, float factor) {
    return static_cast<uint8_t>(std::clamp(float(channel) * factor, 0.0f, 255.0f));
}

}  // namespace

// Hashes seed and index to a value from 0 to 0.9999 in steps of 0.0001. It never reaches 1, so
// scaling it by a small count gives a valid index. The unsigned products wrap by design, and
// altering a constant rearranges all the animations.
float noise(uint32_t seed, uint64_t n) {
    const uint64_t salt = uint64_t(seed) * 0xD1B54A32D192ED03ull;
    uint64_t z = (n * 0x9E3779B97F4A7C15ull) ^ salt;
    z ^= z >> 29;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 32;
    return float(z % 10000) / 10000.0f;
}

// A polynomial hash that wraps at 32 bits. An empty id gives 7 and "a" gives 7 * 31 + 97 = 314.
// Reading bytes as unsigned keeps non-ASCII ids the same on every platform.
uint32_t id_seed(std::string_view chat_id) {
    uint32_t s = 7;
    for (unsigned char b : chat_id) s = s * 31u + b;
    return s;
}

markdown::StyledLine snow_title(std::string_view text) {
    return markdown::StyledLine(std::vector<markdown::StyledSpan>{
        {std::string(kSnowflake), Style{}.fg(kIceDim)},
        {std::string(text), Style{}.fg(kIceText)},
    });
}

std::vector<markdown::StyledSpan> tree_cells(std::string_view text, std::size_t width, std::string_view chat_id,
                                             float t) {
    std::string row(kSnowflake);
    row += text::is_valid_utf8(text) ? std::string(text) : text::lossy_utf8(text);
    std::vector<std::string> cells;
    // One cell per cluster: a cluster cut into its characters would come apart on screen.
    for (std::size_t pos = 0; pos < row.size();) {
        // next_grapheme also advances `pos`, which is the loop's only step. Control clusters are
        // dropped.
        const text::Grapheme g = text::next_grapheme(row, pos);
        if (!g.control) cells.emplace_back(g.text);
    }
    // Short rows are padded so the ice spans the full width; longer ones are not cut, so `n` can
    // exceed `width`.
    if (cells.size() < width) cells.resize(width, " ");
    const std::size_t n = cells.size();

    // The animation runs for 0.8 units of `t`: cracks spread during the first 40%, then the row
    // melts. At 0.16 the reach is half the row; at 0.56 `melt` is 0.5; from 0.8 on every cell
    // shows plain text.
    const float g = t / 0.8f;
    const float reach = std::min(g / 0.4f, 1.0f) * float(n);
    const float melt = std::clamp((g - 0.4f) / 0.6f, 0.0f, 1.0f);

    const uint32_t s = id_seed(chat_id);
    // Origin, slope, crack and melt use separate seeds derived from the chat id, so a given chat's
    // row breaks the same way each time.
    const std::size_t origin = static_cast<std::size_t>(noise(31u * s + 7u, 1) * float(n));
    const int first_slope = noise(31u * s + 286u, 1) >= 0.5f ? 1 : -1;
    const uint32_t crack_seed = 31u * s + 348u;

    std::vector<const char*> crack(n, nullptr);
    if (origin < n) {
        crack[origin] = "✶";
        int slope = noise(crack_seed, 0) < 0.3f ? 0 : first_slope;
        // The bound on `k` keeps origin - k from wrapping below zero. With 40 cells, origin 15 and
        // reach 20, this side stops at cell 0 after 15 steps and the other at cell 35.
        for (std::size_t k = 1; float(k) <= reach && k <= origin; ++k)
            crack[origin - k] = crack_step(noise(crack_seed, k), slope, true);
        // The right side draws from index 500 on, so it does not mirror the left unless a row is
        // very long.
        slope = noise(crack_seed, 500) < 0.3f ? 0 : first_slope;
        for (std::size_t k = 1; float(k) <= reach && origin + k < n; ++k)
            crack[origin + k] = crack_step(noise(crack_seed, 500 + k), slope, false);
    }

    std::vector<markdown::StyledSpan> spans;
    spans.reserve(n);
    const uint32_t melt_seed = 31u * s + 100u;
    for (std::size_t i = 0; i < n; ++i) {
        // Each cell has its own melting point. At `melt` 0.5, cells below 0.5 are plain, those
        // from there to just under 0.65 show a drop, and the rest are still ice or crack. Without
        // the test for melt > 0, cells below 0.15 would show drops before melting began.
        const float m = noise(melt_seed, i);
        if (melt > 0 && melt > m) {
            // Melted: the plain row shows through, without its snowflake.
            spans.emplace_back(i < 2 ? std::string(" ") : cells[i], Style{}.fg(Color::named(term::NamedColor::Gray)));
        } else if (melt > 0 && melt + 0.15f > m) {
            spans.emplace_back(m > 0.5f ? "·" : "˙", Style{}.fg(kIceBright));
        } else if (crack[i]) {
            spans.emplace_back(crack[i], Style{}.fg(kCrack).bg(kCrackBackground).add(term::Modifier::Bold));
        } else {
            spans.emplace_back(cells[i], Style{}.fg(kIceText).bg(kFrozenBackground));
        }
    }
    return spans;
}

markdown::StyledLine draw_tree(std::string_view text, std::size_t width, std::string_view chat_id, float t) {
    return markdown::StyledLine(tree_cells(text, width, chat_id, t));
}

// Covers columns `from` up to but not including `to`, and needs more than six of them. Bulbs sit
// at offsets 2, 6, 10 and so on, with wire between.
void animate_row(term::Buffer& buf, const Effects& fx, uint16_t from, uint16_t to, uint16_t row) {
    if (!fx.winter || !fx.festive || int(to) <= int(from) + 6) return;
    for (unsigned x = from; x < to; ++x) {
        term::Cell* cell = buf.cell({uint16_t(x), row});
        if (!is_blank(cell)) continue;
        const unsigned i = x - from;
        if (i % 4 == 2) {
            // Numbered by column, not by bulbs drawn, so text covering some of them does not
            // change the colour or rhythm of the others.
            const uint64_t k = i / 4;
            const float v = std::sin(kTau * noise(kBulbPhase, k) + (0.6f + 0.9f * noise(kBulbSpeed, k)) * fx.t);
            // The wave alone would dip to 0.10; the clamp holds it at 0.25 so that no bulb goes
            // dark.
            const float z = std::clamp(0.55f + 0.45f * v, 0.25f, 1.0f);
            const Color base = kBulbs[k % kBulbs.size()];
            cell->set_symbol("●");
            cell->fg = Color::rgb(scaled(base.r, z), scaled(base.g, z), scaled(base.b, z));
        } else {
            cell->set_symbol("─");
            cell->fg = kWire;
        }
    }
}

// Widths of 20, 100 and 300 give 6, 20 and 40 flakes.
std::size_t flake_count(uint16_t width) { return std::clamp<std::size_t>(width / 5, 6, 40); }

void draw_snowfall(term::Buffer& buf, const Effects& fx, term::Rect area, term::Rect ceiling) {
    if (!fx.winter || area.width < 8 || area.height < 3) return;
    // Snow falls in up to eight rows directly above `area`, not inside it, and not above the
    // ceiling. With area.y 20 and a ceiling at 1 these are rows 12 to 19; with area.y 5, rows 1 to
    // 4. Signed arithmetic keeps the - 8 from wrapping.
    const int first = std::max(std::max(int(area.y) - 8, 0), int(ceiling.y));
    const int last = int(area.y) - 1;
    if (first >= last) return;
    const float span = float(last - first + 1);
    const int left = area.x;
    const int right = int(area.x) + area.width - 1;

    const std::size_t count = flake_count(area.width);
    for (uint64_t k = 0; k < count; ++k) {
        // Each flake falls 0.7 to 1.9 rows per unit of time, and fmod returns it to the top.
        // Starting at 4 in a span of 8 with speed 1.3, at time 4 it is at 9.2, which wraps to 1.2.
        const float fall =
            std::fmod(noise(kFlakeStart, k) * span + (0.7f + 1.2f * noise(kFlakeSpeed, k)) * fx.t, span);
        const int y = first + int(fall);
        if (y > last) continue;
        // Rounding 1.4 times a sine leaves -1, 0 or 1, so a flake strays at most one column from
        // its own.
        const float sway =
            std::round(1.4f * std::sin(kTau * noise(kFlakeSwayPhase, k) + (0.3f + 0.4f * noise(kFlakeSwaySpeed, k)) * fx.t));
        const int x = std::clamp(left + int(noise(kFlakeColumn, k) * float(area.width - 1)) + int(sway), left, right);

        const auto cell_at = [&](int cx) -> term::Cell* {
            // Checked before the casts, which would wrap an out-of-range coordinate onto some
            // other cell.
            if (cx < 0 || cx > UINT16_MAX || y < 0 || y > UINT16_MAX) return nullptr;
            return buf.cell({uint16_t(cx), uint16_t(y)});
        };
        term::Cell* cell = cell_at(x);
        if (!is_blank(cell)) continue;
        // A flake keeps two columns of air on either side, so it never touches text.
        bool clear = true;
        // Columns beyond the area's edges do not count as obstacles. Flakes already drawn do, so a
        // later one too close in the same row is left out for this frame.
        for (int dx : {-2, -1, 1, 2})
            if (x + dx >= left && x + dx <= right && !is_blank(cell_at(x + dx))) clear = false;
        if (!clear) continue;

        // About one flake in five is large. Both sizes turn white on the way down, large ones past
        // half the span and small ones past 0.4.
        const bool large = noise(kFlakeSize, k) > 0.8f;
        const float depth = fall / span;
        cell->set_symbol(large ? "*" : "·");
        cell->fg = large ? (depth > 0.5f ? kSnowWhite : kIceBright) : (depth > 0.4f ? kSnowWhite : kIceDim);
    }
}

}  // namespace velmora::seasonal
