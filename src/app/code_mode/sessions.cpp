// The App's operations on Code sessions as a whole: the list (load), select, new (in the folder
// chosen), leave, rename, delete, and undo of a session's last turn. Starting and stopping turns is in turns.cpp. Main
// thread only.
#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/code_mode/undo.hpp"
#include "records/session.hpp"

namespace velmora::app {

void App::select_code_session(const std::string& id) { code.selected = id; }

void App::new_code_session(std::optional<std::string> folder) {
    code.selected.reset();
    if (folder) set_code_folder(*folder);
}

std::optional<std::string> App::recent_code_folder() const {
    if (config.code_folders.empty()) return std::nullopt;
    return config.code_folders.front();
}

void App::leave_code_session() {
    assert_main_thread();
    code.selected.reset();
}

void App::rename_code_session(const std::string& id, std::string title) {
    assert_main_thread();
    records::Session* session = code.session(id);
    if (!session) return;
    session->title = std::move(title);
    // Behind any save still queued for the session, so that none brings the old title back.
    code.save(*session);
}

void App::undo_last_code_turn() {
    assert_main_thread();
    if (!code.selected) {
        show_toast(ToastKind::Info, "Nothing to undo.");
        return;
    }
    if (code.is_busy(*code.selected)) {
        show_toast(ToastKind::Info, "Still working — press esc first.");
        return;
    }
    records::Session* session = code.session(*code.selected);
    if (!session) return;
    const auto notice = code_mode::undo_last_turn(*session);
    ++revision;  // its calls changed in place: what is drawn of them is worked out again
    // Saved also when nothing was undone; the next turn's history carries the undone lines.
    code.save(*session);
    show_toast(notice.kind, notice.text);
}

void App::load_code_sessions() {
    assert_main_thread();
    auto loaded = records::Session::load_checked();
    code.sessions = std::move(loaded.sessions);
    // Files that do not read stay as they are, for the user to mend; the list says they are missing.
    if (loaded.skipped == 1) {
        show_toast(ToastKind::Error, fmt::format("Could not read 1 session file in {} (it is left as it is)", loaded.dir));
    } else if (loaded.skipped > 1) {
        show_toast(ToastKind::Error, fmt::format("Could not read {} session files in {} (they are left as they are)",
                                                 loaded.skipped, loaded.dir));
    }
}

void App::delete_code_session(const std::string& id) {
    interrupt_code_session(id);
    std::erase_if(code.sessions, [&](const records::Session& s) { return s.id == id; });
    code.permissions.erase(id);
    code.continued.erase(id);
    code.summaries_after_sign_in.erase(id);
    // Through the saver, so that a save still queued for the session cannot bring its file back.
    code.saver->remove(id);
    if (code.selected == id) code.selected.reset();
}

namespace {

// A folder's path as its components: "/a/b/", "/a//b" and "/a/./b" are all "/a/b".
std::vector<std::filesystem::path> folder_components(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : folder.lexically_normal()) {
        if (!part.empty()) out.push_back(part);
    }
    return out;
}

}  // namespace

void App::set_code_folder(const std::string& folder) {
    std::error_code ec;
    std::string resolved = std::filesystem::canonical(folder, ec).string();
    if (ec) resolved = folder;
    if (!std::filesystem::is_directory(resolved, ec)) {
        show_toast(ToastKind::Error, resolved + " is not a folder");
        return;
    }
    // The shared settings may hold a folder written another way ("/a/b/"): it is the same folder.
    auto& folders = config.code_folders;
    const auto before = folders;
    const auto components = folder_components(resolved);
    std::erase_if(folders, [&](const std::string& f) { return folder_components(f) == components; });
    folders.insert(folders.begin(), resolved);
    if (folders.size() > 8) folders.resize(8);
    // Every start names its folder here: a folder already first in the list writes nothing.
    if (folders != before) save_config();
}

}  // namespace velmora::app
