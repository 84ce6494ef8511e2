/*
 * Lays styled text out in lines of limited display width, breaking at spaces and tabs and cutting
 * words too long for a line. wrap_spans walks the input once with a current line, its column and
 * its limit; when a word does not fit, the line is trimmed, stored and restarted from the
 * continuation prefix. Columns count the prefix too, and cuts fall between grapheme clusters.
 * push_span merges neighbours of equal style, so a line's spans need not match the input's.
 */
#include "tui/markdown/wrap.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace velmora::markdown {

namespace {

std::size_t spans_width(const std::vector<StyledSpan>& spans) {
    std::size_t w = 0;
    for (const StyledSpan& s : spans) w += text::display_width(s.content);
    return w;
}

constexpr std::size_t kTabStop = 8;

bool all_whitespace(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

bool is_blank(const StyledLine& line) {
    return std::all_of(line.spans.begin(), line.spans.end(),
                       [](const StyledSpan& s) { return all_whitespace(s.content); });
}

void push_span(std::vector<StyledSpan>& spans, std::string_view text, const TextStyle& style) {
    if (text.empty()) return;
    if (!spans.empty() && spans.back().style == style) {
        spans.back().content.append(text);
        return;
    }
    spans.emplace_back(std::string(text), style);
}

void trim_trailing_blanks(std::vector<StyledSpan>& spans) {
    while (spans.size() > 1 && !spans.back().content.empty() && all_whitespace(spans.back().content))
        spans.pop_back();
    if (spans.empty()) return;
    std::string& last = spans.back().content;
    // A last span of nothing but whitespace stays whole, so a line that is only an indent keeps
    // its columns.
    if (!last.empty() && last.back() == ' ' && !all_whitespace(last))
        last.resize(text::trim_end(last).size());
}

std::vector<StyledLine> wrap_spans(const std::vector<StyledSpan>& spans, std::size_t width,
                                   const std::vector<StyledSpan>& first, const std::vector<StyledSpan>& rest) {
    const std::size_t pw1 = spans_width(first);
    const std::size_t pwc = spans_width(rest);
    // With width 12 and a prefix of 10 columns the limit becomes 14: a deeply indented line runs
    // past the width rather than leave no room for text.
    const std::size_t first_limit = std::max(width, pw1 + 4);
    const std::size_t rest_limit = std::max(width, pwc + 4);

    std::vector<StyledLine> out;
    std::vector<StyledSpan> line = first;
    std::size_t column = pw1;
    std::size_t limit = first_limit;

    auto break_line = [&] {
        trim_trailing_blanks(line);
        out.emplace_back(std::move(line));
        line = rest;
        column = pwc;
        limit = rest_limit;
    };
    // On the first line a non-empty first prefix is not worth leaving behind for the width of the
    // continuation prefix: only text beyond both counts as content worth breaking after.
    auto beyond_prefix = [&] {
        if (out.empty() && !first.empty()) return column > std::max(pwc, pw1);
        return column > pwc;
    };

    auto add_word = [&](std::string_view word, const TextStyle& style) {
        const std::size_t t = text::display_width(word);
        // Without the prefix test, an overlong word at the start of a line would leave a line
        // behind that holds only the prefix.
        if (column + t > limit && beyond_prefix()) break_line();
        if (t <= (limit > column ? limit - column : 0)) {
            push_span(line, word, style);
            column += t;
            return;
        }
        std::size_t pos = 0;
        std::size_t piece = 0;
        // Each cut comes before the first cluster that would cross the limit. With limit 10, no
        // prefixes and a word of 25 single-column clusters, the pieces take 10, 10 and 5 columns,
        // the last one pushed after the loop.
        while (pos < word.size()) {
            const std::size_t at = pos;
            const std::size_t w = text::next_grapheme(word, pos).width;
            if (column + w > limit) {
                push_span(line, word.substr(piece, at - piece), style);
                break_line();
                piece = at;
            }
            column += w;
        }
        push_span(line, word.substr(piece), style);
    };

    for (const StyledSpan& span : spans) {
        std::string_view s = span.content;
        while (!s.empty()) {
            if (s.front() == ' ') {
                s.remove_prefix(1);
                if (column == pwc && !out.empty()) continue;  // no line starts with a space
                if (column + 1 > limit) continue;
                push_span(line, " ", span.style);
                column += 1;
                continue;
            }
            if (s.front() == '\t') {
                // Spaces to the next tab stop of the line, as many as are left on it when fewer:
                // the words on either side stay apart, and the line break trims what is left over.
                s.remove_prefix(1);
                if (column == pwc && !out.empty()) continue;
                const std::size_t room = limit > column ? limit - column : 0;
                // At column 5 this gives 3 spaces, or 1 when the limit is 6.
                const std::size_t n = std::min(kTabStop - column % kTabStop, room);
                push_span(line, std::string(n, ' '), span.style);
                column += n;
                continue;
            }
            std::size_t end = 0;
            while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
            // A word also ends with its span, so a line may break where the style changes inside a
            // word.
            add_word(s.substr(0, end), span.style);
            s.remove_prefix(end);
        }
    }
    // The last line is stored untrimmed, and even without input there is one line, the first
    // prefix.
    out.emplace_back(std::move(line));
    return out;
}

}  // namespace velmora::markdown
