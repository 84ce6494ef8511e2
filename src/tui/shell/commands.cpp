// Running a slash command by name: exact, case-sensitive matching against the command table and
// its two aliases. The mode a row is offered in decides only what the palette and the completion
// list show; a hidden command still runs when typed.
#include "tui/shell/commands.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "tui/shell/command_table.hpp"
#include "tui/shell/completions.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {

CommandHandler command_handler(std::string_view name_in) {
    std::string_view name = command_alias(name_in);
    if (!find_command(name)) return nullptr;
    for (auto lookup : {chat_command, settings_command, session_command}) {
        if (CommandHandler h = lookup(name)) return h;
    }
    return nullptr;
}

void Tui::run_command(std::string_view name_in, std::string_view args) {
    CommandHandler handler = command_handler(name_in);
    if (!handler) {
        app.notify_owned(app::ToastKind::Error, fmt::format("Unknown command /{}", name_in));
        return;
    }
    handler(*this, args);
}

bool Tui::run_command_line(std::string_view line) {
    if (!line.starts_with('/')) return false;
    std::string_view rest = line.substr(1);
    std::string_view name = rest;
    std::string_view args;
    for (std::size_t pos = 0; pos < rest.size();) {
        std::size_t at = pos;
        if (text::is_white_space(text::next_code_point(rest, pos))) {
            name = rest.substr(0, at);
            args = text::trim(rest.substr(pos));
            break;
        }
    }
    name = command_alias(name);
    if (!find_command(name)) return false;
    input.take();
    run_command(name, args);
    return true;
}

}  // namespace velmora::tui
