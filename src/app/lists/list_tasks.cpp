#include "app/lists/list_tasks.hpp"

#include "api/list_reads.hpp"
#include "net/attempt.hpp"
#include "net/task.hpp"

namespace velmora::app {

namespace {

// The message Msg carrying what `read` gave. The result is bound to a local before it goes into the
// message: g++ 12 destroys the value of a co_await written inside a braced initialiser twice.
template <class Msg, class T>
net::Awaitable<AppMsg> carried_by(net::Awaitable<T> read) {
    T value = co_await std::move(read);
    co_return Msg{std::move(value)};
}

}  // namespace

net::Awaitable<AppMsg> search_chats_task(api::ServerSession session, std::string text) {
    auto rows = co_await api::search_chats(std::move(session), text);
    co_return msg::SearchResults{std::move(text), std::move(rows)};
}

net::Awaitable<AppMsg> load_chat_page(api::ServerSession session) {
    constexpr std::int32_t page = 1;
    auto rows = co_await api::read_chat_page(std::move(session), page);
    co_return msg::ChatPage{std::move(rows), page};
}

net::Awaitable<AppMsg> load_folder_chats_task(api::ServerSession session, std::string folder_id) {
    auto rows = co_await api::read_folder_chats(std::move(session), folder_id);
    co_return msg::FolderChats{std::move(folder_id), std::move(rows)};
}

net::Awaitable<AppMsg> load_pinned_chats(api::ServerSession session) {
    return carried_by<msg::PinnedChats>(api::read_pinned_chats(std::move(session)));
}

net::Awaitable<AppMsg> load_archived_chats_task(api::ServerSession session) {
    return carried_by<msg::ArchivedChats>(api::read_archived_chats(std::move(session)));
}

net::Awaitable<AppMsg> load_notes(api::ServerSession session) {
    return carried_by<msg::Notes>(api::read_notes(std::move(session)));
}

net::Awaitable<AppMsg> load_tools(api::ServerSession session) {
    // A failure comes as the list's own message: a message sent meanwhile waits for the list.
    auto tools = co_await net::attempt(api::read_tools(std::move(session)));
    if (!tools) co_return msg::Tools{{}, tools.failure_text()};
    co_return msg::Tools{std::move(*tools), std::nullopt};
}

net::Awaitable<AppMsg> load_models(api::ServerSession session) {
    // A failure comes as the list's own message: a message sent meanwhile waits for the list.
    auto models = co_await net::attempt(api::read_models(std::move(session)));
    if (!models) co_return msg::Models{{}, models.failure_text()};
    co_return msg::Models{std::move(*models), std::nullopt};
}

net::Awaitable<AppMsg> load_folders_task(api::ServerSession session) {
    return carried_by<msg::Folders>(api::read_folders(std::move(session)));
}

net::Awaitable<AppMsg> load_memories(api::ServerSession session) {
    return carried_by<msg::Memories>(api::read_memories(std::move(session)));
}

net::Awaitable<AppMsg> load_prompts(api::ServerSession session) {
    return carried_by<msg::Prompts>(api::read_prompts(std::move(session)));
}

net::Awaitable<AppMsg> load_users(api::ServerSession session, std::string search) {
    return carried_by<msg::Users>(api::read_users(std::move(session), std::move(search)));
}

net::Awaitable<AppMsg> load_knowledge(api::ServerSession session) {
    return carried_by<msg::Knowledge>(api::read_knowledge(std::move(session)));
}

}  // namespace velmora::app
