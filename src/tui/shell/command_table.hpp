// The slash commands: one static table feeds the dispatcher, the command palette and the
// completion list of the message box, so that the three never disagree about a name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/settings_enums.hpp"

namespace velmora::tui {

// Where a command is offered; a hidden command still runs when typed.
enum class CommandMode : std::uint8_t { Both = 0, Chat = 1, Code = 2 };

struct CommandRow {
    std::string_view name;  // without the leading "/"
    std::string_view arg_hint;  // empty: no argument; "<...>" required, "[...]" optional
    std::string_view description;
    std::string_view keys;  // display text only
    CommandMode mode = CommandMode::Both;
};

extern const std::array<CommandRow, 57> COMMANDS;

// Offered in the mode: Both rows and the rows of that mode.
bool offered_in(const CommandRow& row, records::AppMode mode);

// The table row of a name, compared exactly and case-sensitively; none for an unknown name.
const CommandRow* find_command(std::string_view name);

// The two typed aliases: "q" is quit, "thinking" is effort; any other name is returned as it is.
std::string_view command_alias(std::string_view name);

// A required argument: the palette puts "/{name} " into the box instead of running the command;
// the completion list runs it without one, and the command asks for it.
bool needs_argument(const CommandRow& row);

// "name" or "name hint", the palette's label; with `slash`, "/name hint", the completion's text.
std::string command_label(const CommandRow& row, bool slash);

// One completion candidate for a typed command prefix.
struct CommandCandidate {
    std::string text;  // "/" + name (+ " " + hint)
    std::string_view description;
    std::string_view keys;
};

// The rows offered in the mode whose name begins with `prefix` (bytes; empty matches all), in
// table order.
std::vector<CommandCandidate> command_completions(std::string_view prefix, records::AppMode mode);

// The rows offered in the mode, in table order (the palette's rows).
std::vector<const CommandRow*> command_rows_for(records::AppMode mode);

}  // namespace velmora::tui
