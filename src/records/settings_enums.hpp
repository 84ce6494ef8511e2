// The small enums stored by name in config.json and tui.json, and the reasoning-effort setting.
#pragma once

#include "base/json_read.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::records {

enum class Theme : std::uint8_t { System, Light, Dark };
enum class AppMode : std::uint8_t { Chat, Code };
// Ask: approve every file change and command. AutoEdit: change files freely, approve commands.
// Auto: never ask.
enum class PermissionMode : std::uint8_t { Ask, AutoEdit, Auto };
enum class GlowStyle : std::uint8_t { Magical, Fire, Rainbow, Radioactive };

// The display text of a theme: its name.
std::string_view label(Theme theme);

}  // namespace velmora::records

namespace velmora::json {
template <>
struct EnumNames<records::Theme> {
    static constexpr std::string_view name = "Theme";
    static constexpr std::array<std::string_view, 3> names = {"System", "Light", "Dark"};
};
template <>
struct EnumNames<records::AppMode> {
    static constexpr std::string_view name = "AppMode";
    static constexpr std::array<std::string_view, 2> names = {"Chat", "Code"};
};
template <>
struct EnumNames<records::PermissionMode> {
    static constexpr std::string_view name = "PermissionMode";
    static constexpr std::array<std::string_view, 3> names = {"Ask", "AutoEdit", "Auto"};
};
template <>
struct EnumNames<records::GlowStyle> {
    static constexpr std::string_view name = "GlowStyle";
    static constexpr std::array<std::string_view, 4> names = {"Magical", "Fire", "Rainbow", "Radioactive"};
};
}  // namespace velmora::json

namespace velmora::records {

// The reasoning effort is an optional string; absent leaves it to the model. Valid values from
// least to most thinking: "none", "low", "high", "max" (byte for byte).
bool is_valid_effort(std::string_view effort);
// The ctrl+t cycle: absent -> "none" -> "low" -> "high" -> "max" -> absent; any other value -> "none".
std::optional<std::string> next_effort(const std::optional<std::string>& effort);
// "Default" when absent, "Off" for "none", otherwise the value with its first character upper-cased.
std::string effort_label(const std::optional<std::string>& effort);

}  // namespace velmora::records
