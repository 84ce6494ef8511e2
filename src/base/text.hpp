// UTF-8 and Unicode helpers shared by every module: validation, lossy decoding, White_Space trimming,
// character counts, grapheme clusters, terminal display width, and splitting text into lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::text {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Decodes `s`, replacing every maximal ill-formed subsequence with U+FFFD, the way a lossy UTF-8
// decoder does.
std::string lossy_utf8(std::string_view s);

// Decodes the code point that starts at `pos` of valid UTF-8 text and moves `pos` past it.
char32_t next_code_point(std::string_view s, std::size_t& pos);
// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space property.
bool is_white_space(char32_t cp);
// Drops leading and trailing Unicode White_Space of valid UTF-8 text.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Number of Unicode scalar values (not bytes, not columns) of valid UTF-8 text.
std::size_t char_count(std::string_view s);
// The first `n` characters of `s` (all of it when shorter).
std::string_view take_chars(std::string_view s, std::size_t n);

// Terminal columns of one code point: 0 for combining and zero-width marks and control characters,
// 2 for wide and fullwidth characters, else 1.
int code_point_width(char32_t cp);

// True for the characters that never reach the terminal: C0, DEL, C1, and the bidirectional
// format characters (Unicode's Bidi_Control property: U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069), which would reorder what the user sees around them.
bool is_control_char(char32_t cp);

// One unit of a terminal cell: a grapheme cluster with its column width. Control characters (C0,
// DEL, C1, bidirectional format characters) come out marked so that no caller ever draws them:
// text from the model or the server must not be able to send escape sequences to the terminal or
// reorder what it shows. A tab is the one exception: it comes out as a plain space, so that the
// words around it never run together on screen (callers that know the line's column widen it).
struct Grapheme {
    // The bytes a cell shows: a view into the input, the replacement character for a byte that
    // is not UTF-8, or a space for a tab.
    std::string_view text;
    // Columns on screen: 0 (joins the cell before it), 1 or 2. A cluster takes the width of its
    // first character, so an emoji sequence joined by zero-width joiners takes 2, not 2 per emoji,
    // and a skin tone adds nothing; a flag (a pair of regional indicators) takes 2.
    std::uint8_t width = 0;
    // C0, DEL, C1 (CR LF included) or a bidirectional format character: never drawn, takes no
    // column, never joins anything.
    bool control = false;
};

// The grapheme cluster that starts at byte `pos` of `s` (pos < s.size()); moves pos past it. Bytes
// that are not UTF-8 come out one at a time as the replacement character. This and the code-point
// forms below are the program's one rule for clusters and their widths: every piece of code that
// measures, cuts, wraps or moves over text goes through them, so that the cursor, the wrapping and
// the screen's cells agree.
Grapheme next_grapheme(std::string_view s, std::size_t& pos);

// Terminal columns of the text, counted cluster by cluster the way the terminal toolkit fills
// cells: the sum of next_grapheme's widths.
std::size_t display_width(std::string_view s);

// The same rule over decoded characters (the editor keeps its text so): the index just past the
// cluster that starts at `pos` (pos < s.size()), and the columns that cluster takes.
std::size_t next_grapheme_end(std::u32string_view s, std::size_t pos);
std::uint8_t grapheme_width(std::u32string_view cluster);

// The longest start of `s` that fits in `max` columns, cut only between clusters.
std::string_view take_width(std::string_view s, std::size_t max);

// Unicode upper-case mapping of one character, which may be several characters ("ß" -> "SS").
std::string to_upper(char32_t cp);
// Full Unicode lower-casing of UTF-8 text (invalid bytes become U+FFFD).
std::string to_lower(std::string_view s);

// The lines of `text`, as views into it, by one rule for the whole program:
// - lines end at "\n"; a "\r" right before it goes with it ("a\r\nb" gives "a", "b");
// - a "\n" ends the line before it and starts none: "a\n" gives "a", "a\n\n" gives "a", "";
// - the text after the last "\n" is a line when it is not empty, kept as it is: a lone "\r" at the
//   end stays ("a\r" gives "a\r"), as does a "\r" anywhere but before a "\n";
// - "" gives no lines at all, and "\n" one empty line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace velmora::text
