// Our own colour tables for the two code themes, keyed by the highlighter's text styles. The
// highlighter classifies every piece of code into one of these styles; the tables say how each
// style looks in the light theme ("InspiredGitHub") and the dark one ("base16-ocean.dark").
#pragma once

#include <cstdint>

namespace velmora::highlight {

// The highlighter's text styles, in its order (checked against it where it is included).
enum class TextStyle : uint8_t {
    Normal, Keyword, Function, Variable, ControlFlow, Operator, BuiltIn, Extension, Preprocessor,
    Attribute, Char, SpecialChar, String, VerbatimString, SpecialString, Import, DataType, DecVal,
    BaseN, Float, Constant, Comment, Documentation, Annotation, CommentVar, RegionMarker,
    Information, Warning, Alert, Error, Others,
};
constexpr int kTextStyleCount = int(TextStyle::Others) + 1;

enum class CodeTheme : uint8_t { InspiredGitHub, Base16OceanDark };

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb, Rgb) = default;
};

struct ThemeStyle {
    Rgb color;
    bool bold = false;
    bool italic = false;
};

ThemeStyle theme_style(CodeTheme theme, TextStyle style);

}  // namespace velmora::highlight
