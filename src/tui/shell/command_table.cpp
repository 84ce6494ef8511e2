/*
 * Keeps the slash commands in one table and answers the questions the palette and the completion
 * list ask of it: which rows a mode offers, which match a prefix, and how a row is written. Rows
 * hold only text and a mode, no function to call, so a row by itself describes a command but
 * doesn't run it. Lookups walk the table from the top and results keep its order. The array's size
 * is written out, so adding a row means raising the count too, or the code won't compile.
 */
#include "tui/shell/command_table.hpp"

namespace velmora::tui {

namespace {
// Short names for the last column, which says where a command is offered and not where it leads:
// "code" is marked Chat because it is of use only while in Chat mode.
constexpr CommandMode Both = CommandMode::Both;
constexpr CommandMode Chat = CommandMode::Chat;
constexpr CommandMode Code = CommandMode::Code;
}  // namespace

// The row order is the order of the palette and of the completion list.
const std::array<CommandRow, 57> COMMANDS = {{
    {"new", "", "Start a new chat / session", "ctrl+n", Both},
    {"chats", "", "Open a chat from your history", "ctrl+l", Chat},
    {"sessions", "", "Open a Code session", "ctrl+l", Code},
    {"models", "", "Choose the model (space adds models to compare)", "ctrl+o", Both},
    {"mode", "", "Switch Build / Plan", "tab", Code},
    {"code", "", "Switch to Code mode (agent in this folder)", "shift+tab", Chat},
    {"chat", "", "Switch to Chat mode (Open WebUI chats)", "shift+tab", Code},
    {"stop", "", "Stop generating", "esc", Both},
    {"copy", "[all]", "Copy the last reply (all: the whole chat)", "", Both},
    {"regenerate", "", "Regenerate the last reply", "", Chat},
    {"continue", "", "Continue the last reply", "", Chat},
    {"select", "", "Select messages (copy, edit, rate, branches…)", "ctrl+↑", Both},
    {"rename", "[title]", "Rename this chat / session", "", Both},
    {"delete", "", "Delete this chat / session", "", Both},
    {"pin", "", "Pin or unpin this chat", "", Chat},
    {"archive", "", "Archive this chat", "", Chat},
    {"archived", "", "Archived chats (restore)", "", Chat},
    {"clone", "", "Clone this chat", "", Chat},
    {"share", "", "Copy a share link for this chat", "", Chat},
    {"fork", "", "Fork this chat into a new one (f on a selected message forks from there)", "", Chat},
    {"read", "", "Read the last reply aloud (again to stop; a on a selected message)", "", Chat},
    {"move", "", "Move this chat to a folder", "", Chat},
    {"folder", "<name>", "Create a folder", "", Chat},
    {"tag", "<tag>", "Add a tag to this chat", "", Chat},
    {"tags", "", "Remove tags from this chat", "", Chat},
    {"search", "<text>", "Search all chats", "", Chat},
    {"temporary", "", "Toggle temporary chat (not saved)", "", Chat},
    {"system", "[prompt]", "System prompt for this chat", "", Chat},
    {"param", "<name> <value>", "Set temperature, top_p, max_tokens, seed…", "", Chat},
    {"features", "", "Web search, image generation, code interpreter", "", Chat},
    {"tools", "", "Choose tools", "", Chat},
    {"knowledge", "", "Attach a knowledge collection", "", Chat},
    {"attach", "<path>", "Attach a file (or drag it into the terminal)", "", Chat},
    {"prompts", "", "Insert one of your saved prompts", "", Chat},
    {"followup", "", "Send a suggested follow-up", "ctrl+f", Chat},
    {"export", "[path]", "Save this chat (JSON) or session (Markdown)", "", Both},
    {"mic", "", "Dictate: record, then transcribe on the server", "", Both},
    {"run", "", "Run a command from the reply in this terminal", "ctrl+r", Code},
    {"cd", "<path>", "Work in a folder (switches to Code mode)", "", Both},
    {"mkdir", "<path>", "Create a folder and work in it (switches to Code mode)", "", Both},
    {"init", "", "Have the agent write or update AGENTS.md for this project", "", Code},
    {"undo", "", "Undo the file changes from the agent's last turn", "", Code},
    {"compact", "", "Summarize this session and continue in a fresh one", "", Code},
    {"retry", "", "Try a failed reply again", "", Code},
    {"editor", "", "Write your message in $EDITOR", "", Both},
    {"details", "", "Show or hide all reasoning and tool output", "", Both},
    {"status", "", "Server, model, folder and context", "", Both},
    {"permission", "", "Ask / Auto-edit / Auto", "", Code},
    {"effort", "[off|low|high|max]", "Thinking: how long the model reasons (also /thinking)", "ctrl+t", Both},
    {"open", "", "Open the folder in the file manager", "", Code},
    {"settings", "", "Settings", "ctrl+x s", Both},
    {"theme", "", "Theme: system, light, dark", "ctrl+x t", Both},
    {"sidebar", "", "Show or hide the sidebar", "ctrl+x b", Both},
    {"help", "", "Keyboard shortcuts", "ctrl+x ?", Both},
    {"logout", "", "Sign out", "", Both},
    {"quit", "", "Quit", "ctrl+c ×2", Both},
    {"exit", "", "Quit (same as /quit)", "ctrl+c ×2", Both},
}};

// Relies on the numbering of two enums: apart from Both, a CommandMode must be one higher than the
// AppMode it stands for. If AppMode::Chat is 0, CommandMode::Chat has to be 1. Reordering either
// enum alone would offer commands in the wrong mode without a compile error.
bool offered_in(const CommandRow& row, records::AppMode mode) {
    return row.mode == CommandMode::Both || std::uint8_t(row.mode) == std::uint8_t(mode) + 1;
}

// Needs the full name in the same case and returns null if there is none. The mode is not looked
// at, so "pin" is found in Code mode too, and a caller that cares must ask offered_in. Aliases are
// not known here: "q" finds nothing unless command_alias has turned it into "quit". The pointer
// stays valid, as the table is never changed.
const CommandRow* find_command(std::string_view name) {
    for (const auto& row : COMMANDS) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// A name that is no alias comes back as the same view, so the caller's text must outlive the
// result. The targets have to be names in the table.
std::string_view command_alias(std::string_view name) {
    if (name == "q") return "quit";
    if (name == "thinking") return "effort";
    return name;
}

// The hint's first character carries the meaning: "<tag>" is required, "[title]" is optional, and
// an empty hint means no argument. The empty test comes first because front() on an empty view is
// undefined.
bool needs_argument(const CommandRow& row) { return !row.arg_hint.empty() && row.arg_hint.front() == '<'; }

// Writes the name and its hint as one text: "/param <name> <value>" with the slash, "param <name>
// <value>" without. A command without a hint gets no trailing space.
std::string command_label(const CommandRow& row, bool slash) {
    std::string out = slash ? "/" : "";
    out += row.name;
    if (!row.arg_hint.empty()) {
        out += ' ';
        out += row.arg_hint;
    }
    return out;
}

// The prefix comes without its slash, and an empty one matches all rows the mode offers. "ch"
// gives "/chats" in Chat mode but "/chat" in Code mode, since those two rows belong to different
// modes. Aliases are not offered, as only table names are compared.
std::vector<CommandCandidate> command_completions(std::string_view prefix, records::AppMode mode) {
    std::vector<CommandCandidate> out;
    for (const auto& row : COMMANDS) {
        if (!offered_in(row, mode) || !row.name.starts_with(prefix)) continue;
        out.push_back(CommandCandidate{command_label(row, true), row.description, row.keys});
    }
    return out;
}

// Returns pointers into the table instead of copies, in table order, so the rows can be kept as
// long as the program runs.
std::vector<const CommandRow*> command_rows_for(records::AppMode mode) {
    std::vector<const CommandRow*> out;
    for (const auto& row : COMMANDS) {
        if (offered_in(row, mode)) out.push_back(&row);
    }
    return out;
}

}  // namespace velmora::tui
