// Applying one result message: each domain's kinds go to the handlers of that domain's file.
#include "app/app.hpp"

#include <filesystem>
#include <vector>

namespace velmora::app {

void App::handle_msg(AppMsg m) {
    assert_main_thread();
    // Counted before and after: whatever a handler looked at on its way is looked at again.
    ++revision;
    std::visit(
        [this](auto& group) {
            using G = std::decay_t<decltype(group)>;
            if constexpr (std::is_same_v<G, msg::Socket> || std::is_same_v<G, msg::ShowToast> ||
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
        show_toast(ToastKind::Error, "Session expired, please sign in again.");
        sign_out();
        return;
    }
    // The session holds: every refusal of a pending account has the same cause.
    if (m.pending) {
        show_toast(ToastKind::Error, std::string(pending_account_text));
        return;
    }
    for (auto& text : held) show_toast(ToastKind::Error, refusal_detail(std::move(text)));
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
    show_toast(ToastKind::Success, "Chat forked");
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
    const auto components = folder_components(resolved);
    std::erase_if(folders, [&](const std::string& f) { return folder_components(f) == components; });
    folders.insert(folders.begin(), resolved);
    if (folders.size() > 8) folders.resize(8);
    save_config();
}

}  // namespace velmora::app
