// The strict, table-driven record reader. A record type describes its fields once, in a table:
//
//     template <> struct json::RecordTable<ChatListItem> {
//         static constexpr std::string_view name = "ChatListItem";
//         static constexpr std::array fields = {
//             json::field<&ChatListItem::id>("id"),
//             json::field<&ChatListItem::updated_at>("updated_at"), ...};
//     };
//
// and every reader rule follows from the field types: keys matched exactly, unknown keys skipped
// whatever their value, a known key twice fails ("duplicate field `id`"), each key takes only its
// own JSON types, null only for std::optional fields, whole numbers in range only, an array of the
// values in field order accepted in place of the object, and the first failure fails the record.
// Error texts: "invalid type: null, expected a string at line 1 column 9".
//
// A field type reads through `read(Source&, T&)`, found by argument-dependent lookup, so a module
// can give its own types (enums, nested records) a reader next to their definition.
#pragma once

#include "base/json_source.hpp"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace velmora::json {

// Fails with "invalid type: {found}, expected {expected}" for the event just consumed.
[[noreturn]] void invalid_type(const Source& src, const Event& found, std::string_view expected);

// ---- Scalar readers ----------------------------------------------------------------------------

void read(Source& src, std::string& out);
void read(Source& src, bool& out);
void read(Source& src, std::int64_t& out);
void read(Source& src, std::uint64_t& out);
void read(Source& src, double& out);
void read(Source& src, float& out);  // any number, rounded to the nearest 32-bit float
// Any JSON value, kept whole (objects keep their keys in ascending order; the later of two equal
// keys wins). Containers nested 128 deep fail with "recursion limit exceeded".
void read(Source& src, Value& out);

// ---- Records -----------------------------------------------------------------------------------

template <class R>
struct Field {
    std::string_view key;
    void (*read)(Source&, R&);
    bool required = false;
};

template <class R>
struct RecordTable;  // specialised per record: `name` and `fields`

namespace detail {
template <class M>
struct member_traits;
template <class R, class T>
struct member_traits<T R::*> {
    using record = R;
    using type = T;
};

template <auto Member>
void read_member(Source& src, typename member_traits<decltype(Member)>::record& r) {
    read(src, r.*Member);
}

template <class T>
concept HasRecordTable = requires { RecordTable<T>::fields; };

template <class R>
constexpr bool has_required_fields() {
    for (const auto& f : RecordTable<R>::fields)
        if (f.required) return true;
    return false;
}
}  // namespace detail

// A field read into `Member` by the reader of the member's type.
template <auto Member>
constexpr Field<typename detail::member_traits<decltype(Member)>::record> field(std::string_view key,
                                                                              bool required = false) {
    return {key, &detail::read_member<Member>, required};
}

// The keys a record has seen are bits of one 64-bit word, so a table holds at most this many fields.
inline constexpr std::size_t max_fields = 64;

// Reads the object (or array form) of a record described by `fields` into `out`, which holds the
// values of absent keys beforehand. `unknown`, when given, takes each key the table lacks together
// with its value (it must consume the value); without it such keys are skipped.
template <class R, class Unknown>
void read_fields(Source& src, R& out, std::string_view name, std::span<const Field<R>> fields,
                 Unknown&& unknown) {
    assert(fields.size() <= max_fields);
    const Event& open = src.next();
    std::uint64_t seen = 0;
    auto expected = [&] { return "struct " + std::string(name); };
    if (open.tok == Tok::BeginObject) {
        for (;;) {
            const Event& e = src.next();
            if (e.tok == Tok::EndObject) break;
            std::size_t i = 0;
            while (i < fields.size() && fields[i].key != e.str) ++i;
            if (i == fields.size()) {
                unknown(src, std::string(e.str), out);
                continue;
            }
            if (seen & (std::uint64_t{1} << i))
                throw src.error("duplicate field `" + std::string(fields[i].key) + "`");
            seen |= std::uint64_t{1} << i;
            fields[i].read(src, out);
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !(seen & (std::uint64_t{1} << i)))
                throw src.error("missing field `" + std::string(fields[i].key) + "`");
        return;
    }
    if (open.tok == Tok::BeginArray) {
        std::size_t i = 0;
        for (; i < fields.size(); ++i) {
            if (src.peek().tok == Tok::EndArray) break;
            fields[i].read(src, out);
        }
        if (src.peek().tok != Tok::EndArray) throw src.extra_elements(i);
        src.next();
        for (std::size_t k = i; k < fields.size(); ++k)
            if (fields[k].required)
                throw src.error(fmt::format("invalid length {}, expected {} with {} elements", i, expected(),
                                            fields.size()));
        return;
    }
    invalid_type(src, open, expected());
}

inline auto skip_unknown = [](Source& src, const std::string&, auto&) { src.skip_value(); };

// Every record with a table reads through it.
template <detail::HasRecordTable R>
void read(Source& src, R& out) {
    static_assert(RecordTable<R>::fields.size() <= max_fields, "a record table holds at most 64 fields");
    read_fields<R>(src, out, RecordTable<R>::name, std::span<const Field<R>>(RecordTable<R>::fields),
                   skip_unknown);
}

// ---- Containers --------------------------------------------------------------------------------

template <class T>
void read(Source& src, std::optional<T>& out) {
    if (src.peek().tok == Tok::Null) {
        src.next();
        out.reset();
        return;
    }
    T value{};
    read(src, value);
    out = std::move(value);
}

template <class T>
void read(Source& src, std::vector<T>& out) {
    const Event& open = src.next();
    if (open.tok != Tok::BeginArray) invalid_type(src, open, "a sequence");
    out.clear();
    while (src.peek().tok != Tok::EndArray) {
        T value{};
        read(src, value);
        out.push_back(std::move(value));
    }
    src.next();
}

template <class T>
void read(Source& src, std::map<std::string, T>& out) {
    const Event& open = src.next();
    if (open.tok != Tok::BeginObject) invalid_type(src, open, "a map");
    out.clear();
    for (;;) {
        const Event& e = src.next();
        if (e.tok == Tok::EndObject) break;
        std::string key(e.str);
        T value{};
        read(src, value);
        out.insert_or_assign(std::move(key), std::move(value));
    }
}

// ---- Enums stored by name ----------------------------------------------------------------------

// Specialise with the enum's type name and its variant names in value order:
//     template <> struct json::EnumNames<Theme> {
//         static constexpr std::string_view name = "Theme";
//         static constexpr std::array<std::string_view, 3> names = {"System", "Light", "Dark"};
//     };
template <class E>
struct EnumNames;

namespace detail {
template <class E>
concept HasEnumNames = std::is_enum_v<E> && requires { EnumNames<E>::names; };

// Finds `name` among `names`; fails with "unknown variant `x`, expected one of `A`, `B`".
std::size_t variant_index(const Source& src, std::string_view name, std::span<const std::string_view> names);
// Reads the enum forms: the name as a string, or an object whose only key is the name with a null
// value. Returns the variant index.
std::size_t read_variant(Source& src, std::string_view type_name, std::span<const std::string_view> names);
}  // namespace detail

template <detail::HasEnumNames E>
void read(Source& src, E& out) {
    out = static_cast<E>(detail::read_variant(src, EnumNames<E>::name, EnumNames<E>::names));
}

template <detail::HasEnumNames E>
constexpr std::string_view name_of(E e) {
    return EnumNames<E>::names[static_cast<std::size_t>(e)];
}

// ---- Entry points ------------------------------------------------------------------------------

// Reads one T from JSON text: only white space may surround the value. Throws velmora::Error.
template <class T>
T from_text(std::string_view text) {
    TextSource src(text);
    T out{};
    read(src, out);
    src.finish();
    return out;
}

// Reads one T from an already-parsed value. Throws velmora::Error.
template <class T>
T from_value(const Value& value) {
    ValueSource src(value);
    T out{};
    read(src, out);
    return out;
}

// Parses JSON text into a value under the strict rules. Throws velmora::Error.
Value parse(std::string_view text);
// The same for text that may well not be JSON (a model's tool arguments, a tool's reply): none
// where `parse` would throw.
std::optional<Value> try_parse(std::string_view text);

}  // namespace velmora::json
