/*
 * Coroutines that each take a session and the data of a chat request by value, await the API call
 * and yield one AppMsg for the app to act on. Where a failure needs its own message, the call goes
 * through net::attempt, whose result is tested before it is read; without that, a failure ends the
 * body before its message is built. Reads of a whole chat go through fetch_chat, and a save may
 * need one first, to build its document from the server's copy. Ids the message still needs are
 * passed to the call unmoved and moved only into the message.
 */
#include "app/chat/chat_tasks.hpp"

#include "api/chat_changes.hpp"
#include "api/chat_requests.hpp"
#include "api/list_reads.hpp"
#include "net/attempt.hpp"
#include "net/task.hpp"
#include "chat/conversation.hpp"
#include "records/chat_record.hpp"

namespace velmora::app {

using Json = nlohmann::json;

// Each result is bound to a local before it goes into the message: g++ 12 destroys the value of a
// co_await written inside a braced initialiser twice.

namespace {

// The chat read from its reply body straight into a conversation; the body's memory is given back
// once it is gone, so a long chat is held once.
net::Awaitable<chat::Conversation> fetch_chat(api::ServerSession session, std::string chat_id) {
    chat::Conversation chat;
    // The callback writes through a reference to the local above, which stays valid because the
    // coroutine's frame keeps it until the read has finished.
    co_await api::read_chat(std::move(session), std::move(chat_id),
                            [&chat](std::string_view body) { chat = chat::Conversation::read_record(body); });
    // Only a chat of at least large_chat messages pays for this; it has to follow the read, since
    // before that there is nothing to give back.
    if (chat.messages.size() >= chat::large_chat) chat::give_back_freed_heap();
    co_return chat;
}

}  // namespace

net::Awaitable<AppMsg> open_chat_task(api::ServerSession session, std::string chat_id, msg::ChatReadStamp stamp) {
    auto chat = co_await net::attempt(fetch_chat(std::move(session), chat_id));
    if (!chat) co_return msg::ChatOpenFailed{std::move(chat_id), chat.failure_text()};
    // A reply can read well and still hold no chat, so a missing id and an empty one both count as
    // a failed open. Past this line the conversation in ChatOpened has a non-empty id.
    if (!chat->chat_id || chat->chat_id->empty()) co_return msg::ChatOpenFailed{std::move(chat_id), "the server returned no chat"};
    co_return msg::ChatOpened{std::move(*chat), stamp};
}

net::Awaitable<AppMsg> reload_chat(api::ServerSession session, std::string chat_id, std::optional<net::Signal> after,
                                   msg::ChatReadStamp stamp) {
    // Waiting has to come before the read: a read sent earlier could return the chat as it was
    // before that write and show the user's change undone. Without a signal the read goes at once.
    if (after) co_await after->wait();
    auto chat = co_await fetch_chat(std::move(session), std::move(chat_id));
    co_return msg::ChatReloaded{std::move(chat), stamp};
}

net::Awaitable<AppMsg> save_chat_task(api::ServerSession session, std::string chat_id, ChatPatch patch) {
    // A changed message is laid over the server's copy of it as it is now, once the server's own
    // writes are in: what it wrote into the message meanwhile (the follow-ups) stays.
    std::optional<chat::Conversation> server;
    // A patch that only moves the message shown, as show_branch makes, skips this read and costs
    // one request. One with fields, as rewrite_reply makes, or with writes_thread, as
    // delete_message makes, needs two.
    if (patch.needs_server_copy()) {
        auto read = co_await net::attempt(fetch_chat(session, chat_id));
        // The save must stop here. Without a server copy, document() drops the changed fields of a
        // message that is not being restored, so a rewritten reply would give an empty document
        // and be reported as saved.
        if (!read) co_return msg::ChatSaved{std::move(chat_id), read.failure_text()};
        server.emplace(std::move(*read));
    }
    const Json document = patch.document(server ? &*server : nullptr);
    // The document holds its own values by now, so the server's copy, which may be long, is let go
    // before the send instead of being held until the reply.
    server.reset();
    // Nothing to send counts as saved. For example, a patch with fields for one message the server
    // no longer has gives an empty object, and no request goes out.
    if (document.empty()) co_return msg::ChatSaved{std::move(chat_id), std::nullopt};
    auto saved = co_await net::attempt(api::send_chat_document(std::move(session), chat_id, document.dump()));
    if (!saved) co_return msg::ChatSaved{std::move(chat_id), saved.failure_text()};
    co_return msg::ChatSaved{std::move(chat_id), std::nullopt};
}

net::Awaitable<AppMsg> rename_chat_task(api::ServerSession session, std::string chat_id, std::string title) {
    auto renamed = co_await net::attempt(api::send_chat_title(std::move(session), chat_id, std::move(title)));
    std::optional<std::string> failure;
    if (!renamed) failure = renamed.failure_text();
    // Success and failure share this message: the failure text stays empty unless the request
    // failed, and the last value marks a rename in both cases.
    co_return msg::ChatSaved{std::move(chat_id), std::move(failure), true};
}

net::Awaitable<AppMsg> create_chat_task(api::ServerSession session, std::string local_key, Json chat,
                                        std::optional<std::string> folder_id) {
    auto record = co_await net::attempt(api::create_chat(std::move(session), std::move(chat), std::move(folder_id)));
    // The local key takes no part in the request; it comes back in both outcomes so that the
    // result can be matched to the chat it was asked for.
    if (!record) co_return msg::ChatCreateFailed{std::move(local_key), record.failure_text()};
    co_return msg::ChatCreated{std::move(local_key), std::move(*record)};
}

net::Awaitable<AppMsg> start_completion_task(api::ServerSession session, std::string message_id, Json body) {
    auto taken = co_await net::attempt(api::start_completion(std::move(session), std::move(body)));
    if (!taken) co_return msg::CompletionFailed{std::move(message_id), taken.failure_text()};
    co_return msg::CompletionTaken{std::move(message_id)};
}

// Judges by the start of the failure text, so it relies on that text opening with the status code
// and a space. Other failures, such as one starting with "500 ", do not make the chat missing.
bool chat_not_found(api::ChatTaskState state, std::string_view read_failure) {
    // The server answers a chat it does not have (or not for this user) with 401 as well as 404; a
    // 401 after the same session's task request was answered is about the chat, not the session.
    if (read_failure.starts_with("404 ")) return true;
    // A text starting with "401 " gives true when the task check was answered, and false when the
    // state is CheckFailed, since the session itself may then be what was refused.
    return read_failure.starts_with("401 ") && state != api::ChatTaskState::CheckFailed;
}

net::Awaitable<AppMsg> check_chat_tasks_task(api::ServerSession session, std::string chat_id,
                                             std::set<std::string> outlived) {
    // Tasks are asked for before the chat is read, so the copy is never older than the task
    // answer. The other way round, a reply ending between the two could pair "no tasks" with a
    // copy that lacks its end.
    api::ChatTaskList tasks = co_await api::chat_tasks(session, chat_id, std::move(outlived));
    // The chat is re-read whatever the state; a failed read leaves it out.
    auto chat = co_await net::attempt(fetch_chat(std::move(session), chat_id));
    msg::ChatTasks out{std::move(chat_id), std::nullopt, tasks.state};
    out.listed = std::move(tasks.ids);
    if (chat) out.chat = std::move(*chat);
    else out.missing = chat_not_found(out.state, chat.failure_text());
    co_return out;
}

net::Awaitable<AppMsg> check_server_work_task(api::ServerSession session, std::string chat_id,
                                              std::set<std::string> outlived) {
    api::ChatTaskList tasks = co_await api::chat_tasks(std::move(session), chat_id, std::move(outlived));
    // The chat stays empty here because none was read, which does not mean that it is missing.
    msg::ChatTasks out{std::move(chat_id), std::nullopt, tasks.state};
    out.listed = std::move(tasks.ids);
    co_return out;
}

net::Awaitable<AppMsg> resolve_user_input_task(api::ServerSession session, std::string chat_id,
                                               std::string message_id, std::string call_id, std::string action,
                                               std::optional<Json> answers) {
    auto ids = co_await net::attempt(
        api::resolve_user_input(std::move(session), chat_id, message_id, call_id, std::move(action), std::move(answers)));
    // The result starts empty and is filled below with either the task ids or the failure, so both
    // outcomes carry the same three ids.
    msg::UserInputResolved out{{}, std::move(chat_id), std::move(message_id), std::move(call_id)};
    if (ids) out.result = std::move(*ids);
    else out.result = Failure{ids.failure_text()};
    co_return out;
}

net::Awaitable<AppMsg> share_chat_task(api::ServerSession session, std::string chat_id) {
    std::string url = co_await api::share_chat(std::move(session), std::move(chat_id));
    co_return msg::ShareLink{std::move(url)};
}

net::Awaitable<AppMsg> fork_chat_task(api::ServerSession session, std::string chat_id, std::string message_id) {
    records::ChatRecord chat = co_await api::fork_chat(std::move(session), std::move(chat_id), std::move(message_id));
    co_return msg::Forked{std::move(chat.id)};
}

net::Awaitable<AppMsg> load_chat_tags_task(api::ServerSession session, std::string chat_id) {
    auto tags = co_await api::read_chat_tags(std::move(session), chat_id);
    co_return msg::ChatTags{std::move(chat_id), std::move(tags)};
}

net::Awaitable<AppMsg> create_feedback_task(api::ServerSession session, std::string message_id, Json feedback) {
    std::string id = co_await api::create_feedback(std::move(session), std::move(feedback));
    co_return msg::FeedbackCreated{std::move(message_id), std::move(id)};
}

net::Awaitable<AppMsg> update_feedback_task(api::ServerSession session, std::string feedback_id, Json feedback) {
    // The call gives no value to pass on; the toast below is reached only when it did not fail.
    co_await api::update_feedback(std::move(session), std::move(feedback_id), std::move(feedback));
    co_return msg::ShowToast{"Thanks for your feedback!", ToastKind::Success};
}

net::Awaitable<AppMsg> stop_chat_tasks_task(api::ServerSession session, std::string chat_id) {
    auto stopped = co_await net::attempt(api::stop_chat_tasks(std::move(session), chat_id));
    if (!stopped) co_return msg::ChatStopped{std::move(chat_id), stopped.failure_text()};
    co_return msg::ChatStopped{std::move(chat_id), std::nullopt};
}

net::Awaitable<AppMsg> upload_attachment(api::ServerSession session, api::AttachmentSource source) {
    // Copied out first because the source is moved into the request, and both outcomes still need
    // the id afterwards.
    std::string attachment_id = source.attachment_id;
    auto item = co_await net::attempt(api::attachment_item(std::move(session), std::move(source)));
    if (!item) co_return msg::AttachmentFailed{std::move(attachment_id), item.failure_text()};
    co_return msg::AttachmentReady{std::move(attachment_id), std::move(*item)};
}

}  // namespace velmora::app
