/*
 * Cuts UTF-8 text into grapheme clusters and measures them, with utf8proc supplying the decoding,
 * break rules and widths. next_grapheme does the cutting, and display_width and sanitized_symbol
 * walk a string by calling it until pos reaches the end. symbol_width and is_safe_symbol decode
 * code points directly, because they judge a symbol that has already been cut.
 */
#include "term/grapheme.hpp"

#include <utf8proc.h>

namespace velmora::term {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes the code point at pos; returns its length in bytes, or 0 when the bytes are not UTF-8.
std::size_t decode(std::string_view s, std::size_t pos, utf8proc_int32_t& cp) {
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                              static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool is_control(utf8proc_int32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

uint8_t width_of(utf8proc_int32_t cp) {
    int w = utf8proc_charwidth(cp);
    return static_cast<uint8_t>(w <= 0 ? 0 : w >= 2 ? 2 : 1);
}

}  // namespace

Grapheme next_grapheme(std::string_view s, std::size_t& pos) {
    const auto c0 = static_cast<unsigned char>(s[pos]);
    // The byte after decides whether the short path may be taken: "ab" can be cut at once, but an
    // e followed by U+0301 must go through the break rules for the accent to join it.
    const bool next_ascii = pos + 1 >= s.size() || static_cast<unsigned char>(s[pos + 1]) < 0x80;
    if (c0 < 0x80 && next_ascii) {
        // ASCII never combines with a following ASCII byte, except CR LF.
        if (c0 == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') {
            pos += 2;
            return {s.substr(pos - 2, 2), 0, true};
        }
        const bool control = c0 < 0x20 || c0 == 0x7F;
        ++pos;
        return {s.substr(pos - 1, 1), static_cast<uint8_t>(control ? 0 : 1), control};
    }
    const std::size_t start = pos;
    utf8proc_int32_t first = 0;
    std::size_t n = decode(s, pos, first);
    if (n == 0) {
        // One byte is passed per failure, so two stray bytes give two replacement characters, and
        // pos still advances, which the callers' loops rely on.
        ++pos;
        return {kReplacement, 1, false};
    }
    pos += n;
    if (is_control(first)) {
        // Controls never join anything (CR LF is handled above for the ASCII case; it cannot
        // reach here because LF is ASCII).
        return {s.substr(start, n), 0, true};
    }
    utf8proc_int32_t prev = first;
    // Carries what the break rules need beyond the last two code points, such as pairing the
    // halves of flags. It starts afresh for each cluster.
    utf8proc_int32_t state = 0;
    while (pos < s.size()) {
        utf8proc_int32_t cp = 0;
        std::size_t m = decode(s, pos, cp);
        if (m == 0 || is_control(cp) || utf8proc_grapheme_break_stateful(prev, cp, &state)) break;
        pos += m;
        prev = cp;
    }
    // The first code point sets the width of the whole cluster: e with a combining accent stays 1,
    // a joined family emoji stays 2.
    return {s.substr(start, pos - start), width_of(first), false};
}

std::size_t display_width(std::string_view s) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < s.size();) width += next_grapheme(s, pos).width;
    return width;
}

unsigned symbol_width(std::string_view symbol) {
    if (symbol.size() == 1) return 1;
    // Must come before the decoding, which fails on no bytes and would make a continuation count
    // as 1.
    if (symbol.empty()) return 0;
    utf8proc_int32_t cp = 0;
    if (decode(symbol, 0, cp) == 0) return 1;
    return width_of(cp);
}

bool is_safe_symbol(std::string_view symbol) {
    for (std::size_t i = 0; i < symbol.size();) {
        const auto c = static_cast<unsigned char>(symbol[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return false;
            ++i;
            continue;
        }
        utf8proc_int32_t cp = 0;
        std::size_t n = decode(symbol, i, cp);
        if (n == 0 || is_control(cp)) return false;
        i += n;
    }
    return true;
}

// Only the control characters themselves go: ESC followed by "[31m" leaves "[31m" as plain text.
std::string sanitized_symbol(std::string_view symbol) {
    std::string out;
    for (std::size_t pos = 0; pos < symbol.size();) {
        Grapheme g = next_grapheme(symbol, pos);
        if (!g.control) out += g.text;
    }
    return out;
}

}  // namespace velmora::term
