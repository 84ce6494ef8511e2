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
        return [this](std::string_view piece, std::size_t offset) {
            pieces.emplace_back(piece);
            return inner(piece, offset);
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
        {"two paragraphs", "abc\n\ndef\n", 4},
        {"the last paragraph still being written", "abc\n\ndef", 0},
        {"after a list", "- a\n\npara\n", 4},
        {"before a list", "para\n\n- a\n", 5},
        {"a list going on", "- a\n\n- b\n", 0},
        {"a list going on after a nested line", "- a\n\n  more\n\n1. b\n", 0},
        {"before an indented line", "para\n\n  indented\n", 0},
        {"before a numbered item", "para\n\n1. item\n", 5},
        {"before a year", "para\n\n2024 was a year\n", 5},
        {"after a heading, before a paragraph", "# Title\n\ntext\n", 0},
        {"after a heading, before a heading", "# Title\n\n## Next\n", 8},
        {"after a heading, before a list", "# Title\n\n- item\n", 8},
        {"after a heading, before a rule", "## H\n\n* * *\n", 0},
        {"after an underlined heading: tried, not kept", "Title\n---\n\ntext\n", 10},
        {"after a rule", "---\n\ntext\n", 4},
        {"after a line that may draw as spaces: tried, not kept", "a\n\n&nbsp;\n\nb\n", 10},
        {"after a table", table, table.find("after") - 1},
        // A text that ends in code is drawn without the code's last (background) line.
        {"before a fence, not after it", fence, 5},
        {"right after a closed fence", "```py\nx = 1\n```\nafter\n", 0},
        {"after indented code", "para\n\n    code\n\nafter\n", 0},
        {"a closing fence still being written", "```py\nx\n```", 0},
        {"an indented fence ends no top-level block", "- a\n\n  ```\n  x\n  ```\nb\n", 0},
        {"the last split wins", "a\n\nb\n\nc\n", 5},
        {"whitespace-only lines are blank", "a\n \t\nb\n", 2},
        {"nothing", "", 0},
        // Reference links and HTML are left to the cache's trial.
        {"after an inline link", link, link.find("more") - 1},
        {"after a reference link", "see [docs]\n\nmore\n\nlast\n", 17},
        {"after a definition", "[docs]: https://x.org\n\nsee [docs]\n", 22},
        {"after an HTML block", "<div>\n\ntext\n", 6},
        {"before a quote", "para\n\n> quoted\n", 0},
        // A table's rows and a list item's lines open no fence; the line after one is taken as code.
        {"a fence as a table's row", "h\n|---|\n```\n\nx\n\ny\n", 15},
        {"a fence in a list item", "- a\n  ```\n  x\n\nb\n\nc\n", 17},
        {"after a fence in a list item", "- a\n  ```\n  x\n  ```\n\nb\n", 0},
        {"a list item of indented code: tried, not kept", "-     code\n\n---\n", 11},
        // Only spaces and tabs make a blank line; "\r" ends a line as "\n" does.
        {"an ideographic space is text", "- a\n\xe3\x80\x80\nb\n", 0},
        {"lines ended by \\r", "a\r\rb\r", 2},
        {"lines ended by \\r\\n", "a\r\n\r\nb\r\n", 3},
        {"a line ended by \\r alone is written", "a\r\rb", 0},
        {"after a task list", "- [ ] a\n- [x] b\n\nmore\n", 16},
        {"a tab-indented fence is code, not a fence", "\t```\n[a]\n\t```\n\nb\n", 0},
        {"brackets in code stay code", code, code.find("last") - 1},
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
    EXPECT_EQ(stable_prefix_len(inline_code), inline_code.find("end") - 1);
    // After a properly closed ~~~ block the paragraphs split again.
    const std::string closed = "~~~\n```py\nline one\n\nline two\n~~~\n\npara\n\nlast\n";
    EXPECT_EQ(stable_prefix_len(closed), closed.find("last") - 1);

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
    // The split is tried once: both pieces, then the text whole to compare.
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"Reuse one.\n", "\nReuse two\n", text, "\nReuse two\n"}));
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
    const auto earlier = look("Grow first.\n\nGrow second.\n\nhal");
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"Grow first.\n", "\nGrow second.\n\nhal", "Grow first.\n\nGrow second.\n\nhal"}));
    r.pieces.clear();
    const auto last = look("Grow first.\n\nGrow second.\n\nGrow third.\n");
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"\nGrow second.\n", "\nGrow third.\n", "\nGrow second.\n\nGrow third.\n"}));
    // One blank line between joined Markdown pieces.
    EXPECT_EQ(texts(last.flatten().lines), (std::vector<std::string>{"Grow first.", "", "Grow second.", "", "Grow third."}));
    // The block grew in place, and a result made before still reads what it read then.
    EXPECT_EQ(earlier.kept, last.kept);
    EXPECT_EQ(earlier.size(), 5u);
    EXPECT_EQ(texts(earlier.flatten().lines), (std::vector<std::string>{"Grow first.", "", "Grow second.", "", "hal"}));
    EXPECT_EQ(texts({earlier.line(2)}), (std::vector<std::string>{"Grow second."}));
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
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"\nStill writing\nmore"}));
}

// Texts where a split the line scan offers must not be kept, most of them found by fuzzing: at
// every prefix, as a reply streams in byte by byte, the cached rendering equals the whole one.
TEST(LineCache, EveryPrefixMatchesAWholeRender) {
    highlight::wait_ready();
    const std::string texts[] = {
        // A line of U+3000 is no blank line: the definition after it goes on the list item.
        "- item\n* star item\n\xe3\x80\x80\n[ref]: https://x.org/r\n\nafter\n",
        "<# H\xef\xbf\xbd](**)[](**)(*()*it* **bo*+ ~~\n\n*it* **bo** ~~st~~ [ln](http://t) `co` x\n\n"
        "- [x] yes\n- ['] no\n   1. nested\n\n> quoted\n> more\n\n---\n",
        // A list that opens a text reads differently: here the code goes on its item only when a
        // blank line comes before the list.
        "[](x)\n> quoted\n\n10. ten\n\n\n\n        eight in\n",
        // Whether a line after two blank ones goes on a list's last item depends, for the parser,
        // on where in the text the item's last line begins: a split ahead of the list moves it.
        "1) paren\n\n1) paren\n1) paren\n\nplain words here\n\n1) paren\n\n\n        eight in\n\n10. ten\n",
        "[](x)\n\n***\n#\n\n# Heading\n===\n    four in\n- [ ] open task\n+ plus item\n===\nplain words here\n"
        "* star item\n---\n- item\n    four in\n[ref]\na [link](https://x.org/a) in it\n        eight in\n===\n\n\n\n   1. \n",
        // A reference becomes a link once its definition comes; a definition makes one further down.
        "see [docs] here\n\nmore\n\n[docs]: https://x.org\n\nend\n",
        "[docs]: https://x.org\n\nmore\n\nsee [docs]\n\nend\n",
        "code `a[0]` and [x](y)\n\nmore\n\n[0]: https://x.org\n",
        // Code draws its last line as background, which a text's end drops.
        "```py\nx = 1\n```\n\nafter\n\nend\n",
        "a\n\n&nbsp;\n\nb\n\nc\n",
        // HTML text joins the next paragraph; a comment goes on over blank lines.
        "<div>\n\ntext\n\n# h\n\nmore\n",
        "<!--\n\nnot yet\n\n-->\n\nafter\n\nend\n",
        "# T\n\nTitle\n===\n\nx\n\n# U\n\nv\n",
        "- a\n\n- b\n\n  more\n\nc\n\n1. d\n\n2. e\n\nf\n",
        "1. step\n   ```sh\n   ls\n\n   x\n   ```\n\nafter\n\n```\ncode\n\nb\n```\n\nend\n",
        "10. a\n  ```\n\nb\n\nc\n",
        "| a |\n|---|\n```\n\nx\n\n```\ny\n\nz\n",
        "a\r\rb\r\r# h\r\r- i\r\rend\r\n\r\nlast\r\n",
        "para\n\n> quoted\n> more\n\n> again\nlazy\n\nend\n",
    };
    const RenderPiece render = render_markdown_fn(40, P, {});
    uint64_t look = 0x5eed1000;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const LineCacheKey key{LineKind::Markdown, 38, ++look, HintMode::Chat};
        for (std::size_t n = 1; n <= text.size(); ++n) {
            if ((static_cast<unsigned char>(text[n - 1]) & 0xC0) == 0xC0 ||
                (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80))
                continue;
            const std::string_view part = std::string_view(text).substr(0, n);
            ASSERT_EQ(cached_lines(key, part, stable_prefix_len, render).flatten(), markdown::render(part, 38, P, {}))
                << "after " << n << " bytes";
        }
    }
}

// A split that does not draw the same is tried once, not on every frame; one after a reference
// link is never tried again, as every longer piece holds it too.
TEST(LineCache, ARefusedSplitIsNotTriedAgain) {
    CountingRender r;
    const LineCacheKey key{LineKind::Markdown, 40, 0x5eed0005, HintMode::Chat};
    const std::string spaces = "a\n\n&nbsp;\n\nb\n";
    cached_lines(key, spaces, stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"a\n\n&nbsp;\n", "\nb\n", spaces}));
    r.pieces.clear();
    cached_lines(key, spaces + "more", stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{spaces + "more"}));
    r.pieces.clear();
    const auto kept = cached_lines(key, spaces + "\nc\n", stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{spaces, "\nc\n", spaces + "\nc\n"}));
    EXPECT_EQ(kept.kept_rows, 4u);

    const LineCacheKey key2{LineKind::Markdown, 40, 0x5eed0006, HintMode::Chat};
    const std::string reference = "see [docs]\n\nmore\n";
    r.pieces.clear();
    cached_lines(key2, reference, stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"see [docs]\n", "\nmore\n", reference}));
    r.pieces.clear();
    cached_lines(key2, reference + "\nlast\n", stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{reference + "\nlast\n"}));
}

// Another message that begins as a drawn one did may break differently right after the kept part:
// that split is not its own. Streamed after the first was drawn, every prefix of the second draws
// as it does whole; a message that does go on alike still shares the kept part.
TEST(LineCache, AKeptSplitServesOnlyTextsWithTheSameBreak) {
    highlight::wait_ready();
    const RenderPiece render = render_markdown_fn(40, P, {});
    const LineCacheKey pair_key{LineKind::Markdown, 38, 0x5eed2000, HintMode::Chat};
    cached_lines(pair_key, "Sure!\n\nHere it is.\n", stable_prefix_len, render);
    const auto one_paragraph = cached_lines(pair_key, "Sure!\nHere it is.", stable_prefix_len, render);
    EXPECT_EQ(texts(one_paragraph.flatten().lines), (std::vector<std::string>{"Sure! Here it is."}));

    struct Case {
        std::string drawn, streamed;
    };
    const Case cases[] = {
        {"Sure!\n\nHere it is.\n", "Sure!\nHere it is.\n"},
        {"Title\n\nText follows.\n", "Title\n=====\n\nText follows.\n"},
        {"Steps:\n\n1. one\n2. two\n", "Steps:\n  1. one\n\nmore\n"},
        {"a\n\nb\n\nc\n", "a\n\n    b\n\nc\n"},
        {"a\n\nb\n\nc\n", "a\n\nb\n---\n\nc\n"},
        {"Intro\n\n- item\n", "Intro\n\n- item\n  goes on\n\nEnd\n"},
    };
    uint64_t look = 0x5eed2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streamed);
        const LineCacheKey key{LineKind::Markdown, 38, ++look, HintMode::Chat};
        cached_lines(key, c.drawn, stable_prefix_len, render);
        for (std::size_t n = 1; n <= c.streamed.size(); ++n) {
            const std::string_view part = std::string_view(c.streamed).substr(0, n);
            ASSERT_EQ(cached_lines(key, part, stable_prefix_len, render).flatten(), markdown::render(part, 38, P, {}))
                << "after " << n << " bytes";
        }
    }

    CountingRender r;
    const LineCacheKey key{LineKind::Markdown, 40, 0x5eed2100, HintMode::Chat};
    cached_lines(key, "Shared start.\n\nNext one.\n", stable_prefix_len, r.fn());
    r.pieces.clear();
    cached_lines(key, "Shared start.\n\nNext one.\nAnd on", stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"\nNext one.\nAnd on"}));
}

// While a reply of headings, lists, code and tables streams in, what a frame renders stays within
// a block or two of its end instead of growing with the reply.
TEST(LineCache, StreamingAStructuredReplyRendersOnlyItsEnd) {
    CountingRender r;
    const LineCacheKey key{LineKind::Markdown, 40, 0x5eed0007, HintMode::Chat};
    const std::string section =
        "## Part\n\nSome words here.\n\n- one\n- two\n\n```py\nx = 1\n```\n\n| a |\n|---|\n| 1 |\n\n---\n\n";
    std::string reply;
    for (int i = 0; i < 20; ++i) reply += section;
    std::size_t longest = 0;
    for (std::size_t n = 9; n <= reply.size(); n += 9) {
        r.pieces.clear();
        cached_lines(key, std::string_view(reply).substr(0, n), stable_prefix_len, r.fn());
        for (const std::string& piece : r.pieces) longest = std::max(longest, piece.size());
    }
    EXPECT_LE(longest, section.size());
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
    EXPECT_EQ(texts(plain("", 0).lines), (std::vector<std::string>{"│ "}));
    EXPECT_EQ(texts(plain("aa bb cc dd ee\n\nx\n", 0).lines),
              (std::vector<std::string>{"│ aa bb cc", "│ dd ee", "│ ", "│ x"}));
    std::vector<std::string> rendered;
    const RenderPiece counting = [&](std::string_view p, std::size_t offset) {
        rendered.emplace_back(p);
        return plain(p, offset);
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
    auto prefix = [](int i) { return "Entry " + std::to_string(i) + ".\n"; };
    for (int i = 0; i < 24; ++i) cached_lines(key, text(i), stable_prefix_len, r.fn());
    EXPECT_EQ(line_cache_size(), 24u);
    cached_lines(key, text(0), stable_prefix_len, r.fn());  // entry 1 is now the oldest
    r.pieces.clear();
    cached_lines(key, text(24), stable_prefix_len, r.fn());
    EXPECT_EQ(line_cache_size(), 24u);
    cached_lines(key, text(0), stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{prefix(24), "\ntail\n", text(24), "\ntail\n"}));  // 0 still kept
    r.pieces.clear();
    cached_lines(key, text(1), stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{prefix(1), "\ntail\n", text(1)}));  // 1 was evicted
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
        EXPECT_EQ(r.pieces.front(), "Keyed text.\n");
    }
    r.pieces.clear();
    cached_lines(base, text, stable_prefix_len, r.fn());
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"\ntail\n"}));
}

}  // namespace
}  // namespace velmora::view
