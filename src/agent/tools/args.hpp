// Reading a tool call's arguments. Models send loosely typed JSON (numbers as strings, "true" for
// true), so each kind of argument has one lenient rule shared by every tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace velmora::tools {

// The member `key` when `args` is an object and that member is a JSON string; none otherwise.
std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view key);
// As string_arg, but a missing argument fails with missing_argument(key).
std::string required_string(const nlohmann::json& args, std::string_view key);
// True for the JSON value true and for the JSON string "true" exactly.
bool bool_arg(const nlohmann::json& args, std::string_view key);
// A non-negative integer from a JSON number or a numeric string; none when absent or unreadable.
std::optional<std::uint64_t> int_arg(const nlohmann::json& args, std::string_view key);

Error missing_argument(std::string_view key);

}  // namespace velmora::tools
