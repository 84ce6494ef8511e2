// The picker choices, prompt kinds and confirmations that other features carry out. The overlay
// machinery calls these; each body hands the row or text to its feature.
#include "tui/shell/tui.hpp"

namespace velmora::tui {

// The command palette is carried out in commands.cpp; the Settings, Permission and Thinking
// pickers in settings_commands.cpp; knowledge and the attach and parameter prompts in
// chat_commands.cpp.

// A command from a reply, run in this terminal for the selected Code session.
void Tui::choose_run_command(const PickerRow& row) {
    if (!app.code.selected) return;
    if (const auto* session = app.code.session(*app.code.selected)) pending_shell = PendingShell{session->folder, row.id};
}

// Makes the row's session the selected Code session.
void Tui::choose_session(const PickerRow& row) { app.select_code_session(row.id); }

void Tui::prompt_work_in(std::string text) { work_in(text); }

// Sends the edited text as a new sibling of the user message; false when it cannot go yet.
bool Tui::prompt_edit_user_message(const std::string& message_id, std::string text) {
    return app.edit_message(message_id, std::move(text));
}

// The file goes through the session save queue, so a save still queued cannot bring it back.
void Tui::confirm_delete_session(const std::string& session_id) { app.delete_code_session(session_id); }

void Tui::chord_command(std::string_view name) { run_command(name, ""); }

// Whether a Code session's agent turn runs (its row gets "● ").
bool Tui::session_running(const std::string& session_id) const { return app.code.is_busy(session_id); }

}  // namespace velmora::tui
