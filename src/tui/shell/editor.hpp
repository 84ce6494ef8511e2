// The one text-editing record of the terminal shell: the message box, every sign-in field, a
// picker's filter, a prompt's text and a typed answer. It holds the text as characters with a
// cursor, remembers sent messages for recall, cleans pasted text, and lays the text out for a width
// so that the drawing can wrap it and a click can place the cursor. It knows nothing of keys: the
// key bindings map keys onto these operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::tui {

// The text of an editor wrapped for one width, with the cell the cursor is drawn in.
struct EditorLayout {
    std::vector<std::string> lines;
    uint16_t cursor_col = 0;
    uint16_t cursor_row = 0;

    friend bool operator==(const EditorLayout&, const EditorLayout&) = default;
};

// Every position is a character index into `text`, never a byte offset. A line is a run of
// characters between line feeds; nothing else separates lines. The cursor moves, deletes and is
// laid out by grapheme clusters (a letter with its marks, an emoji with its skin tone or joined
// family), the units the screen shows, so it never lands inside one.
struct Editor {
    // The history entry being shown; absent while the user edits their own text.
    std::optional<std::size_t> history_pos;
    std::u32string text;
    // Texts taken for sending, oldest first. Kept for the editor's lifetime only, never on disk.
    std::vector<std::string> history;
    // The user's own text, put aside while history entries are shown.
    std::string unsent;
    // Insertion point, 0..text.size().
    std::size_t cursor = 0;
    // A password field: drawn as one "•" per character.
    bool masked = false;

    // Editing. None of these leaves or enters history mode.
    void insert_char(char32_t c);
    // Pasted text: CR LF and lone CR become line feeds, a tab four spaces, other control
    // characters are dropped.
    void insert_str(std::string_view pasted);
    void backspace();
    void delete_forward();
    void delete_word_back();
    void delete_to_line_start();
    // The line feed that ends the line stays.
    void delete_to_line_end();
    // Replaces the whole text; the cursor goes to its end.
    void set_text(std::string_view s);
    // Empties the text and ends history mode; the put-aside text stays.
    void clear();
    // The text for sending. A text that is not blank and differs from the newest entry is added to
    // the history. Blank texts are returned too: the caller decides what to do with them.
    std::string take();

    // Moving.
    void left();
    void right();
    void word_left();
    void word_right();
    void line_start();
    void line_end();
    void line_up();
    void line_down();
    bool on_first_line() const;
    bool on_last_line() const;

    // Recall of sent texts; false when there was nothing to recall (or to return to).
    bool history_prev();
    bool history_next();

    // The text wrapped at any character for `width` columns (at least 2), with the cursor's cell.
    EditorLayout layout(uint16_t width) const;
    // Moves the cursor to the character shown at (column, row) of layout(width): a click on a
    // character puts the cursor before it, a click right of a line's end at that line's end, and a
    // click right of or below the last line at the end of the text.
    void place_cursor(uint16_t width, uint16_t column, uint16_t row);

    // The text as UTF-8.
    std::string str() const;
    bool empty() const { return text.empty(); }

private:
    void show_history_entry(std::size_t pos);
    void erase(std::size_t from, std::size_t to);
    std::size_t line_start_of(std::size_t pos) const;
    std::size_t line_end_of(std::size_t pos) const;
    // The cluster (as text::next_grapheme_end splits the text) that holds index i: [first, second).
    std::pair<std::size_t, std::size_t> cluster_at(std::size_t i) const;
    std::size_t clusters_between(std::size_t from, std::size_t to) const;
    // The index n clusters on from `from`, not beyond `limit`.
    std::size_t skip_clusters(std::size_t from, std::size_t n, std::size_t limit) const;
};

}  // namespace velmora::tui
