// Markdown to display lines for a given width: headings, lists and task boxes, quotes, rules,
// boxed tables, links and highlighted code blocks, word-wrapped with `wrap_spans`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tui/markdown/styled.hpp"
#include "tui/palette.hpp"

namespace velmora::markdown {

// The text shown at the right end of a code block's header (a run or preview hint), from the
// block's language and code. Called once per code block.
using CodeHint = std::function<std::string(std::string_view language, std::string_view code)>;

// Renders Markdown at `width` columns (at least 12). The palette's dark flag picks the code
// theme. Never fails: malformed Markdown renders as the parser reads it. A piece of a longer text
// gives `offset`, where it starts in that text as `parsed_size` counts, and is read as it is there.
RenderedMarkdown render(std::string_view text, uint16_t width, const tui::Palette& palette, const CodeHint& hint,
                        std::size_t offset = 0);

// The bytes the parser reads for a text: its own, or more when bad UTF-8 is replaced.
std::size_t parsed_size(std::string_view text);

}  // namespace velmora::markdown
