// The winter drawing: the hash every animation uses, frozen rows and their thaw, the lights in the
// header and the snow above the message box, drawn into small buffers and compared as text and
// colours.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "term/buffer.hpp"
#include "tui/draw/seasonal.hpp"

namespace velmora::seasonal {
namespace {

using term::Buffer;
using term::Color;
using term::Rect;

constexpr Color kIceText = Color::rgb(169, 184, 204);
constexpr Color kFrozenBackground = Color::rgb(23, 34, 51);
constexpr Color kCrack = Color::rgb(31, 74, 168);
constexpr Color kCrackBackground = Color::rgb(32, 47, 72);

const Effects kFestive{.winter = true, .festive = true, .t = 3.0f};
const Effects kWinter{.winter = true, .festive = false, .t = 3.0f};

std::string row_text(const Buffer& b, uint16_t y) {
    std::string r;
    for (uint16_t x = b.area().x; x < b.area().right(); ++x) r += b.at(x, y).symbol();
    return r;
}

std::string line_text(const markdown::StyledLine& line) {
    std::string s;
    for (const auto& span : line.spans) s += span.content;
    return s;
}

TEST(Seasonal, NoiseAndSeedsMatchAnIndependentComputation) {
    // Expected values worked out with Python's unbounded integers masked to 64 and 32 bits.
    struct Case {
        uint32_t seed;
        uint64_t n;
        int ten_thousandths;
    };
    const Case cases[] = {{0, 0, 0},     {2239, 0, 4713},  {2239, 7, 5728},
                          {7, 1, 6745},  {4294967295u, 123456789, 7288}, {2859, 3, 15}};
    for (const Case& c : cases) EXPECT_EQ(noise(c.seed, c.n), float(c.ten_thousandths) / 10000.0f);
    EXPECT_EQ(id_seed(""), 7u);
    EXPECT_EQ(id_seed("abc"), 304891u);
    EXPECT_EQ(id_seed("chat-é-0123456789abcdef"), 1198951009u);  // wraps around 32 bits
}

TEST(Seasonal, FrozenRowIsTwoIceSpans) {
    const markdown::StyledLine line = snow_title("Old chat");
    ASSERT_EQ(line.spans.size(), 2u);
    EXPECT_EQ(line.spans[0].content, "❄ ");
    EXPECT_EQ(line.spans[0].style, term::Style{}.fg(Color::rgb(125, 143, 171)));
    EXPECT_EQ(line.spans[1].content, "Old chat");
    EXPECT_EQ(line.spans[1].style, term::Style{}.fg(kIceText));
}

TEST(Seasonal, ThawLineWidth) {
    struct Case {
        std::string text;
        std::size_t width, cells;
    };
    const Case cases[] = {
        {"short", 20, 20},       // padded to the width
        {"12345678", 10, 10},    // exactly fills it
        {"123456789", 10, 11},   // never cut
        {"日本語", 8, 8},         // counted in characters
        {"", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (float t : {0.0f, 0.2f, 0.5f, 0.9f}) {
            const auto line = draw_tree(c.text, c.width, "chat-1", t);
            EXPECT_EQ(line.spans.size(), c.cells);
        }
    }
}

TEST(Seasonal, ThawCracksThenMelts) {
    const std::string text = "A frozen chat title";
    const std::size_t width = 30;
    const std::set<std::string> crack_glyphs = {"✶", "─", "╱", "╲", "╳"};

    // At the start only the crack's origin shows, in the frozen row.
    // The row shows under the ice, apart from the origin.
    std::vector<std::string> row = {"❄", " "};
    for (char c : text) row.emplace_back(1, c);
    row.resize(width, " ");
    const auto start = tree_cells(text, width, "chat-42", 0.0f);
    ASSERT_EQ(start.size(), width);
    std::size_t origin = width;
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (start[i].content == "✶") {
            EXPECT_EQ(origin, width) << "one origin only";
            origin = i;
            EXPECT_EQ(start[i].style, term::Style{}.fg(kCrack).bg(kCrackBackground).add(term::Modifier::Bold));
        } else {
            EXPECT_EQ(start[i].content, row[i]);
            EXPECT_EQ(start[i].style, term::Style{}.fg(kIceText).bg(kFrozenBackground));
        }
    }
    ASSERT_LT(origin, width);

    // The crack runs out both ways and covers the row at 0.32 s.
    for (float t : {0.05f, 0.1f, 0.2f, 0.3f, 0.3199f}) {
        SCOPED_TRACE(t);
        const auto cells = tree_cells(text, width, "chat-42", t);
        const float reach = std::min(t / 0.8f / 0.4f, 1.0f) * float(width);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::size_t distance = i > origin ? i - origin : origin - i;
            const bool cracked = cells[i].style.background == kCrackBackground;
            EXPECT_EQ(cracked, float(distance) <= reach) << i;
            if (cracked) {
                EXPECT_TRUE(crack_glyphs.count(cells[i].content)) << cells[i].content;
            }
        }
    }

    // Then the ice melts cell by cell: a melted cell stays melted.
    std::vector<bool> melted(width, false);
    for (float t = 0.33f; t < 0.8f; t += 0.05f) {
        const auto cells = tree_cells(text, width, "chat-42", t);
        for (std::size_t i = 0; i < width; ++i) {
            const bool now = cells[i].style == term::Style{}.fg(Color::named(term::NamedColor::Gray));
            EXPECT_TRUE(now || !melted[i]) << "cell " << i << " froze again at " << t;
            melted[i] = now;
            if (!now && cells[i].style.background == std::nullopt) {
                EXPECT_TRUE(cells[i].content == "·" || cells[i].content == "˙");
            }
        }
    }

    // From 0.8 s on every cell has melted: the plain row without its snowflake.
    for (float t : {0.8f, 1.5f}) {
        const auto line = draw_tree(text, width, "chat-42", t);
        EXPECT_EQ(line_text(line), "  " + text + std::string(width - 2 - text.size(), ' '));
        for (const auto& span : line.spans)
            EXPECT_EQ(span.style, term::Style{}.fg(Color::named(term::NamedColor::Gray)));
    }
}

TEST(Seasonal, ThawDependsOnTheChatOnly) {
    EXPECT_EQ(draw_tree("Title", 40, "chat-a", 0.5f), draw_tree("Title", 40, "chat-a", 0.5f));
    std::set<std::string> drawings;
    for (const char* id : {"chat-a", "chat-b", "chat-c", "chat-d"})
        drawings.insert(line_text(draw_tree("Title", 40, id, 0.2f)));
    EXPECT_GT(drawings.size(), 1u) << "every chat cracks its own way";
}

TEST(Seasonal, LightsFillOnlyTheBlankGap) {
    Buffer b(Rect{0, 0, 30, 1});
    b.set_string(0, 0, "Title", 30);
    b.set_string(24, 0, "right", 30);
    b.at(12, 0).set_symbol("X");
    for (uint16_t x = 0; x < 30; ++x) b.at(x, 0).bg = Color::rgb(1, 2, 3);

    animate_row(b, kFestive, 7, 22, 0);
    EXPECT_EQ(row_text(b, 0), "Title  ──●──X●───●───●  right ");
    for (uint16_t x = 0; x < 30; ++x) EXPECT_EQ(b.at(x, 0).bg, Color::rgb(1, 2, 3)) << x;

    const Color bulbs[] = {Color::rgb(255, 77, 77), Color::rgb(255, 200, 61), Color::rgb(76, 217, 123),
                           Color::rgb(90, 169, 255)};
    for (uint16_t x = 7; x < 22; ++x) {
        const term::Cell& c = b.at(x, 0);
        if (c.symbol() == "─") {
            EXPECT_EQ(c.fg, Color::rgb(47, 93, 58));
        }
        if (c.symbol() != "●") continue;
        // A bulb is its colour dimmed by one factor between 0.25 and 1.
        const Color base = bulbs[((x - 7) / 4) % 4];
        const float z = float(c.fg.r) / float(base.r);
        EXPECT_GE(z, 0.24f);
        EXPECT_LE(z, 1.0f);
        EXPECT_NEAR(float(c.fg.g), float(base.g) * z, 2.0f);
        EXPECT_NEAR(float(c.fg.b), float(base.b) * z, 2.0f);
    }
}

TEST(Seasonal, LightsTwinkle) {
    std::set<uint8_t> reds;
    for (float t = 0; t < 10; t += 0.5f) {
        Buffer b(Rect{0, 0, 10, 1});
        animate_row(b, Effects{.winter = true, .festive = true, .t = t}, 0, 10, 0);
        ASSERT_EQ(b.at(2, 0).symbol(), "●");
        reds.insert(b.at(2, 0).fg.r);
    }
    EXPECT_GT(reds.size(), 3u);
}

TEST(Seasonal, LightsNeedAFestiveDayAndRoom) {
    struct Case {
        const char* name;
        Effects fx;
        uint16_t from, to;
        std::string row;
    };
    const Case cases[] = {
        {"gap of 6", kFestive, 2, 8, "          "},
        {"gap of 7", kFestive, 2, 9, "  ──●───● "},
        {"winter without a festive day", kWinter, 0, 10, "          "},
        {"no winter", Effects{.winter = false, .festive = true}, 0, 10, "          "},
        {"past the buffer's edge", kFestive, 4, 40, "    ──●───"},
        {"backwards", kFestive, 9, 1, "          "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer b(Rect{0, 0, 10, 1});
        animate_row(b, c.fx, c.from, c.to, 0);
        EXPECT_EQ(row_text(b, 0), c.row);
    }
    Buffer b(Rect{0, 0, 10, 1});
    animate_row(b, kFestive, 0, 10, 3);  // a row outside the buffer
    EXPECT_EQ(row_text(b, 0), "          ");
}

TEST(Seasonal, FlakeCount) {
    const std::pair<uint16_t, std::size_t> cases[] = {{8, 6}, {10, 6}, {35, 7}, {40, 8}, {200, 40}, {400, 40}};
    for (auto [width, count] : cases) EXPECT_EQ(flake_count(width), count) << width;
}

// The rows and columns snow fell into over a minute of frames, and every flake drawn.
struct Snowfall {
    std::set<uint16_t> rows, columns;
    std::size_t most_in_one_frame = 0;
};

Snowfall snow_over_time(Rect screen, Rect area, Rect ceiling, const std::function<void(Buffer&)>& prepare = {}) {
    Snowfall s;
    for (float t = 0; t < 60; t += 0.25f) {
        Buffer b(screen);
        if (prepare) prepare(b);
        const Buffer before = b;
        draw_snowfall(b, Effects{.winter = true, .festive = false, .t = t}, area, ceiling);
        std::size_t flakes = 0;
        for (uint16_t y = screen.y; y < screen.bottom(); ++y) {
            for (uint16_t x = screen.x; x < screen.right(); ++x) {
                const term::Cell& was = before.at(x, y);
                const term::Cell& c = b.at(x, y);
                if (c == was) continue;
                ++flakes;
                s.rows.insert(y);
                s.columns.insert(x);
                EXPECT_EQ(was.symbol(), " ");
                EXPECT_EQ(c.bg, was.bg);
                if (c.symbol() == "*") {
                    EXPECT_TRUE(c.fg == Color::rgb(242, 246, 255) || c.fg == Color::rgb(185, 203, 230));
                } else if (c.symbol() == "·") {
                    EXPECT_TRUE(c.fg == Color::rgb(242, 246, 255) || c.fg == Color::rgb(125, 143, 171));
                } else {
                    ADD_FAILURE() << "unexpected symbol " << c.symbol();
                }
            }
        }
        s.most_in_one_frame = std::max(s.most_in_one_frame, flakes);
    }
    return s;
}

TEST(Seasonal, SnowFallsThroughTheEightRowsAboveTheArea) {
    const Rect screen{0, 0, 40, 20};
    const Snowfall s = snow_over_time(screen, Rect{0, 15, 40, 3}, Rect{0, 0, 40, 15});
    EXPECT_EQ(s.rows, (std::set<uint16_t>{7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_LE(s.most_in_one_frame, 8u);  // 40 columns: 8 flakes
    EXPECT_GT(s.most_in_one_frame, 0u);
}

TEST(Seasonal, SnowStaysInsideItsRowsAndColumns) {
    const Rect screen{0, 0, 30, 12};
    // A low ceiling leaves three rows.
    EXPECT_EQ(snow_over_time(screen, Rect{0, 9, 30, 3}, Rect{0, 6, 30, 3}).rows, (std::set<uint16_t>{6, 7, 8}));
    // An area near the top of the screen: the rows above it only.
    EXPECT_EQ(snow_over_time(screen, Rect{0, 2, 30, 3}, Rect{0, 0, 30, 2}).rows, (std::set<uint16_t>{0, 1}));
    // A narrower area keeps to its columns.
    const Snowfall narrow = snow_over_time(screen, Rect{5, 9, 10, 3}, Rect{0, 0, 30, 9});
    ASSERT_FALSE(narrow.columns.empty());
    EXPECT_GE(*narrow.columns.begin(), 5);
    EXPECT_LE(*narrow.columns.rbegin(), 14);
}

TEST(Seasonal, NoSnowWithoutRoomOrWinter) {
    struct Case {
        const char* name;
        Effects fx;
        Rect area, ceiling;
    };
    const Case cases[] = {
        {"7 columns", kWinter, Rect{0, 10, 7, 3}, Rect{0, 0, 7, 10}},
        {"2 rows", kWinter, Rect{0, 10, 30, 2}, Rect{0, 0, 30, 10}},
        {"one row above", kWinter, Rect{0, 1, 30, 3}, Rect{0, 0, 30, 1}},
        {"at the top", kWinter, Rect{0, 0, 30, 3}, Rect{0, 0, 30, 0}},
        {"ceiling right above", kWinter, Rect{0, 10, 30, 3}, Rect{0, 9, 30, 1}},
        {"not winter", Effects{.winter = false, .festive = false, .t = 3}, Rect{0, 10, 30, 3}, Rect{0, 0, 30, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (float t = 0; t < 20; t += 0.5f) {
            Buffer b(Rect{0, 0, 30, 14});
            const Buffer before = b;
            Effects fx = c.fx;
            fx.t = t;
            draw_snowfall(b, fx, c.area, c.ceiling);
            EXPECT_EQ(b.cells(), before.cells());
        }
    }
}

TEST(Seasonal, SnowKeepsClearOfText) {
    const Rect screen{0, 0, 40, 12};
    const auto with_text = [](Buffer& b) {
        for (uint16_t y = 1; y < 9; ++y) b.set_string(10, y, "hello", 5);
    };
    const Snowfall s = snow_over_time(screen, Rect{0, 9, 40, 3}, Rect{0, 0, 40, 9}, with_text);
    for (uint16_t x = 8; x <= 16; ++x) EXPECT_FALSE(s.columns.count(x)) << x;
    EXPECT_FALSE(s.columns.empty());
}

}  // namespace
}  // namespace velmora::seasonal
