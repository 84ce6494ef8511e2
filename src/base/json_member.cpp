#include "base/json_member.hpp"

#include <limits>

namespace velmora::json {

const Value* member(const Value& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Value* member_at(const Value& value, std::initializer_list<std::string_view> path) {
    const Value* v = &value;
    for (std::string_view key : path)
        if (!(v = member(*v, key))) return nullptr;
    return v;
}

std::optional<std::string_view> string_member(const Value& value, std::string_view key) {
    const Value* m = member(value, key);
    if (!m || !m->is_string()) return std::nullopt;
    return std::string_view(m->get_ref<const std::string&>());
}

std::optional<bool> bool_member(const Value& value, std::string_view key) {
    const Value* m = member(value, key);
    if (!m || !m->is_boolean()) return std::nullopt;
    return m->get<bool>();
}

std::optional<std::int64_t> integer_member(const Value& value, std::string_view key) {
    const Value* m = member(value, key);
    if (!m || !m->is_number_integer()) return std::nullopt;
    if (m->is_number_unsigned()) {
        const auto u = m->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return m->get<std::int64_t>();
}

std::optional<std::uint64_t> unsigned_member(const Value& value, std::string_view key) {
    const Value* m = member(value, key);
    if (!m || !m->is_number_integer()) return std::nullopt;
    if (m->is_number_unsigned()) return m->get<std::uint64_t>();
    const auto i = m->get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
}

const Value* object_member(const Value& value, std::string_view key) {
    const Value* m = member(value, key);
    return m && m->is_object() ? m : nullptr;
}

const Value* array_member(const Value& value, std::string_view key) {
    const Value* m = member(value, key);
    return m && m->is_array() ? m : nullptr;
}

}  // namespace velmora::json
