// The rendered lines of message and reasoning bodies, kept between frames. A text is split into a
// stable prefix, rendered once and kept, and a tail rendered on every call; while a reply streams
// in, a frame renders only what was written since the last safe split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "term/color.hpp"
#include "tui/markdown/render.hpp"
#include "tui/markdown/styled.hpp"
#include "tui/palette.hpp"

namespace velmora::view {

using markdown::RenderedMarkdown;

// How a text is laid out, which also picks how its rendered pieces are joined.
enum class LineKind : uint8_t {
    Markdown,  // pieces joined by one blank line
    Plain,     // plain wrapped text, pieces joined as they are
};

// The mode whose hints Markdown shows under code blocks.
enum class HintMode : uint8_t { Chat, Code };

// What a rendering depends on besides the text. Entries are found by this and by their prefix,
// not by message id, so two texts with the same beginning share one entry where they also go on
// alike after it (for Markdown: the same blank lines and the same next line).
struct LineCacheKey {
    LineKind kind = LineKind::Markdown;
    uint16_t width = 0;  // the render width
    uint64_t look = 0;   // every colour of the palette, and for Markdown whether code is highlighted yet
    HintMode hints = HintMode::Chat;  // Markdown only

    friend bool operator==(const LineCacheKey&, const LineCacheKey&) = default;
};

// The byte length of a text's stable prefix; a position at a line start.
using StableLength = std::function<std::size_t(std::string_view)>;
// Renders a piece of a text; `offset` is where the piece starts in the text, as
// `markdown::parsed_size` counts (Markdown only).
using RenderPiece = std::function<RenderedMarkdown(std::string_view piece, std::size_t offset)>;

inline constexpr std::size_t kLineCacheCap = 24;

// A cached rendering: the kept lines of the stable prefix, shared with the cache rather than
// copied (so a frame costs what it renders, not what the reply has accumulated), then the tail
// rendered for this call. Markdown pieces are joined by one blank line. The cache only ever adds
// lines to a kept block, so a result, and whoever holds its block, reads the first `kept_rows`.
struct CachedLines {
    std::shared_ptr<const RenderedMarkdown> kept;  // never null
    std::size_t kept_rows = 0;                     // the lines of `kept` that are this result's
    bool gap = false;                              // one blank line between kept and tail
    RenderedMarkdown tail;

    std::size_t size() const { return kept_rows + (gap ? 1 : 0) + tail.lines.size(); }
    const markdown::StyledLine& line(std::size_t i) const;
    // Code blocks of both parts, with line indexes into the joined lines.
    std::vector<markdown::CodeBlock> code_blocks() const;
    // The joined lines as one plain value.
    RenderedMarkdown flatten() const;
};

// The rendered text: the kept prefix extended by what became stable, plus the tail rendered now.
// A Markdown split is tried once, rendering the text from the kept prefix on whole as well; only
// one that draws the same is kept. The cache is per thread and must not be re-entered from
// `render`.
CachedLines cached_lines(const LineCacheKey& key, std::string_view text, const StableLength& stable_len,
                              const RenderPiece& render);

// Markdown: the start of the blank lines before the last top-level block whose first line is
// written, at the margin, not going on with a list above it, nor a quote; never inside a fence nor
// right after code, and after a heading only before a heading or a list. A place to try: the cache
// keeps a split only when the two pieces, joined by one blank line, draw exactly what the text
// draws whole, and no reference link can tie them together later.
std::size_t stable_prefix_len(std::string_view text);
// Plain text: just after the last newline.
std::size_t stable_lines_len(std::string_view text);

// Joins a rendered piece onto a result: Markdown pieces are separated by one blank line; code
// block indexes move with the lines before them.
void append_block(LineKind kind, RenderedMarkdown& dest, RenderedMarkdown piece);

// The two renderers of the transcript, for a view `view_width` columns wide.
RenderPiece render_markdown_fn(uint16_t view_width, const tui::Palette& palette, markdown::CodeHint hint);
RenderPiece wrap_plain(uint16_t view_width, term::Color color, std::vector<markdown::StyledSpan> prefix);

// Keys of the two callers: a Markdown body and a reasoning body.
LineCacheKey markdown_key(uint16_t view_width, const tui::Palette& palette, bool code_mode);
LineCacheKey plain_key(uint16_t view_width, const tui::Palette& palette);

// Entries held now by this thread's cache (tests).
std::size_t line_cache_size();

}  // namespace velmora::view
