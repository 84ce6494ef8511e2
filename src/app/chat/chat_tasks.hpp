// The task bodies of one chat's requests: opening, re-reading and saving it, creating it on the
// server, starting a reply, checking whether a reply still runs, answering a tool's question,
// sharing, forking, its tags, rating a reply, stopping its tasks, and attaching files. Where a
// failure has a message of its own (ChatOpenFailed, ChatCreateFailed, CompletionFailed,
// AttachmentFailed, UserInputResolved, ChatTasks) the body yields it; any other failure becomes
// the error toast (start_task).
#pragma once

#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "api/attachment.hpp"
#include "api/server_session.hpp"
#include "app/app_msg.hpp"
#include "app/chat/chat_patch.hpp"
#include "net/awaitable_fwd.hpp"
#include "net/signal.hpp"

namespace velmora::app {

// ChatOpened, or ChatOpenFailed with the failure text ("the server returned no chat" for a record
// without an id); the copy carries `stamp`, where the user's writes of the chat stood as it went.
net::Awaitable<AppMsg> open_chat_task(api::ServerSession session, std::string chat_id, msg::ChatReadStamp stamp = {});
// ChatReloaded with the server's copy: after a reply ended, on a refresh, after a failed request.
// Given `after` (the end of the chat's last write), the chat is read once that has had its turn.
net::Awaitable<AppMsg> reload_chat(api::ServerSession session, std::string chat_id,
                                   std::optional<net::Signal> after = std::nullopt, msg::ChatReadStamp stamp = {});
// Stores what the change of the chat holds on the server: ChatSaved, with the failure text when
// the chat could not be read for it, the request failed or its reply does not read as a JSON
// object.
net::Awaitable<AppMsg> save_chat_task(api::ServerSession session, std::string chat_id, ChatPatch patch);
// Gives the chat a new title on the server: ChatSaved marked `renamed`, with the failure text when
// the request failed or the reply is not a chat record.
net::Awaitable<AppMsg> rename_chat_task(api::ServerSession session, std::string chat_id, std::string title);
// ChatCreated with the local key, or ChatCreateFailed with the local key and the failure text.
net::Awaitable<AppMsg> create_chat_task(api::ServerSession session, std::string local_key, nlohmann::json chat,
                                        std::optional<std::string> folder_id);
// CompletionTaken once the server took the request, or CompletionFailed, with the reply's id.
net::Awaitable<AppMsg> start_completion_task(api::ServerSession session, std::string message_id,
                                             nlohmann::json body);
// ChatTasks; never a toast. A chat read that failed is "missing" when the server said it has no
// such chat: 404, or 401 once the task request of the same session was answered. The `outlived`
// tasks do not count as the server's work on the chat.
net::Awaitable<AppMsg> check_chat_tasks_task(api::ServerSession session, std::string chat_id,
                                             std::set<std::string> outlived);
bool chat_not_found(api::ChatTaskState state, std::string_view read_failure);
// ChatTasks without the chat: whether the server is still at work on a chat whose replies here
// have all ended (its copy has nothing for them).
net::Awaitable<AppMsg> check_server_work_task(api::ServerSession session, std::string chat_id,
                                              std::set<std::string> outlived);
// UserInputResolved with the task ids, or with the failure text.
net::Awaitable<AppMsg> resolve_user_input_task(api::ServerSession session, std::string chat_id,
                                               std::string message_id, std::string call_id, std::string action,
                                               std::optional<nlohmann::json> answers);
// ShareLink.
net::Awaitable<AppMsg> share_chat_task(api::ServerSession session, std::string chat_id);
// Forked with the id of the chat the server made.
net::Awaitable<AppMsg> fork_chat_task(api::ServerSession session, std::string chat_id, std::string message_id);
// ChatTags with the chat id and its tag names, in reply order.
net::Awaitable<AppMsg> load_chat_tags_task(api::ServerSession session, std::string chat_id);
// FeedbackCreated with the rated message's id and the new rating's id.
net::Awaitable<AppMsg> create_feedback_task(api::ServerSession session, std::string message_id,
                                            nlohmann::json feedback);
// The success toast "Thanks for your feedback!".
net::Awaitable<AppMsg> update_feedback_task(api::ServerSession session, std::string feedback_id,
                                            nlohmann::json feedback);
// ChatStopped once the server answered, with the failure text when the request failed.
net::Awaitable<AppMsg> stop_chat_tasks_task(api::ServerSession session, std::string chat_id);
// AttachmentReady with the item the next completion request carries, or AttachmentFailed with the
// failure text.
net::Awaitable<AppMsg> upload_attachment(api::ServerSession session, api::AttachmentSource source);

}  // namespace velmora::app
