#include "api/chat_changes.hpp"

#include "api/call.hpp"
#include "api/url_encode.hpp"
#include "records/chat_record.hpp"

namespace velmora::api {

using Json = nlohmann::json;
using app::RefreshKind;
using net::Method;
namespace msg = app::msg;

namespace {

std::string chat_path(std::string_view chat_id, std::string_view rest = "") {
    return "/api/v1/chats/" + path_segment(chat_id) + std::string(rest);
}

std::string folder_path(std::string_view folder_id, std::string_view rest = "") {
    return "/api/v1/folders/" + path_segment(folder_id) + std::string(rest);
}

}  // namespace

net::Awaitable<app::AppMsg> fork_chat(ServerSession session, std::string chat_id, std::string message_id) {
    Json body = {{"message_id", std::move(message_id)}};
    auto chat = co_await call<records::ChatRecord>(session, Method::Post, chat_path(chat_id, "/fork"), std::move(body));
    co_return msg::Forked{std::move(chat.id)};
}

net::Awaitable<app::AppMsg> rename_chat(ServerSession session, std::string chat_id, std::string title) {
    Json chat = {{"title", std::move(title)}};
    co_await session.update_chat(std::move(chat_id), std::move(chat));
    co_return msg::Refresh{RefreshKind::Chats};
}

net::Awaitable<app::AppMsg> clone_chat(ServerSession session, std::string chat_id, std::string title) {
    Json body = {{"title", std::move(title)}};
    co_await call<records::ChatRecord>(session, Method::Post, chat_path(chat_id, "/clone"), std::move(body));
    co_return msg::Refresh{RefreshKind::Chats};
}

net::Awaitable<app::AppMsg> create_feedback(ServerSession session, std::string message_id, Json feedback) {
    Json reply = co_await call<Json>(session, Method::Post, "/api/v1/evaluations/feedback", std::move(feedback));
    std::string id;
    if (reply.is_object())
        if (auto it = reply.find("id"); it != reply.end() && it->is_string()) id = it->get<std::string>();
    co_return msg::FeedbackCreated{std::move(message_id), std::move(id)};
}

net::Awaitable<app::AppMsg> update_feedback(ServerSession session, std::string feedback_id, Json feedback) {
    std::string path = "/api/v1/evaluations/feedback/" + path_segment(feedback_id);
    co_await call<Json>(session, Method::Post, std::move(path), std::move(feedback));
    co_return msg::Notice{"Thanks for your feedback!", app::ToastKind::Success};
}

net::Awaitable<app::AppMsg> delete_message(ServerSession session, std::string chat_id, std::string message_id) {
    co_await session.delete_path(chat_path(chat_id, "/messages/" + path_segment(message_id)));
    co_return msg::Refresh{RefreshKind::Chats};
}

net::Awaitable<app::AppMsg> stop_chat_tasks(ServerSession session, std::string chat_id) {
    co_await call<Unread>(session, Method::Post, "/api/tasks/chat/" + path_segment(chat_id) + "/stop");
    co_return msg::Done{};
}

net::Awaitable<app::AppMsg> rename_folder(ServerSession session, std::string folder_id, std::string name) {
    Json body = {{"name", std::move(name)}};
    co_await call<Json>(session, Method::Post, folder_path(folder_id, "/update"), std::move(body));
    co_return msg::Refresh{RefreshKind::Folders};
}

net::Awaitable<app::AppMsg> create_folder(ServerSession session, std::string name, std::optional<std::string> parent_id) {
    Json body = {{"name", std::move(name)}};
    if (parent_id) body["parent_id"] = std::move(*parent_id);
    co_await call<Json>(session, Method::Post, "/api/v1/folders/", std::move(body));
    co_return msg::Refresh{RefreshKind::Folders};
}

net::Awaitable<app::AppMsg> add_chat_tag(ServerSession session, std::string chat_id, std::string tag) {
    Json body = {{"name", std::move(tag)}};
    co_await call<Json>(session, Method::Post, chat_path(chat_id, "/tags"), std::move(body));
    co_return msg::Refresh{RefreshKind::Chats};
}

net::Awaitable<app::AppMsg> move_chat_to_folder(ServerSession session, std::string chat_id,
                                                std::optional<std::string> folder_id) {
    Json body = {{"folder_id", folder_id ? Json(std::move(*folder_id)) : Json(nullptr)}};
    co_await call<Json>(session, Method::Post, chat_path(chat_id, "/folder"), std::move(body));
    co_return msg::Refresh{RefreshKind::Folders};
}

net::Awaitable<app::AppMsg> restore_archived_chat(ServerSession session, std::string chat_id) {
    co_await session.archive_chat(std::move(chat_id));
    co_return msg::Refresh{RefreshKind::Chats};
}

net::Awaitable<app::AppMsg> archive_chat(ServerSession session, std::string chat_id) {
    co_await session.archive_chat(std::move(chat_id));
    co_return msg::Refresh{RefreshKind::Chats};
}

net::Awaitable<app::AppMsg> remove_chat_tag(ServerSession session, std::string chat_id, std::string tag) {
    Json body = {{"name", std::move(tag)}};
    co_await call<Unread>(session, Method::Delete, chat_path(chat_id, "/tags"), std::move(body));
    co_return msg::Refresh{RefreshKind::Chats};
}

net::Awaitable<app::AppMsg> toggle_pin_chat(ServerSession session, std::string chat_id) {
    co_await call<Json>(session, Method::Post, chat_path(chat_id, "/pin"), Json::object());
    co_return msg::Refresh{RefreshKind::Chats};
}

net::Awaitable<app::AppMsg> delete_chat(ServerSession session, std::string chat_id) {
    co_await session.delete_path(chat_path(chat_id));
    co_return msg::Refresh{RefreshKind::Folders};
}

net::Awaitable<app::AppMsg> delete_folder(ServerSession session, std::string folder_id) {
    co_await session.delete_path(folder_path(folder_id));
    co_return msg::Refresh{RefreshKind::Folders};
}

}  // namespace velmora::api
