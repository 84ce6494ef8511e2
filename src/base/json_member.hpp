// Looking up members of JSON values that come from outside (server replies, stored chats, tool
// arguments a model wrote), where any key may be missing or hold another type than the one wanted.
// Each lookup gives the member as the type asked for, or nothing: a value of the wrong type counts
// as absent, never as an error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::json {

using Value = nlohmann::json;

// The member `key` when `value` is an object that has it; null otherwise.
const Value* member(const Value& value, std::string_view key);
// The value reached through objects by `path`, one key a step ({"meta", "capabilities"}); null
// when a step is not an object or lacks the key.
const Value* member_at(const Value& value, std::initializer_list<std::string_view> path);

// The member when it is a string. The view lives as long as the value is not changed.
std::optional<std::string_view> string_member(const Value& value, std::string_view key);
// The member when it is true or false.
std::optional<bool> bool_member(const Value& value, std::string_view key);
// The member when it is a whole number that fits a signed 64-bit integer.
std::optional<std::int64_t> integer_member(const Value& value, std::string_view key);
// The member when it is a whole number of zero or more.
std::optional<std::uint64_t> unsigned_member(const Value& value, std::string_view key);
// The member when it is an object; null otherwise.
const Value* object_member(const Value& value, std::string_view key);
// The member when it is an array; null otherwise.
const Value* array_member(const Value& value, std::string_view key);

}  // namespace velmora::json
