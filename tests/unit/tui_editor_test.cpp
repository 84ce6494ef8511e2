// The input editor: edits and moves on characters (never bytes), history recall, pasted text
// cleaning, and the wrapped layout that the drawing shows and mouse clicks map back onto.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/text.hpp"
#include "term/buffer.hpp"
#include "tui/markdown/render.hpp"
#include "tui/markdown/wrap.hpp"
#include "tui/palette.hpp"
#include "tui/shell/editor.hpp"

namespace velmora::tui {
namespace {

// Texts in these tables mark the cursor with "|".
Editor with_cursor(std::string_view marked) {
    // The text must hold a bar. Without one, find returns npos, the first part is the whole text
    // and npos + 1 wraps to 0, so the text would come out doubled. Only the first bar is taken
    // out; a second would stay as text.
    const auto bar = marked.find('|');
    Editor e;
    e.set_text(std::string(marked.substr(0, bar)));
    // The size after setting just the left part is the cursor index in characters. For "ä|ö" it is
    // 1, although "ä" takes two bytes, so bar's byte offset could not serve as the cursor.
    const std::size_t at = e.text.size();
    e.set_text(std::string(marked.substr(0, bar)) + std::string(marked.substr(bar + 1)));
    // Set last, because set_text moves the cursor to the end of the text.
    e.cursor = at;
    return e;
}

// The inverse of with_cursor. The cut is made in characters and str() turns both halves back into
// UTF-8. A cursor past the end makes substr throw, so it cannot slip through as a match.
std::string marked(const Editor& e) {
    Editor before;
    before.text = e.text.substr(0, e.cursor);
    Editor after;
    after.text = e.text.substr(e.cursor);
    return before.str() + "|" + after.str();
}

using Op = std::function<void(Editor&)>;

// Both texts carry the bar, so one string comparison checks the content and the cursor together.
struct EditCase {
    const char* name;
    const char* before;
    Op op;
    const char* after;
};

void run_cases(const std::vector<EditCase>& cases) {
    for (const EditCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on '" + c.before + "'");
        // A new editor for each case, so no history or cursor is carried from one row to the next.
        Editor e = with_cursor(c.before);
        c.op(e);
        EXPECT_EQ(marked(e), c.after);
    }
}

// Deleting a word back first takes the blanks before the cursor and then the word: "one two  |"
// loses both spaces and "two", and keeps the space after "one". In mid-word the part after the
// cursor stays. The line deletions stop at the line feed on either side and leave it in place, so
// they do not join lines.
TEST(Editor, EditsWorkOnCharactersNotBytes) {
    run_cases({
        {"insert", "ä|ö", [](Editor& e) { e.insert_char(U'中'); }, "ä中|ö"},
        {"insert a control character: nothing", "a|", [](Editor& e) { e.insert_char(U'\t'); }, "a|"},
        {"insert a C1 control character: nothing", "a|", [](Editor& e) { e.insert_char(char32_t(0x9B)); }, "a|"},
        {"insert a line feed", "a|b", [](Editor& e) { e.insert_char(U'\n'); }, "a\n|b"},
        {"backspace", "ä中|ö", [](Editor& e) { e.backspace(); }, "ä|ö"},
        {"backspace at start", "|ab", [](Editor& e) { e.backspace(); }, "|ab"},
        {"delete forward", "ä|中ö", [](Editor& e) { e.delete_forward(); }, "ä|ö"},
        {"delete forward at end", "ab|", [](Editor& e) { e.delete_forward(); }, "ab|"},
        {"delete word back", "one two  |", [](Editor& e) { e.delete_word_back(); }, "one |"},
        {"delete word back mid-word", "one tw|o", [](Editor& e) { e.delete_word_back(); }, "one |o"},
        {"delete word back at start", "|one", [](Editor& e) { e.delete_word_back(); }, "|one"},
        {"delete to line start", "ab\ncd|ef", [](Editor& e) { e.delete_to_line_start(); }, "ab\n|ef"},
        {"delete to line start on first line", "ab|c\nd", [](Editor& e) { e.delete_to_line_start(); },
         "|c\nd"},
        {"delete to line end", "ab|cd\nef", [](Editor& e) { e.delete_to_line_end(); }, "ab|\nef"},
        {"delete to line end keeps the line feed", "ab|\nef", [](Editor& e) { e.delete_to_line_end(); },
         "ab|\nef"},
        {"set text", "a|b", [](Editor& e) { e.set_text("xyz"); }, "xyz|"},
        {"clear", "a|b", [](Editor& e) { e.clear(); }, "|"},
    });
}

// A word move passes blanks first, then the word, so left lands on a word's start and right on its
// end: "ab|  cd" goes to "ab  cd|". A line feed counts as a blank here. Up and down take no width,
// so they go by line feeds and not by wrapped rows. They keep the column and cut it to the length
// of the target: column 8 above "abc" becomes 3. With no line to go to, the cursor stays where it
// is.
TEST(Editor, MovesByCharacterWordAndLine) {
    run_cases({
        {"left", "aé|", [](Editor& e) { e.left(); }, "a|é"},
        {"left at start", "|a", [](Editor& e) { e.left(); }, "|a"},
        {"right", "|éa", [](Editor& e) { e.right(); }, "é|a"},
        {"right at end", "a|", [](Editor& e) { e.right(); }, "a|"},
        {"word left over spaces", "ab  cd|", [](Editor& e) { e.word_left(); }, "ab  |cd"},
        {"word left to start", "ab  |cd", [](Editor& e) { e.word_left(); }, "|ab  cd"},
        {"word left over ideographic space", "foo\u3000bar|", [](Editor& e) { e.word_left(); },
         "foo\u3000|bar"},
        {"word left over no-break space", "foo\u00a0bar|", [](Editor& e) { e.word_left(); },
         "foo\u00a0|bar"},
        {"word left across lines", "ab\n|cd", [](Editor& e) { e.word_left(); }, "|ab\ncd"},
        {"word right", "|ab  cd", [](Editor& e) { e.word_right(); }, "ab|  cd"},
        {"word right again", "ab|  cd", [](Editor& e) { e.word_right(); }, "ab  cd|"},
        {"line start", "ab\ncd|e", [](Editor& e) { e.line_start(); }, "ab\n|cde"},
        {"line end", "a|b\ncd", [](Editor& e) { e.line_end(); }, "ab|\ncd"},
        {"line end of last line", "ab\nc|d", [](Editor& e) { e.line_end(); }, "ab\ncd|"},
        {"line up keeps the column", "abcd\nxy|z", [](Editor& e) { e.line_up(); }, "ab|cd\nxyz"},
        {"line up to a shorter line", "abc\nabcdefgh|", [](Editor& e) { e.line_up(); }, "abc|\nabcdefgh"},
        {"line up from the first line", "ab|c\nd", [](Editor& e) { e.line_up(); }, "ab|c\nd"},
        {"line up to an empty line", "\nab|", [](Editor& e) { e.line_up(); }, "|\nab"},
        {"line down keeps the column", "a|bc\nxyz", [](Editor& e) { e.line_down(); }, "abc\nx|yz"},
        {"line down to a shorter line", "abcde|\nx\ny", [](Editor& e) { e.line_down(); }, "abcde\nx|\ny"},
        {"line down to the last line", "abcde|\nxy", [](Editor& e) { e.line_down(); }, "abcde\nxy|"},
        {"line down from the last line", "a\nb|c", [](Editor& e) { e.line_down(); }, "a\nb|c"},
    });
}

TEST(Editor, FirstAndLastLine) {
    struct Case {
        const char* text;
        bool first, last;
    };
    // A line feed belongs to the line it ends: a cursor just before it is still on that line, one
    // just after it is on the next. An empty text is one line, both first and last.
    const Case cases[] = {
        {"|", true, true},      {"ab|", true, true},     {"ab|\ncd", true, false},
        {"ab\n|cd", false, true}, {"a\n|b\nc", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Editor e = with_cursor(c.text);
        EXPECT_EQ(e.on_first_line(), c.first);
        EXPECT_EQ(e.on_last_line(), c.last);
    }
}

TEST(Editor, PasteBecomesCleanLines) {
    struct Case {
        std::string pasted;
        std::string result;
    };
    // "\r\n" and a lone "\r" each become one line feed, so in "\r\r\n" the first return stands
    // alone and the other pairs up, which gives two. A tab becomes four spaces, even after a
    // single character. Of an escape sequence only the control character goes and "[31m" stays as
    // text. A byte that is not valid UTF-8 becomes U+FFFD, while the no-break space is kept
    // although U+0085 and U+009F are dropped.
    const Case cases[] = {
        {"a\r\nb\rc\td", "a\nb\nc    d"},
        {"x\x1b[31my\x07z\u0085", "x[31myz"},
        {"no\u00a0break", "no\u00a0break"},
        {"del\x7f\u009fend", "delend"},
        {"\r\r\n", "\n\n"},
        {"bad \xff byte", "bad \uFFFD byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Text on both sides of the cursor shows that the paste goes in between and leaves the
        // cursor after its last character.
        Editor e = with_cursor("<|>");
        e.insert_str(c.pasted);
        EXPECT_EQ(marked(e), "<" + c.result + "|>");
        EXPECT_EQ(e.history_pos, std::nullopt);
    }
}

TEST(Editor, TakeAddsToHistoryOnlyWhatIsNew) {
    // One editor serves all the steps, so their order matters: the last "hello" is added again
    // only because "hello " has become the newest entry in between.
    Editor e;
    const std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
        {"hello", {"hello"}},
        {"hello", {"hello"}},             // the same text twice: one entry
        {"  ", {"hello"}},                // blank: none
        {"hello ", {"hello", "hello "}},  // compared untrimmed
        {"\n", {"hello", "hello "}},
        {"hello", {"hello", "hello ", "hello"}},  // only the newest entry counts
    };
    for (const auto& [typed, history] : steps) {
        e.set_text(typed);
        // Blank text is still returned as typed; it is just kept out of the history.
        EXPECT_EQ(e.take(), typed);
        EXPECT_EQ(e.history, history);
        EXPECT_TRUE(e.empty());
        EXPECT_EQ(e.cursor, 0u);
    }
}

TEST(Editor, HistoryRecallWalksBackAndReturnsTheOwnText) {
    Editor e;
    // The oldest entry comes first, so the first step back gives "b" at index 1.
    e.history = {"a", "b"};
    e.set_text("x");
    struct Step {
        bool up;
        bool result;
        const char* text;
        std::optional<std::size_t> pos;
    };
    // The first step up puts "x" aside. At the oldest entry a further step up still returns true
    // and changes nothing. Going down past the newest entry gives "x" back and ends history mode,
    // after which down returns false because there is nowhere to go.
    const Step steps[] = {
        {true, true, "b", 1},   {true, true, "a", 0},            {true, true, "a", 0},
        {false, true, "b", 1},  {false, true, "x", std::nullopt}, {false, false, "x", std::nullopt},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.up ? e.history_prev() : e.history_next(), s.result);
        EXPECT_EQ(e.str(), s.text);
        EXPECT_EQ(e.cursor, e.text.size());
        EXPECT_EQ(e.history_pos, s.pos);
    }
    // The put-aside text is emptied once it has been given back.
    EXPECT_EQ(e.unsent, "");
}

TEST(Editor, HistoryEditsAreNotWrittenBack) {
    Editor e;
    EXPECT_FALSE(e.history_prev());  // nothing to recall
    e.history = {"first"};
    e.set_text("mine");
    ASSERT_TRUE(e.history_prev());
    // Both edits change the editor's own text and not the entry it was recalled from. The step
    // forward below drops them and brings "mine" back, and the history still holds "first".
    e.insert_str(" changed");
    e.set_text("replaced");  // does not leave history mode
    EXPECT_EQ(e.history_pos, 0u);
    EXPECT_TRUE(e.history_next());
    EXPECT_EQ(e.str(), "mine");
    EXPECT_EQ(e.history, std::vector<std::string>{"first"});
    // clear ends history mode but keeps the put-aside text.
    ASSERT_TRUE(e.history_prev());
    e.clear();
    EXPECT_EQ(e.history_pos, std::nullopt);
    // Unlike history_next, which empties the put-aside text when it returns it, clear leaves it
    // there.
    EXPECT_EQ(e.unsent, "mine");
}

struct LayoutCase {
    const char* name;
    std::string text;
    // An index in characters, so a combining mark counts as one although it takes no column.
    std::size_t cursor;
    uint16_t width;
    std::vector<std::string> lines;
    // Both count from 0. The column may equal the width when the cursor stands just behind a full
    // line.
    uint16_t col, row;
    bool masked = false;
};

// A line takes characters until the next does not fit: at width 5 "中文" fills four columns and "字"
// needs two, so it wraps and one cell stays free. At the end of the text the cursor needs a cell
// of its own, so a full last line is followed by an empty one. A line feed after a full line just
// ends it, with no empty row between. Masked text is measured by its one-column dots and not by
// the characters behind them.
TEST(Editor, LayoutWrapsAtAnyCharacterWithTheCursorCell) {
    const std::string twelve = "abcdefghijkl";
    const LayoutCase cases[] = {
        {"empty", "", 0, 10, {""}, 0, 0},
        {"fits", "abc", 1, 10, {"abc"}, 1, 0},
        {"wraps", twelve, 12, 10, {"abcdefghij", "kl"}, 2, 1},
        {"cursor on the wrapping character stays at the line end", twelve, 10, 10, {"abcdefghij", "kl"}, 10, 0},
        {"cursor after it", twelve, 11, 10, {"abcdefghij", "kl"}, 1, 1},
        {"full last line opens a fresh line", "abcdefghij", 10, 10, {"abcdefghij", ""}, 0, 1},
        {"line feeds", "ab\n\ncd", 3, 10, {"ab", "", "cd"}, 0, 1},
        {"trailing line feed", "ab\n", 3, 10, {"ab", ""}, 0, 1},
        {"line feed at a full line does not add a row", "abcdefghij\nx", 12, 10, {"abcdefghij", "x"}, 1, 1},
        {"width 0 acts as 2", "abc", 3, 0, {"ab", "c"}, 1, 1},
        {"width 1 acts as 2", "abcd", 4, 1, {"ab", "cd", ""}, 0, 2},
        {"wide characters take two columns", "中文字", 3, 5, {"中文", "字"}, 2, 1},
        {"a wide character does not fit one column", "a中b", 1, 2, {"a", "中", "b"}, 1, 0},
        {"combining mark adds no width", "e\u0301e\u0301e\u0301", 6, 3, {"e\u0301e\u0301e\u0301", ""}, 0, 1},
        {"masked", "pässwörd", 8, 20, {"••••••••"}, 8, 0, true},
        {"masked wide characters are one dot", "中中中", 3, 2, {"••", "•"}, 1, 1, true},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Editor e;
        e.masked = c.masked;
        e.set_text(c.text);
        // Must follow set_text, which would move the cursor to the end.
        e.cursor = c.cursor;
        EXPECT_EQ(e.layout(c.width), (EditorLayout{c.lines, c.col, c.row}));
    }
}

TEST(Editor, ClickPlacesTheCursorOnTheCharacterShown) {
    struct Case {
        const char* name;
        std::string text;
        uint16_t width, col, row;
        std::size_t cursor;
        bool masked = false;
    };
    // Right of a line that ends in a line feed, the cursor goes before that line feed. Right of a
    // wrapped line it goes before the line's last character: for "abcdefghijkl" at width 10 that
    // is 9, because index 10 already begins the next row. The cell left free when a wide character
    // wraps early counts as right of its line too, so in "a中b" it gives 0. Below the text the
    // cursor goes to the end.
    const Case cases[] = {
        {"on a character", "hello", 10, 1, 0, 1},
        {"on the first character", "hello", 10, 0, 0, 0},
        {"right of the only line", "hello", 10, 8, 0, 5},
        {"right of a line ending in a line feed", "ab\ncdef", 10, 7, 0, 2},
        {"on the second line", "ab\ncdef", 10, 2, 1, 5},
        {"right of the last line", "ab\ncdef", 10, 9, 1, 7},
        {"below the last line", "ab\ncdef", 10, 0, 5, 7},
        {"right of a wrapped line", "abcdefghijkl", 10, 12, 0, 9},
        {"on a wrapped line", "abcdefghijkl", 10, 1, 1, 11},
        {"right half of a wide character", "中文字", 10, 3, 0, 1},
        {"left half of a wide character", "中文字", 10, 2, 0, 1},
        {"a wide character wrapped early", "a中b", 2, 1, 0, 0},
        {"right half of a wide character wrapped early", "a中b", 2, 1, 1, 1},
        {"masked", "中中中中", 3, 2, 0, 2, true},
        {"empty line between", "ab\n\ncd", 10, 4, 1, 3},
        {"empty text", "", 10, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor e;
        e.masked = c.masked;
        e.set_text(c.text);
        // set_text leaves the cursor at the end, where the cases that expect the end would pass
        // without the click doing anything.
        e.cursor = 0;
        e.place_cursor(c.width, c.col, c.row);
        EXPECT_EQ(e.cursor, c.cursor);
    }
}

TEST(Editor, ClickAndLayoutAgreeOnEveryCharacter) {
    // For every character a click on its first cell must put the cursor before it, and the layout
    // must then show the cursor in that very cell.
    const std::vector<std::string> texts = {"ab中文\n\nxyz de\u0301f 字字字 end", "1234567890abc\n中"};
    for (const std::string& t : texts) {
        // At width 3 a wide character leaves a cell over, at width 4 two of them fill a line, and
        // width 7 mixes both kinds in longer lines.
        for (uint16_t width : {3, 4, 7}) {
            Editor e;
            e.set_text(t);
            for (std::size_t i = 0; i < e.text.size(); ++i) {
                // A line feed has no character cell to click, and the combining mark shares the
                // cell of its "e", so a click there means the "e".
                if (e.text[i] == U'\n' || e.text[i] == U'\u0301') continue;
                e.cursor = i;
                // At width 3, index 2 of the first text is "中". It does not fit behind "ab", so
                // the layout reports column 2, and as 2 + 2 is more than 3 the check below leaves
                // it out.
                const EditorLayout l = e.layout(width);
                // The layout leaves a cursor on a wrapping character at the end of the line
                // before; a click there means "right of that line", which is a different place.
                if (l.cursor_col + text::code_point_width(e.text[i]) > width) continue;
                SCOPED_TRACE(testing::Message() << "width " << width << " index " << i);
                // The click works on a copy, so the position under test stays in the original.
                Editor clicked = e;
                clicked.cursor = 0;
                clicked.place_cursor(width, l.cursor_col, l.cursor_row);
                EXPECT_EQ(clicked.cursor, i);
            }
        }
    }
}

// The columns of a text, the one figure the message box, the Markdown wrapper and the screen's
// cells must share: when they differ the cursor sits beside the text, table borders break and
// cells are left over on screen. Every text of the table is one or more clusters that a code point
// count gets wrong.
TEST(TextWidth, EditorWrapperAndScreenAgreeOnEveryCluster) {
    struct Case {
        const char* name;
        std::string text;
        // Clusters are what the reader sees as single characters and what the arrows step over;
        // columns are the cells they take. A flag is two code points, one cluster and two columns.
        std::size_t clusters;
        std::size_t columns;
    };
    // The last row adds up as 1 for "x", 2 for the family, 1 for the accented "e" and 2 each for
    // the flag, "漢" and the thumb: six clusters, ten columns.
    const Case cases[] = {
        {"ASCII", "abc", 3, 3},
        {"CJK", "漢字", 2, 4},
        {"combining marks", "e\u0301\u0302o\u0308", 2, 2},
        {"skin tone", "👍🏽", 1, 2},
        {"skin tones in text", "a👍🏽b👋🏿", 4, 6},
        {"joined family", "👩\u200d👩\u200d👧\u200d👦", 1, 2},
        {"flags", "🇩🇪🇯🇵", 2, 4},
        {"everything", "x👩\u200d👩\u200d👧\u200d👦e\u0301🇩🇪漢👍🏽", 6, 10},
    };
    const tui::Palette& palette = tui::dark_palette();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::display_width(c.text), c.columns);

        // The screen: the cells a write takes.
        term::Buffer screen(term::Rect{0, 0, 60, 1});
        // The row is far wider than the longest text, so the count returned is the text's full
        // width and not a clipped one.
        EXPECT_EQ(screen.set_string(0, 0, c.text, 60), c.columns);

        // The box: right arrows step over whole clusters, and at each step the layout's cursor
        // column is the cell where the screen draws the next cluster.
        Editor e;
        e.set_text(c.text);
        e.cursor = 0;
        std::size_t steps = 0;
        // This ends only if right moves on at each step before the end.
        while (e.cursor < e.text.size()) {
            e.right();
            ++steps;
            Editor before;
            // What stands before the cursor, drawn alone, ends at the cell where the next cluster
            // begins.
            before.text = e.text.substr(0, e.cursor);
            term::Buffer b(term::Rect{0, 0, 60, 1});
            EXPECT_EQ(e.layout(60).cursor_col, b.set_string(0, 0, before.str(), 60)) << "after step " << steps;
        }
        // The widths alone would miss a stop inside a cluster: the first person of the joined
        // family takes two columns, just as the whole family does. The number of steps catches it.
        EXPECT_EQ(steps, c.clusters);
        EXPECT_EQ(e.layout(60).cursor_col, c.columns);
        // As many steps back as forward must reach the start; moving by code points would stop
        // short of it wherever a cluster has several.
        for (std::size_t i = 0; i < c.clusters; ++i) e.left();
        EXPECT_EQ(e.cursor, 0u);
        e.cursor = e.text.size();
        for (std::size_t i = 0; i < c.clusters; ++i) e.backspace();
        EXPECT_TRUE(e.text.empty()) << "backspace takes a cluster at a time";

        // The box wraps where the screen would run out of cells: every laid-out line fits.
        Editor narrow;
        // Three copies are wider than five columns for every row. "漢字" gives twelve columns, in
        // lines of four cells, since the fifth cell cannot take half a character.
        narrow.set_text(c.text + c.text + c.text);
        for (const std::string& line : narrow.layout(5).lines) {
            term::Buffer b(term::Rect{0, 0, 60, 1});
            EXPECT_LE(b.set_string(0, 0, line, 60), 5u) << line;
        }

        // The wrapper: a word of the text cut to a narrow width gives lines whose widths are the
        // cells they take, none wider than the width, with nothing of the text lost.
        std::string word;
        // None of the texts has a space, so the copies form one word that the wrapper has to cut
        // inside.
        for (int i = 0; i < 5; ++i) word += c.text;
        // One column more than the text, and at least 4, so five copies never fit on one line.
        // "漢字" gets 5, an odd width that its two-column characters cannot fill.
        const std::size_t width = std::max<std::size_t>(c.columns + 1, 4);
        std::vector<std::size_t> boundaries;
        // Collects the byte offset at which each cluster starts; next_grapheme moves pos on to the
        // next one.
        for (std::size_t pos = 0; pos < word.size(); text::next_grapheme(word, pos)) boundaries.push_back(pos);
        std::string joined;
        for (const markdown::StyledLine& line : markdown::wrap_spans({markdown::StyledSpan(word)}, width, {}, {})) {
            // Before this line is appended, the size of joined is the byte offset where the line
            // starts in the word. The check must therefore come before the append below.
            EXPECT_NE(std::find(boundaries.begin(), boundaries.end(), joined.size()), boundaries.end())
                << "a line starts inside a cluster";
            term::Buffer b(term::Rect{0, 0, 200, 1});
            // A buffer much wider than the limit, so a line that is too long shows its real size
            // instead of being clipped to fit.
            const std::size_t cells = b.set_line(0, 0, line, 200);
            EXPECT_EQ(cells, line.width());
            EXPECT_LE(cells, width);
            for (const auto& span : line.spans) joined += span.content;
        }
        // Equal byte for byte: the cuts neither drop anything nor put in a hyphen or a space.
        EXPECT_EQ(joined, word);

        // A table with the text in a cell: every row takes the same cells, so the borders line up.
        const auto table = markdown::render("| h | " + c.text + " |\n|---|---|\n| " + c.text + " | x |", 60, palette, {});
        // The header and the row, plus three border lines. The text stands in the second column of
        // the header and the first of the row, so both columns have to be sized by it.
        ASSERT_EQ(table.lines.size(), 5u);
        for (const markdown::StyledLine& line : table.lines) {
            term::Buffer b(term::Rect{0, 0, 200, 1});
            // Measured against the top border, so a cell whose text was counted wrongly shows up
            // as a row longer or shorter than its frame.
            EXPECT_EQ(b.set_line(0, 0, line, 200), table.lines[0].width());
        }
    }
}

}  // namespace
}  // namespace velmora::tui
