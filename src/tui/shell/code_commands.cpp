/*
 * Carries out the Code-mode commands: switching modes, choosing or creating the working folder,
 * and driving the agent's session. Typed folders are resolved against one base, code_base_folder,
 * and both /cd and /mkdir then go through work_in_resolved, which checks the folder before it
 * changes any state. The session commands look at app.code first and answer with a toast when the
 * action can't start.
 */
#include "tui/shell/code_commands.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/code_mode/undo.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "desktop/xdg_open.hpp"
#include "tui/shell/tui.hpp"
#include "tui/shell/typed_path.hpp"

namespace velmora::tui {
namespace {

using app::ToastKind;

// Sent by cmd_init as an ordinary user message, so a change of wording here changes what the agent
// is asked to do.
constexpr std::string_view init_request =
    "Look through this project and create or update AGENTS.md in its root folder for AI coding agents: what the "
    "project is, how to build, test and run it, the layout of the code, and conventions to follow. Keep it short "
    "and factual.";

// stat follows symbolic links, so a link to a folder counts as one. A path that can't be examined
// gives false, the same as one that doesn't exist.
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
    std::string folder = std::filesystem::canonical(resolved, ec).string();
    // canonical fails on a path that doesn't exist and leaves the result empty; going back to the
    // resolved text lets the error toast name the folder.
    if (ec) folder = resolved;
    if (!is_directory(folder)) {
        tui.app.show_toast(ToastKind::Error, fmt::format("No such folder: {}", folder));
        return;
    }
    // From here on the switch goes through. The open session is left before the folder is set, and
    // the selection and scroll position are dropped because they belonged to what was on screen
    // before.
    tui.app.leave_code_session();
    tui.app.set_code_folder(folder);
    tui.mode = AppMode::Code;
    tui.selected.reset();
    tui.transcript.scroll.reset();
    tui.app.show_toast(ToastKind::Success, fmt::format("Working in {}", path::tilde_path(folder)));
}

}  // namespace

// The pointer refers to a session held by the app, so use it at once and don't store it. Callers
// must test for null, which also comes back when the selected id has no session.
const records::Session* selected_session(const Tui& tui) {
    return tui.app.code.selected ? tui.app.code.session(*tui.app.code.selected) : nullptr;
}

// ---- The modes ----

void cmd_code(Tui& tui, std::string_view) {
    // toggle_mode flips between the modes, so without this test /code typed in Code mode would
    // leave it.
    if (tui.mode != AppMode::Code) tui.toggle_mode();
}

void cmd_chat(Tui& tui, std::string_view) {
    if (tui.mode != AppMode::Chat) tui.toggle_mode();
}

void cmd_mode(Tui& tui, std::string_view) { tui.toggle_plan(); }

// ---- The working folder ----

void cmd_cd(Tui& tui, std::string_view args) {
    if (!args.empty()) {
        tui.work_in(args);
        return;
    }
    // Without a path, the prompt starts with the most recent folder, or blank if there is none.
    const auto& folders = tui.app.config.code_folders;
    tui.open_prompt(prompt::WorkIn{}, "Work in folder", "New sessions use this folder.",
                    folders.empty() ? std::string_view() : std::string_view(folders.front()));
}

// Uses the same base folder as work_in, so a completed relative path opens the folder that was
// offered.
std::vector<CompletionItem> complete_folder(const Tui& tui, std::string_view typed) {
    return folder_completions(typed, code_base_folder(tui));
}

void Tui::work_in(std::string_view typed) { work_in_resolved(*this, resolve_path(typed, code_base_folder(*this))); }

void cmd_mkdir(Tui& tui, std::string_view args) { tui.make_folder(args); }

void Tui::make_folder(std::string_view typed) {
    // A blank path is refused here, before resolve_path could turn it into some folder.
    if (text::trim(typed).empty()) {
        app.show_toast(ToastKind::Info, "Usage: /mkdir <path>, e.g. /mkdir ~/Projects/new-app");
        return;
    }
    const std::string folder = resolve_path(typed, code_base_folder(*this));
    std::error_code ec;
    // Makes missing parent folders too, and an existing folder is no error, so /mkdir on one
    // simply switches to it. The error_code form reports failure without throwing.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        app.show_toast(ToastKind::Error, fmt::format("Couldn't create {}: {}", folder, ec.message()));
        return;
    }
    // The folder just made, as it is: resolving the text a second time could name another one.
    work_in_resolved(*this, folder);
}

void cmd_open(Tui& tui, std::string_view) {
    // The selected session's own folder comes first, since it can differ from the most recent one.
    if (const auto* session = selected_session(tui)) {
        desktop::xdg_open(session->folder);
    } else if (!tui.app.config.code_folders.empty()) {
        desktop::xdg_open(tui.app.config.code_folders.front());
    }
}

// ---- The agent's own commands ----

void cmd_init(Tui& tui, std::string_view) {
    // Tested before the message box is touched, so a refused /init leaves a draft there as it was.
    if (tui.app.code.plan) {
        tui.app.show_toast(ToastKind::Info, "/init writes AGENTS.md: switch to Build mode first (tab).");
        return;
    }
    // The request goes out as if typed into the message box and sent.
    tui.input.set_text(std::string(init_request));
    tui.submit_input();
}

void cmd_undo(Tui& tui, std::string_view) { tui.undo_last_turn(); }

void Tui::undo_last_turn() { app.undo_last_code_turn(); }

void cmd_compact(Tui& tui, std::string_view) {
    const auto& code = tui.app.code;
    if (!code.selected) {
        tui.app.show_toast(ToastKind::Info, "No session to compact yet.");
        return;
    }
    // A session that is still working is not compacted; the user has to stop it first.
    if (code.is_busy(*code.selected)) {
        tui.app.show_toast(ToastKind::Info, "Still working — press esc first.");
        return;
    }
    tui.app.compact_code_session(*code.selected);
    tui.app.show_toast(ToastKind::Info, "Summarizing the session…");
}

void cmd_retry(Tui& tui, std::string_view) {
    const auto& selected = tui.app.code.selected;
    // One toast serves both having no session and having one whose last reply can't be retried.
    if (selected && tui.app.can_retry_code_session(*selected)) {
        tui.app.retry_code_session(*selected);
        return;
    }
    tui.app.show_toast(ToastKind::Info, "Nothing to retry: the last reply didn't fail.");
}

}  // namespace velmora::tui
