// The Code-mode and session commands: switching modes, working folders, the agent's own commands,
// export, undo, running commands from replies, the editor, dictation, help, sign-out and quitting.
// Every row of the command table that belongs here has its handler in this file.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/code_mode/undo.hpp"
#include "app/export.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "chat/message_text.hpp"
#include "desktop/find_program.hpp"
#include "desktop/xdg_open.hpp"
#include "tui/draw/main_screen.hpp"
#include "tui/shell/commands.hpp"
#include "tui/shell/reply_commands.hpp"
#include "tui/shell/tui.hpp"
#include "tui/shell/typed_path.hpp"

namespace velmora::tui {
namespace {

using app::ToastKind;

// Text that cmd_init puts in the message box and submits as an ordinary message. It asks to create
// or update, so running /init again works on the existing file.
constexpr std::string_view init_request =
    "Look through this project and create or update AGENTS.md in its root folder for AI coding agents: what the "
    "project is, how to build, test and run it, the layout of the code, and conventions to follow. Keep it short "
    "and factual.";

// stat follows symbolic links, so a link to a folder counts as one. A failure, such as a missing
// path or no permission to reach it, reads as false.
bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What "/cd" and "/mkdir" resolve against: the most recent Code folder, else the current directory.
std::string code_base_folder(const Tui& tui) {
    if (!tui.app.config.code_folders.empty()) return tui.app.config.code_folders.front();
    return current_dir();
}

// Makes an already resolved folder the Code folder. Nothing changes until it is known to be one.
void work_in_resolved(Tui& tui, const std::string& resolved) {
    std::error_code ec;
    // canonical needs an existing path and resolves links and ".." parts, so one folder reached by
    // two spellings is stored under one name. Given an error code it doesn't throw but returns an
    // empty path, hence the fallback to the resolved text, which also gives the error notice a
    // name to show.
    std::string folder = std::filesystem::canonical(resolved, ec).string();
    if (ec) folder = resolved;
    if (!is_directory(folder)) {
        tui.app.notify_owned(ToastKind::Error, fmt::format("No such folder: {}", folder));
        return;
    }
    // From here on the folder is accepted. The open session, the selected message and the scroll
    // position belong to the view being left, so each is cleared.
    tui.app.code.selected.reset();
    tui.app.set_code_folder(folder);
    tui.mode = AppMode::Code;
    tui.selected.reset();
    tui.transcript.scroll.reset();
    tui.app.notify_owned(ToastKind::Success, fmt::format("Working in {}", path::tilde_path(folder)));
}

// Null both when no session is selected and when the selected id finds none, so callers test a
// single pointer.
const records::Session* selected_session(const Tui& tui) {
    return tui.app.code.selected ? tui.app.code.session(*tui.app.code.selected) : nullptr;
}

// The export's target: the typed path against the current directory, or the default name there.
std::string export_target(std::string_view typed, const std::string& default_name) {
    const std::string cwd = current_dir();
    // trim only decides whether anything was typed; resolve_path gets the text as it stands. In
    // /tmp, a blank argument with the default name chat.json gives /tmp/chat.json.
    return text::trim(typed).empty() ? path::join(cwd, default_name) : resolve_path(typed, cwd);
}

void cmd_quit(Tui& tui, std::string_view) { tui.quit = true; }

void cmd_help(Tui& tui, std::string_view) { tui.overlay = overlay::Help{}; }

// toggle_mode flips between the modes, so without the test /code would leave Code mode when
// already in it. cmd_chat mirrors this.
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

void cmd_cd(Tui& tui, std::string_view args) {
    if (!args.empty()) {
        tui.work_in(args);
        return;
    }
    const auto& folders = tui.app.config.code_folders;
    // front() on an empty list is undefined, so with no Code folder yet the prompt gets an empty
    // view instead.
    tui.open_prompt(prompt::WorkIn{}, "Work in folder", "New sessions use this folder.",
                    folders.empty() ? std::string_view() : std::string_view(folders.front()));
}

void cmd_mkdir(Tui& tui, std::string_view args) { tui.make_folder(args); }

void cmd_init(Tui& tui, std::string_view) {
    // Tested before the message box is touched, so a refused /init leaves a draft there alone.
    // Otherwise the request replaces the draft.
    if (tui.app.code.plan) {
        tui.app.notify(ToastKind::Info, "/init writes AGENTS.md: switch to Build mode first (tab).");
        return;
    }
    // The request goes out as if typed into the message box and sent.
    tui.input.set_text(std::string(init_request));
    tui.submit_input();
}

void cmd_undo(Tui& tui, std::string_view) { tui.undo_last_turn(); }

void cmd_compact(Tui& tui, std::string_view) {
    auto& code = tui.app.code;
    // The selection is tested first because is_busy needs its id. undo_last_turn has the same two
    // guards, so neither command touches a session that is still working.
    if (!code.selected) {
        tui.app.notify(ToastKind::Info, "No session to compact yet.");
        return;
    }
    if (code.is_busy(*code.selected)) {
        tui.app.notify(ToastKind::Info, "Still working — press esc first.");
        return;
    }
    tui.app.compact_code_session(*code.selected);
    tui.app.notify(ToastKind::Info, "Summarizing the session…");
}

void cmd_retry(Tui& tui, std::string_view) {
    const auto& selected = tui.app.code.selected;
    // One notice serves both the case of no session and that of a session that can't be retried.
    // The left test must come first, since the right one dereferences the selection.
    if (selected && tui.app.can_retry_code_session(*selected)) {
        tui.app.retry_code_session(*selected);
        return;
    }
    tui.app.notify(ToastKind::Info, "Nothing to retry: the last reply didn't fail.");
}

void cmd_run(Tui& tui, std::string_view) { tui.run_from_reply(); }

void cmd_open(Tui& tui, std::string_view) {
    // The selected session's own folder wins over the most recent Code folder, as the two can
    // differ. With neither, nothing is opened and no notice is shown.
    if (const auto* session = selected_session(tui)) {
        desktop::xdg_open(session->folder);
    } else if (!tui.app.config.code_folders.empty()) {
        desktop::xdg_open(tui.app.config.code_folders.front());
    }
}

void cmd_export(Tui& tui, std::string_view args) {
    if (tui.mode == AppMode::Code) tui.export_session_markdown(args);
    else tui.export_chat_json(args);
}

void cmd_mic(Tui& tui, std::string_view) {
    auto& app = tui.app;
    // The recording flag makes /mic a toggle. It is read again after start_recording, which must
    // have set it before returning for the notice to appear.
    if (app.desktop.recording) {
        app.stop_recording();
        return;
    }
    app.start_recording();
    // When no recorder could start, its own error notice is the only one.
    if (app.desktop.recording) app.notify(ToastKind::Info, "Recording… run /mic again to stop and transcribe.");
}
void cmd_logout(Tui& tui, std::string_view) {
    tui.open_confirm(ConfirmAction::SignOut, "", "Sign out?",
                     "You'll need your password to sign in again (the desktop app shares this sign-in).");
}

}  // namespace

// With /home/u/app as the most recent Code folder, "/cd src" means /home/u/app/src, whatever the
// current directory is.
void Tui::work_in(std::string_view typed) { work_in_resolved(*this, resolve_path(typed, code_base_folder(*this))); }

void Tui::make_folder(std::string_view typed) {
    if (text::trim(typed).empty()) {
        app.notify(ToastKind::Info, "Usage: /mkdir <path>, e.g. /mkdir ~/Projects/new-app");
        return;
    }
    const std::string folder = resolve_path(typed, code_base_folder(*this));
    std::error_code ec;
    // Missing parents are created too, and a folder that already exists is no error, so /mkdir on
    // one simply switches to it.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        app.notify_owned(ToastKind::Error, fmt::format("Couldn't create {}: {}", folder, ec.message()));
        return;
    }
    // The folder just made, as it is: resolving the text a second time could name another one.
    work_in_resolved(*this, folder);
}

void Tui::export_chat_json(std::string_view typed) {
    const auto& chat = app.chat.conversation;
    if (chat.messages.empty()) {
        app.notify(ToastKind::Info, "Nothing to export yet.");
        return;
    }
    const auto notice =
        app::write_export(export_target(typed, app::chat_export_name(chat.title)), app::chat_export_text(chat));
    app.notify_owned(notice.kind, notice.text);
}

void Tui::export_session_markdown(std::string_view typed) {
    const auto* session = selected_session(*this);
    if (!session) {
        app.notify(ToastKind::Info, "No session to export yet.");
        return;
    }
    const auto notice = app::write_export(export_target(typed, app::session_export_name(session->title)),
                                          app::session_markdown(*session));
    app.notify_owned(notice.kind, notice.text);
}

void Tui::undo_last_turn() {
    auto& code = app.code;
    if (!code.selected) {
        app.notify(ToastKind::Info, "Nothing to undo.");
        return;
    }
    if (code.is_busy(*code.selected)) {
        app.notify(ToastKind::Info, "Still working — press esc first.");
        return;
    }
    auto* session = code.session(*code.selected);
    if (!session) return;
    const auto notice = code_mode::undo_last_turn(*session);
    // Saved also when nothing was undone; the next turn's history carries the undone lines.
    code.save(*session);
    app.notify_owned(notice.kind, notice.text);
}

void Tui::run_from_reply() {
    // In Chat mode /run shows a preview and runs nothing in the terminal.
    if (mode == AppMode::Chat) {
        preview_reply();
        return;
    }
    const auto* session = selected_session(*this);
    if (!session) return;
    auto commands = session_reply_commands(*session, selected, desktop::search_path_from_environment());
    if (commands.empty()) {
        app.notify(ToastKind::Info, "No command to run in this reply.");
        return;
    }
    // A lone command needs no choice, so it is queued at once with the session's folder. It can be
    // moved out because the list isn't used afterwards.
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
    // Reached both when nothing is selected and when the selected id isn't in this conversation.
    // If there is no reply to fall back on either, the method ends without a notice.
    if (!message) {
        if (const auto id = last_reply_id()) message = chat.find(*id);
    }
    if (!message) return;
    const auto block = last_previewable_block(chat::visible_text(*message));
    if (!block) {
        app.notify(ToastKind::Info, "No HTML or SVG to preview in this reply.");
        return;
    }
    app.open_preview(block->language, block->code);
}

// Names stand here without the leading slash, and several may share a handler, as quit and exit
// do. A new command handled in this file needs its row here to be found.
CommandHandler session_command(std::string_view name) {
    static const NamedHandler handlers[] = {
        {"quit", cmd_quit},     {"exit", cmd_quit},   {"help", cmd_help},     {"code", cmd_code},
        {"chat", cmd_chat},     {"mode", cmd_mode},   {"editor", cmd_editor}, {"details", cmd_details},
        {"cd", cmd_cd},         {"mkdir", cmd_mkdir}, {"init", cmd_init},     {"undo", cmd_undo},
        {"compact", cmd_compact}, {"retry", cmd_retry}, {"run", cmd_run},     {"open", cmd_open},
        {"export", cmd_export}, {"mic", cmd_mic},     {"logout", cmd_logout},
    };
    return find_handler(handlers, name);
}

}  // namespace velmora::tui
