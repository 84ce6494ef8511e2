// Splitting text into the units a terminal cell holds: grapheme clusters with their column width.
// Control characters (C0, DEL, C1) come out marked so that no caller ever draws them: text from the
// model or the server must not be able to send escape sequences to the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::term {

struct Grapheme {
    // The bytes a cell shows: a view into the input, or the replacement character for bytes that
    // are not UTF-8.
    std::string_view text;
    // Columns on screen: 0 (joins the cell before it), 1 or 2.
    uint8_t width = 0;
    // C0, DEL or C1 (CR LF included): never drawn, takes no column.
    bool control = false;
};

// The grapheme cluster that starts at byte `pos` of `s` (pos < s.size()); moves pos past it.
Grapheme next_grapheme(std::string_view s, std::size_t& pos);

// Columns that the text takes when drawn into cells: controls count 0.
std::size_t display_width(std::string_view s);

// Columns of one cell symbol: 0 for the empty continuation of a wide character.
unsigned symbol_width(std::string_view symbol);

// True when the symbol is valid UTF-8 without control characters, so it can go to the terminal as is.
bool is_safe_symbol(std::string_view symbol);

// The symbol with control characters dropped and invalid bytes replaced.
std::string sanitized_symbol(std::string_view symbol);

}  // namespace velmora::term
