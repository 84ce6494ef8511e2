// A reply streaming into the transcript's line cache, built of Markdown lines rather than bytes:
// each input byte picks one line from a vocabulary of block openers, continuations, containers
// and their quirks (the line a random byte string rarely spells), and at every line end and at a
// few places inside lines the cached rendering of the text so far must equal rendering it whole.
// The first byte picks the width and the theme.
#include "check.hpp"
#include "tui/highlight/highlighter.hpp"
#include "tui/markdown/render.hpp"
#include "tui/view/line_cache.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

using namespace velmora;

namespace {

// Lines a reply is made of. Kept short, so that many fit in one input; the low bits of a byte
// pick the line, the high bits indent it.
constexpr std::array<std::string_view, 96> kLines = {
    "",
    "",
    "",
    "plain words here",
    "More text, with *it* and **bold**.",
    "a [link](https://x.org/a) in it",
    "see [ref] here",
    "[ref]: https://x.org/r",
    "[ref]",
    "# Heading",
    "## Second",
    "###### Six",
    "#",
    "Title",
    "===",
    "---",
    "***",
    "- - -",
    "___",
    "- item",
    "* star item",
    "+ plus item",
    "-",
    "- [ ] open task",
    "- [x] done task",
    "- ['] odd box",
    "1. first",
    "2. second",
    "1) paren",
    "10. ten",
    "   1. nested",
    "  - nested",
    "    four in",
    "        eight in",
    "\tcode by tab",
    "> quoted",
    "> more",
    ">",
    "> - quoted item",
    "> ```",
    "> # quoted heading",
    ">> deep",
    "```",
    "```py",
    "````",
    "~~~",
    "```` md",
    "  ```",
    "x = 1",
    "`code` span",
    "``",
    "| a | b |",
    "|---|---|",
    "| 1 | 2 |",
    "a | b",
    "--- | ---",
    "| x |",
    "<div>",
    "</div>",
    "<!-- note",
    "-->",
    "<pre>",
    "</pre>",
    "<br>",
    "&nbsp;",
    "&amp; sign",
    "&#32;",
    "\xe3\x80\x80",
    "\\",
    "text\\",
    "trailing two  ",
    "![img](x.png)",
    "![](e)",
    "[](x)",
    "[a]: <b> \"t\"",
    "*",
    "**",
    "*open emphasis",
    "closing emphasis*",
    "~~strike~~",
    "<https://x.org>",
    "a@b.c",
    "2024 was a year",
    "1.5 is a number",
    "=",
    "-- -",
    "- # heading item",
    "- > quote item",
    "- ```",
    "1. ```",
    "   code under item",
    "  lazy two",
    "*emph*",
    "_under_",
    "<x>",
    "::: note",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    highlight::wait_ready();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every beginning of the text is rendered whole: past a hundred lines an input takes seconds.
    if (size == 0 || size > 101) return 0;
    const auto width = static_cast<std::uint16_t>(12 + (data[0] >> 1) % 60);
    const tui::Palette& palette = data[0] & 1 ? tui::dark_palette() : tui::light_palette();
    std::string text;
    for (std::size_t i = 1; i < size; ++i) {
        const std::uint8_t b = data[i];
        const std::size_t indent = b >= 192 ? (b >> 4) - 11 : 0;  // 1 to 4 spaces for the top quarter
        text.append(indent, ' ');
        text += kLines[b % kLines.size()];
        text += '\n';
    }
    const markdown::CodeHint hint = [](std::string_view language, std::string_view) {
        return language.empty() ? std::string() : std::string("run");
    };
    // A fresh look for every input, so that what an earlier input left in the cache never serves
    // this one.
    static std::uint64_t input = 0;
    const view::LineCacheKey key{view::LineKind::Markdown, width, ++input, view::HintMode::Chat};
    const view::RenderPiece piece = [&](std::string_view part, std::size_t offset) {
        return markdown::render(part, width, palette, hint, offset);
    };
    for (std::size_t end = 1; end <= text.size(); ++end) {
        if (end < text.size() && text[end - 1] != '\n' && end % 7 != 0) continue;
        if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
        const std::string_view part = std::string_view(text).substr(0, end);
        const markdown::RenderedMarkdown cached = view::cached_lines(key, part, view::stable_prefix_len, piece).flatten();
        if (cached == markdown::render(part, width, palette, hint)) continue;
        // The text, so that a failure can be read without taking the input apart.
        std::fprintf(stderr, "width %u, text:\n%.*s\n", unsigned(width), int(part.size()), part.data());
        fuzz::check(false, "the cached rendering of a streamed text differs from rendering it whole");
    }
    return 0;
}
