/*
 * Fetches lists by GET and decodes them into records. Replies read as plain lists go through a
 * single call into a typed vector. Models, users and knowledge may arrive inside a wrapper object,
 * so they are read as raw JSON, unwrapped, and then handed to the record type's read_list. The
 * step that fails decides the error text: get_json puts the request's path before the cause, while
 * read_list runs after it and adds no path. The functions share no state and can run in any order.
 */
#include "api/list_reads.hpp"

#include "api/call.hpp"
#include "api/url_encode.hpp"
#include "base/json_member.hpp"

namespace velmora::api {

using Json = nlohmann::json;

namespace {

// The list inside a wrapper object ("data", "users", "items"), or the whole reply when it has none.
// Moved out, not looked up: the list may be long.
Json unwrap(Json reply, std::string_view key) {
    // The key's presence alone decides: {"data": null} yields null, not the wrapper, and the
    // caller's read_list has to judge it. The reply is a by-value parameter, so moving an element
    // out of it leaves no caller with a half-emptied object.
    if (reply.is_object())
        if (auto it = reply.find(key); it != reply.end()) return std::move(*it);
    return reply;
}

}  // namespace

std::optional<std::string> tag_name(const Json& element) {
    if (auto name = json::string_member(element, "name")) return std::string(*name);
    return std::nullopt;
}

net::Awaitable<std::vector<std::string>> read_chat_tags(ServerSession session, std::string chat_id) {
    std::string path = "/api/v1/chats/" + path_segment(chat_id) + "/tags";
    // Elements are decoded as raw JSON so that their shape is left to tag_name: [{"name": "a"}, 5,
    // {"name": "b"}] gives a and b instead of failing the whole read.
    auto elements = co_await session.get_json<std::vector<Json>>(std::move(path), net::RequestKind::List);
    std::vector<std::string> tags;
    for (const auto& e : elements)
        if (auto name = tag_name(e)) tags.push_back(std::move(*name));
    co_return tags;
}

net::Awaitable<ChatRows> search_chats(ServerSession session, std::string text) {
    std::string path = "/api/v1/chats/search" + form_query({{"text", text}, {"page", "1"}});
    // Uses call_bare because get_json would put its path context before the decoder's text.
    co_return co_await call_bare<ChatRows>(session, net::Method::Get, std::move(path), std::nullopt, net::RequestKind::List);
}

net::Awaitable<ChatRows> read_chat_page(ServerSession session, std::int32_t page) {
    co_return co_await session.get_json<ChatRows>("/api/v1/chats/?page=" + std::to_string(page), net::RequestKind::List);
}

net::Awaitable<ChatRows> read_pinned_chats(ServerSession session) {
    co_return co_await session.get_json<ChatRows>("/api/v1/chats/pinned", net::RequestKind::List);
}

net::Awaitable<ChatRows> read_folder_chats(ServerSession session, std::string folder_id) {
    co_return co_await session.get_json<ChatRows>("/api/v1/chats/folder/" + path_segment(folder_id) + "/list?page=1", net::RequestKind::List);
}

net::Awaitable<ChatRows> read_archived_chats(ServerSession session) {
    co_return co_await session.get_json<ChatRows>("/api/v1/chats/archived", net::RequestKind::List);
}

net::Awaitable<std::vector<records::Note>> read_notes(ServerSession session) {
    co_return co_await session.get_json<std::vector<records::Note>>("/api/v1/notes/", net::RequestKind::List);
}

net::Awaitable<std::vector<records::Tool>> read_tools(ServerSession session) {
    co_return co_await session.get_json<std::vector<records::Tool>>("/api/v1/tools/", net::RequestKind::List);
}

net::Awaitable<std::vector<records::Model>> read_models(ServerSession session) {
    Json reply = co_await session.get_json<Json>("/api/models", net::RequestKind::List);
    // Unwrapping and read_list happen outside get_json, so a list of the wrong shape fails without
    // the "unexpected response from" text that a body which is not JSON gets.
    co_return records::Model::read_list(unwrap(std::move(reply), "data"));
}

net::Awaitable<std::vector<records::Folder>> read_folders(ServerSession session) {
    co_return co_await session.get_json<std::vector<records::Folder>>("/api/v1/folders/", net::RequestKind::List);
}

net::Awaitable<std::vector<records::Memory>> read_memories(ServerSession session) {
    co_return co_await session.get_json<std::vector<records::Memory>>("/api/v1/memories/", net::RequestKind::List);
}

net::Awaitable<std::vector<records::Prompt>> read_prompts(ServerSession session) {
    co_return co_await session.get_json<std::vector<records::Prompt>>("/api/v1/prompts/", net::RequestKind::List);
}

net::Awaitable<std::vector<records::UserRow>> read_users(ServerSession session, std::string search) {
    // An empty search gives "?page=1"; "ann" gives "?page=1&query=ann".
    std::string query = search.empty() ? form_query({{"page", "1"}}) : form_query({{"page", "1"}, {"query", search}});
    Json reply = co_await call_bare<Json>(session, net::Method::Get, "/api/v1/users/" + query, std::nullopt, net::RequestKind::List);
    co_return records::UserRow::read_list(unwrap(std::move(reply), "users"));
}

net::Awaitable<std::vector<records::Knowledge>> read_knowledge(ServerSession session) {
    Json reply = co_await session.get_json<Json>("/api/v1/knowledge/", net::RequestKind::List);
    co_return records::Knowledge::read_list(unwrap(std::move(reply), "items"));
}

}  // namespace velmora::api
