// The cell buffer: wide characters stay whole, zero-width characters join the cell before them,
// controls never land in a cell, and styles patch.
#include <gtest/gtest.h>

#include "term/buffer.hpp"

namespace velmora::term {
namespace {

std::string row_text(const Buffer& b, uint16_t y) {
    std::string r;
    for (uint16_t x = b.area().x; x < b.area().right(); ++x) {
        const Cell& c = b.at(x, y);
        r += c.is_continuation() ? "_" : c.symbol();
    }
    return r;
}

TEST(TermBuffer, WritesAreClippedWithoutHalfWideCharacters) {
    struct Case {
        uint16_t x;
        std::size_t max;
        std::string text;
        std::string row;  // "_" marks a continuation cell
        uint16_t end;
    };
    const Case cases[] = {
        {0, 10, "ab中c", "ab中_c ", 5},
        {4, 10, "a中", "    a ", 5},  // the wide character would cross the right edge
        {0, 3, "ab中c", "ab    ", 2},   // and the width limit; nothing after it is written
        {1, 10, "中中中", " 中_中_ ", 5},
        {0, 10, "a\u200bb", "a\u200bb    ", 2},  // zero-width space joins the a
        {0, 10, "e\u0301x", "e\u0301x    ", 2},  // combining mark stays with its base
        {0, 10, "👩\u200d💻!", "👩\u200d💻_!   ", 3},
        {0, 10, "🇩🇪x", "🇩🇪_x   ", 3},  // a flag is two columns
        {0, 10, "a\tb\x1b[\x7f\u0085d", "a b[d ", 5},  // a tab shows as a space; controls go
        {2, 10, "\xff\xfe", "  \uFFFD\uFFFD  ", 4},
    };
    for (const Case& c : cases) {
        Buffer b(Rect{0, 0, 6, 1});
        uint16_t end = b.set_string(c.x, 0, c.text, c.max);
        EXPECT_EQ(row_text(b, 0), c.row) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
    }
}

TEST(TermBuffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
    Buffer b(Rect{0, 0, 6, 1});
    b.set_string(0, 0, "中文中", 6);
    b.set_string(1, 0, "x", 1);  // right half of the first
    b.set_string(2, 0, "y", 1);  // left half of the second
    EXPECT_EQ(row_text(b, 0), " xy 中_");
    b.set_string(3, 0, "字", 2);  // a wide character over the left half of another
    EXPECT_EQ(row_text(b, 0), " xy字_ ");
    b.set_string(4, 0, "中", 2);  // and over the right half of one
    EXPECT_EQ(row_text(b, 0), " xy 中_");
}

TEST(TermBuffer, ZeroWidthAtTheStartJoinsTheCellBefore) {
    Buffer b(Rect{0, 0, 4, 1});
    b.set_string(0, 0, "中", 4);
    b.set_string(2, 0, "\u0301z", 2);
    EXPECT_EQ(b.at(0, 0).symbol(), "中\u0301");
    EXPECT_EQ(row_text(b, 0), "中\u0301_z ");
    Buffer c(Rect{0, 0, 2, 1});
    c.set_string(0, 0, "\u0301", 2);  // nothing before: dropped
    EXPECT_EQ(row_text(c, 0), "  ");
}

TEST(TermBuffer, LinesStopAtTheFirstSpanThatDoesNotFit) {
    Buffer b(Rect{0, 0, 5, 1});
    Line line(std::vector<Span>{Span("abc"), Span("中"), Span("d")});
    EXPECT_EQ(b.set_line(0, 0, line, 4), 3);
    EXPECT_EQ(row_text(b, 0), "abc  ");
}

TEST(TermBuffer, StylesPatchCells) {
    const Color red = Color::rgb(200, 0, 0), blue = Color::indexed(21);
    Buffer b(Rect{0, 0, 3, 2});
    b.set_style({0, 0, 3, 2}, Style{}.fg(red).bg(blue).add(Modifier::Bold | Modifier::Italic));
    b.set_style({1, 0, 5, 1}, Style{}.fg(Color::reset()).remove(Modifier::Bold));
    const Cell& kept = b.at(0, 0);
    EXPECT_EQ(kept.fg, red);
    EXPECT_EQ(kept.modifiers, Modifier::Bold | Modifier::Italic);
    const Cell& patched = b.at(2, 0);
    EXPECT_EQ(patched.fg, Color::reset());
    EXPECT_EQ(patched.bg, blue);
    EXPECT_EQ(patched.modifiers, Modifiers(Modifier::Italic));
    EXPECT_EQ(b.at(2, 1).fg, red) << "outside the rectangle";

    // Patching styles: later colours win, and an add cancels an earlier remove and vice versa.
    Style a = Style{}.fg(red).add(Modifier::Bold).remove(Modifier::Dim);
    Style p = a.patch(Style{}.bg(blue).add(Modifier::Dim).remove(Modifier::Bold));
    EXPECT_EQ(p.foreground, red);
    EXPECT_EQ(p.background, blue);
    EXPECT_EQ(p.add_modifier, Modifiers(Modifier::Dim));
    EXPECT_EQ(p.sub_modifier, Modifiers(Modifier::Bold));
}

// A frame starts from a reset buffer: whatever a cell held (a letter, a wide character and its
// continuation, a combined mark, colours and attributes), it is a default blank again; and a text
// drawn over a reset wide character's place is whole.
TEST(TermBuffer, ResetBlanksEveryKindOfCell) {
    Buffer b(Rect{0, 0, 8, 1});
    const Style look = Style{}.fg(Color::rgb(1, 2, 3)).bg(Color::indexed(9)).add(Modifier::Bold | Modifier::Underlined);
    b.set_string(0, 0, "a中e\u0301│", 8, look);
    b.set_style({0, 0, 8, 1}, Style{}.underline_color(Color::named(NamedColor::Red)));
    ASSERT_EQ(row_text(b, 0), "a中_e\u0301│   ");
    b.reset();
    for (uint16_t x = 0; x < 8; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(b.at(x, 0), Cell());
    }
    b.set_string(1, 0, "xy", 8);
    EXPECT_EQ(row_text(b, 0), " xy     ");
}

TEST(TermBuffer, SymbolsAreSanitised) {
    Buffer b(Rect{0, 0, 3, 1});
    b.at(0, 0).set_symbol("\x1b");
    b.at(1, 0).set_symbol("a\x9b");
    b.at(2, 0).set_symbol("\u2744");
    EXPECT_EQ(b.at(0, 0).symbol(), " ");
    EXPECT_EQ(b.at(1, 0).symbol(), "a\uFFFD");
    EXPECT_EQ(b.at(2, 0).symbol(), "\u2744");
}

}  // namespace
}  // namespace velmora::term
