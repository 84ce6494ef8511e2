/*
 * Measures styled text in screen columns, summing spans and taking the widest line, and splits
 * plain text into lines.
 */
#include "term/text.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace velmora::term {

std::size_t Span::width() const { return text::display_width(content); }

std::size_t Line::width() const {
    std::size_t w = 0;
    for (const Span& s : spans) w += s.width();
    return w;
}

Text Text::raw(std::string_view text, Style style) {
    Text t;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        // On the last piece nl is npos, and substr cuts the oversized count to the end. "a\n"
        // gives "a" and an empty line.
        t.lines.emplace_back(std::string(text.substr(start, nl - start)), style);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return t;
}

std::size_t Text::width() const {
    std::size_t w = 0;
    for (const Line& l : lines) w = std::max(w, l.width());
    return w;
}

}  // namespace velmora::term
