// The message box's door to the command table.
#include "tui/shell/slash_command.hpp"

#include "tui/shell/command_table.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

void run_slash_command(Tui& tui, std::string_view name, std::string_view args) { tui.run_command(name, args); }

}  // namespace velmora::tui
