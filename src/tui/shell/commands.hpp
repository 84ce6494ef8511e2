// The handlers behind the command table, by the file that holds them: the chat commands
// (commands_chat.cpp), the settings and status commands (settings_commands.cpp) and the Code-mode
// and session commands (commands_session.cpp). Tui::run_command finds a name's handler here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/conversation.hpp"

namespace velmora::tui {

struct Tui;

using CommandHandler = void (*)(Tui& tui, std::string_view args);

// The handler of a table name or of the aliases "q" and "thinking"; none for any other name.
CommandHandler chat_command(std::string_view name);
CommandHandler settings_command(std::string_view name);
CommandHandler session_command(std::string_view name);
// The handler Tui::run_command runs for a name: a table name or an alias; none for anything else.
CommandHandler command_handler(std::string_view name);

// The JSON value a "/param" value text stands for: a whole number in the signed 64-bit range as
// an integer, else a decimal number (exponents, "inf" and "nan" included) as a number, null when it
// is not finite, else the text itself as a string.
nlohmann::json param_value(std::string_view value);

// "{key}={compact JSON}" for every chat parameter but "system", in key order, joined with ", ".
std::string param_listing(const nlohmann::json& params);

// The newest message of the current thread that is not the user's.
std::optional<std::string> last_reply_id(const chat::Conversation& conversation);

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

}  // namespace velmora::tui
