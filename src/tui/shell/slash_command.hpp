// The one door from the message box to the slash commands: whether a name is a command, and running
// it. The command table and its palette stand behind it.
#pragma once

#include <string_view>

namespace velmora::tui {

struct Tui;

// Whether `name` (without "/", exact letter case) names a command.
bool is_command_name(std::string_view name);
// Runs the command `name` with its argument text (trimmed, possibly empty).
void run_slash_command(Tui& tui, std::string_view name, std::string_view args);

}  // namespace velmora::tui
