// The transcript line cache: where a text is split, what is rendered again (counted, not timed),
// that cached results equal a full render while a reply streams, and eviction.
#include <gtest/gtest.h>

#include "tui/highlight/highlighter.hpp"
#include "tui/markdown/render.hpp"
#include "tui/view/line_cache.hpp"

namespace velmora::view {
namespace {

using markdown::StyledLine;
const tui::Palette& P = tui::dark_palette();

std::vector<std::string> texts(const std::vector<StyledLine>& lines) {
    std::vector<std::string> out;
    for (const StyledLine& l : lines) {
        std::string s;
        for (const auto& sp : l.spans) s += sp.content;
        out.push_back(s);
    }
    return out;
}

// A Markdown renderer that records every piece it is asked for.
struct CountingRender {
    std::vector<std::string> pieces;
    RenderPiece inner = render_markdown_fn(42, P, {});
    RenderPiece fn() {
        return [this](std::string_view piece) {
            pieces.emplace_back(piece);
            return inner(piece);
        };
    }
};

TEST(LineCache, StablePrefixLength) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t len;
    };
    const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |\n\nafter\n";
    const std::string fence = "para\n\n```\ncode\n\ncode\n```\n\npara\n";
    const std::string link = "see [docs](https://x.org/a)\n\nmore\n";
    const std::string code = "```\na[0]\n```\n\nmore\n\nlast\n";
    const Case cases[] = {
        {"two paragraphs", "abc\n\ndef\n", 5},
        {"the last paragraph still being written", "abc\n\ndef", 0},
        {"after a list", "- a\n\npara\n", 5},
        {"before a list", "para\n\n- a\n", 6},
        {"a list going on", "- a\n\n- b\n", 0},
        {"a list going on after a nested line", "- a\n\n  more\n\n1. b\n", 0},
        {"before an indented line", "para\n\n  indented\n", 0},
        {"before a numbered item", "para\n\n1. item\n", 6},
        {"before a year", "para\n\n2024 was a year\n", 6},
        {"after a heading, before a paragraph", "# Title\n\ntext\n", 0},
        {"after a heading, before a heading", "# Title\n\n## Next\n", 9},
        {"after a heading, before a list", "# Title\n\n- item\n", 9},
        {"after a heading, before a rule", "## H\n\n* * *\n", 0},
        {"after an underlined heading", "Title\n---\n\ntext\n", 0},
        {"after a rule", "---\n\ntext\n", 5},
        {"after a line that may draw as spaces", "a\n\n&nbsp;\n\nb\n", 3},
        {"after a table", table, table.find("after")},
        // A text that ends in code is drawn without the code's last (background) line.
        {"before a fence, not after it", fence, 6},
        {"right after a closed fence", "```py\nx = 1\n```\nafter\n", 0},
        {"after indented code", "para\n\n    code\n\nafter\n", 0},
        {"a closing fence still being written", "```py\nx\n```", 0},
        {"an indented fence ends no top-level block", "- a\n\n  ```\n  x\n  ```\nb\n", 0},
        {"the last split wins", "a\n\nb\n\nc\n", 6},
        {"whitespace-only lines are blank", "a\n \t\nb\n", 5},
        {"nothing", "", 0},
        // A link written in full keeps the text settled; a reference may become a link once its
        // definition comes further down, and a definition changes references below it.
        {"after an inline link", link, link.find("more")},
        {"after a reference link", "see [docs]\n\nmore\n\nlast\n", 0},
        {"after a definition", "[docs]: https://x.org\n\nsee [docs]\n", 0},
        {"after an HTML block", "<div>\n\ntext\n", 0},
        {"before a quote", "para\n\n> quoted\n", 0},
        {"a fence as a table's row", "h\n|---|\n```\n\nx\n\ny\n", 0},
        {"a fence in a list item", "- a\n  ```\n  x\n\nb\n\nc\n", 0},
        {"a list item of indented code", "-     code\n\n---\n", 0},
        {"after a task list", "- [ ] a\n- [x] b\n\nmore\n", 17},
        {"a tab-indented fence is code, not a fence", "\t```\n[a]\n\t```\n\nb\n", 0},
        {"brackets in code stay code", code, code.find("last")},
        // A shorter fence does not close a longer one, nor a fence of the other character.
        {"``` inside ````", "````\n```\n\nx\n\ny\n````\n\nz\n", 0},
        {"``` inside ~~~", "~~~\n```py\nline one\n\nline two\nmore\n~~~\n\nz\n", 0},
        {"closing fence with text after it is no close", "```\na\n``` no\n\nb\n\nc\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stable_prefix_len(c.text), c.len);
    }
    // A line that starts with inline code opens no fence: the split after it still happens.
    const std::string inline_code = "para\n\n```x``` inline\n\nmore text\n\nend\n";
    EXPECT_EQ(stable_prefix_len(inline_code), inline_code.find("end"));
    // After a properly closed ~~~ block the paragraphs split again.
    const std::string closed = "~~~\n```py\nline one\n\nline two\n~~~\n\npara\n\nlast\n";
    EXPECT_EQ(stable_prefix_len(closed), closed.find("last"));

    EXPECT_EQ(stable_lines_len("a\nb"), 2u);
    EXPECT_EQ(stable_lines_len("ab"), 0u);
    EXPECT_EQ(stable_lines_len("a\n"), 2u);
}

TEST(LineCache, RendersTheStablePrefixOnceAndTheTailEveryTime) {
    CountingRender r;
    const LineCacheKey key{LineKind::Markdown, 40, 0x5eed0001, HintMode::Chat};
    const std::string text = "Reuse one.\n\nReuse two\n";
    const auto first = cached_lines(key, text, stable_prefix_len, r.fn());
    const auto second = cached_lines(key, text, stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"Reuse one.\n\n", "Reuse two\n", "Reuse two\n"}));
    EXPECT_EQ(first.flatten(), second.flatten());
    EXPECT_EQ(first.kept, second.kept);  // shared, not copied
    EXPECT_EQ(texts(first.flatten().lines), (std::vector<std::string>{"Reuse one.", "", "Reuse two"}));
}

TEST(LineCache, GrowingTextExtendsItsEntry) {
    CountingRender r;
    const LineCacheKey key{LineKind::Markdown, 40, 0x5eed0002, HintMode::Chat};
    const auto look = [&](const std::string& t) { return cached_lines(key, t, stable_prefix_len, r.fn()); };
    look("Grow first.\n\nhal");
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"Grow first.\n\nhal"}));
    r.pieces.clear();
    look("Grow first.\n\nGrow second.\n\nhal");
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"Grow first.\n\n", "Grow second.\n\nhal"}));
    r.pieces.clear();
    const auto last = look("Grow first.\n\nGrow second.\n\nGrow third.\n");
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"Grow second.\n\n", "Grow third.\n"}));
    // One blank line between joined Markdown pieces.
    EXPECT_EQ(texts(last.flatten().lines), (std::vector<std::string>{"Grow first.", "", "Grow second.", "", "Grow third."}));
}

// Streams a reply in small chunks, as frames would see it: at every frame the cached result must
// equal a full render of the same text, code block indexes included.
TEST(LineCache, StreamedReplyMatchesAFullRenderAtEveryFrame) {
    highlight::wait_ready();
    const std::string plain =
        "Streaming starts here with a plain paragraph that wraps over a few lines at this width.\n\n"
        "A second paragraph.\n\n"
        "```python\nprint('a')\n\n\nprint('b')\n```\n\n"
        "Text after code.\n\n"
        "````markdown\n```\nnot a close\n```\n\ninside still\n\nmore inside\n````\n\n"
        "- a list item\n- another\n\n"
        "Closing words.\n\n"
        "~~~\n```\n\nx\n\ny\n~~~\n\n"
        "Really the end.\n";
    const std::string structured =
        "# Plan\n\n## Steps\n\n1. first\n2. second\n\n   still second\n\n3. third\n\n"
        "A paragraph with a [link](https://example.org/x) in it.\n"
        "```sh\nls -l\n```\nRight after the fence.\n\n"
        "| name | size |\n|---|---|\n| a | 1 |\n\n"
        "Title\n-----\n\n- item\n\n---\n\n> quoted\n\n> again\n\n"
        "### Last\n\n- [ ] to do\n- [x] done\n\nSee [the notes] below.\n\n[the notes]: https://example.org/n\n";
    const RenderPiece render = render_markdown_fn(50, P, {});
    const LineCacheKey key = markdown_key(50, P, false);
    for (const std::string& reply : {plain, structured}) {
        for (std::size_t n = 1; n <= reply.size(); n += 7) {
            const std::string_view text = std::string_view(reply).substr(0, n);
            const auto cached = cached_lines(key, text, stable_prefix_len, render);
            const auto full = markdown::render(text, 48, P, {});
            ASSERT_EQ(cached.flatten(), full) << "after " << n << " bytes";
            ASSERT_EQ(cached.size(), full.lines.size());
            for (std::size_t i = 0; i < full.lines.size(); ++i) ASSERT_EQ(cached.line(i), full.lines[i]) << i;
            ASSERT_EQ(cached.code_blocks(), full.code_blocks);
        }
        EXPECT_EQ(cached_lines(key, reply, stable_prefix_len, render).flatten(), markdown::render(reply, 48, P, {}));
    }
}

// A reply of headings, lists, code and tables is split after each finished block: a frame renders
// the block being written, not the reply.
TEST(LineCache, StructuredReplyRendersOnlyItsLastBlock) {
    CountingRender r;
    const LineCacheKey key{LineKind::Markdown, 40, 0x5eed0004, HintMode::Chat};
    std::string reply;
    const std::string section = "## Part\n\nSome words here.\n\n- one\n- two\n\n```py\nx = 1\n```\n\n| a |\n|---|\n| 1 |\n\n";
    for (int i = 0; i < 20; ++i) reply += section;
    cached_lines(key, reply + "Still writing\nmo", stable_prefix_len, r.fn());
    r.pieces.clear();
    cached_lines(key, reply + "Still writing\nmore", stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"Still writing\nmore"}));
}

TEST(LineCache, CodeBlockIndexesShiftWhenJoined) {
    markdown::RenderedMarkdown dest{{StyledLine("a")}, {}};
    markdown::RenderedMarkdown piece{{StyledLine("h"), StyledLine("x")}, {{0, "py", "x\n"}}};
    append_block(LineKind::Markdown, dest, piece);
    EXPECT_EQ(texts(dest.lines), (std::vector<std::string>{"a", "", "h", "x"}));
    ASSERT_EQ(dest.code_blocks.size(), 1u);
    EXPECT_EQ(dest.code_blocks[0].line, 2u);
    append_block(LineKind::Plain, dest, {{StyledLine("p")}, {{0, "", ""}}});
    EXPECT_EQ(dest.lines.size(), 5u);  // plain: no blank line
    EXPECT_EQ(dest.code_blocks[1].line, 4u);
    // An empty piece adds no blank line.
    append_block(LineKind::Markdown, dest, {});
    EXPECT_EQ(dest.lines.size(), 5u);
}

TEST(LineCache, PlainTextKeepsWholeLines) {
    const RenderPiece plain = wrap_plain(14, P.muted, {markdown::StyledSpan("│ ", markdown::TextStyle{}.fg(P.faint))});
    EXPECT_EQ(texts(plain("").lines), (std::vector<std::string>{"│ "}));
    EXPECT_EQ(texts(plain("aa bb cc dd ee\n\nx\n").lines),
              (std::vector<std::string>{"│ aa bb cc", "│ dd ee", "│ ", "│ x"}));
    std::vector<std::string> rendered;
    const RenderPiece counting = [&](std::string_view p) {
        rendered.emplace_back(p);
        return plain(p);
    };
    const LineCacheKey key = plain_key(14, P);
    const auto r = cached_lines(key, "think one\nthink two\npart", stable_lines_len, counting);
    EXPECT_EQ(texts(r.flatten().lines), (std::vector<std::string>{"│ think one", "│ think two", "│ part"}));
    const auto done = cached_lines(key, "think one\nthink two\npart\n", stable_lines_len, counting);
    EXPECT_EQ(rendered, (std::vector<std::string>{"think one\nthink two\n", "part", "part\n", ""}));
    EXPECT_EQ(texts(done.flatten().lines), (std::vector<std::string>{"│ think one", "│ think two", "│ part", "│ "}));
}

TEST(LineCache, EvictsTheLeastRecentlyUsed) {
    CountingRender r;
    const LineCacheKey key{LineKind::Markdown, 40, 0x5eed0003, HintMode::Chat};
    auto text = [](int i) { return "Entry " + std::to_string(i) + ".\n\ntail\n"; };
    auto prefix = [](int i) { return "Entry " + std::to_string(i) + ".\n\n"; };
    for (int i = 0; i < 24; ++i) cached_lines(key, text(i), stable_prefix_len, r.fn());
    EXPECT_EQ(line_cache_size(), 24u);
    cached_lines(key, text(0), stable_prefix_len, r.fn());  // entry 1 is now the oldest
    r.pieces.clear();
    cached_lines(key, text(24), stable_prefix_len, r.fn());
    EXPECT_EQ(line_cache_size(), 24u);
    cached_lines(key, text(0), stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{prefix(24), "tail\n", "tail\n"}));  // 0 still kept
    r.pieces.clear();
    cached_lines(key, text(1), stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{prefix(1), "tail\n"}));  // 1 was evicted
    EXPECT_EQ(line_cache_size(), 24u);
}

TEST(LineCache, AnyKeyChangeRendersAnewAndOldEntriesStay) {
    CountingRender r;
    const std::string text = "Keyed text.\n\ntail\n";
    tui::Palette festive = P;
    tui::refresh_palette(festive, true);
    const LineCacheKey base = markdown_key(60, P, false);
    const LineCacheKey others[] = {markdown_key(70, P, false), markdown_key(60, tui::light_palette(), false),
                                   markdown_key(60, festive, false), markdown_key(60, P, true), plain_key(60, P)};
    cached_lines(base, text, stable_prefix_len, r.fn());
    for (const LineCacheKey& k : others) {
        EXPECT_FALSE(k == base);
        r.pieces.clear();
        cached_lines(k, text, stable_prefix_len, r.fn());
        EXPECT_EQ(r.pieces.front(), "Keyed text.\n\n");
    }
    r.pieces.clear();
    cached_lines(base, text, stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"tail\n"}));
}

}  // namespace
}  // namespace velmora::view
