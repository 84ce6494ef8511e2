// The user's changes of chats and folders, made from the chat lists: cloning, tagging,
// archiving and restoring, pinning, moving to a folder and deleting a chat; creating, renaming and
// deleting a folder. Each App starter sits beside its task body. Signed out, a starter does nothing
// (no task, no toast); signed in, it starts one task whose result reloads the list it changed. A
// change of the open chat (its tags, folder, pin) is shown in it at once, before the server
// answers. Each change of a chat goes in the chat's line with its saves and renames
// (chat/saving.cpp), in the order asked for.
#include "app/lists/chat_changes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/chat_changes.hpp"
#include "app/app.hpp"
#include "base/clock.hpp"
#include "net/task.hpp"

namespace velmora::app {

namespace {

// Makes the change, then asks for the list it touched to be reloaded.
net::Awaitable<AppMsg> then_reload(net::Awaitable<void> change, RefreshKind list) {
    co_await std::move(change);
    co_return msg::Refresh{list};
}

}  // namespace

net::Awaitable<AppMsg> clone_chat_task(api::ServerSession session, std::string chat_id, std::string title) {
    return then_reload(api::clone_chat(std::move(session), std::move(chat_id), std::move(title)), RefreshKind::Chats);
}

void App::clone_chat(std::string chat_id, std::string title) {
    if (account.session) {
        std::string what = "the copy of " + quoted_chat_title(chat_id);
        auto task = app::clone_chat_task(*account.session, chat_id, std::move(title));
        start_chat_write(chat_id, ChatWrite::Content, std::move(what), std::move(task));
    }
}

net::Awaitable<AppMsg> add_chat_tag_task(api::ServerSession session, std::string chat_id, std::string tag) {
    return then_reload(api::add_chat_tag(std::move(session), std::move(chat_id), std::move(tag)), RefreshKind::Chats);
}

void App::add_chat_tag(std::string chat_id, std::string tag) {
    auto& tags = chat.conversation.tags;
    if (chat.conversation.chat_id == chat_id && std::find(tags.begin(), tags.end(), tag) == tags.end()) {
        tags.push_back(tag);
    }
    if (account.session) {
        std::string what = fmt::format("the tag “{}” on {}", tag, quoted_chat_title(chat_id));
        auto shows = [tag](chat::Conversation& c) {
            if (std::find(c.tags.begin(), c.tags.end(), tag) == c.tags.end()) c.tags.push_back(tag);
        };
        auto task = app::add_chat_tag_task(*account.session, chat_id, std::move(tag));
        start_chat_write(chat_id, ChatWrite::Content, std::move(what), std::move(task), std::move(shows));
    }
}

net::Awaitable<AppMsg> remove_chat_tag_task(api::ServerSession session, std::string chat_id, std::string tag) {
    return then_reload(api::remove_chat_tag(std::move(session), std::move(chat_id), std::move(tag)), RefreshKind::Chats);
}

void App::remove_chat_tag(std::string chat_id, std::string tag) {
    if (chat.conversation.chat_id == chat_id) std::erase(chat.conversation.tags, tag);
    if (account.session) {
        std::string what = fmt::format("the removal of the tag “{}” from {}", tag, quoted_chat_title(chat_id));
        auto shows = [tag](chat::Conversation& c) { std::erase(c.tags, tag); };
        auto task = app::remove_chat_tag_task(*account.session, chat_id, std::move(tag));
        start_chat_write(chat_id, ChatWrite::Content, std::move(what), std::move(task), std::move(shows));
    }
}

net::Awaitable<AppMsg> toggle_archived_task(api::ServerSession session, std::string chat_id) {
    return then_reload(api::toggle_archived(std::move(session), std::move(chat_id)), RefreshKind::Chats);
}

// The server takes the archive and pin requests as switches.
void App::switch_archive(std::string chat_id, bool archived) {
    if (!account.session) return;
    // The row the chat shows with in the list it goes to: as a list has it, else as it is held
    // here. The server counts the switch as the chat's newest change.
    std::optional<records::ChatListItem> row;
    auto in = [&](const std::vector<records::ChatListItem>& rows) {
        for (const auto& r : rows)
            if (!row && r.id == chat_id) row = r;
    };
    in(lists.chat_page);
    in(lists.pinned_chats);
    for (const auto& [folder, rows] : lists.folder_chats) in(rows);
    if (lists.search_results) in(*lists.search_results);
    in(lists.archived_chats);
    if (!row) {
        row.emplace();
        row->id = chat_id;
        row->created_at = clock::unix_seconds();
        for (const auto& background : chat.background_chats)
            if (background.chat_id == chat_id) row->title = background.title;
        if (auto title = chat_title(chat_id); row->title.empty() && title) row->title = *title;
    }
    row->updated_at = clock::unix_seconds();
    std::string what = "the archive switch of " + quoted_chat_title(chat_id);
    auto task = app::toggle_archived_task(*account.session, chat_id);
    if (!start_chat_write(chat_id, ChatWrite::Archive, std::move(what), std::move(task))) return;
    // Until it landed, a list read from the server still shows the chat where it was: while the
    // switch waits for the chat's reply, that is for as long as the reply runs.
    ChatWrites& line = chat.saving[chat_id];
    line.archived = archived;
    line.row = std::move(row);
    lay_waiting_archives();
}

void App::archive_chat(std::string chat_id) { switch_archive(std::move(chat_id), true); }

void App::restore_archived_chat(std::string chat_id) {
    switch_archive(chat_id, false);
    std::erase_if(lists.archived_chats, [&](const records::ChatListItem& c) { return c.id == chat_id; });
}

net::Awaitable<AppMsg> toggle_pinned_task(api::ServerSession session, std::string chat_id) {
    return then_reload(api::toggle_pinned(std::move(session), std::move(chat_id)), RefreshKind::Chats);
}

void App::toggle_pin_chat(std::string chat_id) {
    // The server takes a switch; a copy read before it landed shows the pin the user chose, when
    // the open chat says which that is.
    std::function<void(chat::Conversation&)> shows;
    if (chat.conversation.chat_id == chat_id) {
        chat.conversation.pinned = !chat.conversation.pinned;
        shows = [pinned = chat.conversation.pinned](chat::Conversation& c) { c.pinned = pinned; };
    }
    if (!account.session) return;
    std::string what = "the pin switch of " + quoted_chat_title(chat_id);
    auto task = app::toggle_pinned_task(*account.session, chat_id);
    start_chat_write(chat_id, ChatWrite::Flag, std::move(what), std::move(task), std::move(shows));
}

net::Awaitable<AppMsg> move_chat_to_folder_task(api::ServerSession session, std::string chat_id,
                                                std::optional<std::string> folder_id) {
    records::ChatRecord moved =
        co_await api::move_chat_to_folder(std::move(session), std::move(chat_id), std::move(folder_id));
    co_return msg::ChatMoved{std::move(moved)};
}

void App::move_chat_to_folder(std::string chat_id, std::optional<std::string> folder_id) {
    if (chat.conversation.chat_id == chat_id) chat.conversation.folder_id = folder_id;
    if (account.session) {
        std::string what = "the move of " + quoted_chat_title(chat_id) + (folder_id ? " into a folder" : " out of its folder");
        auto shows = [folder_id](chat::Conversation& c) { c.folder_id = folder_id; };
        auto task = app::move_chat_to_folder_task(*account.session, chat_id, std::move(folder_id));
        start_chat_write(chat_id, ChatWrite::Flag, std::move(what), std::move(task), std::move(shows));
    }
}

void App::apply(msg::ChatMoved m) {
    // The server unpins a chat it moves: the chat in memory takes the pin the server says it has.
    if (auto* c = find_chat(m.chat.id); c && m.chat.pinned) c->pinned = *m.chat.pinned;
    reload(RefreshKind::Folders);
}

net::Awaitable<AppMsg> delete_chat_task(api::ServerSession session, std::string chat_id) {
    return then_reload(api::delete_chat(std::move(session), std::move(chat_id)), RefreshKind::Folders);
}

void App::delete_chat(std::string chat_id) {
    if (!account.session) return;
    std::string what = "the deletion of " + quoted_chat_title(chat_id);
    auto task = app::delete_chat_task(*account.session, chat_id);
    start_chat_write(chat_id, ChatWrite::Flag, std::move(what), std::move(task));
}

net::Awaitable<AppMsg> rename_folder_task(api::ServerSession session, std::string folder_id, std::string name) {
    return then_reload(api::rename_folder(std::move(session), std::move(folder_id), std::move(name)), RefreshKind::Folders);
}

void App::rename_folder(std::string folder_id, std::string name) {
    if (account.session) {
        std::string what = fmt::format("the folder's new name “{}”", name);
        start_session_write(std::move(what), app::rename_folder_task(*account.session, std::move(folder_id), std::move(name)));
    }
}

net::Awaitable<AppMsg> create_folder_task(api::ServerSession session, std::string name,
                                          std::optional<std::string> parent_id) {
    return then_reload(api::create_folder(std::move(session), std::move(name), std::move(parent_id)), RefreshKind::Folders);
}

void App::create_folder(std::string name, std::optional<std::string> parent_id) {
    if (account.session) {
        std::string what = fmt::format("the new folder “{}”", name);
        start_session_write(std::move(what), app::create_folder_task(*account.session, std::move(name), std::move(parent_id)));
    }
}

net::Awaitable<AppMsg> delete_folder_task(api::ServerSession session, std::string folder_id) {
    return then_reload(api::delete_folder(std::move(session), std::move(folder_id)), RefreshKind::Folders);
}

void App::delete_folder(std::string folder_id) {
    if (account.session) start_session_write("the deletion of a folder", app::delete_folder_task(*account.session, std::move(folder_id)));
}

net::Awaitable<AppMsg> delete_message_task(api::ServerSession session, std::string chat_id, std::string message_id) {
    return then_reload(api::delete_message(std::move(session), std::move(chat_id), std::move(message_id)), RefreshKind::Chats);
}

}  // namespace velmora::app
