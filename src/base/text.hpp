// UTF-8 and Unicode helpers shared by every module: validation, lossy decoding, White_Space trimming,
// character counts and terminal display width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
// Terminal columns of valid UTF-8 text, counted the way the terminal toolkit fills cells: each
// grapheme cluster takes the width of its first character (so an emoji sequence joined by
// zero-width joiners takes 2 columns, not 2 per emoji), control characters take none.
std::size_t display_width(std::string_view s);

// Unicode upper-case mapping of one character, which may be several characters ("ß" -> "SS").
std::string to_upper(char32_t cp);

}  // namespace velmora::text
