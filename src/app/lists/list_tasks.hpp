// The task bodies of the server lists of the sidebar and the pickers: each reads one list and
// yields the message that carries it. A failure becomes the error toast (start_task).
#pragma once

#include <string>

#include "api/server_session.hpp"
#include "app/app_msg.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::app {

// SearchResults echoing `text`.
net::Awaitable<AppMsg> search_chats_task(api::ServerSession session, std::string text);
// ChatPage with page 1: only the first page is ever asked for.
net::Awaitable<AppMsg> load_chat_page(api::ServerSession session);
net::Awaitable<AppMsg> load_pinned_chats(api::ServerSession session);
// FolderChats echoing the folder id.
net::Awaitable<AppMsg> load_folder_chats_task(api::ServerSession session, std::string folder_id);
net::Awaitable<AppMsg> load_archived_chats_task(api::ServerSession session);
net::Awaitable<AppMsg> load_notes(api::ServerSession session);
net::Awaitable<AppMsg> load_tools(api::ServerSession session);
net::Awaitable<AppMsg> load_models(api::ServerSession session);
net::Awaitable<AppMsg> load_folders_task(api::ServerSession session);
net::Awaitable<AppMsg> load_memories(api::ServerSession session);
net::Awaitable<AppMsg> load_prompts(api::ServerSession session);
net::Awaitable<AppMsg> load_users(api::ServerSession session, std::string search);
net::Awaitable<AppMsg> load_knowledge(api::ServerSession session);

}  // namespace velmora::app
