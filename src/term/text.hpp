// Styled text as the drawing code builds it: spans of one style, lines of spans with their own style
// and alignment, and texts of lines.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "term/style.hpp"

namespace velmora::term {

enum class Alignment : uint8_t { Left, Center, Right };

struct Span {
    std::string content;
    Style style;

    Span() = default;
    Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}
    Span(const char* text, Style s = {}) : content(text), style(s) {}

    // Columns on screen (control characters count 0).
    std::size_t width() const;

    friend bool operator==(const Span&, const Span&) = default;
};

struct Line {
    std::vector<Span> spans;
    // Laid over the whole row the line is drawn on, below the spans' own styles.
    Style style;
    // Absent: the alignment of the paragraph that draws it.
    std::optional<Alignment> alignment;

    Line() = default;
    Line(std::vector<Span> s, Style st = {}) : spans(std::move(s)), style(st) {}
    Line(std::initializer_list<Span> s) : spans(s) {}
    Line(Span s) { spans.push_back(std::move(s)); }
    Line(std::string text, Style st = {}) { spans.emplace_back(std::move(text), st); }
    Line(const char* text, Style st = {}) { spans.emplace_back(text, st); }

    std::size_t width() const;
    Line aligned(Alignment a) const& { Line l = *this; l.alignment = a; return l; }
    Line aligned(Alignment a) && { alignment = a; return std::move(*this); }

    friend bool operator==(const Line&, const Line&) = default;
};

struct Text {
    std::vector<Line> lines;

    Text() = default;
    Text(std::vector<Line> l) : lines(std::move(l)) {}
    Text(Line l) { lines.push_back(std::move(l)); }
    // Splits at "\n"; every piece becomes one line in the given style.
    static Text raw(std::string_view text, Style style = {});

    std::size_t height() const { return lines.size(); }
    std::size_t width() const;

    friend bool operator==(const Text&, const Text&) = default;
};

}  // namespace velmora::term
