// The changes the user asks the server for: chats (fork, rename, clone, archive, restore, pin,
// tag, untag, move, delete), one message, folders, stopping a chat's running tasks, and the
// rating of a reply. Each coroutine is the body of one request task that makes exactly one
// request; it yields its success message and throws on failure (the spawner posts the error
// notice). Most successes are a Refresh of the list the change touched.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "app/app_msg.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::api {

// Forked with the id of the chat the server made.
net::Awaitable<app::AppMsg> fork_chat(ServerSession session, std::string chat_id, std::string message_id);
net::Awaitable<app::AppMsg> rename_chat(ServerSession session, std::string chat_id, std::string title);
net::Awaitable<app::AppMsg> clone_chat(ServerSession session, std::string chat_id, std::string title);
// FeedbackCreated with the reply's "id" when it is a string, else the empty id.
net::Awaitable<app::AppMsg> create_feedback(ServerSession session, std::string message_id, nlohmann::json feedback);
// The success notice "Thanks for your feedback!".
net::Awaitable<app::AppMsg> update_feedback(ServerSession session, std::string feedback_id, nlohmann::json feedback);
net::Awaitable<app::AppMsg> delete_message(ServerSession session, std::string chat_id, std::string message_id);
// A POST with no body and no content type; Done.
net::Awaitable<app::AppMsg> stop_chat_tasks(ServerSession session, std::string chat_id);
net::Awaitable<app::AppMsg> rename_folder(ServerSession session, std::string folder_id, std::string name);
// "parent_id" is sent only when a parent is given.
net::Awaitable<app::AppMsg> create_folder(ServerSession session, std::string name, std::optional<std::string> parent_id);
net::Awaitable<app::AppMsg> add_chat_tag(ServerSession session, std::string chat_id, std::string tag);
// No folder sends "folder_id": null, which takes the chat out of its folder.
net::Awaitable<app::AppMsg> move_chat_to_folder(ServerSession session, std::string chat_id,
                                                std::optional<std::string> folder_id);
// Archiving and restoring are the same request: the server flips the chat's archived state.
net::Awaitable<app::AppMsg> restore_archived_chat(ServerSession session, std::string chat_id);
net::Awaitable<app::AppMsg> archive_chat(ServerSession session, std::string chat_id);
// A DELETE that carries the JSON body {"name": tag}.
net::Awaitable<app::AppMsg> remove_chat_tag(ServerSession session, std::string chat_id, std::string tag);
// The server flips the pinned state.
net::Awaitable<app::AppMsg> toggle_pin_chat(ServerSession session, std::string chat_id);
net::Awaitable<app::AppMsg> delete_chat(ServerSession session, std::string chat_id);
net::Awaitable<app::AppMsg> delete_folder(ServerSession session, std::string folder_id);

}  // namespace velmora::api
