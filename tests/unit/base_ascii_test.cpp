// ASCII case and trimming: only 'A'-'Z' and space, tab, CR, LF are touched; every byte of UTF-8
// (all >= 0x80, which a signed char holds as a negative number) passes through unchanged.
#include "base/ascii.hpp"

#include <gtest/gtest.h>

namespace ascii = velmora::ascii;

TEST(BaseAscii, LowerCaseTouchesOnlyAsciiLetters) {
    const struct {
        std::string_view in, lower;
    } cases[] = {
        {"Content-Type", "content-type"},
        {"AZaz09@[`{", "azaz09@[`{"},
        {"\xC3\x80\xC3\x89 \xC4\xB0", "\xC3\x80\xC3\x89 \xC4\xB0"},  // "ÀÉ İ": not ASCII, unchanged
        {"\xFF\x80Z\xDF", "\xFF\x80z\xDF"},                        // bytes that are no UTF-8 at all
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii::to_lower(c.in), c.lower) << c.in;
    for (int b = -128; b < 128; ++b) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(ascii::to_lower(c), c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) << b;
    }
}

TEST(BaseAscii, CaseInsensitiveCompare) {
    const struct {
        std::string_view a, b;
        bool equal, a_starts_with_b;
    } cases[] = {
        {"Accept", "accept", true, true},
        {"HTTPS://host", "https://", false, true},
        {"http://", "https://", false, false},
        {"\xC3\x80", "\xC3\xA0", false, false},  // "À" and "à" differ: only ASCII letters fold
        {"\xDF", "\xFF", false, false},          // 0xDF is not 0xFF lower-cased
        {"a", "ab", false, false},
        {"", "", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii::iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ascii::iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
        EXPECT_EQ(ascii::istarts_with(c.a, c.b), c.a_starts_with_b) << c.a << " / " << c.b;
    }
}

TEST(BaseAscii, TrimAndDigits) {
    const struct {
        std::string_view in, trimmed;
    } cases[] = {
        {" \t\r\nvalue with  spaces\r\n", "value with  spaces"},
        {"\v\fx\v", "\v\fx\v"},                    // only space, tab, CR and LF
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is Unicode's business
        {" \t ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii::trim(c.in), c.trimmed) << c.in;

    std::string out = "[";
    for (unsigned v : {0u, 7u, 10u, 65535u, 4294967295u}) {
        ascii::append_uint(out, v);
        out += ';';
    }
    EXPECT_EQ(out, "[0;7;10;65535;4294967295;");
}
