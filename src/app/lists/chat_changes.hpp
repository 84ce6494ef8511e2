// The task bodies of the changes the user makes to chats, messages and folders on the server. Each
// makes its one request and yields a Refresh of the list the change touched; a failure becomes
// the error toast (start_task).
#pragma once

#include <optional>
#include <string>

#include "api/server_session.hpp"
#include "app/app_msg.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::app {

// Refresh Chats.
net::Awaitable<AppMsg> clone_chat_task(api::ServerSession session, std::string chat_id, std::string title);
net::Awaitable<AppMsg> delete_message_task(api::ServerSession session, std::string chat_id, std::string message_id);
net::Awaitable<AppMsg> add_chat_tag_task(api::ServerSession session, std::string chat_id, std::string tag);
net::Awaitable<AppMsg> remove_chat_tag_task(api::ServerSession session, std::string chat_id, std::string tag);
// Archiving and restoring: the server flips the chat's archived state.
net::Awaitable<AppMsg> toggle_archived_task(api::ServerSession session, std::string chat_id);
net::Awaitable<AppMsg> toggle_pinned_task(api::ServerSession session, std::string chat_id);

// Refresh Folders: these change what the folder tree shows.
net::Awaitable<AppMsg> rename_folder_task(api::ServerSession session, std::string folder_id, std::string name);
net::Awaitable<AppMsg> create_folder_task(api::ServerSession session, std::string name,
                                          std::optional<std::string> parent_id);
net::Awaitable<AppMsg> move_chat_to_folder_task(api::ServerSession session, std::string chat_id,
                                                std::optional<std::string> folder_id);
net::Awaitable<AppMsg> delete_chat_task(api::ServerSession session, std::string chat_id);
net::Awaitable<AppMsg> delete_folder_task(api::ServerSession session, std::string folder_id);

}  // namespace velmora::app
