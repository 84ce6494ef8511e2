// The empty transcript: the logo whose letters drop in one after another, or a one-line title on a
// small screen, then the greeting, the context line, the key hints and the server's suggestions.
#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/path.hpp"
#include "base/text.hpp"
#include "term/paragraph.hpp"
#include "tui/draw/empty_state.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/styles.hpp"
#include "tui/draw/main_screen.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::draw {

using records::AppMode;
namespace {

using term::Line;
using term::Modifier;
using term::Span;
using term::Style;


// The logo's ten glyphs ("VELMORATUI"), six pixel rows each; '#' is a set pixel. The first seven
// are drawn in the muted colour, the last three in the logo's lilac.
struct Glyph {
    // The string length is the glyph's width, three or four pixels. logo_pixels steps on by the
    // length of the first row, so all six rows of a glyph must be equally long.
    std::array<std::string_view, 6> rows;
    int flag;
};
// With one blank column between glyphs the letters span 47 pixel columns, and their shadow reaches
// one further. The grid has to be wide enough for that, since logo_pixels writes without a bounds
// check of its own.
constexpr std::array<Glyph, 10> glyphs = {{
    {{"#..#", "#..#", "#..#", "#..#", ".##.", ".##."}, 0},
    {{"####", "#...", "###.", "#...", "#...", "####"}, 0},
    {{"#...", "#...", "#...", "#...", "#...", "####"}, 0},
    {{"#..#", "####", "####", "#..#", "#..#", "#..#"}, 0},
    {{".##.", "#..#", "#..#", "#..#", "#..#", ".##."}, 0},
    {{"###.", "#..#", "###.", "##..", "#.#.", "#..#"}, 0},
    {{".##.", "#..#", "#..#", "####", "#..#", "#..#"}, 0},
    {{"###", ".#.", ".#.", ".#.", ".#.", ".#."}, 1},
    {{"#..#", "#..#", "#..#", "#..#", "#..#", ".##."}, 1},
    {{"###", ".#.", ".#.", ".#.", ".#.", "###"}, 1},
}};

// How high glyph k has hopped at t seconds into the intro: two bounces, then rest.
int lift(double t, int k) {
    // Time on the glyph's own clock: each starts 0.14 s after the one before. The last, k = 9,
    // starts at 1.26 s and is at rest from 1.92 s. A negative time leaves the glyph at rest.
    double a = t - 0.14 * k;
    double y = 0;
    if (a > 0 && a < 0.42) {
        double z = a / 0.42;
        // A parabola that is 0 at both ends and peaks at 2 pixels halfway, 0.21 s in. The second
        // bounce has half the factor and so peaks at 1.
        y = 8 * z * (1 - z);
    } else if (a >= 0.42 && a < 0.66) {
        double z = (a - 0.42) / 0.24;
        y = 4 * z * (1 - z);
    }
    return std::clamp(int(std::round(y)), 0, 2);
}

// No colour means the pixel is left unpainted, which half_block_cell needs to tell apart from a
// painted one. A shadow takes its colour from the flag of the letter that cast it.
std::optional<term::Color> pixel_colour(const PixelGrid::Pixel& p, const tui::Palette& pal) {
    switch (p.kind) {
        case PixelGrid::Kind::Empty:
            return std::nullopt;
        case PixelGrid::Kind::Letter:
            if (p.flag == 0) return pal.muted;
            return pal.dark ? term::Color::rgb(182, 174, 208) : term::Color::rgb(106, 98, 134);
        case PixelGrid::Kind::Shadow:
            return p.flag == 0 ? pal.border : pal.faint;
    }
    return std::nullopt;
}

// Up to `w` columns wide with trailing spaces.
std::string pad_to(std::string s, std::size_t w) {
    std::size_t have = text::display_width(s);
    // Counts display columns, not bytes, so text with wide or multi-byte characters still lines
    // up. Text that is already wide enough comes back uncut.
    if (have < w) s.append(w - have, ' ');
    return s;
}

}  // namespace

// Builds the logo at t seconds in two passes: first all letters, then their shadows. The second
// pass must come last, because it needs to know which pixels the letters have left empty.
PixelGrid logo_pixels(double t) {
    PixelGrid grid;
    int left = 0;
    for (int k = 0; k < int(glyphs.size()); ++k) {
        const Glyph& g = glyphs[std::size_t(k)];
        // Glyphs rest on pixel row 2, which leaves room for the highest hop of 2 without a
        // negative row.
        int top = 2 - lift(t, k);
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c < int(g.rows[std::size_t(r)].size()); ++c) {
                if (g.rows[std::size_t(r)][std::size_t(c)] == '#') {
                    grid.at(top + r, left + c) = {PixelGrid::Kind::Letter, g.flag};
                }
            }
        }
        left += int(g.rows[0].size()) + 1;
    }
    // Each letter pixel casts a shadow one pixel down and to the right, but only onto an empty
    // one, so letters stay uncovered and shadows cast none themselves. At rest, the first glyph's
    // corner at row 2, column 0 shades row 3, column 1. Both loops stop at 1 because they read the
    // pixel before.
    for (int r = PixelGrid::rows - 1; r >= 1; --r) {
        for (int c = PixelGrid::cols - 1; c >= 1; --c) {
            const auto& src = grid.at(r - 1, c - 1);
            auto& dst = grid.at(r, c);
            if (src.kind == PixelGrid::Kind::Letter && dst.kind == PixelGrid::Kind::Empty) {
                dst = {PixelGrid::Kind::Shadow, src.flag};
            }
        }
    }
    return grid;
}

// Packs two pixel rows into one text row, since a half block can show two colours in a single
// cell. Text row 1 covers pixel rows 2 and 3.
markdown::StyledSpan half_block_cell(const PixelGrid& grid, int row, int column, const tui::Palette& pal) {
    auto top = pixel_colour(grid.at(2 * row, column), pal);
    auto bottom = pixel_colour(grid.at(2 * row + 1, column), pal);
    if (!top && !bottom) return Span(" ");
    if (!top) return Span("▄", fg(*bottom));
    if (!bottom) return Span("▀", fg(*top));
    if (*top == *bottom) return Span("█", fg(*top));
    // The glyph paints the upper half in the foreground colour, and the background colour fills
    // the lower half.
    return Span("▀", Style{}.fg(*top).bg(*bottom));
}

// end_row is exclusive and counts text rows, so the grid must hold twice as many pixel rows: 0 to
// 6 reads pixel rows 0 to 11.
std::vector<markdown::StyledLine> half_block_art(const PixelGrid& grid, int first_row, int end_row, int columns,
                                                 const tui::Palette& pal) {
    std::vector<markdown::StyledLine> out;
    for (int r = first_row; r < end_row; ++r) {
        Line line;
        for (int c = 0; c < columns; ++c) line.spans.push_back(half_block_cell(grid, r, c, pal));
        out.push_back(std::move(line));
    }
    return out;
}

void empty_state(term::Frame& frame, const tui::Tui& tui, term::Rect area) {
    const tui::Palette& pal = tui.palette;
    const app::App& app = tui.app;
    std::vector<Line> lines;
    if (area.width >= 60 && area.height >= 18) {
        double now = app.seconds_since_start();
        // The intro's clock starts the first time the logo is drawn, not at program start, and
        // keeps that start on later frames.
        if (!tui.intro_started) tui.intro_started = now;
        // The letters stand still for the first 0.15 s. A clock reading before the start also
        // gives the resting logo.
        double t = now < *tui.intro_started ? -0.15 : now - *tui.intro_started - 0.15;
        for (auto& l : half_block_art(logo_pixels(t), 0, 6, PixelGrid::cols, pal)) lines.push_back(std::move(l));
    } else {
        lines.push_back(Line({Span("◆ ", fg(pal.accent)), Span("Velmora", Style{}.fg(pal.text).add(Modifier::Bold))}));
    }
    lines.push_back(Line());
    if (auto greeting = festive_greeting(tui)) {
        lines.push_back(Line({Span("🎄 "), Span(*greeting, Style{}.fg(term::Color::rgb(232, 192, 90)).add(Modifier::Bold))}));
        lines.push_back(Line());
    }
    std::string place;
    std::string model;
    if (tui.mode == AppMode::Chat) {
        place = app.chat.conversation.temporary ? "Temporary chat (not saved)" : "Chat";
        model = chat_model_text(app);
    } else {
        place = fmt::format("Code in {}", app.config.code_folders.empty() ? std::string("no folder — /cd <path>")
                                                                          : path::tilde_path(app.config.code_folders.front()));
        auto id = app.visible_models();
        model = id ? app.model_name(*id) : "no model";
    }
    lines.push_back(Line({Span(place, Style{}.fg(pal.text).add(Modifier::Bold)),
                          Span(fmt::format("  ·  {}", model), fg(pal.muted))}));
    lines.push_back(Line());
    static constexpr std::pair<std::string_view, std::string_view> chat_hints[] = {
        {"enter", "send"},       {"shift+tab", "code mode"}, {"ctrl+l", "chats"},
        {"ctrl+o", "models"},    {"ctrl+t", "thinking"},     {"ctrl+p", "all commands"}};
    static constexpr std::pair<std::string_view, std::string_view> code_hints[] = {
        {"enter", "send a task"}, {"tab", "build / plan"}, {"shift+tab", "chat mode"},
        {"ctrl+l", "sessions"},   {"ctrl+o", "model"},     {"ctrl+t", "thinking"}};
    const auto& hints = tui.mode == AppMode::Chat ? chat_hints : code_hints;
    // Every line is centred on its own, so the hints only form straight columns when all are
    // equally wide: keys are right-aligned in 10 columns and words padded to the longest.
    std::size_t word_width = 0;
    for (const auto& [key, word] : hints) word_width = std::max(word_width, text::display_width(word));
    for (const auto& [key, word] : hints) {
        lines.push_back(Line({Span(fmt::format("{:>10}  ", key), fg(pal.accent)),
                              Span(pad_to(std::string(word), word_width), fg(pal.muted))}));
    }
    const auto& suggestions = app.lists.server_info.default_prompt_suggestions;
    // Integer division makes this 26 rows or more: 25 / 2 is 12, which is too few.
    if (tui.mode == AppMode::Chat && area.height / 2 >= 13 && !suggestions.empty()) {
        lines.push_back(Line());
        lines.push_back(Line("Suggested", fg(pal.faint)));
        std::size_t shown = std::min<std::size_t>(suggestions.size(), 3);
        // Only the suggestions that are shown set the common width, so a long one further down the
        // list does not shift the block.
        std::size_t widest = 0;
        for (std::size_t i = 0; i < shown; ++i) widest = std::max(widest, text::display_width(suggestions[i].content));
        for (std::size_t i = 0; i < shown; ++i) {
            lines.push_back(Line({Span("↪ ", fg(pal.faint)), Span(pad_to(suggestions[i].content, widest), fg(pal.muted))}));
        }
    }
    // Capped before the cast, since a larger count would wrap around to a small number.
    std::uint16_t count = std::uint16_t(std::min<std::size_t>(lines.size(), UINT16_MAX));
    // Centres the block vertically: 20 lines in an area of 40 start 10 rows down. When there are
    // more lines than rows, the subtraction stops at 0, so the block starts at the top and its
    // height is cut to the area.
    term::Rect place_area{area.x, std::uint16_t(area.y + term::saturating_sub(area.height, count) / 2), area.width,
                          std::min(count, area.height)};
    term::Paragraph p;
    p.text = term::Text(lines);
    p.alignment = term::Alignment::Center;
    term::render(p, place_area, frame.buffer());
}

std::optional<std::string> festive_greeting(const tui::Tui& tui) {
    if (!tui.effects.festive) return std::nullopt;
    // Without a signed-in user the greeting is made with an empty name.
    return seasonal::greeting(tui.today, tui.app.account.user ? tui.app.account.user->name : "");
}

}  // namespace velmora::draw
