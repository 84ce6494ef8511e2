// The display-line vocabulary of every drawing function: the toolkit's style patch, span and line
// under the names the drawing code uses, and the result of rendering a Markdown text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "term/text.hpp"

namespace velmora::markdown {

using TextStyle = term::Style;
using StyledSpan = term::Span;
using StyledLine = term::Line;

// One code block of a rendered text, so that callers can make it clickable at the right line.
struct CodeBlock {
    std::size_t line = 0;   // index of the block's header line in RenderedMarkdown::lines
    std::string language;   // first word of the fence's info string as written; empty if none
    std::string code;       // the block's text as parsed, final newline included

    friend bool operator==(const CodeBlock&, const CodeBlock&) = default;
};

struct RenderedMarkdown {
    std::vector<StyledLine> lines;
    std::vector<CodeBlock> code_blocks;

    friend bool operator==(const RenderedMarkdown&, const RenderedMarkdown&) = default;
};

// True when the line has no spans or only whitespace in them.
bool is_blank(const StyledLine& line);

}  // namespace velmora::markdown
