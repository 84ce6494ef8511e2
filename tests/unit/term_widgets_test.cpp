// Block, Paragraph and Clear drawn into small buffers, compared as rows of text.
#include <gtest/gtest.h>

#include "term/block.hpp"
#include "term/paragraph.hpp"

namespace velmora::term {
namespace {

std::vector<std::string> rows(const Buffer& b) {
    std::vector<std::string> out;
    for (uint16_t y = b.area().y; y < b.area().bottom(); ++y) {
        std::string r;
        for (uint16_t x = b.area().x; x < b.area().right(); ++x) r += b.at(x, y).symbol();
        out.push_back(r);
    }
    return out;
}

using Rows = std::vector<std::string>;

TEST(TermWidgets, BlockBordersTitleAndInner) {
    const Style border = Style{}.fg(Color::rgb(1, 2, 3));
    Buffer b(Rect{0, 0, 12, 4});
    Block all{.borders = Borders::All, .border_set = BorderSet::rounded, .border_style = border,
              .title = Line(" Confirm me please ", Style{}.add(Modifier::Bold)),
              .style = Style{}.bg(Color::rgb(9, 9, 9))};
    render(all, {0, 0, 12, 4}, b);
    EXPECT_EQ(rows(b), (Rows{"╭ Confirm m╮", "│          │", "│          │", "╰──────────╯"}));
    EXPECT_EQ(all.inner({0, 0, 12, 4}), (Rect{1, 1, 10, 2}));
    // The title keeps the border colour beneath its own style; the background covers the box.
    EXPECT_EQ(b.at(3, 0).fg, Color::rgb(1, 2, 3));
    EXPECT_TRUE(b.at(3, 0).modifiers.contains(Modifier::Bold));
    EXPECT_FALSE(b.at(0, 0).modifiers.contains(Modifier::Bold));
    EXPECT_EQ(b.at(5, 2).bg, Color::rgb(9, 9, 9));

    Buffer c(Rect{0, 0, 8, 3});
    Block some{.borders = Borders::Left | Borders::Bottom,
               .title = Line("ab").aligned(Alignment::Right)};
    render(some, {0, 0, 8, 3}, c);
    EXPECT_EQ(rows(c), (Rows{"│     ab", "│       ", "└───────"}));
    EXPECT_EQ(some.inner({0, 0, 8, 3}), (Rect{1, 0, 7, 2}));
    EXPECT_EQ(Block{.borders = Borders::All}.inner({3, 3, 1, 1}), (Rect{4, 4, 0, 0}));

    // A box larger than the screen is clipped, not squeezed: its right and bottom borders are
    // simply off screen, and a centred title stays centred on the whole box.
    Buffer d(Rect{0, 0, 8, 3});
    render(Block{.borders = Borders::All, .title = Line("ab").aligned(Alignment::Center)}, {2, 1, 10, 5}, d);
    EXPECT_EQ(rows(d), (Rows{"        ", "  ┌───ab", "  │     "}));
}

TEST(TermWidgets, ParagraphAlignsAndClips) {
    Buffer b(Rect{0, 0, 8, 4});
    Text t;
    t.lines.push_back(Line("left"));
    t.lines.push_back(Line("mid").aligned(Alignment::Center));
    t.lines.push_back(Line("a line too long to fit"));
    t.lines.push_back(Line("hidden"));
    const Style base = Style{}.bg(Color::rgb(5, 5, 5));
    render(Paragraph{.text = t, .style = base, .alignment = Alignment::Right}, {0, 0, 8, 3}, b);
    EXPECT_EQ(rows(b), (Rows{"    left", "  mid   ", "a line t", "        "}));
    EXPECT_EQ(b.at(0, 0).bg, Color::rgb(5, 5, 5)) << "the base style fills the background";
    EXPECT_EQ(b.at(0, 3).bg, Color::reset()) << "but only inside the area";
}

TEST(TermWidgets, ParagraphWordWrap) {
    struct Case {
        const char* text;
        uint16_t width;
        bool trim;
        Rows want;
    };
    const Case cases[] = {
        {"the quick brown fox", 10, false, {"the quick", "brown fox"}},
        {"  indented words here", 10, false, {"  indented", "words here"}},
        {"  indented words here", 10, true, {"indented", "words here"}},
        {"a    b", 3, false, {"a", "b"}},
        {"abcdefghij kl", 4, false, {"abcd", "efgh", "ij", "kl"}},
        {"中文中文中", 4, false, {"中文", "中文", "中"}},
        {"", 5, false, {""}},
        {"   ", 5, true, {""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const Line& l : wrap_line(Line(c.text), c.width, c.trim)) {
            std::string s;
            for (const Span& sp : l.spans) s += sp.content;
            got.push_back(s);
        }
        EXPECT_EQ(got, c.want) << c.text << " / " << c.width;
    }
    // Spans keep their styles across the break, and the rows fill the area in order.
    Buffer b(Rect{0, 0, 6, 3});
    Line line(std::vector<Span>{Span("red words", Style{}.fg(Color::indexed(1))), Span(" plain")});
    render(Paragraph{.text = Text(line), .wrap = Wrap{.trim = true}}, {0, 0, 6, 3}, b);
    EXPECT_EQ(rows(b), (Rows{"red   ", "words ", "plain "}));
    EXPECT_EQ(b.at(0, 1).fg, Color::indexed(1));
    EXPECT_EQ(b.at(0, 2).fg, Color::reset());
}

TEST(TermWidgets, ClearBlanksTheAreaAndCutWideCharacters) {
    Buffer b(Rect{0, 0, 6, 2});
    b.set_string(0, 0, "中文中", 6, Style{}.bg(Color::indexed(3)).add(Modifier::Bold));
    b.set_string(0, 1, "abcdef", 6);
    render(Clear{}, {1, 0, 4, 1}, b);
    EXPECT_EQ(rows(b), (Rows{"      ", "abcdef"}));
    EXPECT_EQ(b.at(2, 0).bg, Color::reset());
    EXPECT_EQ(b.at(2, 0).modifiers, Modifiers());
}

}  // namespace
}  // namespace velmora::term
