// Number formatting for escape sequences: the backend writes thousands of small numbers per frame.
#pragma once

#include <string>

namespace velmora::term {

inline void append_uint(std::string& out, unsigned v) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out += digits[--n];
}

}  // namespace velmora::term
