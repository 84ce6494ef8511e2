// The requests that carry a conversation through the server: creating a chat the first time a
// message is sent in it, opening a chat, starting a reply, checking whether a reply still runs on
// the server, answering a tool's question for the user, and sharing. Each throws velmora::Error on
// failure unless it says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "net/awaitable_fwd.hpp"
#include "records/chat_record.hpp"

namespace velmora::api {

// POST /api/v1/chats/new with {"chat": chat, "folder_id": folder id or null}: the chat the server
// made. An empty folder id is sent as it is: only its absence is null.
net::Awaitable<records::ChatRecord> create_chat(ServerSession session, nlohmann::json chat,
                                                std::optional<std::string> folder_id);
// POST /api/v1/chats/{id} with {"chat": document}, the document already written as JSON text
// (`Conversation::write_server_json`). The reply, the server's copy of the whole chat, is only
// checked to be a JSON object and is never parsed into values: a long chat's save holds no parsed
// copy at either end.
net::Awaitable<void> send_chat_document(ServerSession session, std::string chat_id, std::string document);
// GET /api/v1/chats/{id} with the reply body handed to `read`, which builds the chat from the text
// itself: a long chat's document is never held as a parsed value. The body is freed before this
// returns. What `read` throws fails as "unexpected response from {path}" over its text.
net::Awaitable<void> read_chat(ServerSession session, std::string chat_id, std::function<void(std::string_view)> read);
// The reply itself streams over the live connection: this only learns whether the server took the
// request. Fails for a transport failure or an error status; the answer's body is read and
// dropped, and an unreadable one still counts as taken.
net::Awaitable<void> start_completion(ServerSession session, nlohmann::json body);

// Whether a chat's reply still runs on the server.
enum class ChatTaskState : std::uint8_t {
    Idle,         // the server lists no task for the chat
    Running,      // it lists at least one
    CheckFailed,  // the task request failed; the poll asks again later
};
// The tasks the server lists for a chat, and what they say of it: it runs one of them unless each is
// `outlived`, a task known to stay listed for good (a crashed worker's, another client's reply that
// does not end), which says nothing of the server's work on the chat now.
struct ChatTaskList {
    ChatTaskState state = ChatTaskState::CheckFailed;
    std::vector<std::string> ids;
};
// GET /api/tasks/chat/{id}. Never throws.
net::Awaitable<ChatTaskList> chat_tasks(ServerSession session, std::string chat_id, std::set<std::string> outlived = {});

// POSTs {"call_id", "action", "answers" when given} to the message's resolve endpoint: the task ids
// of the answer ("task_ids" when a list of strings, then "task_id" when a string).
net::Awaitable<std::vector<std::string>> resolve_user_input(ServerSession session, std::string chat_id,
                                                            std::string message_id, std::string call_id,
                                                            std::string action, std::optional<nlohmann::json> answers);
// The share link "{base url}/s/{share id}"; a record without a share id fails with "server did not
// return a share id".
net::Awaitable<std::string> share_chat(ServerSession session, std::string chat_id);

// The task ids an answer to the resolve request names, in that order.
std::vector<std::string> resolved_task_ids(const nlohmann::json& answer);

}  // namespace velmora::api
