/*
 * Turns the events of a Source into typed values and fails at the first event that does not fit. A
 * scalar reader pulls one event with next(), checks its token and copies the payload out, because
 * the event is a slot the source overwrites as it moves on. Whole documents go through parse(),
 * where build() recurses over the events and the source then confirms that nothing follows the
 * value.
 */
#include "base/json_read.hpp"

#include <cmath>
#include <limits>

namespace velmora::json {

void invalid_type(const Source& src, const Event& found, std::string_view expected) {
    throw src.error(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

void read(Source& src, std::string& out) {
    const Event& e = src.next();
    if (e.tok != Tok::String) invalid_type(src, e, "a string");
    out.assign(e.str);
}

void read(Source& src, bool& out) {
    const Event& e = src.next();
    if (e.tok != Tok::Bool) invalid_type(src, e, "a boolean");
    out = e.b;
}

void read(Source& src, std::int64_t& out) {
    const Event& e = src.next();
    if (e.tok == Tok::Int) {
        out = e.i;
        return;
    }
    // A UInt event is above the signed range, so the type is right and the value is not.
    // 9223372036854775808 ends here, while 1.0 is a Float and falls through to invalid_type.
    if (e.tok == Tok::UInt) throw src.error(fmt::format("invalid value: integer `{}`, expected i64", e.u));
    invalid_type(src, e, "i64");
}

void read(Source& src, std::uint64_t& out) {
    const Event& e = src.next();
    if (e.tok == Tok::UInt) {
        out = e.u;
        return;
    }
    if (e.tok == Tok::Int) {
        // Small non-negative numbers arrive as Int, not UInt, so 5 is taken here and -1 fails. The
        // sign check keeps the cast lossless.
        if (e.i < 0) throw src.error(fmt::format("invalid value: integer `{}`, expected u64", e.i));
        out = static_cast<std::uint64_t>(e.i);
        return;
    }
    invalid_type(src, e, "u64");
}

namespace {
bool number(const Event& e, double& out) {
    switch (e.tok) {
    case Tok::Int: out = static_cast<double>(e.i); return true;
    case Tok::UInt: out = static_cast<double>(e.u); return true;
    case Tok::Float: out = e.f; return true;
    default: return false;
    }
}
}  // namespace

void read(Source& src, double& out) {
    const Event& e = src.next();
    if (!number(e, out)) invalid_type(src, e, "f64");
}

void read(Source& src, float& out) {
    const Event& e = src.next();
    double d = 0;
    if (!number(e, d)) invalid_type(src, e, "f32");
    out = static_cast<float>(d);
}

namespace {
// Builds a value from the events of one JSON value. Recursion is bounded by the source's depth
// limit, which fails before 128 levels.
Value build(Source& src) {
    const Event& e = src.next();
    switch (e.tok) {
    case Tok::Null: return nullptr;
    case Tok::Bool: return e.b;
    case Tok::Int: return e.i;
    case Tok::UInt: return e.u;
    case Tok::Float: return e.f;
    case Tok::String: return std::string(e.str);
    case Tok::BeginArray: {
        // Starting from an explicit empty array keeps `[]` an array; a default Value would stay
        // null.
        Value arr = Value::array();
        while (src.peek().tok != Tok::EndArray) arr.push_back(build(src));
        src.next();
        return arr;
    }
    case Tok::BeginObject: {
        Value obj = Value::object();
        for (;;) {
            const Event& k = src.next();
            if (k.tok == Tok::EndObject) break;
            // The key is copied before the recursion, whose events overwrite the slot `k` refers
            // to.
            std::string key(k.str);
            obj[std::move(key)] = build(src);
        }
        return obj;
    }
    case Tok::EndArray:
    case Tok::EndObject:
    case Tok::Key:
    case Tok::End: break;
    }
    throw src.error("expected value");
}
}  // namespace

// `out` is assigned after build() returns, so a failed read leaves it as it was.
void read(Source& src, Value& out) { out = build(src); }

Value parse(std::string_view text) {
    TextSource src(text);
    Value v = build(src);
    // build() stops after one value, so this call is what rejects `1 2`.
    src.finish();
    return v;
}

std::optional<Value> try_parse(std::string_view text) {
    try {
        return parse(text);
    } catch (const Error&) {
        return std::nullopt;
    }
}

namespace detail {

std::size_t variant_index(const Source& src, std::string_view name, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    std::string list;
    if (names.size() == 2) {
        list = fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        list = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) list += ", ";
            list += fmt::format("`{}`", names[i]);
        }
    }
    throw src.error(fmt::format("unknown variant `{}`, expected {}", name, list));
}

std::size_t read_variant(Source& src, std::string_view type_name, std::span<const std::string_view> names) {
    const Event& e = src.next();
    if (e.tok == Tok::String) return variant_index(src, e.str, names);
    if (e.tok != Tok::BeginObject) invalid_type(src, e, "enum " + std::string(type_name));
    const Event& key = src.next();
    if (key.tok != Tok::Key) invalid_type(src, key, "enum " + std::string(type_name));
    // Resolved before the following next() replaces the key's text. With the names System, Light,
    // Dark, {"Dark":null} gives 2.
    const std::size_t index = variant_index(src, key.str, names);
    const Event& value = src.next();
    if (value.tok != Tok::Null) invalid_type(src, value, "unit variant");
    const Event& close = src.next();
    // A second key arrives here as a Key event and fails.
    if (close.tok != Tok::EndObject) throw src.error("expected `}`");
    return index;
}

}  // namespace detail

}  // namespace velmora::json
