// The settings and status commands and the program's own: the Settings, Theme, Permission and
// Thinking pickers with what choosing their rows does, the thinking level, the sidebar, showing
// all details, the one-toast status report, Help, signing out and quitting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/settings_enums.hpp"
#include "tui/shell/overlay.hpp"

namespace velmora::tui {

struct Tui;

void cmd_settings(Tui& tui, std::string_view args);
void cmd_theme(Tui& tui, std::string_view args);
void cmd_sidebar(Tui& tui, std::string_view args);
void cmd_permission(Tui& tui, std::string_view args);
void cmd_effort(Tui& tui, std::string_view args);
void cmd_details(Tui& tui, std::string_view args);
void cmd_status(Tui& tui, std::string_view args);
void cmd_help(Tui& tui, std::string_view args);
void cmd_logout(Tui& tui, std::string_view args);
// "quit" and "exit".
void cmd_quit(Tui& tui, std::string_view args);

// "Ask", "Auto-edit" or "Auto".
std::string_view permission_label(records::PermissionMode mode);

// What an effort argument asks for.
struct EffortArgument {
    enum class Kind { OpenPicker, Set, Unknown } kind = Kind::OpenPicker;
    std::optional<std::string> level;  // Set: the level, or none to clear the setting
    std::string text;                  // Unknown: the lower-cased argument
};
EffortArgument parse_effort_argument(std::string_view args);

// The scroll-speed step after `factor`: the first of 0.5, 0.75, 1, 1.5, 2, 2.5, 3, 4, 5 more than
// 0.01 above it, wrapping to 0.5.
float next_scroll_speed(float factor);
// "{}×" with the factor as the shortest decimal that reads back to it.
std::string scroll_speed_text(float factor);

// The Settings picker's rows from the current settings.
std::vector<PickerRow> settings_rows(const Tui& tui);
std::vector<PickerRow> effort_rows();
// Magical, Fire, Rainbow, Radioactive and round again.
records::GlowStyle next_glow(records::GlowStyle glow);
// The user's server settings hold true at /ui/memory.
bool memory_enabled(const nlohmann::json& user_settings);

}  // namespace velmora::tui
