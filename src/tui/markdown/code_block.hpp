// A code block as a box on the palette's deepest background: a header with the language and a
// hint, the highlighted code rows hard-wrapped to the width, and a closing bar. Highlighting is
// the costliest part of drawing a reply, so results are kept in two per-thread caches: the
// highlighted lines per (code, language, darkness) and the laid-out block per width and hint.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "tui/highlight/theme_colors.hpp"
#include "tui/markdown/styled.hpp"
#include "tui/palette.hpp"

namespace velmora::markdown {

using HighlightedLines = std::vector<std::vector<StyledSpan>>;

// The block's lines (header, code rows, bar) for the width available to it.
std::vector<StyledLine> render_code_block(std::string_view code, std::string_view language,
                                          std::size_t available_width, const tui::Palette& palette,
                                          std::string_view hint);

// Highlighted lines of code whose trailing newlines are already removed: by the language's
// syntax, else by the first line's, else plain. Needs the highlighter loaded.
HighlightedLines highlight(std::string_view code, std::string_view language, bool dark);

// One theme piece as a span: the colour pulled towards grey (and lifted on dark backgrounds so
// that dark theme colours stay readable), bold and italic kept, tabs as four spaces.
StyledSpan adapt_syntax_color(highlight::Rgb color, bool bold, bool italic, std::string_view text, bool dark);

// Plain lines for code no syntax matches: one span per line in `color`, tabs as four spaces.
HighlightedLines code_block_lines(std::string_view code, term::Color color);

// The language token after lower-casing and the alias table ("TS" -> "js").
std::string language_token(std::string_view language);

// What the rendering depends on besides its inputs: until the highlighter has loaded, code
// blocks are drawn plain and not cached. Callers that keep rendered lines include this.
bool highlighting_ready();

// How many entries each cache holds now (tests).
std::size_t highlight_cache_size();
std::size_t block_cache_size();

}  // namespace velmora::markdown
