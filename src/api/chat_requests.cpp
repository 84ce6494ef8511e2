/*
 * Carries a chat through its requests: creating it, saving and reading its document, starting a
 * completion, asking for its tasks, answering a call and sharing it. The document passes through
 * as raw text in both directions, without a JSON tree being built here. Failures are mostly
 * thrown, but a completion's unreadable reply is ignored and a failed task query yields a list
 * without a verdict.
 */
#include "api/chat_requests.hpp"

#include <algorithm>

#include "api/call.hpp"
#include "api/url_encode.hpp"
#include "base/json_member.hpp"
#include "net/attempt.hpp"

namespace velmora::api {

using Json = nlohmann::json;
using net::Method;

namespace {

// The member `key` as a list of strings; nothing when it is missing, not a list, or holds anything
// but strings.
std::optional<std::vector<std::string>> string_list(const Json& answer, std::string_view key) {
    const Json* list = json::array_member(answer, key);
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *list) {
        // One wrong element discards the whole list: ["a", 1] gives nothing, not ["a"].
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace

// Joins both forms an answer may use: {"task_ids": ["a"], "task_id": "b"} gives a, b. An id
// present in both is listed twice, and an answer with neither gives an empty list.
std::vector<std::string> resolved_task_ids(const Json& answer) {
    std::vector<std::string> ids = string_list(answer, "task_ids").value_or(std::vector<std::string>{});
    if (auto id = json::string_member(answer, "task_id")) ids.emplace_back(*id);
    return ids;
}

net::Awaitable<records::ChatRecord> create_chat(ServerSession session, Json chat, std::optional<std::string> folder_id) {
    Json body = {{"chat", std::move(chat)}, {"folder_id", folder_id ? Json(std::move(*folder_id)) : Json(nullptr)}};
    co_return co_await session.post_json<records::ChatRecord>("/api/v1/chats/new", std::move(body), net::RequestKind::Chat);
}

// `document` must already be JSON text, since it is wrapped without a check: {"title":"x"} goes
// out as {"chat":{"title":"x"}}.
net::Awaitable<void> send_chat_document(ServerSession session, std::string chat_id, std::string document) {
    std::string path = "/api/v1/chats/" + path_segment(chat_id);
    net::Request req = session.request(Method::Post, path);
    req.kind = net::RequestKind::Chat;
    req.headers.push_back({"Content-Type", "application/json"});
    // Wrapped where it stands (the writer leaves room to spare): a long chat's text is not copied.
    document.insert(0, "{\"chat\":");
    document += '}';
    req.body = net::BytesBody{std::move(document)};
    net::Response response = co_await send(session, std::move(req));
    co_await read_body(std::move(response), std::move(path), [](std::string_view text) {
        const auto start = text.find_first_not_of(" \t\r\n");
        // The npos test comes first, as a blank reply has no character to look at. A list such as
        // [] is valid JSON but fails on its first character; a cut-off {"a": passes that and fails
        // in `accept`, which checks the syntax without building a value.
        if (start == std::string_view::npos || text[start] != '{' || !Json::accept(text))
            throw Error("the server's copy of the chat is not a JSON object");
    });
}

net::Awaitable<void> read_chat(ServerSession session, std::string chat_id, std::function<void(std::string_view)> read) {
    std::string path = "/api/v1/chats/" + path_segment(chat_id);
    net::Request req = session.request(Method::Get, path);
    req.kind = net::RequestKind::Chat;
    net::Response response = co_await send(session, std::move(req));
    co_await read_body(std::move(response), std::move(path), std::move(read));
}

net::Awaitable<void> start_completion(ServerSession session, Json body) {
    net::Request req = make_request(session, Method::Post, "/api/chat/completions", body);
    req.kind = net::RequestKind::Chat;
    // Not under `attempt`, so a request that fails here still reaches the caller as an error; only
    // trouble with reading the reply is dropped.
    net::Response response = co_await send(session, std::move(req));
    // The server took the request; what it said about it does not matter.
    co_await net::attempt(read_json_value(std::move(response)));
}

net::Awaitable<ChatTaskList> chat_tasks(ServerSession session, std::string chat_id, std::set<std::string> outlived) {
    auto answer = co_await net::attempt(session.get_json<Json>("/api/tasks/chat/" + path_segment(chat_id)));
    ChatTaskList list;
    // A failed query does not throw: the list goes back as constructed, with neither Running nor
    // Idle set here.
    if (!answer) co_return list;
    list.ids = string_list(*answer, "task_ids").value_or(std::vector<std::string>{});
    // Ids in `outlived` do not count as running but stay in `list.ids`. With tasks a and b and
    // only a outlived, b makes the state Running; with both outlived, or no tasks at all, it is
    // Idle.
    const bool runs = std::any_of(list.ids.begin(), list.ids.end(), [&](const auto& id) { return !outlived.contains(id); });
    list.state = runs ? ChatTaskState::Running : ChatTaskState::Idle;
    co_return list;
}

net::Awaitable<std::vector<std::string>> resolve_user_input(ServerSession session, std::string chat_id,
                                                            std::string message_id, std::string call_id,
                                                            std::string action, std::optional<Json> answers) {
    Json body = {{"call_id", std::move(call_id)}, {"action", std::move(action)}};
    if (answers) body["answers"] = std::move(*answers);
    std::string path = "/api/v1/chats/" + path_segment(chat_id) + "/messages/" + path_segment(message_id) + "/resolve";
    Json answer = co_await session.post_json<Json>(std::move(path), std::move(body));
    co_return resolved_task_ids(answer);
}

net::Awaitable<std::string> share_chat(ServerSession session, std::string chat_id) {
    std::string path = "/api/v1/chats/" + path_segment(chat_id) + "/share";
    auto record = co_await session.post_json<records::ChatRecord>(std::move(path), Json::object());
    // An empty id is refused like a missing one, since the link would otherwise end in a bare
    // "/s/".
    if (!record.share_id || record.share_id->empty()) throw Error("server did not return a share id");
    co_return session.base_url() + "/s/" + path_segment(*record.share_id);
}

}  // namespace velmora::api
