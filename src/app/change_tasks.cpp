/*
 * Turns a change to a chat or folder into a background task that sends the change and, once it
 * went through, yields a msg::Refresh naming the list to read again. The public functions are
 * thin: each moves its arguments into one api call and hands the resulting awaitable to
 * then_reload together with a RefreshKind. The order matters, since a reload asked for before the
 * change had ended could bring back the old state. Nothing here touches the App's state, so the
 * result reaches it only as a message.
 */
#include "app/change_tasks.hpp"

#include "api/chat_changes.hpp"
#include "net/task.hpp"

namespace velmora::app {

namespace {

// Makes the change, then asks for the list it touched to be reloaded.
net::Awaitable<AppMsg> then_reload(net::Awaitable<void> change, RefreshKind list) {
    // A change that throws leaves the coroutine here: no Refresh is yielded, and the exception
    // passes to whoever awaits this task.
    co_await std::move(change);
    co_return msg::Refresh{list};
}

}  // namespace

// A plain function, not a coroutine: the arguments are moved into the api call before it returns,
// so the task never refers back to these parameters.
net::Awaitable<AppMsg> rename_chat_task(api::ServerSession session, std::string chat_id, std::string title) {
    return then_reload(api::send_chat_title(std::move(session), std::move(chat_id), std::move(title)), RefreshKind::Chats);
}

net::Awaitable<AppMsg> clone_chat(api::ServerSession session, std::string chat_id, std::string title) {
    return then_reload(api::clone_chat(std::move(session), std::move(chat_id), std::move(title)), RefreshKind::Chats);
}

net::Awaitable<AppMsg> delete_message(api::ServerSession session, std::string chat_id, std::string message_id) {
    return then_reload(api::delete_message(std::move(session), std::move(chat_id), std::move(message_id)), RefreshKind::Chats);
}

net::Awaitable<AppMsg> add_chat_tag(api::ServerSession session, std::string chat_id, std::string tag) {
    return then_reload(api::add_chat_tag(std::move(session), std::move(chat_id), std::move(tag)), RefreshKind::Chats);
}

net::Awaitable<AppMsg> remove_chat_tag(api::ServerSession session, std::string chat_id, std::string tag) {
    return then_reload(api::remove_chat_tag(std::move(session), std::move(chat_id), std::move(tag)), RefreshKind::Chats);
}

net::Awaitable<AppMsg> toggle_archived(api::ServerSession session, std::string chat_id) {
    return then_reload(api::toggle_archived(std::move(session), std::move(chat_id)), RefreshKind::Chats);
}

net::Awaitable<AppMsg> toggle_pinned(api::ServerSession session, std::string chat_id) {
    return then_reload(api::toggle_pinned(std::move(session), std::move(chat_id)), RefreshKind::Chats);
}

net::Awaitable<AppMsg> rename_folder(api::ServerSession session, std::string folder_id, std::string name) {
    return then_reload(api::rename_folder(std::move(session), std::move(folder_id), std::move(name)), RefreshKind::Folders);
}

net::Awaitable<AppMsg> create_folder(api::ServerSession session, std::string name, std::optional<std::string> parent_id) {
    return then_reload(api::create_folder(std::move(session), std::move(name), std::move(parent_id)), RefreshKind::Folders);
}

net::Awaitable<AppMsg> move_chat_to_folder(api::ServerSession session, std::string chat_id,
                                           std::optional<std::string> folder_id) {
    return then_reload(api::move_chat_to_folder(std::move(session), std::move(chat_id), std::move(folder_id)), RefreshKind::Folders);
}

// Asks for Folders, as move_chat_to_folder does, while the other changes to a single chat ask for
// Chats.
net::Awaitable<AppMsg> delete_chat(api::ServerSession session, std::string chat_id) {
    return then_reload(api::delete_chat(std::move(session), std::move(chat_id)), RefreshKind::Folders);
}

net::Awaitable<AppMsg> delete_folder(api::ServerSession session, std::string folder_id) {
    return then_reload(api::delete_folder(std::move(session), std::move(folder_id)), RefreshKind::Folders);
}

}  // namespace velmora::app
