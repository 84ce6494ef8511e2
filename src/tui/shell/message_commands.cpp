#include "tui/shell/message_commands.hpp"

#include "base/text.hpp"
#include "chat/message_text.hpp"
#include "desktop/find_program.hpp"
#include "tui/shell/code_commands.hpp"
#include "tui/shell/reply_commands.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {

using app::ToastKind;

std::optional<std::string> last_reply_id(const chat::Conversation& c) {
    auto path = c.thread_path(c.current_id);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const auto* m = c.find(*it);
        if (m && m->role != "user") return *it;
    }
    return std::nullopt;
}

// ---- Writing a message ----

// The main loop runs the editor with the terminal handed over to it.
void cmd_editor(Tui& tui, std::string_view) { tui.open_editor = true; }

void cmd_mic(Tui& tui, std::string_view) {
    auto& app = tui.app;
    if (app.desktop.recording) {
        app.stop_recording();
        return;
    }
    app.start_recording();
    // When no recorder could start, its own error toast is the only one.
    if (app.desktop.recording) app.show_toast(ToastKind::Info, "Recording… run /mic again to stop and transcribe.");
}

// ---- Replies ----

void cmd_stop(Tui& tui, std::string_view) { tui.stop_generating(); }

void cmd_copy(Tui& tui, std::string_view args) {
    if (text::trim(args) == "all" && tui.mode == AppMode::Chat) {
        tui.copy_to_clipboard(tui.app.chat.conversation.thread_text());
        tui.app.show_toast(ToastKind::Success, "Copied the chat");
        return;
    }
    // Otherwise the newest reply among the messages the last frame showed.
    if (auto id = copy_target(tui, tui.selectable_message_ids())) tui.copy_message(*id);
}

void cmd_select(Tui& tui, std::string_view) { tui.enter_selection(); }

void cmd_regenerate(Tui& tui, std::string_view) {
    auto id = last_reply_id(tui.app.chat.conversation);
    if (id) tui.app.regenerate(*id);
}

void cmd_continue(Tui& tui, std::string_view) {
    auto id = last_reply_id(tui.app.chat.conversation);
    if (id) tui.app.continue_reply(*id);
}

void cmd_fork(Tui& tui, std::string_view) {
    const auto& c = tui.app.chat.conversation;
    std::optional<std::string> from = last_reply_id(c);
    if (!from) {
        auto path = c.thread_path(c.current_id);
        if (!path.empty()) from = path.back();
    }
    if (from) tui.app.fork_chat(*from);
}

// Reads the last reply aloud; asking again for the same reply stops it (App::speak decides).
void cmd_read(Tui& tui, std::string_view) {
    auto id = last_reply_id(tui.app.chat.conversation);
    if (!id) return;
    const records::Message* message = tui.app.chat.conversation.find(*id);
    tui.app.speak(*id, message ? chat::visible_text(*message) : std::string());
}

void cmd_followup(Tui& tui, std::string_view) { tui.open_follow_ups(); }

// ---- What a reply holds: commands to run, pages to preview ----

void cmd_run(Tui& tui, std::string_view) { tui.run_from_reply(); }

void Tui::run_from_reply() {
    if (mode == AppMode::Chat) {
        preview_reply();
        return;
    }
    const auto* session = selected_session(*this);
    if (!session) return;
    auto commands = session_reply_commands(*session, selected, desktop::search_path_from_environment());
    if (commands.empty()) {
        app.show_toast(ToastKind::Info, "No command to run in this reply.");
        return;
    }
    if (commands.size() == 1) {
        pending_shell = PendingShell{session->folder, std::move(commands.front())};
        return;
    }
    open_picker(Picker("Run a command", run_command_rows(commands), PickerKind::RunCommand)
                    .with_footer("enter run in this terminal (the app comes back when it ends)"));
}

void Tui::preview_reply() {
    const auto& chat = app.chat.conversation;
    // The selected message wins over the newest reply.
    const records::Message* message = selected ? chat.find(*selected) : nullptr;
    if (!message) {
        if (const auto id = last_reply_id()) message = chat.find(*id);
    }
    if (!message) return;
    const auto block = last_previewable_block(chat::visible_text(*message));
    if (!block) {
        app.show_toast(ToastKind::Info, "No HTML or SVG to preview in this reply.");
        return;
    }
    app.open_preview(block->language, block->code);
}

}  // namespace velmora::tui
