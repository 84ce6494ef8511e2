#include "app/change_tasks.hpp"

#include "api/chat_changes.hpp"
#include "net/task.hpp"

namespace velmora::app {

namespace {
AppMsg reload(RefreshKind list) { return msg::Refresh{list}; }
}  // namespace

net::Awaitable<AppMsg> rename_chat(api::ServerSession session, std::string chat_id, std::string title) {
    co_await api::rename_chat(std::move(session), std::move(chat_id), std::move(title));
    co_return reload(RefreshKind::Chats);
}

net::Awaitable<AppMsg> clone_chat(api::ServerSession session, std::string chat_id, std::string title) {
    co_await api::clone_chat(std::move(session), std::move(chat_id), std::move(title));
    co_return reload(RefreshKind::Chats);
}

net::Awaitable<AppMsg> delete_message(api::ServerSession session, std::string chat_id, std::string message_id) {
    co_await api::delete_message(std::move(session), std::move(chat_id), std::move(message_id));
    co_return reload(RefreshKind::Chats);
}

net::Awaitable<AppMsg> add_chat_tag(api::ServerSession session, std::string chat_id, std::string tag) {
    co_await api::add_chat_tag(std::move(session), std::move(chat_id), std::move(tag));
    co_return reload(RefreshKind::Chats);
}

net::Awaitable<AppMsg> remove_chat_tag(api::ServerSession session, std::string chat_id, std::string tag) {
    co_await api::remove_chat_tag(std::move(session), std::move(chat_id), std::move(tag));
    co_return reload(RefreshKind::Chats);
}

net::Awaitable<AppMsg> toggle_archived(api::ServerSession session, std::string chat_id) {
    co_await api::toggle_archived(std::move(session), std::move(chat_id));
    co_return reload(RefreshKind::Chats);
}

net::Awaitable<AppMsg> toggle_pinned(api::ServerSession session, std::string chat_id) {
    co_await api::toggle_pinned(std::move(session), std::move(chat_id));
    co_return reload(RefreshKind::Chats);
}

net::Awaitable<AppMsg> rename_folder(api::ServerSession session, std::string folder_id, std::string name) {
    co_await api::rename_folder(std::move(session), std::move(folder_id), std::move(name));
    co_return reload(RefreshKind::Folders);
}

net::Awaitable<AppMsg> create_folder(api::ServerSession session, std::string name, std::optional<std::string> parent_id) {
    co_await api::create_folder(std::move(session), std::move(name), std::move(parent_id));
    co_return reload(RefreshKind::Folders);
}

net::Awaitable<AppMsg> move_chat_to_folder(api::ServerSession session, std::string chat_id,
                                           std::optional<std::string> folder_id) {
    co_await api::move_chat_to_folder(std::move(session), std::move(chat_id), std::move(folder_id));
    co_return reload(RefreshKind::Folders);
}

net::Awaitable<AppMsg> delete_chat(api::ServerSession session, std::string chat_id) {
    co_await api::delete_chat(std::move(session), std::move(chat_id));
    co_return reload(RefreshKind::Folders);
}

net::Awaitable<AppMsg> delete_folder(api::ServerSession session, std::string folder_id) {
    co_await api::delete_folder(std::move(session), std::move(folder_id));
    co_return reload(RefreshKind::Folders);
}

}  // namespace velmora::app
