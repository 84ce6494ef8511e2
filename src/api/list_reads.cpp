#include "api/list_reads.hpp"

#include "api/call.hpp"
#include "api/url_encode.hpp"
#include "records/chat_record.hpp"
#include "records/knowledge.hpp"
#include "records/library.hpp"
#include "records/model.hpp"
#include "records/user_row.hpp"

namespace velmora::api {

using Json = nlohmann::json;
using records::ChatListItem;
using Rows = std::vector<ChatListItem>;
namespace msg = app::msg;

// Each result is bound to a local before it goes into the message: g++ 12 destroys the value of a
// co_await written inside a braced initialiser twice.

namespace {

// The list inside a wrapper object ("data", "users"), or the whole reply when it has none.
Json unwrap(Json reply, const char* key) {
    if (reply.is_object())
        if (auto it = reply.find(key); it != reply.end()) return std::move(*it);
    return reply;
}

net::Awaitable<app::AppMsg> reload_chat(ServerSession session, std::string chat_id) {
    auto list = co_await session.get_chat(std::move(chat_id));
    co_return msg::ChatReloaded{std::move(list)};
}

}  // namespace

std::optional<std::string> tag_name(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    auto name = element.find("name");
    if (name == element.end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

net::Awaitable<app::AppMsg> load_chat_tags(ServerSession session, std::string chat_id) {
    std::string path = "/api/v1/chats/" + path_segment(chat_id) + "/tags";
    auto elements = co_await session.get_json<std::vector<Json>>(path);
    std::vector<std::string> tags;
    for (const auto& e : elements)
        if (auto name = tag_name(e)) tags.push_back(std::move(*name));
    co_return msg::ChatTags{std::move(chat_id), std::move(tags)};
}

net::Awaitable<app::AppMsg> search_chats(ServerSession session, std::string text) {
    std::string path = "/api/v1/chats/search" + form_query({{"text", text}, {"page", "1"}});
    Rows rows = co_await call_bare<Rows>(session, net::Method::Get, std::move(path));
    co_return msg::SearchResults{std::move(text), std::move(rows)};
}

net::Awaitable<app::AppMsg> load_chat_page(ServerSession session) {
    constexpr std::int32_t page = 1;
    Rows rows = co_await session.get_json<Rows>("/api/v1/chats/?page=" + std::to_string(page));
    co_return msg::ChatPage{std::move(rows), page};
}

net::Awaitable<app::AppMsg> load_pinned_chats(ServerSession session) {
    auto list = co_await session.get_json<Rows>("/api/v1/chats/pinned");
    co_return msg::PinnedChats{std::move(list)};
}

net::Awaitable<app::AppMsg> load_folder_chats(ServerSession session, std::string folder_id) {
    std::string path = "/api/v1/chats/folder/" + path_segment(folder_id) + "/list?page=1";
    Rows rows = co_await session.get_json<Rows>(std::move(path));
    co_return msg::FolderChats{std::move(folder_id), std::move(rows)};
}

net::Awaitable<app::AppMsg> load_archived_chats(ServerSession session) {
    auto list = co_await session.get_json<Rows>("/api/v1/chats/archived");
    co_return msg::ArchivedChats{std::move(list)};
}

net::Awaitable<app::AppMsg> load_notes(ServerSession session) {
    auto list = co_await session.get_json<std::vector<records::Note>>("/api/v1/notes/");
    co_return msg::Notes{std::move(list)};
}

net::Awaitable<app::AppMsg> load_tools(ServerSession session) {
    auto list = co_await session.get_json<std::vector<records::Tool>>("/api/v1/tools/");
    co_return msg::Tools{std::move(list)};
}

net::Awaitable<app::AppMsg> load_models(ServerSession session) {
    Json reply = co_await session.get_json<Json>("/api/models");
    co_return msg::Models{records::Model::read_list(unwrap(std::move(reply), "data"))};
}

net::Awaitable<app::AppMsg> load_folders(ServerSession session) {
    auto list = co_await session.get_json<std::vector<records::Folder>>("/api/v1/folders/");
    co_return msg::Folders{std::move(list)};
}

net::Awaitable<app::AppMsg> load_memories(ServerSession session) {
    auto list = co_await session.get_json<std::vector<records::Memory>>("/api/v1/memories/");
    co_return msg::Memories{std::move(list)};
}

net::Awaitable<app::AppMsg> load_prompts(ServerSession session) {
    auto list = co_await session.list_prompts();
    co_return msg::Prompts{std::move(list)};
}

net::Awaitable<app::AppMsg> load_prompts_at_sign_in(ServerSession session) { return load_prompts(std::move(session)); }

net::Awaitable<app::AppMsg> load_users(ServerSession session, std::string search) {
    std::string query = search.empty() ? form_query({{"page", "1"}}) : form_query({{"page", "1"}, {"query", search}});
    Json reply = co_await call_bare<Json>(session, net::Method::Get, "/api/v1/users/" + query);
    co_return msg::Users{records::UserRow::read_list(unwrap(std::move(reply), "users"))};
}

net::Awaitable<app::AppMsg> load_knowledge(ServerSession session) {
    auto list = co_await session.list_knowledge();
    co_return msg::Knowledge{std::move(list)};
}

net::Awaitable<app::AppMsg> load_knowledge_at_sign_in(ServerSession session) {
    return load_knowledge(std::move(session));
}

net::Awaitable<app::AppMsg> reload_chat_after_reply(ServerSession session, std::string chat_id) {
    return reload_chat(std::move(session), std::move(chat_id));
}

net::Awaitable<app::AppMsg> refresh_chat(ServerSession session, std::string chat_id) {
    return reload_chat(std::move(session), std::move(chat_id));
}

net::Awaitable<app::AppMsg> refresh_chat_after_failure(ServerSession session, std::string chat_id) {
    return reload_chat(std::move(session), std::move(chat_id));
}

net::Awaitable<app::AppMsg> save_chat(ServerSession session, std::string chat_id, Json chat) {
    co_await session.update_chat(std::move(chat_id), std::move(chat));
    co_return msg::Done{};
}

}  // namespace velmora::api
