// The one JSON writer, compact and pretty, with the exact number and escape forms that files and
// request bodies need (a value's dump() is not used where bytes matter).
//
// Pretty form: two spaces per level, ": " after a key, every entry and element on its own line,
// "[]" and "{}" for empty containers, no line break after the last closing bracket.
// Strings: \" and \\, \b \t \n \f \r, other control characters as \u00xx (lower-case hex);
// everything else, "/" and U+007F included, as it is.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::json {

using Value = nlohmann::json;

// Appends `s` as a JSON string literal.
void write_string(std::string& out, std::string_view s);

// The shortest text that reads back as the same double: plain decimals up to 16 integer digits and
// down to 0.0001 ("1.0", "0.05", "1234.0"), otherwise the exponent form ("1e20", "1.5e-7").
std::string format_f64(double v);
// The settings file's float form: the shortest digits that read back as the same 32-bit value,
// plain for decimal exponents -6 to 12 ("0.8", "1.0", "1234.0"), else "1e+13" / "1.5e-7".
// Not finite: the empty string (the caller decides what stands in its place).
std::string format_f32(float v);

class Writer {
public:
    explicit Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view k);

    Writer& string(std::string_view s);
    Writer& integer(std::int64_t v);
    Writer& uinteger(std::uint64_t v);
    Writer& boolean(bool v);
    Writer& null();
    // Pre-formatted value text (a number form chosen by the caller).
    Writer& raw(std::string_view text);
    // A free value, nested however deep; object keys come out in ascending byte order.
    Writer& value(const Value& v);

private:
    // A value that is not a container (null for the types JSON has no text for).
    Writer& scalar(const Value& v);
    void before_value();
    void newline_indent();

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    std::vector<bool> has_items_;  // per open container: has it an element yet
};

std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

}  // namespace velmora::json
