/*
 * Measures, checks and filters the text meant for terminal cells. The check accepts or rejects a
 * symbol whole, while the filter rebuilds it grapheme by grapheme and leaves out the control ones.
 */
#include "term/symbol.hpp"

#include "base/text.hpp"

namespace velmora::term {

unsigned wide_symbol_width(std::string_view symbol) {
    if (symbol.empty()) return 0;
    std::size_t pos = 0;
    return text::next_grapheme(symbol, pos).width;
}

bool is_safe_symbol(std::string_view symbol) {
    // Checked first, so the decoding below meets only well-formed sequences.
    if (!text::is_valid_utf8(symbol)) return false;
    for (std::size_t pos = 0; pos < symbol.size();) {
        const auto c = static_cast<unsigned char>(symbol[pos]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return false;
            ++pos;
            continue;
        }
        if (text::is_control_char(text::next_code_point(symbol, pos))) return false;
    }
    return true;
}

std::string sanitized_symbol(std::string_view symbol) {
    std::string out;
    for (std::size_t pos = 0; pos < symbol.size();) {
        const text::Grapheme g = text::next_grapheme(symbol, pos);
        if (!g.control) out += g.text;
    }
    return out;
}

}  // namespace velmora::term
