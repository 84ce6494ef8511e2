#include "app/list_tasks.hpp"

#include "api/list_reads.hpp"
#include "net/task.hpp"

namespace velmora::app {

// Each result is bound to a local before it goes into the message: g++ 12 destroys the value of a
// co_await written inside a braced initialiser twice.

net::Awaitable<AppMsg> search_chats(api::ServerSession session, std::string text) {
    auto rows = co_await api::search_chats(std::move(session), text);
    co_return msg::SearchResults{std::move(text), std::move(rows)};
}

net::Awaitable<AppMsg> load_chat_page(api::ServerSession session) {
    constexpr std::int32_t page = 1;
    auto rows = co_await api::read_chat_page(std::move(session), page);
    co_return msg::ChatPage{std::move(rows), page};
}

net::Awaitable<AppMsg> load_pinned_chats(api::ServerSession session) {
    auto rows = co_await api::read_pinned_chats(std::move(session));
    co_return msg::PinnedChats{std::move(rows)};
}

net::Awaitable<AppMsg> load_folder_chats(api::ServerSession session, std::string folder_id) {
    auto rows = co_await api::read_folder_chats(std::move(session), folder_id);
    co_return msg::FolderChats{std::move(folder_id), std::move(rows)};
}

net::Awaitable<AppMsg> load_archived_chats(api::ServerSession session) {
    auto rows = co_await api::read_archived_chats(std::move(session));
    co_return msg::ArchivedChats{std::move(rows)};
}

net::Awaitable<AppMsg> load_notes(api::ServerSession session) {
    auto notes = co_await api::read_notes(std::move(session));
    co_return msg::Notes{std::move(notes)};
}

net::Awaitable<AppMsg> load_tools(api::ServerSession session) {
    auto tools = co_await api::read_tools(std::move(session));
    co_return msg::Tools{std::move(tools)};
}

net::Awaitable<AppMsg> load_models(api::ServerSession session) {
    auto models = co_await api::read_models(std::move(session));
    co_return msg::Models{std::move(models)};
}

net::Awaitable<AppMsg> load_folders(api::ServerSession session) {
    auto folders = co_await api::read_folders(std::move(session));
    co_return msg::Folders{std::move(folders)};
}

net::Awaitable<AppMsg> load_memories(api::ServerSession session) {
    auto memories = co_await api::read_memories(std::move(session));
    co_return msg::Memories{std::move(memories)};
}

net::Awaitable<AppMsg> load_prompts(api::ServerSession session) {
    auto prompts = co_await api::read_prompts(std::move(session));
    co_return msg::Prompts{std::move(prompts)};
}

net::Awaitable<AppMsg> load_users(api::ServerSession session, std::string search) {
    auto users = co_await api::read_users(std::move(session), std::move(search));
    co_return msg::Users{std::move(users)};
}

net::Awaitable<AppMsg> load_knowledge(api::ServerSession session) {
    auto knowledge = co_await api::read_knowledge(std::move(session));
    co_return msg::Knowledge{std::move(knowledge)};
}

}  // namespace velmora::app
