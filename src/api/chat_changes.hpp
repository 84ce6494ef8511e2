// The changes the user asks the server for: chats (fork, rename, clone, archive or restore, pin,
// tag, untag, move, delete), one message, folders, stopping a chat's running tasks, and the rating
// of a reply. Each makes exactly one request and throws velmora::Error on failure; which list the
// App reloads afterwards is the App's choice.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "net/awaitable_fwd.hpp"
#include "records/chat_record.hpp"

namespace velmora::api {

// The chat the server made; its id is empty when the server sent none.
net::Awaitable<records::ChatRecord> fork_chat(ServerSession session, std::string chat_id, std::string message_id);
net::Awaitable<void> send_chat_title(ServerSession session, std::string chat_id, std::string title);
// The reply must read as a chat record.
net::Awaitable<void> clone_chat(ServerSession session, std::string chat_id, std::string title);
// The new rating's id: the reply's "id" when it is a string, else "".
net::Awaitable<std::string> create_feedback(ServerSession session, nlohmann::json feedback);
net::Awaitable<void> update_feedback(ServerSession session, std::string feedback_id, nlohmann::json feedback);
// A DELETE; the reply body is not read.
net::Awaitable<void> delete_message(ServerSession session, std::string chat_id, std::string message_id);
// A POST with no body and no content type; the reply body is not read.
net::Awaitable<void> stop_chat_tasks(ServerSession session, std::string chat_id);
net::Awaitable<void> rename_folder(ServerSession session, std::string folder_id, std::string name);
// "parent_id" is sent only when a parent is given.
net::Awaitable<void> create_folder(ServerSession session, std::string name, std::optional<std::string> parent_id);
net::Awaitable<void> add_chat_tag(ServerSession session, std::string chat_id, std::string tag);
// No folder sends "folder_id": null, which takes the chat out of its folder. The chat's record as
// the server left it.
net::Awaitable<records::ChatRecord> move_chat_to_folder(ServerSession session, std::string chat_id,
                                         std::optional<std::string> folder_id);
// POSTs the empty object; the server flips the chat's archived state, so archiving and restoring
// are this same request. The reply must be JSON.
net::Awaitable<void> toggle_archived(ServerSession session, std::string chat_id);
// A DELETE that carries the JSON body {"name": tag}; the reply body is not read.
net::Awaitable<void> remove_chat_tag(ServerSession session, std::string chat_id, std::string tag);
// The server flips the pinned state.
net::Awaitable<void> toggle_pinned(ServerSession session, std::string chat_id);
net::Awaitable<void> delete_chat(ServerSession session, std::string chat_id);
net::Awaitable<void> delete_folder(ServerSession session, std::string folder_id);

}  // namespace velmora::api
