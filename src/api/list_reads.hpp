// The list reads of the sidebar and the pickers, the fresh copies of a chat and the save of the
// open chat. Each coroutine is the body of one request task: it yields the message the task posts
// on success and throws on failure, which the spawner maps to an error notice:
//
//     api::spawn_request<app::AppMsg>(runtime, tx, api::load_notes(session), app::error_notice);
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "app/app_msg.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::api {

// ChatTags with the chat id and the names picked by `tag_name`, in reply order.
net::Awaitable<app::AppMsg> load_chat_tags(ServerSession session, std::string chat_id);
// SearchResults echoing `text`; the query is "?text={text}&page=1" in the web form encoding.
net::Awaitable<app::AppMsg> search_chats(ServerSession session, std::string text);
// ChatPage with page 1: only the first page is ever asked for.
net::Awaitable<app::AppMsg> load_chat_page(ServerSession session);
net::Awaitable<app::AppMsg> load_pinned_chats(ServerSession session);
// FolderChats echoing the folder id.
net::Awaitable<app::AppMsg> load_folder_chats(ServerSession session, std::string folder_id);
net::Awaitable<app::AppMsg> load_archived_chats(ServerSession session);
net::Awaitable<app::AppMsg> load_notes(ServerSession session);
net::Awaitable<app::AppMsg> load_tools(ServerSession session);
// The models from the reply's "data" when it is an object that has it, else from the reply.
net::Awaitable<app::AppMsg> load_models(ServerSession session);
net::Awaitable<app::AppMsg> load_folders(ServerSession session);
net::Awaitable<app::AppMsg> load_memories(ServerSession session);
net::Awaitable<app::AppMsg> load_prompts(ServerSession session);
net::Awaitable<app::AppMsg> load_prompts_at_sign_in(ServerSession session);
// The first page of users; "query" is added only for a non-empty (untrimmed) search text. The
// rows come from the reply's "users" when it is an object that has it, else from the reply.
net::Awaitable<app::AppMsg> load_users(ServerSession session, std::string search);
net::Awaitable<app::AppMsg> load_knowledge(ServerSession session);
net::Awaitable<app::AppMsg> load_knowledge_at_sign_in(ServerSession session);
// ChatReloaded with the server's copy; three names for the three reasons the App re-reads a chat.
net::Awaitable<app::AppMsg> reload_chat_after_reply(ServerSession session, std::string chat_id);
net::Awaitable<app::AppMsg> refresh_chat(ServerSession session, std::string chat_id);
net::Awaitable<app::AppMsg> refresh_chat_after_failure(ServerSession session, std::string chat_id);
// Stores the chat document on the server; Done once the reply reads as a chat record.
net::Awaitable<app::AppMsg> save_chat(ServerSession session, std::string chat_id, nlohmann::json chat);

// The tag name an element of the tags reply gives: its "name" when it is an object whose "name"
// is a string (also an empty one); nothing for any other element.
std::optional<std::string> tag_name(const nlohmann::json& element);

}  // namespace velmora::api
