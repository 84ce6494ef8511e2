// What one terminal cell holds: a symbol, one grapheme cluster as text::next_grapheme splits it.
// Control characters never reach a cell, so text from the model or the server cannot send escape
// sequences to the terminal.
#pragma once

#include <string>
#include <string_view>

namespace velmora::term {

// symbol_width for anything but one byte.
unsigned wide_symbol_width(std::string_view symbol);
// Columns of one cell symbol: 0 for the empty continuation of a wide character.
inline unsigned symbol_width(std::string_view symbol) {
    // Nearly every cell holds one ASCII character.
    return symbol.size() == 1 ? 1 : wide_symbol_width(symbol);
}

// True when the symbol is valid UTF-8 without control characters, so it can go to the terminal as is.
bool is_safe_symbol(std::string_view symbol);

// The symbol with control characters dropped and invalid bytes replaced.
std::string sanitized_symbol(std::string_view symbol);

}  // namespace velmora::term
