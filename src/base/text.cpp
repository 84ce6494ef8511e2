#include "base/text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace velmora::text {

namespace {

// Length of the well-formed sequence starting at s[i], or 0 when it is ill-formed. `bad` receives the
// length of the maximal ill-formed prefix (at least 1) for the lossy decoder.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        bad = k + 1;
    }
    return need;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    // Files and replies are mostly ASCII, so runs of it are passed over a word at a time (four
    // words per step while they last); only a word with a byte of 0x80 or above is decoded, from
    // that byte on, and a sequence may end in the next word.
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    const auto word_at = [&](std::size_t i) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, sizeof w);
        return w;
    };
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        while (i + 32 <= n && ((word_at(i) | word_at(i + 8) | word_at(i + 16) | word_at(i + 24)) & high_bits) == 0)
            i += 32;
        std::uint64_t high = 0;
        while (i + 8 <= n && (high = word_at(i) & high_bits) == 0) i += 8;
        if (high != 0) {
            // Skip the ASCII bytes before the first high one: the lowest-addressed byte is the
            // low end of the word on a little-endian machine.
            i += static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                                      : std::countl_zero(high)) /
                 8;
        } else {
            while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
            if (i == n) break;
        }
        std::size_t bad;
        const auto len = sequence_length(s, i, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad;
        const auto n = sequence_length(s, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + k]) & 0x3F); };
    char32_t cp;
    if (b0 < 0x80) {
        cp = b0;
        pos += 1;
    } else if (b0 < 0xE0) {
        cp = (char32_t(b0 & 0x1F) << 6) | cont(1);
        pos += 2;
    } else if (b0 < 0xF0) {
        cp = (char32_t(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
        pos += 3;
    } else {
        cp = (char32_t(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
        pos += 4;
    }
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_white_space(char32_t cp) {
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t next = pos;
        if (!is_white_space(next_code_point(s, next))) break;
        pos = next;
    }
    return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t p = start;
        if (!is_white_space(next_code_point(s, p))) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
    std::size_t pos = 0;
    while (pos < s.size() && n > 0) {
        next_code_point(s, pos);
        --n;
    }
    return s.substr(0, pos);
}

int code_point_width(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    return w < 0 ? 0 : w;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes the code point at pos; returns its length in bytes, or 0 when the bytes are not UTF-8.
std::size_t decode(std::string_view s, std::size_t pos, utf8proc_int32_t& cp) {
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                    static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool is_control(utf8proc_int32_t cp) { return is_control_char(static_cast<char32_t>(cp)); }

}  // namespace

bool is_control_char(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    // Bidi_Control, from Unicode's PropList.txt.
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

namespace {

bool is_regional_indicator(utf8proc_int32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// The boundary rule between two characters of a run that holds no control character.
bool breaks_between(utf8proc_int32_t prev, utf8proc_int32_t cp, utf8proc_int32_t& state) {
    return is_control(cp) || utf8proc_grapheme_break_stateful(prev, cp, &state);
}

// Columns of a cluster that starts with `first`, followed in it by `second` (0 when alone).
std::uint8_t cluster_width(utf8proc_int32_t first, utf8proc_int32_t second) {
    // A flag: terminals give the pair the two columns of an emoji, though either half alone is one.
    if (is_regional_indicator(first) && is_regional_indicator(second)) return 2;
    const int width = code_point_width(static_cast<char32_t>(first));
    return static_cast<std::uint8_t>(width >= 2 ? 2 : width);
}

}  // namespace

Grapheme next_grapheme(std::string_view s, std::size_t& pos) {
    const auto c0 = static_cast<unsigned char>(s[pos]);
    const bool next_ascii = pos + 1 >= s.size() || static_cast<unsigned char>(s[pos + 1]) < 0x80;
    if (c0 < 0x80 && next_ascii) {
        // ASCII never combines with a following ASCII byte, except CR LF.
        if (c0 == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') {
            pos += 2;
            return {s.substr(pos - 2, 2), 0, true};
        }
        ++pos;
        if (c0 == '\t') return {" ", 1, false};
        const bool control = c0 < 0x20 || c0 == 0x7F;
        return {s.substr(pos - 1, 1), static_cast<std::uint8_t>(control ? 0 : 1), control};
    }
    const std::size_t start = pos;
    utf8proc_int32_t first = 0;
    const std::size_t n = decode(s, pos, first);
    if (n == 0) {
        ++pos;
        return {kReplacement, 1, false};
    }
    pos += n;
    // Controls never join anything (CR LF is taken above: LF is ASCII).
    if (first == '\t') return {" ", 1, false};
    if (is_control(first)) return {s.substr(start, n), 0, true};
    utf8proc_int32_t prev = first, second = 0;
    utf8proc_int32_t state = 0;
    while (pos < s.size()) {
        utf8proc_int32_t cp = 0;
        const std::size_t m = decode(s, pos, cp);
        if (m == 0 || breaks_between(prev, cp, state)) break;
        if (second == 0) second = cp;
        pos += m;
        prev = cp;
    }
    return {s.substr(start, pos - start), cluster_width(first, second), false};
}

std::size_t display_width(std::string_view s) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        // Runs of printable ASCII, most of any text, take one column a byte.
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c >= 0x20 && c < 0x7F && (pos + 1 == s.size() || static_cast<unsigned char>(s[pos + 1]) < 0x80)) {
            ++width;
            ++pos;
            continue;
        }
        width += next_grapheme(s, pos).width;
    }
    return width;
}

std::size_t next_grapheme_end(std::u32string_view s, std::size_t pos) {
    // Printable ASCII before ASCII is a cluster of its own, as in next_grapheme.
    if (s[pos] >= 0x20 && s[pos] < 0x7F && (pos + 1 == s.size() || s[pos + 1] < 0x80)) return pos + 1;
    const auto first = static_cast<utf8proc_int32_t>(s[pos++]);
    if (is_control(first)) return pos;
    utf8proc_int32_t prev = first, state = 0;
    while (pos < s.size()) {
        const auto cp = static_cast<utf8proc_int32_t>(s[pos]);
        if (breaks_between(prev, cp, state)) break;
        prev = cp;
        ++pos;
    }
    return pos;
}

std::uint8_t grapheme_width(std::u32string_view cluster) {
    if (cluster.empty()) return 0;
    const auto first = static_cast<utf8proc_int32_t>(cluster[0]);
    if (first == '\t') return 1;
    if (is_control(first)) return 0;
    return cluster_width(first, cluster.size() > 1 ? static_cast<utf8proc_int32_t>(cluster[1]) : 0);
}

std::string_view take_width(std::string_view s, std::size_t max) {
    std::size_t used = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t at = pos;
        used += next_grapheme(s, pos).width;
        if (used > max) return s.substr(0, at);
    }
    return s;
}

std::string to_upper(char32_t cp) {
    // utf8proc's simple mapping misses the expanding cases; the special-casing table has only a
    // handful of unconditional one-to-many mappings that matter for labels.
    switch (cp) {
    case U'ß': return "SS";
    case U'ŉ': return "\u02BCN";
    case U'ﬀ': return "FF";
    case U'ﬁ': return "FI";
    case U'ﬂ': return "FL";
    case U'ﬃ': return "FFI";
    case U'ﬄ': return "FFL";
    case U'ﬅ': case U'ﬆ': return "ST";
    default: break;
    }
    std::string out;
    append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
    return out;
}

std::string to_lower(std::string_view s) {
    // The decoder below reads valid UTF-8 only: a stray or cut-off byte would make it read past
    // the text. Such bytes become U+FFFD first.
    std::string valid;
    if (!is_valid_utf8(s)) {
        valid = lossy_utf8(s);
        s = valid;
    }
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        char32_t cp = next_code_point(s, pos);
        // The one unconditional expanding lower-case mapping: dotted capital I keeps its dot.
        if (cp == U'\u0130') {
            out += "i\u0307";
            continue;
        }
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
    return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(nl + 1);
    }
    return lines;
}

}  // namespace velmora::text
