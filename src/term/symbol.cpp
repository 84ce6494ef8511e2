#include "term/symbol.hpp"

#include "base/text.hpp"

namespace velmora::term {

unsigned wide_symbol_width(std::string_view symbol) {
    if (symbol.empty()) return 0;
    std::size_t pos = 0;
    return text::next_grapheme(symbol, pos).width;
}

bool is_safe_symbol(std::string_view symbol) {
    if (!text::is_valid_utf8(symbol)) return false;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        const auto c = static_cast<unsigned char>(symbol[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // In valid UTF-8, C2 followed by 80..9F is a C1 control (U+0080..U+009F).
        if (c == 0xC2 && i + 1 < symbol.size() && static_cast<unsigned char>(symbol[i + 1]) <= 0x9F) return false;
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
