// The slash commands: one record per command (its name and aliases, the argument it takes, its help
// text and key hint, the mode that offers it, what completes its argument and what runs it) in one
// table. The dispatcher, the command palette, the completion list of the message box and the Help
// overlay all read this table, so that they never disagree about a command.
//
// The handlers live with their feature: chat_commands.hpp (the chat or Code session at hand),
// message_commands.hpp (writing, stopping, copying and redoing messages), code_commands.hpp (Code
// mode and its folders) and settings_commands.hpp (settings, status, help and quitting).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/settings_enums.hpp"
#include "tui/shell/completions.hpp"
#include "tui/shell/overlay.hpp"

namespace velmora::tui {

struct Tui;

// Where a command is offered; a hidden command still runs when typed.
enum class CommandMode : std::uint8_t { Both = 0, Chat = 1, Code = 2 };

// Runs a command with its argument text (trimmed, possibly empty).
using CommandHandler = void (*)(Tui& tui, std::string_view args);
// The completion entries for the argument typed so far after "/{name} ".
using ArgumentCompleter = std::vector<CompletionItem> (*)(const Tui& tui, std::string_view typed);

struct Command {
    std::string_view name;       // without the leading "/"
    std::string_view arguments;  // empty: no argument; "<...>" required, "[...]" optional
    std::string_view help;       // the description beside the name in the palette and the list
    std::string_view keys;       // the key hint, display text only
    CommandMode mode = CommandMode::Both;
    CommandHandler run = nullptr;
    // Other names that run the command when typed; never offered. Empty entries are unused.
    std::array<std::string_view, 2> aliases{};
    // What the completion list offers once the name and a space are typed; none: nothing.
    ArgumentCompleter complete = nullptr;
};

// Every command, in the order of the palette and of the completion list.
extern const std::span<const Command> COMMANDS;

// Offered in the mode: Both rows and the rows of that mode.
bool offered_in(const Command& command, records::AppMode mode);

// The command of a name, compared exactly and case-sensitively; none for an unknown name.
const Command* find_command(std::string_view name);
// The command of a name or of one of its aliases ("q" is quit, "thinking" is effort).
const Command* command_named(std::string_view typed);

// The handler Tui::run_command runs for a name or an alias; none for anything else.
CommandHandler command_handler(std::string_view name);

// A required argument: the palette puts "/{name} " into the box instead of running the command;
// the completion list runs it without one, and the command asks for it.
bool needs_argument(const Command& command);

// "name" or "name hint", the palette's label; with `slash`, "/name hint", the completion's text.
std::string command_label(const Command& command, bool slash);

// One completion candidate for a typed command prefix.
struct CommandCandidate {
    std::string text;  // "/" + name (+ " " + hint)
    std::string_view description;
    std::string_view keys;
};

// The commands offered in the mode whose name begins with `prefix` (bytes; empty matches all), in
// table order.
std::vector<CommandCandidate> command_completions(std::string_view prefix, records::AppMode mode);

// The commands offered in the mode, in table order.
std::vector<const Command*> command_rows_for(records::AppMode mode);

// The palette's rows for a mode: label "name hint", the description, the key hint, id the name.
std::vector<PickerRow> command_rows(records::AppMode mode);

}  // namespace velmora::tui
