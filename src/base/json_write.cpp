/*
 * Turns values into JSON text by appending to a string that the caller owns. Number formatting
 * runs in two steps: a float is first reduced to its sign, shortest digits and decimal exponent,
 * and those are then laid out in plain or exponent form. The writer keeps one flag per open
 * container plus a mark for a key awaiting its value, and from these decides on commas and line
 * breaks before anything is written. Begin and end calls must therefore be balanced, and in an
 * object each value must follow its key.
 */
#include "base/json_write.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace velmora::json {

void write_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Start of the run not copied yet; unescaped bytes are appended in whole runs, not one by one.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could compare as negative and be
        // escaped as control characters.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(s.substr(plain));
    out += '"';
}

namespace {

// Shortest round-trip digits (no leading zeros, no trailing zeros) and the decimal exponent of the
// first digit: v = d.ddd x 10^exp.
struct Digits {
    bool negative = false;
    std::string digits;
    int exp = 0;
};

// Instantiated for the caller's own type on purpose: 0.8f yields the digit 8, but widened to
// double first it would yield 800000011920929. The value must be finite, as "inf" and "nan" have
// no exponent to parse.
template <class F>
Digits shortest(F v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    assert(ec == std::errc{});
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    Digits d;
    if (text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    // For 1.5e-07 the digits become "15" and the exponent -7; atoi copes with the sign and the
    // padding zero.
    const auto e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.') d.digits += c;
    d.exp = std::atoi(std::string(text.substr(e + 1)).c_str());
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Plain decimal text of `d`, with at least one digit after the point.
std::string plain(const Digits& d) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    if (d.exp >= 0) {
        // All digits lie before the point: "15" with exponent 3 is padded by two zeros to 1500.0.
        if (n <= d.exp + 1) {
            out += d.digits;
            out.append(static_cast<std::size_t>(d.exp + 1 - n), '0');
            out += ".0";
        } else {
            // The point falls inside the digits: "12345" with exponent 1 gives 12.345.
            out += d.digits.substr(0, static_cast<std::size_t>(d.exp + 1));
            out += '.';
            out += d.digits.substr(static_cast<std::size_t>(d.exp + 1));
        }
    } else {
        out += "0.";
        // "5" with exponent -2 needs one zero after the point, giving 0.05.
        out.append(static_cast<std::size_t>(-d.exp - 1), '0');
        out += d.digits;
    }
    return out;
}

// The exponent is written without padding zeros, and plus_sign affects only exponents of zero or
// more.
std::string exponent_form(const Digits& d, bool plus_sign) {
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    out += 'e';
    if (d.exp < 0) out += '-';
    else if (plus_sign) out += '+';
    out += std::to_string(std::abs(d.exp));
    return out;
}

}  // namespace

std::string format_f64(double v) {
    if (!std::isfinite(v)) return "null";
    // Negative zero compares equal to zero, so only the sign bit can keep its minus.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    // 1e15 has exponent 15 and prints as 1000000000000000.0, while 1e16 prints as 1e16.
    const Digits d = shortest(v);
    // Plain while the number has at most 16 integer digits or at most four zeros after the point.
    if (d.exp >= -5 && d.exp <= 15) return plain(d);
    return exponent_form(d, false);
}

// Test the result for emptiness before handing it to raw(), which would otherwise leave a key or
// comma with no value behind it.
std::string format_f32(float v) {
    if (!std::isfinite(v)) return {};
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    const Digits d = shortest(v);
    if (d.exp >= -6 && d.exp <= 12) return plain(d);
    return exponent_form(d, true);
}

// ---------------------------------------------------------------------------------------------

void Writer::newline_indent() {
    out_ += '\n';
    out_.append(has_items_.size() * 2, ' ');
}

void Writer::before_value() {
    // The key has already written the comma, line break and colon for this entry, so its value
    // adds nothing.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At the top level there is no separator, so two values in a row would run together.
    if (has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    if (pretty_) newline_indent();
}

Writer& Writer::begin_object() {
    before_value();
    out_ += '{';
    has_items_.push_back(false);
    return *this;
}

Writer& Writer::end_object() {
    // Read before the pop, which in turn comes before the indent so that the bracket lines up with
    // the line that opened it. A container must be open here.
    const bool items = has_items_.back();
    has_items_.pop_back();
    if (pretty_ && items) newline_indent();
    out_ += '}';
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    has_items_.push_back(false);
    return *this;
}

Writer& Writer::end_array() {
    const bool items = has_items_.back();
    has_items_.pop_back();
    if (pretty_ && items) newline_indent();
    out_ += ']';
    return *this;
}

Writer& Writer::key(std::string_view k) {
    // Runs while after_key_ is still false, so the key takes the separator; setting the flag
    // afterwards makes the value skip it.
    before_value();
    write_string(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view s) {
    before_value();
    write_string(out_, s);
    return *this;
}

Writer& Writer::integer(std::int64_t v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}

Writer& Writer::uinteger(std::uint64_t v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}

Writer& Writer::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

// The text goes in without escaping or checking, so it must already be one complete JSON value.
Writer& Writer::raw(std::string_view text) {
    before_value();
    out_ += text;
    return *this;
}

Writer& Writer::scalar(const Value& v) {
    switch (v.type()) {
    case Value::value_t::string: return string(v.get_ref<const std::string&>());
    case Value::value_t::boolean: return boolean(v.get<bool>());
    case Value::value_t::number_integer: return integer(v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return uinteger(v.get<std::uint64_t>());
    case Value::value_t::number_float: return raw(format_f64(v.get<double>()));
    // value() opens objects and arrays itself and never passes them here.
    case Value::value_t::object:
    case Value::value_t::array:
    case Value::value_t::null:
    case Value::value_t::binary:
    case Value::value_t::discarded: return null();
    }
    return *this;
}

// Walks the value with a stack of open containers instead of recursing, so that no nesting depth
// can overflow the call stack.
Writer& Writer::value(const Value& root) {
    // The iterators point into the caller's value, which must stay unchanged during the walk.
    struct Open {
        Value::const_iterator next, end;
        bool object;
    };
    std::vector<Open> open;
    // Non-null means a value is waiting to be written; null means the innermost open container
    // goes on.
    const Value* v = &root;
    while (true) {
        if (v) {
            if (v->is_object()) {
                begin_object();
                open.push_back({v->cbegin(), v->cend(), true});
            } else if (v->is_array()) {
                begin_array();
                open.push_back({v->cbegin(), v->cend(), false});
            } else {
                scalar(*v);
            }
            v = nullptr;
        }
        if (open.empty()) return *this;
        Open& top = open.back();
        if (top.next == top.end) {
            if (top.object) end_object();
            else end_array();
            open.pop_back();
            continue;
        }
        if (top.object) key(top.next.key());
        v = &*top.next;
        // Advance before descending, so that the walk resumes at the next sibling once the child
        // is finished. The pointer in v still refers to the element just passed.
        ++top.next;
    }
}

std::string to_compact(const Value& v) {
    std::string out;
    Writer(out, false).value(v);
    return out;
}

std::string to_pretty(const Value& v) {
    std::string out;
    Writer(out, true).value(v);
    return out;
}

}  // namespace velmora::json
