/*
 * Sends single changes to chats, messages, folders, tags and ratings, keeping no state between
 * them. Ids are encoded into the path, other values travel in a small JSON body, and `call` sends
 * the request, except for a new title, which goes through the session's `update_chat`. The reply
 * type given to `call` sets how strict a change is: a ChatRecord must decode, Json must parse, and
 * with Unread the body is not looked at.
 */
#include "api/chat_changes.hpp"

#include "api/call.hpp"
#include "api/url_encode.hpp"
#include "base/json_member.hpp"

namespace velmora::api {

using Json = nlohmann::json;
using net::Method;

namespace {

// Only the id is encoded; `rest` is appended as it stands, so an id inside it must be encoded by
// the caller. With "c1" and "/fork" the path is "/api/v1/chats/c1/fork".
std::string chat_path(std::string_view chat_id, std::string_view rest = "") {
    return "/api/v1/chats/" + path_segment(chat_id) + std::string(rest);
}

std::string folder_path(std::string_view folder_id, std::string_view rest = "") {
    return "/api/v1/folders/" + path_segment(folder_id) + std::string(rest);
}

}  // namespace

net::Awaitable<records::ChatRecord> fork_chat(ServerSession session, std::string chat_id, std::string message_id) {
    Json body = {{"message_id", std::move(message_id)}};
    co_return co_await call<records::ChatRecord>(session, Method::Post, chat_path(chat_id, "/fork"), std::move(body), net::RequestKind::Chat);
}

net::Awaitable<void> send_chat_title(ServerSession session, std::string chat_id, std::string title) {
    Json chat = {{"title", std::move(title)}};
    co_await session.update_chat(std::move(chat_id), std::move(chat));
}

net::Awaitable<void> clone_chat(ServerSession session, std::string chat_id, std::string title) {
    Json body = {{"title", std::move(title)}};
    // The record is decoded and dropped, so a reply of another shape still fails the clone.
    co_await call<records::ChatRecord>(session, Method::Post, chat_path(chat_id, "/clone"), std::move(body), net::RequestKind::Chat);
}

net::Awaitable<std::string> create_feedback(ServerSession session, Json feedback) {
    Json reply = co_await call<Json>(session, Method::Post, "/api/v1/evaluations/feedback", std::move(feedback));
    co_return std::string(json::string_member(reply, "id").value_or(""));
}

net::Awaitable<void> update_feedback(ServerSession session, std::string feedback_id, Json feedback) {
    std::string path = "/api/v1/evaluations/feedback/" + path_segment(feedback_id);
    co_await call<Json>(session, Method::Post, std::move(path), std::move(feedback));
}

net::Awaitable<void> delete_message(ServerSession session, std::string chat_id, std::string message_id) {
    // The message id goes into `rest`, which `chat_path` does not encode, hence the encoding here.
    co_await call<Unread>(session, Method::Delete, chat_path(chat_id, "/messages/" + path_segment(message_id)));
}

net::Awaitable<void> stop_chat_tasks(ServerSession session, std::string chat_id) {
    co_await call<Unread>(session, Method::Post, "/api/tasks/chat/" + path_segment(chat_id) + "/stop");
}

net::Awaitable<void> rename_folder(ServerSession session, std::string folder_id, std::string name) {
    Json body = {{"name", std::move(name)}};
    co_await call<Json>(session, Method::Post, folder_path(folder_id, "/update"), std::move(body));
}

net::Awaitable<void> create_folder(ServerSession session, std::string name, std::optional<std::string> parent_id) {
    Json body = {{"name", std::move(name)}};
    // Left out rather than sent as null when there is no parent, unlike the folder in
    // `move_chat_to_folder`.
    if (parent_id) body["parent_id"] = std::move(*parent_id);
    co_await call<Json>(session, Method::Post, "/api/v1/folders/", std::move(body));
}

net::Awaitable<void> add_chat_tag(ServerSession session, std::string chat_id, std::string tag) {
    Json body = {{"name", std::move(tag)}};
    co_await call<Json>(session, Method::Post, chat_path(chat_id, "/tags"), std::move(body));
}

net::Awaitable<records::ChatRecord> move_chat_to_folder(ServerSession session, std::string chat_id,
                                                       std::optional<std::string> folder_id) {
    // The key is sent in both cases: {"folder_id": "f1"} moves the chat, {"folder_id": null} takes
    // it out. Both branches are wrapped in Json because a conditional needs one common type.
    Json body = {{"folder_id", folder_id ? Json(std::move(*folder_id)) : Json(nullptr)}};
    co_return co_await call<records::ChatRecord>(session, Method::Post, chat_path(chat_id, "/folder"), std::move(body));
}

net::Awaitable<void> toggle_archived(ServerSession session, std::string chat_id) {
    // An empty object is still a body, sent as "{}" with a JSON content type, unlike the bare stop
    // request. Since the server flips the state, a repeat of a request that went through undoes
    // it.
    co_await call<Json>(session, Method::Post, chat_path(chat_id, "/archive"), Json::object());
}

net::Awaitable<void> remove_chat_tag(ServerSession session, std::string chat_id, std::string tag) {
    Json body = {{"name", std::move(tag)}};
    // The tag travels in the body, so it needs no path encoding.
    co_await call<Unread>(session, Method::Delete, chat_path(chat_id, "/tags"), std::move(body));
}

net::Awaitable<void> toggle_pinned(ServerSession session, std::string chat_id) {
    co_await call<Json>(session, Method::Post, chat_path(chat_id, "/pin"), Json::object());
}

net::Awaitable<void> delete_chat(ServerSession session, std::string chat_id) {
    co_await call<Unread>(session, Method::Delete, chat_path(chat_id));
}

net::Awaitable<void> delete_folder(ServerSession session, std::string folder_id) {
    co_await call<Unread>(session, Method::Delete, folder_path(folder_id));
}

}  // namespace velmora::api
