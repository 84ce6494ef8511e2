// Word wrapping of styled spans: the one wrapper of the terminal program, used for Markdown
// paragraphs and for every plain text that a view, dialog or toast wraps.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "tui/markdown/styled.hpp"

namespace velmora::markdown {

// Appends text in a style; empty text is dropped and text of the last span's style joins it.
void push_span(std::vector<StyledSpan>& spans, std::string_view text, const TextStyle& style);

// Wraps spans at spaces to `width` columns, the prefix included. A tab becomes spaces to the next
// multiple of 8 columns of its line. `first` starts the first line,
// `rest` every further one; a line always keeps at least 4 columns beside its prefix. Words
// longer than a line are cut at the exact column. No spans give one line of the first prefix.
std::vector<StyledLine> wrap_spans(const std::vector<StyledSpan>& spans, std::size_t width,
                                   const std::vector<StyledSpan>& first, const std::vector<StyledSpan>& rest);

// Display columns of a text: the program's one measure, text::display_width, under the name the
// drawing code has long used.
inline std::size_t text_width(std::string_view text) { return text::display_width(text); }

// Ends a wrapped line: drops trailing whitespace spans (never the first span) and the trailing
// spaces of the last word.
void trim_trailing_blanks(std::vector<StyledSpan>& spans);

}  // namespace velmora::markdown
