// ASCII helpers for protocol tokens, header names, file extensions and language labels. Only 'A' to
// 'Z' change case and only space, tab, CR and LF count as blank; every other byte (UTF-8 included)
// stays as it is, whatever the process locale. The C library's tolower would need each byte cast to
// unsigned char first and answers by locale; these never do either.
#pragma once

#include <string>
#include <string_view>

namespace velmora::ascii {

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string to_lower(std::string_view s);

// Equal when each byte is, ignoring the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view s, std::string_view prefix);

// `s` without the spaces, tabs, CRs and LFs at its ends: the optional white space around an HTTP
// header value and its parameters.
std::string_view trim(std::string_view s);

// Appends the decimal digits of `v`. The terminal backend writes thousands of small numbers into
// escape sequences per frame; this is the cheap way.
inline void append_uint(std::string& out, unsigned v) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out += digits[--n];
}

}  // namespace velmora::ascii
