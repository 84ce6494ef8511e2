// The Markdown renderer as plain lines and styles, and its event stream checked against cmark-gfm.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tui/highlight/highlighter.hpp"
#include "tui/markdown/entities.hpp"
#include "tui/markdown/events.hpp"
#include "tui/markdown/render.hpp"
#include "tui/markdown/wrap.hpp"

#include "support/run.hpp"

namespace velmora::markdown {
namespace {

using Lines = std::vector<std::string>;
// The renders in these tests all take this palette, so a colour expectation can name a field of P
// instead of a colour value.
const tui::Palette& P = tui::dark_palette();

// Joins the span contents and drops their styles, so a comparison of plain lines doesn't depend on
// where the renderer cuts its spans.
std::string plain(const StyledLine& l) {
    std::string s;
    for (const StyledSpan& sp : l.spans) s += sp.content;
    return s;
}
Lines texts(const std::vector<StyledLine>& lines) {
    Lines out;
    for (const StyledLine& l : lines) out.push_back(plain(l));
    return out;
}
// Passes an empty code hint and drops everything in the result but the lines. The default of 40
// columns applies to each call that gives no width.
Lines render_texts(std::string_view md, uint16_t width = 40) { return texts(render(md, width, P, {}).lines); }

// The box-drawing characters take several bytes in UTF-8, so the std::string(n, char) constructor
// can't repeat them.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The span that holds `needle`, for style checks.
const StyledSpan& span_with(const std::vector<StyledLine>& lines, std::string_view needle) {
    // The first match in reading order wins, so a needle must not occur in an earlier span of the
    // text under test. The result refers into `lines`, which therefore has to outlive it: keep the
    // render result in a variable, not in a temporary.
    for (const StyledLine& l : lines)
        for (const StyledSpan& s : l.spans)
            if (s.content.find(needle) != std::string::npos) return s;
    // Static, because a reference to it is returned. ADD_FAILURE marks the test as failed but goes
    // on, so the caller still needs a valid span to look at.
    static const StyledSpan none;
    ADD_FAILURE() << "no span with " << needle;
    return none;
}

TEST(MarkdownRender, BlocksAsLines) {
    struct Case {
        const char* name;
        // A std::string and not a C string, because the NUL case carries a zero byte in the middle
        // and gives its length of 3 explicitly.
        std::string md;
        Lines lines;
        // Last and with a default, so that just the cases that depend on the width have to name
        // one.
        uint16_t width = 40;
    };
    // Expected lines count columns, not bytes. At width 12, "1. aaaa bbbb" fills the line exactly,
    // so "cccc" moves down under the text at column 3, while a second paragraph of the same item
    // starts at column 2. A rule follows the width between two limits: 40 gives 40, 80 gives 60
    // and 3 gives 12. The 26 letters at width 12 split into 12, 12 and 2.
    const Case cases[] = {
        {"empty", "", {}},
        {"only blank lines", "\n  \n\n", {}},
        {"heading then paragraph", "# Title\nPara", {"# Title", "Para"}},
        {"heading after paragraph", "para\n\n## Sub", {"para", "", "## Sub"}},
        {"level four", "#### Four", {"### Four"}},
        {"paragraphs", "one\ntwo\n\nthree", {"one two", "", "three"}},
        {"hard break", "one  \ntwo", {"one", "two"}},
        {"ordered from 3", "3. a\n4. b\n5. c", {"3. a", "4. b", "5. c"}},
        {"nested bullets", "- a\n  - b\n    - c\n- d", {"• a", "  • b", "    • c", "• d"}},
        {"wrapped item continues under its text", "- aaaa bbbb cccc", {"• aaaa bbbb", "  cccc"}, 12},
        {"numbered item paragraphs continue at column 2", "1. aaaa bbbb cccc\n\n   more", {"1. aaaa bbbb", "   cccc", "  more"}, 12},
        {"task boxes", "- [x] done\n- [ ] todo", {"• ☑ done", "• ☐ todo"}},
        {"list between paragraphs", "a\n\n- b\n\nc", {"a", "", "• b", "", "c"}},
        {"nested quote", "> a\n>\n> > b", {"▎ a", "", "▎ ▎ b"}},
        {"wrapped quote keeps its bars", "> aaaa bbbb cccc", {"▎ aaaa bbbb", "▎ cccc"}, 12},
        {"rule at 40", "a\n\n---\n\nb", {"a", "", repeat("─", 40), "", "b"}},
        {"rule capped at 60", "***", {repeat("─", 60)}, 80},
        {"rule at the minimum width", "___", {repeat("─", 12)}, 3},
        {"link with target", "[text](http://x.y/z)", {"text (http://x.y/z)"}},
        {"anchor link", "[up](#top)", {"up"}},
        {"url autolink", "<http://x.y>", {"http://x.y"}},
        {"mail autolink", "<me@x.org>", {"me@x.org"}},
        {"explicit mailto link", "[mail](mailto:me@x.org)", {"mail (mailto:me@x.org)"}},
        {"entities", "&amp; &copy; &#35; &#x22; &bogus; &#0; &ngE;", {"& © # \" &bogus; \xEF\xBF\xBD ≧̸"}},
        {"entity in link target", "[a](http://x/?a=1&amp;b=2)", {"a (http://x/?a=1&b=2)"}},
        {"inline code", "a `b  c` d", {"a b  c d"}},
        {"image alt text only", "![alt text](img.png)", {"alt text"}},
        {"raw inline html", "a <b>bold</b> c", {"a <b>bold</b> c"}},
        {"NUL", std::string("a\0b", 3), {"a\xEF\xBF\xBD" "b"}},
        {"trailing blanks go in lists and quotes", "- a\n\n> b\n\n", {"• a", "", "▎ b"}},
        {"long word split at the exact column", "abcdefghijklmnopqrstuvwxyz", {"abcdefghijkl", "mnopqrstuvwx", "yz"}, 12},
    };
    for (const Case& c : cases) {
        // Puts the case name into the failure message. EXPECT_EQ doesn't stop the loop, so one run
        // shows all the cases that fail.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_texts(c.md, c.width), c.lines);
    }
}

TEST(MarkdownRender, Tables) {
    struct Case {
        const char* name;
        std::string md;
        uint16_t width;
        Lines lines;
    };
    // In the narrowing case the 7 columns are three borders and a blank on both sides of two
    // cells. The content widths 10 and 15 go down to 10 and 10, then in turns to 7 and 6, which
    // add up to 13; the ellipsis counts as one of these columns. Four columns of width 4 are not
    // narrowed at all, so that table is 29 columns wide although the width is 12.
    const Case cases[] = {
        {"simple", "| a | b |\n|---|---|\n| 1 | 22 |", 40,
         {"┌───┬────┐", "│ a │ b  │", "├───┼────┤", "│ 1 │ 22 │", "└───┴────┘"}},
        // Available 20 - 7 = 13 columns: the widest (the last of equals) gives up one at a time.
        {"narrowing", "| aaaaaaaaaa | bbbbbbbbbbbbbbb |\n|---|---|\n| x | y |", 20,
         {"┌─────────┬────────┐", "│ aaaaaa… │ bbbbb… │", "├─────────┼────────┤", "│ x       │ y      │",
          "└─────────┴────────┘"}},
        {"narrow columns stay", "| abcd | abcd | abcd | abcd |\n|---|---|---|---|", 12,
         {"┌──────┬──────┬──────┬──────┐", "│ abcd │ abcd │ abcd │ abcd │", "├──────┼──────┼──────┼──────┤",
          "└──────┴──────┴──────┴──────┘"}},
        {"missing cells", "| a | b | c |\n|---|---|---|\n| 1 |", 40,
         {"┌───┬───┬───┐", "│ a │ b │ c │", "├───┼───┼───┤", "│ 1 │   │   │", "└───┴───┴───┘"}},
        {"inline styles flattened", "| **x** `y` [z](http://q) |\n|---|", 40,
         {"┌───────┐", "│ x y z │", "├───────┤", "└───────┘"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_texts(c.md, c.width), c.lines);
    }
    // Exactly one empty line after the bottom rule, and the head row in bold.
    const auto r = render("| h |\n|---|\n| v |\n\nafter", 40, P, {});
    EXPECT_EQ(texts(r.lines), (Lines{"┌───┐", "│ h │", "├───┤", "│ v │", "└───┘", "", "after"}));
    // The needles include the blanks around the cell text, so they match the padded cell and not a
    // letter elsewhere.
    EXPECT_TRUE(span_with(r.lines, " h ").style.add_modifier.contains(term::Modifier::Bold));
    EXPECT_FALSE(span_with(r.lines, " v ").style.add_modifier.contains(term::Modifier::Bold));
    EXPECT_EQ(span_with(r.lines, "┌").style.foreground, P.faint);
}

// A tab never swallows the words beside it: outside code it goes to the next stop of 8 columns
// of its line (markers, bars and indents count), in a code block it is four spaces, in a table
// cell one.
TEST(MarkdownRender, TabsKeepTheWordsApart) {
    struct Case {
        const char* name;
        std::string md;
        // Looked up among all the lines, since a table also gives its borders.
        std::string line;  // a line of the output
    };
    // The spaces follow from the column where the tab stands: "Tab:" ends at 4, so 4 spaces reach
    // column 8; "• a" and "▎ q" end at 3 and get 5. In "a\tb\tc" the first tab fills 7 columns,
    // and b ends at 9, so the second fills 7 more up to 16.
    const Case cases[] = {
        {"paragraph", "Tab:\there", "Tab:    here"},
        {"two stops", "a\tb\tc", "a       b       c"},
        {"list item", "- a\tb", "• a     b"},
        {"quote", "> q\tr", "▎ q     r"},
        {"heading", "## H\tx", "## H    x"},
        {"table cell", "| a\tb |\n|---|", "│ a b │"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Lines lines = render_texts(c.md);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << ::testing::PrintToString(lines);
    }
    const Lines code = render_texts("```\nkey\tvalue\n```");
    // Searches for a part of a line, because a code line also has blanks around the code, and the
    // block has a header above it.
    EXPECT_TRUE(std::any_of(code.begin(), code.end(), [](const std::string& l) { return l.find("key    value") != std::string::npos; }))
        << ::testing::PrintToString(code);
}

TEST(MarkdownRender, Styles) {
    using term::Modifier;
    // The words are picked so that the first span holding each needle is the one meant. New text
    // placed earlier must not contain "it", "st", "co" or another needle, or the check moves to
    // the wrong span without a word.
    const auto r = render("# Head\n\n*it* **bo** ~~st~~ [ln](http://t) `co` x\n\n- [x] yes\n- [ ] no\n\n> quoted", 60, P, {});
    // Comparing the whole style also fails on an extra modifier or background: the marker is faint
    // and not bold, though the title after it is bold.
    EXPECT_EQ(span_with(r.lines, "# ").style, TextStyle{}.fg(P.faint));
    EXPECT_EQ(span_with(r.lines, "Head").style, TextStyle{}.fg(P.accent).add(Modifier::Bold));
    EXPECT_EQ(span_with(r.lines, "it").style, TextStyle{}.fg(P.text).add(Modifier::Italic));
    EXPECT_EQ(span_with(r.lines, "bo").style, TextStyle{}.fg(P.text).add(Modifier::Bold));
    EXPECT_EQ(span_with(r.lines, "st").style, TextStyle{}.fg(P.text).add(Modifier::CrossedOut));
    EXPECT_EQ(span_with(r.lines, "ln").style, TextStyle{}.fg(P.accent2).add(Modifier::Underlined));
    EXPECT_EQ(span_with(r.lines, "(http://t)").style.foreground, P.faint);
    EXPECT_EQ(span_with(r.lines, "co").style, TextStyle{}.fg(P.accent).bg(P.deep));
    EXPECT_EQ(span_with(r.lines, "• ").style.foreground, P.accent);
    EXPECT_EQ(span_with(r.lines, "☑ ").style.foreground, P.green);
    EXPECT_EQ(span_with(r.lines, "☐ ").style.foreground, P.muted);
    EXPECT_EQ(span_with(r.lines, "▎ ").style.foreground, P.faint);
    // Text in a quote starts from muted and italic, in place of the plain text colour seen in the
    // paragraph above.
    EXPECT_EQ(span_with(r.lines, "quoted").style, TextStyle{}.fg(P.muted).add(Modifier::Italic));
    // Level 3 keeps the colour around it.
    const auto h3 = render("### three", 40, P, {});
    EXPECT_EQ(span_with(h3.lines, "three").style, TextStyle{}.fg(P.text).add(Modifier::Bold));
    // Inline code ignores the emphasis around it.
    const auto nested = render("*a `b` c*", 40, P, {});
    EXPECT_EQ(span_with(nested.lines, "b").style, TextStyle{}.fg(P.accent).bg(P.deep));
}

TEST(MarkdownRender, CodeBlocksAreRecordedAndIndentedInLists) {
    highlight::wait_ready();
    std::vector<std::pair<std::string, std::string>> hinted;
    // The hint records its arguments as copies, because it receives views. What it returns is
    // drawn at the right end of the block's header.
    const CodeHint hint = [&](std::string_view lang, std::string_view code) {
        hinted.emplace_back(lang, code);
        return std::string("run");
    };
    const auto r = render("intro\n\n```Python extra\nprint(1)\n```\n\n- item\n\n  ```\n  x\n  ```\n", 30, P, hint);
    // An ASSERT, since the lines below index both blocks.
    ASSERT_EQ(r.code_blocks.size(), 2u);
    EXPECT_EQ(r.code_blocks[0], (CodeBlock{2, "Python", "print(1)\n"}));
    EXPECT_EQ(r.code_blocks[1].language, "");
    EXPECT_EQ(r.code_blocks[1].code, "x\n");
    // A block without a language asks for a hint as well.
    EXPECT_EQ(hinted.size(), 2u);
    const Lines t = texts(r.lines);
    // Header of the first block at its recorded line, with the language as written and the hint.
    EXPECT_EQ(t[r.code_blocks[0].line].substr(0, 8), " Python ");
    EXPECT_TRUE(t[r.code_blocks[0].line].ends_with("run "));
    // The block in the list is indented by the list and uses the narrower width.
    const std::string& header2 = t[r.code_blocks[1].line];
    // Two columns of list indent, one blank of the header, then "code", which stands where a
    // language name would be when the fence gives none.
    EXPECT_EQ(header2.substr(0, 7), "   code");
    // The full width of 30 is 2 for the indent, 1, 26 for the code and 1. "   x" covers the first
    // 4 columns, so 26 blanks remain.
    EXPECT_EQ(t[r.code_blocks[1].line + 1], "   x" + std::string(26, ' '));  // indent, " ", cw 26, " "
    // The closing bar is all blank, so at the very end of a text it goes with the trailing blanks.
    EXPECT_EQ(t.size(), r.code_blocks[1].line + 2);
    // Header, one code line, then the bar: it stays here because more text follows the block.
    EXPECT_EQ(t[r.code_blocks[0].line + 2], std::string(30, ' '));  // the first block's bar
}

TEST(MarkdownRender, InvalidUtf8IsRepaired) {
    // The literal is split because b is a hexadecimal digit and would otherwise become part of the
    // escape before it. The invalid byte comes out as one U+FFFD.
    const Lines t = render_texts("a\xff" "b");
    EXPECT_EQ(t, (Lines{"a\xEF\xBF\xBD" "b"}));
}

// md4c reads one byte past its input when the text ends inside a link destination. The line
// cache renders views that end inside a longer reply: what follows the view must not make the
// link close, nor show up.
TEST(MarkdownRender, AViewEndsWhereItEnds) {
    // `cut` is the length of the view in bytes. In the first case the 5 bytes "[a](b" are shown,
    // and the byte right after them is the closing parenthesis that would complete the link. In
    // the last case the view ends with the blank after "u", which is dropped from the line.
    const struct {
        std::string_view whole;
        std::size_t cut;
        Lines shown;
    } cases[] = {
        {"[a](b) more text", 5, {"[a](b"}},
        {"x [a](http://e.com) y", 11, {"x [a](http:"}},
        {"[a]() rest", 4, {"[a]("}},
        {"intro\n\n[docs](u \"t\") tail", 16, {"intro", "", "[docs](u"}},
    };
    for (const auto& c : cases) {
        const std::string whole(c.whole);
        // Has to be a view into the longer string. A std::string of just these bytes would have a
        // NUL after its end, and the test would no longer put real text there.
        const std::string_view view = std::string_view(whole).substr(0, c.cut);
        EXPECT_EQ(render_texts(view), c.shown) << view;
    }
}

// md4c reports the end of an emphasis it never started for "[](*)*", and the start of one it never
// ends for "*[](*)": the renderer goes on, and the block after such a paragraph is drawn exactly
// as it is without it, in a quote too.
TEST(MarkdownRender, UnpairedEmphasisStaysInItsParagraph) {
    // `after_alone` is the last block of `text` with the markup around it that it needs, such as
    // the quote marker or the bullet.
    const struct {
        const char* text;
        const char* after_alone;
    } cases[] = {
        {"[](*)*\n\nafter *it*", "after *it*"},
        {"*[](*)\n\nafter *it*", "after *it*"},
        {"*[](*)\n\n-\nafter", "-\nafter"},
        {"> [](*)*\n>\n> after *it*", "> after *it*"},
        {"> *[](*)\n>\n> after *it*", "> after *it*"},
        {"- *[](*)\n- after *it*", "- after *it*"},
        {"# *[](*)\n\nafter *it*", "after *it*"},
    };
    for (const auto& c : cases) {
        // The paragraph before adds lines, so the two results differ in length and just their last
        // lines are compared. They are compared as styled lines: emphasis left open would change
        // the style of "after" but not its letters.
        const auto r = render(c.text, 40, P, {});
        const auto alone = render(c.after_alone, 40, P, {});
        // Calling back() on an empty vector is undefined, so the test has to stop first.
        ASSERT_FALSE(r.lines.empty()) << c.text;
        ASSERT_FALSE(alone.lines.empty()) << c.text;
        EXPECT_EQ(r.lines.back(), alone.lines.back()) << c.text;
    }
}

TEST(MarkdownEntities, DecodeTable) {
    // A surrogate such as D800 and a number past the last code point (1114112 is 0x110000, one
    // more than 0x10FFFF) become U+FFFD. An unknown name comes back unchanged, with its ampersand
    // and semicolon.
    const std::pair<const char*, const char*> cases[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&AElig;", "Æ"}, {"&#65;", "A"}, {"&#x1F600;", "😀"},
        {"&#xD800;", "\xEF\xBF\xBD"}, {"&#1114112;", "\xEF\xBF\xBD"}, {"&nosuch;", "&nosuch;"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(decode_entity(in), out) << in;
}

// --- cmark-gfm as a second parser ---------------------------------------------------------------

std::string run_cmark(const std::string& md) {
    // Tables, strikethrough and task lists are extensions that cmark-gfm leaves off unless asked.
    // No file is named, so it reads the document from its standard input. A failure here doesn't
    // end the test; the caller checks for empty output.
    const auto r = velmora::testing::run_captured({"cmark-gfm", "-e", "table", "-e", "strikethrough", "-e", "tasklist", "-t", "xml"},
                                                  {}, {}, md);
    EXPECT_TRUE(r.status.success()) << r.err;
    return r.out;
}

std::string xml_unescape(std::string s) {
    const std::pair<std::string, std::string> refs[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    std::string out;
    // One pass from left to right, and decoded output is never looked at again. The code span
    // holding "&amp;" arrives as "&amp;amp;": the first five bytes give "&", and "amp;" is then
    // copied as it is, which leaves "&amp;". Replacing in several rounds could decode it twice.
    for (std::size_t i = 0; i < s.size();) {
        bool hit = false;
        for (const auto& [k, v] : refs)
            if (s.compare(i, k.size(), k) == 0) {
                out += v;
                i += k.size();
                hit = true;
                break;
            }
        if (!hit) out += s[i++];
    }
    return out;
}

// The parts of a document that both parsers can be reduced to. Text is joined, so it doesn't
// matter where either parser cuts it into pieces. Emphasis, lists, tables and hard breaks leave no
// trace here, so a difference in them goes unnoticed by the comparison.
struct Summary {
    std::string inline_text;  // text, inline code and inline HTML in order; soft breaks as spaces
    std::vector<std::string> destinations;
    std::vector<std::pair<std::string, std::string>> code_blocks;
    bool operator==(const Summary&) const = default;
};

// Reads the XML with a pattern and not with a parser. This works because "<" is escaped inside
// text and attributes, so the content of a node ends at the next "<". Matches come in document
// order, which keeps the text in order too.
Summary from_cmark(const std::string& xml) {
    Summary s;
    // The raw string needs its own delimiter, since the pattern contains a parenthesis followed by
    // a quote. Groups: 1 is the node name, 3 its text, 4 a link destination, 6 the info string and
    // 7 the code. The name is repeated by \1 in the closing tag.
    static const std::regex node(
        R"re(<(text|code|html_inline)( xml:space="preserve")?>([^<]*)</\1>|<softbreak />|<link destination="([^"]*)"|<code_block( info="([^"]*)")? xml:space="preserve">([^<]*)</code_block>)re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), node); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        // The group that matched tells which alternative was found. A soft break has no group and
        // so falls to the last branch; another alternative without a group would be counted as a
        // space there.
        if (m[1].matched) s.inline_text += xml_unescape(m[3]);
        else if (m[4].matched) s.destinations.push_back(xml_unescape(m[4]));
        else if (m[7].matched) {
            std::string info = xml_unescape(m[6]);
            // The info string is cut at the first blank, "rust title" to "rust", because the
            // events carry just the language. Without a blank the search gives npos and substr
            // keeps the whole string; a block without info gives an empty one.
            s.code_blocks.emplace_back(info.substr(0, info.find_first_of(" \t")), xml_unescape(m[7]));
        } else s.inline_text += " ";
    }
    return s;
}

// Walks the events once and remembers whether it is inside a code block, because the same Text
// event carries prose and code. Destinations are taken when a link starts, the same order in which
// the XML names them.
Summary from_events(const std::vector<Event>& events) {
    Summary s;
    bool in_code = false;
    std::string language, code;
    for (const Event& e : events) {
        if (const auto* st = std::get_if<event::Start>(&e)) {
            // `code` is used again for each block, so it is emptied at the start; the text of a
            // block may then come in any number of pieces.
            if (const auto* c = std::get_if<tag::CodeFence>(&st->tag)) in_code = true, language = c->language, code.clear();
            if (const auto* l = std::get_if<tag::Link>(&st->tag)) s.destinations.push_back(l->destination);
        } else if (const auto* en = std::get_if<event::End>(&e)) {
            // The block is stored at its end, when all its text has arrived.
            if (std::holds_alternative<tag::CodeFence>(en->tag)) in_code = false, s.code_blocks.emplace_back(language, code);
        } else if (const auto* t = std::get_if<event::Text>(&e)) {
            (in_code ? code : s.inline_text) += t->text;
        } else if (const auto* c = std::get_if<event::InlineCode>(&e)) {
            s.inline_text += c->text;
        } else if (const auto* h = std::get_if<event::Html>(&e)) {
            s.inline_text += h->text;
        } else if (std::holds_alternative<event::SoftBreak>(e)) {
            s.inline_text += " ";
        }
    }
    return s;
}

TEST(MarkdownEvents, AgreeWithCmarkGfm) {
    // The indented block has no fence, but cmark-gfm lists it among its code blocks, so the events
    // have to report it as a CodeFence without a language. The reference link has to arrive with
    // its destination resolved and "%20" left as written, and the newline inside the code span as
    // a space.
    const char* docs[] = {
        "Some *emphasis*, **strong** and ~~struck~~ text\nover two lines.",
        "Entities: &amp; &copy; &#x41; &#65; &nbsp;x and `code &amp; span` too.",
        "[link](http://a.b/c?d=1&amp;e=2 \"title\") and <http://auto.link/x> and [ref][r]\n\n[r]: /target%20x",
        "```rust title\nfn main() {}\nlet\tx = 1;\n```\n\n~~~\nplain ~~~ tilde\n~~~\n\n    indented code\n",
        "- [x] done\n- [ ] open\n  continued\n\n1. one\n2. two",
        "| a | b |\n|---|---|\n| 1 | `2` |",
        "> quote with *em*\n> and more\n\nText with <span>inline html</span>.",
        "Multi `code\nspan` and a hard  \nbreak.",
    };
    for (const char* doc : docs) {
        SCOPED_TRACE(doc);
        const std::string xml = run_cmark(doc);
        // Stops at the first document if the tool gives nothing, instead of reporting differences
        // against an empty summary.
        ASSERT_FALSE(xml.empty()) << "cmark-gfm did not run";
        const Summary oracle = from_cmark(xml);
        const Summary ours = from_events(parse_events(doc));
        EXPECT_EQ(ours.inline_text, oracle.inline_text);
        EXPECT_EQ(ours.destinations, oracle.destinations);
        EXPECT_EQ(ours.code_blocks, oracle.code_blocks);
    }
}

// --- wrap_spans ---------------------------------------------------------------------------------

std::vector<StyledSpan> spans_of(std::initializer_list<const char*> texts) {
    std::vector<StyledSpan> out;
    for (const char* t : texts) out.emplace_back(t);
    return out;
}

TEST(WrapSpans, EdgeRules) {
    struct Case {
        const char* name;
        std::vector<StyledSpan> spans;
        std::size_t width;
        // `first` is put before the first line, `rest` before the ones that follow.
        std::vector<StyledSpan> first, rest;
        Lines lines;
    };
    // In the case with "-->" just 2 of the 5 columns would be left, so the text gets 4 and the
    // lines become 7 wide. "abcdefghi" ends at 9 of 12: the tab can fill 3 columns instead of 7,
    // these blanks end the line and are dropped, and "x" starts the next one. The wide characters
    // take two columns each, so two fit into 4. The word "two" is kept together although it lies
    // in two spans.
    const Case cases[] = {
        {"no spans give the first prefix alone", {}, 10, spans_of({"> "}), {}, {"> "}},
        {"word split at the exact column", spans_of({"abcdefghij"}), 4, {}, {}, {"abcd", "efgh", "ij"}},
        {"prefix plus four columns at least", spans_of({"aaaa bbbb"}), 5, spans_of({"-->"}), spans_of({"   "}),
         {"-->aaaa", "   bbbb"}},
        {"no line starts with a space", spans_of({"aaaa     bbbb"}), 4, {}, {}, {"aaaa", "bbbb"}},
        {"trailing spaces of a broken line go", spans_of({"aaa   bbb"}), 4, {}, {}, {"aaa", "bbb"}},
        {"the last line is kept as is", spans_of({"ab "}), 10, {}, {}, {"ab "}},
        // A tab: spaces to the next multiple of 8 columns of the line (the prefix counts), or as many
        // as the line still has, so the words beside it never run together.
        {"a tab goes to the next stop", spans_of({"Tab:\there"}), 40, {}, {}, {"Tab:    here"}},
        {"a tab at a stop is a whole stop", spans_of({"abcdefgh\tx"}), 40, {}, {}, {"abcdefgh        x"}},
        {"a tab after a prefix", spans_of({"ab\tc"}), 40, spans_of({"> "}), {}, {"> ab    c"}},
        {"a tab near the line end", spans_of({"abcdefghi\tx"}), 12, {}, {}, {"abcdefghi", "x"}},
        {"a tab that ends the line", spans_of({"aa\tbb cc"}), 5, {}, {}, {"aa", "bb cc"}},
        {"wide characters", spans_of({"日本語日本"}), 4, {}, {}, {"日本", "語日", "本"}},
        {"words across spans", spans_of({"one tw", "o three"}), 7, {}, {}, {"one two", "three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(wrap_spans(c.spans, c.width, c.first, c.rest)), c.lines);
    }
}

TEST(WrapSpans, KeepsStylesAndMergesEqualOnes) {
    const TextStyle red = TextStyle{}.fg(term::Color::rgb(255, 0, 0));
    const TextStyle bold = TextStyle{}.add(term::Modifier::Bold);
    // "ab cd" fills the 5 columns. The blank where the line breaks belongs to the bold span, and
    // it must not stay behind as a span of its own on the first line or in front of "ef".
    const auto lines = wrap_spans({StyledSpan("ab cd", red), StyledSpan(" ef", bold)}, 5, {}, {});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].spans, (std::vector<StyledSpan>{StyledSpan("ab cd", red)}));
    EXPECT_EQ(lines[1].spans, (std::vector<StyledSpan>{StyledSpan("ef", bold)}));
    // Styles stay on the spans; the line itself gets neither a style nor an alignment.
    EXPECT_EQ(lines[0].style, TextStyle{});
    EXPECT_FALSE(lines[0].alignment.has_value());

    std::vector<StyledSpan> s;
    // An empty piece adds nothing, even to an empty list. A piece in the style of the last span is
    // appended to that span, so "a" and "b" become one, while "c" in another style opens a new
    // one.
    push_span(s, "", red);
    EXPECT_TRUE(s.empty());
    push_span(s, "a", red);
    push_span(s, "b", red);
    push_span(s, "c", bold);
    EXPECT_EQ(s, (std::vector<StyledSpan>{StyledSpan("ab", red), StyledSpan("c", bold)}));

    std::vector<StyledSpan> t{StyledSpan(" "), StyledSpan("x  ", red), StyledSpan("  "), StyledSpan(" ")};
    // Works from the end: the two blank spans are removed, "x  " is cut to "x" with its style
    // kept, and there it stops, so the blank in front stays.
    trim_trailing_blanks(t);
    EXPECT_EQ(t, (std::vector<StyledSpan>{StyledSpan(" "), StyledSpan("x", red)}));
    std::vector<StyledSpan> only{StyledSpan("  ")};
    trim_trailing_blanks(only);
    EXPECT_EQ(only.size(), 1u);  // never the first span
}

}  // namespace
}  // namespace velmora::markdown
