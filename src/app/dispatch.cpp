// Applying one result message: each domain's kinds go to the handlers of that domain's file.
#include "app/app.hpp"

#include <filesystem>

namespace velmora::app {

void App::handle_msg(AppMsg m) {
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
}

void App::apply(msg::SessionRechecked m) {
    account.rechecking = false;
    if (!m.refused) return;
    notify(ToastKind::Error, "Session expired, please sign in again.");
    sign_out();
}

void App::apply(msg::Socket m) {
    std::visit(
        [this](auto& event) {
            using E = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<E, socket::socket_event::Connected>) {
                live.socket_sid = event.sid;
                std::lock_guard lock(live.shared_sid->first);
                live.shared_sid->second = event.sid;
            } else if constexpr (std::is_same_v<E, socket::socket_event::Disconnected>) {
                live.socket_sid.reset();
                std::lock_guard lock(live.shared_sid->first);
                live.shared_sid->second.reset();
            } else {
                // Chat events and the server's questions are applied by the chat round trip.
                static_assert(std::is_same_v<E, socket::socket_event::Event> ||
                              std::is_same_v<E, socket::socket_event::Request>);
            }
        },
        m.event);
}

void App::apply(msg::ChatTasks m) { replies.checks_in_flight.erase(m.chat_id); }

void App::apply(msg::FeedbackCreated m) {
    if (auto* message = chat.conversation.find(m.message_id)) message->feedbackId = m.feedback_id;
    save_current_chat();
    notify(ToastKind::Success, "Thanks for your feedback!");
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
