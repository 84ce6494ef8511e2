// The requests that carry a conversation through the server: creating a chat the first time a
// message is sent in it, opening a chat, starting a reply, checking whether a reply still runs on
// the server, answering a tool's question for the user, and sharing. Each coroutine is the body of
// one request task and yields the one message the task posts; where a failure has a message of
// its own (ChatCreateFailed, ChatOpenFailed, CompletionFailed, UserInputResolved, ChatTasks) the
// coroutine yields it instead of throwing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "app/app_msg.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::api {

// POST /api/v1/chats/new with {"chat": chat, "folder_id": folder id or null}. ChatCreated with the
// local key, or ChatCreateFailed with the local key and the failure text.
net::Awaitable<app::AppMsg> create_chat(ServerSession session, std::string local_key, nlohmann::json chat,
                                        std::optional<std::string> folder_id);
// ChatOpened; ChatOpenFailed with the failure, or "the server returned no chat" for a record
// without an id.
net::Awaitable<app::AppMsg> open_chat(ServerSession session, std::string chat_id);
// The reply itself streams over the live connection: this only learns whether the server took the
// request. Done, or CompletionFailed for a transport failure or an error status; the answer's body
// is read and dropped, and an unreadable one still counts as taken.
net::Awaitable<app::AppMsg> start_completion(ServerSession session, std::string message_id, nlohmann::json body);
// ChatTasks: state 0 no task listed, 1 at least one, 2 the task request failed; the chat re-read
// whatever the state, absent when that read failed. Never a notice.
net::Awaitable<app::AppMsg> check_chat_tasks(ServerSession session, std::string chat_id);
// UserInputResolved with the task ids of the answer ("task_ids" when a list of strings, then
// "task_id" when a string), or with the failure text.
net::Awaitable<app::AppMsg> resolve_user_input(ServerSession session, std::string chat_id, std::string message_id,
                                               std::string call_id, std::string action,
                                               std::optional<nlohmann::json> answers);
// ShareLink "{base url}/s/{share id}"; throws "server did not return a share id" for a record
// without one (posted as an error notice with the bare text).
net::Awaitable<app::AppMsg> share_chat(ServerSession session, std::string chat_id);

// The task ids an answer to the resolve request names, in that order.
std::vector<std::string> resolved_task_ids(const nlohmann::json& answer);
// The state of the task check for a successful answer: 1 when "task_ids" is a non-empty list of
// strings, else 0.
std::uint8_t task_state(const nlohmann::json& answer);

}  // namespace velmora::api
