// The command table, the lookup by name, the dispatcher and the command palette. Names are matched
// exactly and case-sensitively. The mode a command is offered in decides only what the palette and
// the completion list show; a hidden command still runs when typed.
#include "tui/shell/commands.hpp"

#include <fmt/format.h>

#include "tui/shell/chat_commands.hpp"
#include "tui/shell/code_commands.hpp"
#include "tui/shell/message_commands.hpp"
#include "tui/shell/settings_commands.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {

namespace {

// Slash commands run from one constant table whose rows carry both the text shown and the function
// to call. Typed input enters at run_command, which asks command_handler, which asks command_named
// for a row by name or alias, and then calls that row's handler with the Tui and the argument
// text. The palette goes the other way: command_rows turns the rows offered in a mode into picker
// rows, and choose_command takes the id of the chosen one back to the table. The mode filter sits
// only in the listing functions; the lookup path doesn't consult it.
constexpr CommandMode Both = CommandMode::Both;
constexpr CommandMode Chat = CommandMode::Chat;
constexpr CommandMode Code = CommandMode::Code;

// The order is the order of the palette and of the completion list.
constexpr Command table[] = {
    {"new", "", "Start a new chat / session", "ctrl+n", Both, cmd_new},
    {"chats", "", "Open a chat from your history", "ctrl+l", Chat, cmd_open_list},
    {"sessions", "", "Open a Code session", "ctrl+l", Code, cmd_open_list},
    {"models", "", "Choose the model (space adds models to compare)", "ctrl+o", Both, cmd_models},
    {"mode", "", "Switch Build / Plan", "tab", Code, cmd_mode},
    {"code", "", "Switch to Code mode (agent in this folder)", "shift+tab", Chat, cmd_code},
    {"chat", "", "Switch to Chat mode (Open WebUI chats)", "shift+tab", Code, cmd_chat},
    {"stop", "", "Stop generating", "esc", Both, cmd_stop},
    {"copy", "[all]", "Copy the last reply (all: the whole chat)", "", Both, cmd_copy},
    {"regenerate", "", "Regenerate the last reply", "", Chat, cmd_regenerate},
    {"continue", "", "Continue the last reply", "", Chat, cmd_continue},
    {"select", "", "Select messages (copy, edit, rate, branches…)", "ctrl+↑", Both, cmd_select},
    {"rename", "[title]", "Rename this chat / session", "", Both, cmd_rename},
    {"delete", "", "Delete this chat / session", "", Both, cmd_delete},
    {"pin", "", "Pin or unpin this chat", "", Chat, cmd_pin},
    {"archive", "", "Archive this chat", "", Chat, cmd_archive},
    {"archived", "", "Archived chats (restore)", "", Chat, cmd_archived},
    {"clone", "", "Clone this chat", "", Chat, cmd_clone},
    {"share", "", "Copy a share link for this chat", "", Chat, cmd_share},
    {"fork", "", "Fork this chat into a new one (f on a selected message forks from there)", "", Chat, cmd_fork},
    {"read", "", "Read the last reply aloud (again to stop; a on a selected message)", "", Chat, cmd_read},
    {"move", "", "Move this chat to a folder", "", Chat, cmd_move},
    {"folder", "<name>", "Create a folder", "", Chat, cmd_folder},
    {"tag", "<tag>", "Add a tag to this chat", "", Chat, cmd_tag},
    {"tags", "", "Remove tags from this chat", "", Chat, cmd_tags},
    {"search", "<text>", "Search all chats", "", Chat, cmd_search},
    {"temporary", "", "Toggle temporary chat (not saved)", "", Chat, cmd_temporary},
    {"system", "[prompt]", "System prompt for this chat", "", Chat, cmd_system},
    {"param", "<name> <value>", "Set temperature, top_p, max_tokens, seed…", "", Chat, cmd_param},
    {"features", "", "Web search, image generation, code interpreter", "", Chat, cmd_features},
    {"tools", "", "Choose tools", "", Chat, cmd_tools},
    {"knowledge", "", "Attach a knowledge collection", "", Chat, cmd_knowledge},
    {"attach", "<path>", "Attach a file (or drag it into the terminal)", "", Chat, cmd_attach},
    {"prompts", "", "Insert one of your saved prompts", "", Chat, cmd_prompts},
    {"followup", "", "Send a suggested follow-up", "ctrl+f", Chat, cmd_followup},
    {"export", "[path]", "Save this chat (JSON) or session (Markdown)", "", Both, cmd_export},
    {"mic", "", "Dictate: record, then transcribe on the server", "", Both, cmd_mic},
    {"run", "", "Run a command from the reply in this terminal", "ctrl+r", Code, cmd_run},
    {"cd", "<path>", "Work in a folder (switches to Code mode)", "", Both, cmd_cd, {}, complete_folder},
    {"mkdir", "<path>", "Create a folder and work in it (switches to Code mode)", "", Both, cmd_mkdir},
    {"init", "", "Have the agent write or update AGENTS.md for this project", "", Code, cmd_init},
    {"undo", "", "Undo the file changes from the agent's last turn", "", Code, cmd_undo},
    {"compact", "", "Summarize this session and continue in a fresh one", "", Code, cmd_compact},
    {"retry", "", "Try a failed reply again", "", Code, cmd_retry},
    {"editor", "", "Write your message in $EDITOR", "", Both, cmd_editor},
    {"details", "", "Show or hide all reasoning and tool output", "", Both, cmd_details},
    {"status", "", "Server, model, folder and context", "", Both, cmd_status},
    {"permission", "", "Ask / Auto-edit / Auto", "", Code, cmd_permission},
    {"effort", "[off|low|high|max]", "Thinking: how long the model reasons (also /thinking)", "ctrl+t", Both, cmd_effort,
     {"thinking"}},
    {"open", "", "Open the folder in the file manager", "", Code, cmd_open},
    {"settings", "", "Settings", "ctrl+x s", Both, cmd_settings},
    {"theme", "", "Theme: system, light, dark", "ctrl+x t", Both, cmd_theme},
    {"sidebar", "", "Show or hide the sidebar", "ctrl+x b", Both, cmd_sidebar},
    {"help", "", "Keyboard shortcuts", "ctrl+x ?", Both, cmd_help},
    {"logout", "", "Sign out", "", Both, cmd_logout},
    {"quit", "", "Quit", "ctrl+c ×2", Both, cmd_quit, {"q"}},
    {"exit", "", "Quit (same as /quit)", "ctrl+c ×2", Both, cmd_quit},
};

}  // namespace

// The span views an array of static storage duration, so the Command pointers handed out by the
// functions below stay valid for the whole run and may be kept.
const std::span<const Command> COMMANDS = table;

bool offered_in(const Command& command, records::AppMode mode) {
    // The comparison ties two enums together by number: an AppMode of value 0 matches Chat (1) and
    // value 1 matches Code (2), as Both takes 0 here. Reordering either enum, or putting a mode in
    // between, would silently offer commands in the wrong mode.
    return command.mode == CommandMode::Both || std::uint8_t(command.mode) == std::uint8_t(mode) + 1;
}

const Command* find_command(std::string_view name) {
    for (const auto& command : COMMANDS) {
        // The first match wins, so a second row with the same name could never be reached by name.
        if (command.name == name) return &command;
    }
    return nullptr;
}

const Command* command_named(std::string_view typed) {
    // Real names are tried over the whole table before any alias, so an alias can't take over a
    // name that another row owns.
    if (const Command* command = find_command(typed)) return command;
    // Unused alias slots are empty views, and an empty typed name would equal the first of them.
    // Without this return, "" would resolve to the first row, "new".
    if (typed.empty()) return nullptr;
    for (const auto& command : COMMANDS) {
        for (std::string_view alias : command.aliases) {
            if (alias == typed) return &command;
        }
    }
    return nullptr;
}

CommandHandler command_handler(std::string_view name) {
    const Command* command = command_named(name);
    // A row whose run was left at its default also yields null here, so run_command needs only one
    // check for an unknown name and for a row with nothing to run.
    return command ? command->run : nullptr;
}

bool needs_argument(const Command& command) {
    // The emptiness test has to come first, because front() on an empty view is undefined. Only
    // the first character counts: "<name> <value>" gives true, "[title]" gives false.
    return !command.arguments.empty() && command.arguments.front() == '<';
}

std::string command_label(const Command& command, bool slash) {
    // For the effort row this builds "/effort [off|low|high|max]" with the slash and "effort
    // [off|low|high|max]" without; a row with no argument, such as new, gets no trailing space.
    std::string out = slash ? "/" : "";
    out += command.name;
    if (!command.arguments.empty()) {
        out += ' ';
        out += command.arguments;
    }
    return out;
}

std::vector<CommandCandidate> command_completions(std::string_view prefix, records::AppMode mode) {
    std::vector<CommandCandidate> out;
    for (const auto& command : COMMANDS) {
        // The prefix comes without the slash and is held against names only, never aliases: "th"
        // offers theme but not effort, although "thinking" runs it. With "co", Code mode offers
        // copy and compact, while Chat mode offers code, copy and continue.
        if (!offered_in(command, mode) || !command.name.starts_with(prefix)) continue;
        // Only the text is built and owned by the candidate. The help and keys are views of the
        // table's literals, so they remain valid after this function returns.
        out.push_back(CommandCandidate{command_label(command, true), command.help, command.keys});
    }
    return out;
}

std::vector<const Command*> command_rows_for(records::AppMode mode) {
    std::vector<const Command*> out;
    for (const auto& command : COMMANDS) {
        if (offered_in(command, mode)) out.push_back(&command);
    }
    return out;
}

std::vector<PickerRow> command_rows(records::AppMode mode) {
    std::vector<PickerRow> out;
    for (const Command* command : command_rows_for(mode)) {
        // The id is the bare name because choose_command looks the row up by it; the label may
        // also hold the argument hint and wouldn't match a name.
        out.push_back(PickerRow(command_label(*command, false), std::string(command->name))
                          .with_detail(std::string(command->help))
                          .with_value(std::string(command->keys)));
    }
    return out;
}

void Tui::run_command(std::string_view name, std::string_view args) {
    CommandHandler handler = command_handler(name);
    if (!handler) {
        // The name is shown as it was typed, with nothing run and the input left to the caller.
        app.show_toast(app::ToastKind::Error, fmt::format("Unknown command /{}", name));
        return;
    }
    // The arguments are passed on untouched. Handlers are promised trimmed text, so the caller has
    // to trim it before this point.
    handler(*this, args);
}

void Tui::open_command_palette() {
    // The rows are built once, for the mode at the moment of opening.
    open_picker(Picker("Commands", command_rows(mode), PickerKind::Commands)
                    .with_footer("enter run · esc close · type / in the message box for the same commands"));
}

void Tui::choose_command(const PickerRow& row) {
    // The plain lookup is enough here, since palette ids are full names and never aliases. An id
    // that isn't found falls through to run_command, which reports it.
    const Command* command = find_command(row.id);
    if (command && needs_argument(*command)) {
        // The trailing space leaves the cursor text ready for the argument: choosing tag puts
        // "/tag " into the box and runs nothing yet.
        input.set_text(fmt::format("/{} ", row.id));
        return;
    }
    // Commands with an optional argument also come this way, so their handlers must accept empty
    // text.
    run_command(row.id, "");
}

}  // namespace velmora::tui
