// The Code-mode and session commands: switching modes, working folders, the agent's own commands,
// export, undo, running commands from replies, the editor, dictation, help, sign-out and quitting.
// Every row of the command table that belongs here has its handler in this file.
#include "tui/shell/commands.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

void cmd_quit(Tui& tui, std::string_view) { tui.quit = true; }

void cmd_help(Tui& tui, std::string_view) { tui.overlay = overlay::Help{}; }

void cmd_code(Tui& tui, std::string_view) {
    if (tui.mode != AppMode::Code) tui.toggle_mode();
}

void cmd_chat(Tui& tui, std::string_view) {
    if (tui.mode != AppMode::Chat) tui.toggle_mode();
}

void cmd_mode(Tui& tui, std::string_view) { tui.toggle_plan(); }

void cmd_editor(Tui& tui, std::string_view) { tui.open_editor = true; }

void cmd_details(Tui& tui, std::string_view) {
    tui.show_details = !tui.show_details;
    tui.app.notify(app::ToastKind::Info, tui.show_details ? "Showing all reasoning and tool output"
                                                          : "Reasoning and tool output collapsed");
}

// Handler slots of the Code-mode session work: each of these rows runs here once that work fills
// its body; until then the command does nothing.
void cmd_cd(Tui&, std::string_view) {}
void cmd_mkdir(Tui&, std::string_view) {}
void cmd_init(Tui&, std::string_view) {}
void cmd_undo(Tui&, std::string_view) {}
void cmd_compact(Tui&, std::string_view) {}
void cmd_retry(Tui&, std::string_view) {}
void cmd_run(Tui&, std::string_view) {}
void cmd_open(Tui&, std::string_view) {}
void cmd_export(Tui&, std::string_view) {}
void cmd_mic(Tui&, std::string_view) {}
void cmd_logout(Tui&, std::string_view) {}

}  // namespace

CommandHandler session_command(std::string_view name) {
    static const std::pair<std::string_view, CommandHandler> handlers[] = {
        {"quit", cmd_quit},     {"exit", cmd_quit},   {"help", cmd_help},     {"code", cmd_code},
        {"chat", cmd_chat},     {"mode", cmd_mode},   {"editor", cmd_editor}, {"details", cmd_details},
        {"cd", cmd_cd},         {"mkdir", cmd_mkdir}, {"init", cmd_init},     {"undo", cmd_undo},
        {"compact", cmd_compact}, {"retry", cmd_retry}, {"run", cmd_run},     {"open", cmd_open},
        {"export", cmd_export}, {"mic", cmd_mic},     {"logout", cmd_logout},
    };
    for (const auto& [n, h] : handlers) {
        if (n == name) return h;
    }
    return nullptr;
}

}  // namespace velmora::tui
