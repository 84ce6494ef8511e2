// Saving a server chat and renaming it, and the line that every write of a server chat goes in
// (`ChatWrites`): one request of a chat is on its way at a time, in the order asked for, and of
// what waits its turn only the newest save and the newest rename go. The line is the user's: a
// write asked for after a sign-in goes behind the last session's writes of that chat. While the
// server is still at work on the chat after a reply, the line waits for it to be done, so that its
// own writes of follow-ups, title and tags cannot undo the user's.
#include "app/app.hpp"

#include <utility>

#include <fmt/format.h>

#include "app/chat/chat_tasks.hpp"
#include "net/task.hpp"

namespace velmora::app {

void App::save_current_chat(ChatPatch patch) { save_chat(chat.conversation, std::move(patch)); }

void App::save_chat(const chat::Conversation& conversation, ChatPatch patch) {
    if (conversation.temporary || !conversation.chat_id || !account.session) return;
    const std::string id = *conversation.chat_id;
    // The chat's models and parameters are the user's alone: each save carries them as they stand.
    patch.top["models"] = conversation.models;
    patch.top["params"] = conversation.params;
    // A save still waiting its turn goes with this one: they are one write of both changes.
    ChatWrites& writes = chat.saving[id];
    if (writes.waiting_save && writes.waiting_save->account == account_key() && writes.waiting_save->supersede()) {
        ChatPatch both = std::move(writes.waiting_patch);
        both.take(patch);
        patch = std::move(both);
    }
    writes.waiting_patch = patch;
    auto shows = [patch](chat::Conversation& c) { patch.lay_over(c); };
    auto task = app::save_chat_task(*account.session, id, std::move(patch));
    start_chat_write(id, ChatWrite::Save, "the save of " + quoted_chat_title(id), std::move(task), std::move(shows));
}

void App::rename_chat(std::string chat_id, std::string title) {
    // Every copy held here takes the title at once, and so do the lists: a chat streaming in the
    // background comes back into view with it.
    if (chat.conversation.chat_id == chat_id) chat.conversation.title = title;
    for (auto& background : chat.background_chats)
        if (background.chat_id == chat_id) background.title = title;
    retitle_rows(chat_id, title);
    if (!account.session) return;
    std::string what = fmt::format("the rename to “{}”", title);
    auto shows = [title](chat::Conversation& c) { c.title = title; };
    auto body = app::rename_chat_task(*account.session, chat_id, title);
    if (start_chat_write(chat_id, ChatWrite::Rename, std::move(what), std::move(body), std::move(shows)))
        chat.saving[chat_id].title = std::move(title);
}

std::shared_ptr<WriteProgress> App::start_chat_write(const std::string& chat_id, ChatWrite kind, std::string what,
                                                     net::Awaitable<AppMsg> body,
                                                     std::function<void(chat::Conversation&)> shows) {
    if (!account.session || !runtime) return nullptr;
    ChatWrites& writes = chat.saving[chat_id];
    ++chat.writes_asked[chat_id];
    if (shows) writes.shows.push_back(std::move(shows));
    // A newer save (or rename) of the same account makes the one still waiting its turn pointless:
    // it would only be overwritten. Another account's is its own and goes as asked.
    std::shared_ptr<WriteProgress>* waiting = kind == ChatWrite::Save     ? &writes.waiting_save
                                              : kind == ChatWrite::Rename ? &writes.waiting_rename
                                                                          : nullptr;
    if (waiting && *waiting && (*waiting)->account == account_key()) (*waiting)->supersede();
    // A message waits only for the server's work after the chat's last reply: the requests of one
    // send to several models go while the first reply runs.
    const bool wait_for_server = kind == ChatWrite::Message ? chat.server_working.contains(chat_id)
                                 : kind == ChatWrite::Flag    ? false
                                 : kind == ChatWrite::Archive ? reply_runs_in(chat_id)
                                                              : server_busy_with(chat_id);
    net::Signal turn;
    std::optional<net::Signal> after = std::exchange(writes.last_done, turn);
    if (after && after->is_set()) after.reset();
    const std::string asked_as = quoted_chat_title(chat_id);
    auto progress = start_write(std::move(what), std::move(body), std::move(after), turn,
                                wait_for_server ? std::optional<std::string>(chat_id) : std::nullopt,
                                kind == ChatWrite::Message ? nullptr : writes.held_message);
    progress->chat = chat_id;
    progress->starts_reply = kind == ChatWrite::Message;
    // A rename names the title it gives, not the chat.
    if (kind != ChatWrite::Rename) progress->name_chat(asked_as);
    if (waiting) *waiting = progress;
    if (kind == ChatWrite::Message && wait_for_server) writes.held_message = progress;
    return progress;
}

bool App::server_busy_with(const std::string& chat_id) const {
    return chat.server_working.contains(chat_id) || reply_runs_in(chat_id);
}

bool App::reply_runs_in(const std::string& chat_id) const {
    for (const auto& [reply, reply_chat] : replies.running_replies)
        if (reply_chat == chat_id) return true;
    return false;
}

std::optional<net::Signal> App::chat_line_end(const std::string& chat_id) const {
    auto writes = chat.saving.find(chat_id);
    if (writes == chat.saving.end() || !writes->second.busy()) return std::nullopt;
    return writes->second.last_done;
}

bool App::chat_title_pending(const std::string& chat_id) const {
    auto writes = chat.saving.find(chat_id);
    if (writes == chat.saving.end()) return false;
    // The newest rename: once it is through, so is every one before it.
    const auto& rename = writes->second.waiting_rename;
    return rename && !rename->finished();
}

msg::ChatReadStamp App::chat_read_stamp(const std::string& chat_id) {
    auto asked = chat.writes_asked.find(chat_id);
    return {asked == chat.writes_asked.end() ? 0 : asked->second, chat_line_end(chat_id).has_value(), ++chat.reads};
}

bool App::take_copy(const std::string& chat_id, const msg::ChatReadStamp& stamp) {
    std::uint64_t& newest = chat.newest_copy[chat_id];
    if (stamp.read < newest) return false;
    newest = stamp.read;
    return true;
}

bool App::read_is_behind(const std::string& chat_id, const msg::ChatReadStamp& stamp) const {
    auto asked = chat.writes_asked.find(chat_id);
    const std::uint64_t now = asked == chat.writes_asked.end() ? 0 : asked->second;
    return stamp.line_busy || chat_line_end(chat_id) || now != stamp.asked;
}

void App::lay_waiting_changes(chat::Conversation& c) const {
    if (!c.chat_id) return;
    auto writes = chat.saving.find(*c.chat_id);
    if (writes == chat.saving.end()) return;
    for (const auto& shows : writes->second.shows) shows(c);
}

void App::apply(msg::ChatSaved m) {
    // A failed write words its failure as any failed request does (a refused session is
    // re-checked); a rename that went through is shown in the lists.
    if (m.failure) {
        apply(msg::ShowToast{std::move(*m.failure), ToastKind::Error});
    } else if (m.renamed) {
        apply(msg::Refresh{RefreshKind::Chats});
    }
}

}  // namespace velmora::app
