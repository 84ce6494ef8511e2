/*
 * Holds an edited text as code points with one cursor index and does the editing, moving, recall
 * and wrapping on that pair. UTF-8 is decoded on the way in and encoded on the way out, so the
 * steps between work on character indexes. Line bounds come from searching for line feeds, and
 * cluster steps walk forward from a line's start. take fills the history that history_prev and
 * history_next step through. layout and place_cursor make the same walk and must wrap alike, or a
 * click lands on another character than the one drawn there.
 */
#include "tui/shell/editor.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

#include "base/text.hpp"

namespace velmora::tui {

namespace {

constexpr char32_t kLineFeed = U'\n';
constexpr char32_t kMaskDot = U'\u2022';

// The characters of UTF-8 text; bytes that are not UTF-8 become U+FFFD, as the terminal shows them.
std::u32string decode(std::string_view s) {
    // s may come to view this string, so it has to live until the loop below is done.
    std::string repaired;
    if (!text::is_valid_utf8(s)) {
        repaired = text::lossy_utf8(s);
        s = repaired;
    }
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) out.push_back(text::next_code_point(s, pos));
    return out;
}

std::string encode(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) text::append_utf8(out, c);
    return out;
}

// The C0 range, then DEL with the C1 range. Line feed and tab count too, so a caller that keeps
// them tests for them first.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Clamps instead of cutting off high bits: 65536 becomes 65535, where a plain cast would give 0.
uint16_t narrow(std::size_t v) {
    return static_cast<uint16_t>(std::min<std::size_t>(v, std::numeric_limits<uint16_t>::max()));
}

// The shared wrapping rule of layout and place_cursor: a cluster that does not fit in what is
// left of the display line starts the next one.
struct Wrap {
    std::size_t limit;
    bool masked;

    std::size_t width_of(std::u32string_view cluster) const { return masked ? 1 : text::grapheme_width(cluster); }
};

}  // namespace

std::string Editor::str() const { return encode(text); }

void Editor::erase(std::size_t from, std::size_t to) {
    assert(from <= to && to <= text.size());
    text.erase(from, to - from);
    cursor = from;
}

std::size_t Editor::line_start_of(std::size_t pos) const {
    if (pos == 0) return 0;
    // Searches from pos - 1 because a line feed at pos itself ends this line. In "ab\ncd",
    // position 2 gives 0 and position 3 gives 3.
    const auto lf = text.rfind(kLineFeed, pos - 1);
    return lf == std::u32string::npos ? 0 : lf + 1;
}

std::size_t Editor::line_end_of(std::size_t pos) const {
    const auto lf = text.find(kLineFeed, pos);
    return lf == std::u32string::npos ? text.size() : lf;
}

std::pair<std::size_t, std::size_t> Editor::cluster_at(std::size_t i) const {
    assert(i < text.size());
    // A line feed always ends a cluster, so the walk can start at the line's start.
    std::size_t start = line_start_of(i);
    for (;;) {
        // Since i is below the size, some cluster end passes it and the loop stops. For an "e" and
        // its combining accent at indexes 0 and 1, asking for 1 gives {0, 2}.
        const std::size_t end = text::next_grapheme_end(text, start);
        if (end > i) return {start, end};
        start = end;
    }
}

std::size_t Editor::clusters_between(std::size_t from, std::size_t to) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < to; i = text::next_grapheme_end(text, i)) ++n;
    return n;
}

std::size_t Editor::skip_clusters(std::size_t from, std::size_t n, std::size_t limit) const {
    std::size_t i = from;
    for (; n > 0 && i < limit; --n) i = text::next_grapheme_end(text, i);
    // The last step may jump past limit when a cluster reaches over it.
    return std::min(i, limit);
}

void Editor::insert_char(char32_t c) {
    // A control character is never text: only the line feed that the keys for a new line insert.
    if (c != kLineFeed && is_control(c)) return;
    assert(cursor <= text.size());
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(cursor), c);
    ++cursor;
}

void Editor::insert_str(std::string_view pasted) {
    const std::u32string chars = decode(pasted);
    std::u32string clean;
    clean.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == U'\r') {
            // CR LF and a lone CR both end a line.
            clean.push_back(kLineFeed);
            if (i + 1 < chars.size() && chars[i + 1] == kLineFeed) ++i;
        } else if (c == U'\t') {
            clean.append(U"    ");
        } else if (c == kLineFeed || !is_control(c)) {
            clean.push_back(c);
        }
    }
    assert(cursor <= text.size());
    text.insert(cursor, clean);
    // Counts the cleaned characters, not the pasted ones: "a\tb" moves the cursor by 6.
    cursor += clean.size();
}

void Editor::backspace() {
    if (cursor > 0) erase(cluster_at(cursor - 1).first, cursor);
}

void Editor::delete_forward() {
    // Erases after the cursor, so unlike erase it leaves the index as it is.
    if (cursor < text.size()) text.erase(cursor, cluster_at(cursor).second - cursor);
}

void Editor::delete_word_back() {
    // Kept as the end of the range, because word_left moves the cursor to its start.
    const std::size_t end = cursor;
    word_left();
    erase(cursor, end);
}

void Editor::delete_to_line_start() { erase(line_start_of(cursor), cursor); }

void Editor::delete_to_line_end() { text.erase(cursor, line_end_of(cursor) - cursor); }

void Editor::set_text(std::string_view s) {
    text = decode(s);
    cursor = text.size();
}

void Editor::clear() {
    text.clear();
    cursor = 0;
    history_pos.reset();
}

std::string Editor::take() {
    std::string t = str();
    if (!text::trim(t).empty() && (history.empty() || history.back() != t)) history.push_back(t);
    // clear also ends history mode, so the next history_prev starts from the newest entry again.
    clear();
    return t;
}

void Editor::left() {
    if (cursor > 0) cursor = cluster_at(cursor - 1).first;
}

void Editor::right() {
    if (cursor < text.size()) cursor = cluster_at(cursor).second;
}

void Editor::word_left() {
    std::size_t i = cursor;
    while (i > 0 && text::is_white_space(text[i - 1])) --i;
    while (i > 0 && !text::is_white_space(text[i - 1])) --i;
    cursor = i;
}

void Editor::word_right() {
    std::size_t i = cursor;
    while (i < text.size() && text::is_white_space(text[i])) ++i;
    while (i < text.size() && !text::is_white_space(text[i])) ++i;
    cursor = i;
}

void Editor::line_start() { cursor = line_start_of(cursor); }

void Editor::line_end() { cursor = line_end_of(cursor); }

bool Editor::on_first_line() const { return line_start_of(cursor) == 0; }

bool Editor::on_last_line() const { return text.find(kLineFeed, cursor) == std::u32string::npos; }

void Editor::line_up() {
    const std::size_t s = line_start_of(cursor);
    if (s == 0) return;
    // The column counts clusters, not screen cells. In "abcd\nxy" with the cursor before y, s is
    // 5, the column 1 and the previous line starts at 0, so the cursor goes to 1.
    const std::size_t column = clusters_between(s, cursor);
    const std::size_t previous = line_start_of(s - 1);
    // s - 1 is the line feed that ends the previous line: a long column lands at its end.
    cursor = skip_clusters(previous, column, s - 1);
}

void Editor::line_down() {
    const std::size_t next_lf = text.find(kLineFeed, cursor);
    if (next_lf == std::u32string::npos) return;
    const std::size_t column = clusters_between(line_start_of(cursor), cursor);
    cursor = skip_clusters(next_lf + 1, column, line_end_of(next_lf + 1));
}

void Editor::show_history_entry(std::size_t pos) {
    assert(pos < history.size());
    history_pos = pos;
    // The entry is copied into the text, so edits to it do not change the history and are gone
    // after the next step.
    text = decode(history[pos]);
    cursor = text.size();
}

bool Editor::history_prev() {
    if (history.empty()) return false;
    if (!history_pos) {
        // Saved only on entering history mode: further back the text is a history entry, which
        // would replace the user's own draft.
        unsent = str();
        show_history_entry(history.size() - 1);
    } else if (*history_pos > 0) {
        show_history_entry(*history_pos - 1);
    }
    return true;
}

bool Editor::history_next() {
    if (!history_pos) return false;
    // With entries 0 and 1, a step from 0 shows 1, and a step from 1 brings the put-aside text
    // back and ends history mode.
    if (*history_pos + 1 < history.size()) {
        show_history_entry(*history_pos + 1);
    } else {
        history_pos.reset();
        text = decode(unsent);
        unsent.clear();
        cursor = text.size();
    }
    return true;
}

EditorLayout Editor::layout(uint16_t width) const {
    const Wrap wrap{std::max<std::size_t>(width, 2), masked};
    std::vector<std::string> lines(1);
    std::size_t w = 0;
    std::size_t cursor_col = 0, cursor_row = 0;
    for (std::size_t i = 0, end = 0; i < text.size(); i = end) {
        end = text::next_grapheme_end(text, i);
        // A cursor on a cluster that itself wraps stays at the end of the line before; one that
        // somehow sits inside a cluster is shown before it.
        if (cursor >= i && cursor < end) {
            cursor_col = w;
            cursor_row = lines.size() - 1;
        }
        if (text[i] == kLineFeed) {
            lines.emplace_back();
            w = 0;
            continue;
        }
        const std::u32string_view cluster = std::u32string_view(text).substr(i, end - i);
        const std::size_t cw = wrap.width_of(cluster);
        // With a limit of 4 and 3 columns used, a cluster of width 2 starts the next line and one
        // of width 1 still fits.
        if (w + cw > wrap.limit) {
            lines.emplace_back();
            w = 0;
        }
        if (masked) {
            text::append_utf8(lines.back(), kMaskDot);
        } else {
            for (char32_t c : cluster) text::append_utf8(lines.back(), c);
        }
        w += cw;
    }
    if (cursor >= text.size()) {
        if (w < wrap.limit) {
            cursor_col = w;
        } else {
            // The last line is full, so a cursor at the end of the text gets a line of its own:
            // "abcd" at width 4 gives an empty second line with the cursor at column 0.
            lines.emplace_back();
            cursor_col = 0;
        }
        cursor_row = lines.size() - 1;
    }
    return EditorLayout{std::move(lines), narrow(cursor_col), narrow(cursor_row)};
}

void Editor::place_cursor(uint16_t width, uint16_t column, uint16_t row) {
    const Wrap wrap{std::max<std::size_t>(width, 2), masked};
    std::optional<std::size_t> candidate;
    std::size_t r = 0, w = 0;
    bool past_row = false;
    for (std::size_t i = 0, end = 0; i < text.size() && !past_row; i = end) {
        end = text::next_grapheme_end(text, i);
        if (text[i] == kLineFeed) {
            if (r == row && column >= w) candidate = i;
            ++r;
            w = 0;
            // Rows only grow: nothing after this can land on the clicked row any more.
            past_row = r > row;
            continue;
        }
        const std::size_t cw = wrap.width_of(std::u32string_view(text).substr(i, end - i));
        if (w + cw > wrap.limit) {
            ++r;
            w = 0;
        }
        if (r > row) {
            past_row = true;
            break;
        }
        // Clusters overwrite the candidate as long as they start at or left of the column, so the
        // last such one wins. A click on the second cell of a wide cluster still gives that
        // cluster, as the next one starts further right.
        if (r == row && column >= w) candidate = i;
        w += cw;
    }
    // Walking to the end means r is the last display row and w its width.
    const bool right_of_last_row = !past_row && row == r && column >= w;
    // Without a candidate the row is below the last one, or is an empty last row.
    cursor = (!candidate || right_of_last_row) ? text.size() : *candidate;
}

}  // namespace velmora::tui
