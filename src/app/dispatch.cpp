// Applying one result message: each domain's kinds go to the handlers of that domain's file.
#include "app/app.hpp"

#include <filesystem>

namespace velmora::app {

void App::handle_msg(AppMsg m) {
    // Counted before and after: whatever a handler looked at on its way is looked at again.
    ++revision;
    std::visit(
        [this](auto& group) {
            using G = std::decay_t<decltype(group)>;
            if constexpr (std::is_same_v<G, msg::Socket> || std::is_same_v<G, msg::Notice> ||
                          std::is_same_v<G, msg::Done>) {
                apply(std::move(group));
            } else {
                std::visit([this](auto& payload) { apply(std::move(payload)); }, group);
            }
        },
        m);
    ++revision;
}

void App::apply(msg::SessionRechecked m) {
    account.rechecking = false;
    std::vector<std::string> held = std::exchange(account.held_refusals, {});
    if (m.refused) {
        notify(ToastKind::Error, "Session expired, please sign in again.");
        sign_out();
        return;
    }
    // The session holds: every refusal of a pending account has the same cause.
    if (m.pending) {
        notify(ToastKind::Error, pending_account_text);
        return;
    }
    for (auto& text : held) notify_owned(ToastKind::Error, refusal_detail(std::move(text)));
}

std::string refusal_detail(std::string text) {
    // "401 We could not find what you're looking for :/" says its status twice over: the server's
    // own words are the text after the code.
    std::size_t start = text.find_first_not_of(' ', 3);
    if (start == std::string::npos) return text;
    return text.substr(start);
}

void App::apply(msg::Forked m) {
    open_chat(m.chat_id);
    reload_lists();
    notify(ToastKind::Success, "Chat forked");
}

void App::set_code_folder(const std::string& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        notify_owned(ToastKind::Error, folder + " is not a folder");
        return;
    }
    std::string canonical = std::filesystem::canonical(folder, ec).string();
    if (ec) canonical = folder;
    auto& folders = config.code_folders;
    std::erase(folders, canonical);
    folders.insert(folders.begin(), canonical);
    if (folders.size() > 8) folders.resize(8);
    save_config();
}

}  // namespace velmora::app
