#include "api/chat_requests.hpp"

#include "api/call.hpp"
#include "api/url_encode.hpp"
#include "records/chat_record.hpp"

namespace velmora::api {

using Json = nlohmann::json;
using net::Method;
namespace msg = app::msg;

namespace {

std::string failure_of(std::exception_ptr failure) { return net::failure_text(failure); }

// "task_ids" as a list of strings; nothing when it is missing or anything else.
std::optional<std::vector<std::string>> string_list(const Json& answer, const char* key) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *it) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace

std::vector<std::string> resolved_task_ids(const Json& answer) {
    std::vector<std::string> ids = string_list(answer, "task_ids").value_or(std::vector<std::string>{});
    if (answer.is_object())
        if (auto it = answer.find("task_id"); it != answer.end() && it->is_string()) ids.push_back(it->get<std::string>());
    return ids;
}

std::uint8_t task_state(const Json& answer) {
    auto ids = string_list(answer, "task_ids");
    return ids && !ids->empty() ? 1 : 0;
}

net::Awaitable<app::AppMsg> create_chat(ServerSession session, std::string local_key, Json chat,
                                        std::optional<std::string> folder_id) {
    // An empty folder id is a folder id: only its absence is null.
    Json body = {{"chat", std::move(chat)}, {"folder_id", folder_id ? Json(std::move(*folder_id)) : Json(nullptr)}};
    // Results leave the try block before they become messages: g++ 12 mishandles a co_return
    // inside a try block whose temporaries need destroying.
    std::optional<records::ChatRecord> record;
    std::exception_ptr failure;
    try {
        record.emplace(co_await session.post_json<records::ChatRecord>("/api/v1/chats/new", std::move(body)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (record) co_return msg::ChatCreated{std::move(local_key), std::move(*record)};
    co_return msg::ChatCreateFailed{std::move(local_key), failure_of(failure)};
}

net::Awaitable<app::AppMsg> open_chat(ServerSession session, std::string chat_id) {
    std::optional<records::ChatRecord> record;
    std::exception_ptr failure;
    try {
        record.emplace(co_await session.get_chat(chat_id));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!record) co_return msg::ChatOpenFailed{std::move(chat_id), failure_of(failure)};
    if (record->id.empty()) co_return msg::ChatOpenFailed{std::move(chat_id), "the server returned no chat"};
    co_return msg::ChatOpened{std::move(*record)};
}

net::Awaitable<app::AppMsg> start_completion(ServerSession session, std::string message_id, Json body) {
    std::optional<net::Response> response;
    std::exception_ptr failure;
    try {
        response.emplace(co_await send(session, make_request(session, Method::Post, "/api/chat/completions", body)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return msg::CompletionFailed{std::move(message_id), failure_of(failure)};
    try {
        co_await read_json_value(std::move(*response));
    } catch (const Error&) {
        // The server took the request; what it said about it does not matter.
    }
    co_return msg::Done{};
}

net::Awaitable<app::AppMsg> check_chat_tasks(ServerSession session, std::string chat_id) {
    std::uint8_t state = 2;
    try {
        Json answer = co_await session.get_json<Json>("/api/tasks/chat/" + path_segment(chat_id));
        state = task_state(answer);
    } catch (...) {
        // State 2 says it; the poll asks again later.
    }
    std::optional<records::ChatRecord> chat;
    try {
        chat.emplace(co_await session.get_chat(chat_id));
    } catch (...) {
        // Absent tells the App the copy could not be read this time.
    }
    co_return msg::ChatTasks{std::move(chat_id), std::move(chat), state};
}

net::Awaitable<app::AppMsg> resolve_user_input(ServerSession session, std::string chat_id, std::string message_id,
                                               std::string call_id, std::string action,
                                               std::optional<Json> answers) {
    Json body = {{"call_id", call_id}, {"action", std::move(action)}};
    if (answers) body["answers"] = std::move(*answers);
    std::exception_ptr failure;
    std::vector<std::string> ids;
    try {
        std::string path = "/api/v1/chats/" + path_segment(chat_id) + "/messages/" + path_segment(message_id) + "/resolve";
        ids = resolved_task_ids(co_await session.post_json<Json>(std::move(path), std::move(body)));
    } catch (...) {
        failure = std::current_exception();
    }
    msg::UserInputResolved out{{}, std::move(chat_id), std::move(message_id), std::move(call_id)};
    if (failure)
        out.result = app::Failure{failure_of(failure)};
    else
        out.result = std::move(ids);
    co_return out;
}

net::Awaitable<app::AppMsg> share_chat(ServerSession session, std::string chat_id) {
    std::string path = "/api/v1/chats/" + path_segment(chat_id) + "/share";
    auto record = co_await session.post_json<records::ChatRecord>(std::move(path), Json::object());
    if (!record.share_id || record.share_id->empty()) throw Error("server did not return a share id");
    co_return msg::ShareLink{session.base_url() + "/s/" + path_segment(*record.share_id)};
}

}  // namespace velmora::api
