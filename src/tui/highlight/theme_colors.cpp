#include "tui/highlight/theme_colors.hpp"

#include <array>
#include <cassert>

namespace velmora::highlight {

namespace {

constexpr Rgb hex(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
constexpr ThemeStyle plain(uint32_t v) { return {hex(v), false, false}; }
constexpr ThemeStyle bold(uint32_t v) { return {hex(v), true, false}; }
constexpr ThemeStyle italic(uint32_t v) { return {hex(v), false, true}; }

using Table = std::array<ThemeStyle, kTextStyleCount>;

// Indexed by TextStyle, in its order.
// Colours from the published TextMate theme file "InspiredGitHub" (InspiredGitHub.tmTheme).
constexpr Table kInspiredGitHub = {
    plain(0x323232),  // Normal
    bold(0xa71d5d),   // Keyword
    bold(0x795da3),   // Function
    plain(0x323232),  // Variable
    bold(0xa71d5d),   // ControlFlow
    plain(0xa71d5d),  // Operator
    plain(0x62a35c),  // BuiltIn
    plain(0x0086b3),  // Extension
    plain(0xa71d5d),  // Preprocessor
    plain(0x795da3),  // Attribute
    plain(0x183691),  // Char
    plain(0x0086b3),  // SpecialChar
    plain(0x183691),  // String
    plain(0x183691),  // VerbatimString
    plain(0x183691),  // SpecialString
    bold(0xa71d5d),   // Import
    bold(0xa71d5d),   // DataType
    plain(0x0086b3),  // DecVal
    plain(0x0086b3),  // BaseN
    plain(0x0086b3),  // Float
    plain(0x0086b3),  // Constant
    italic(0x969896), // Comment
    italic(0x969896), // Documentation
    plain(0x795da3),  // Annotation
    italic(0x969896), // CommentVar
    plain(0x969896),  // RegionMarker
    plain(0x63a35c),  // Information
    plain(0xed6a43),  // Warning
    bold(0xb52a1d),   // Alert
    bold(0xb52a1d),   // Error
    plain(0x63a35c),  // Others
};

// Colours from the published TextMate theme file "base16-ocean.dark" (the base16 Ocean scheme).
constexpr Table kBase16OceanDark = {
    plain(0xc0c5ce),  // Normal
    plain(0xb48ead),  // Keyword
    plain(0x8fa1b3),  // Function
    plain(0xbf616a),  // Variable
    plain(0xb48ead),  // ControlFlow
    plain(0xc0c5ce),  // Operator
    plain(0x96b5b4),  // BuiltIn
    plain(0xebcb8b),  // Extension
    plain(0xb48ead),  // Preprocessor
    plain(0xd08770),  // Attribute
    plain(0xa3be8c),  // Char
    plain(0x96b5b4),  // SpecialChar
    plain(0xa3be8c),  // String
    plain(0xa3be8c),  // VerbatimString
    plain(0x96b5b4),  // SpecialString
    plain(0xb48ead),  // Import
    plain(0xebcb8b),  // DataType
    plain(0xd08770),  // DecVal
    plain(0xd08770),  // BaseN
    plain(0xd08770),  // Float
    plain(0xd08770),  // Constant
    plain(0x65737e),  // Comment
    plain(0x65737e),  // Documentation
    plain(0x8fa1b3),  // Annotation
    plain(0xa7adba),  // CommentVar
    plain(0x65737e),  // RegionMarker
    plain(0xa3be8c),  // Information
    plain(0xebcb8b),  // Warning
    bold(0xbf616a),   // Alert
    plain(0xbf616a),  // Error
    plain(0x96b5b4),  // Others
};

}  // namespace

ThemeStyle theme_style(CodeTheme theme, TextStyle style) {
    const auto i = std::size_t(style);
    assert(i < kTextStyleCount);
    switch (theme) {
    case CodeTheme::InspiredGitHub: return kInspiredGitHub[i];
    case CodeTheme::Base16OceanDark: return kBase16OceanDark[i];
    }
    return kBase16OceanDark[i];
}

}  // namespace velmora::highlight
