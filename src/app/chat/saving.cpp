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

void App::save_current_chat() { save_chat(chat.conversation); }

void App::save_chat(const chat::Conversation& conversation) {
    if (conversation.temporary || !conversation.chat_id || !account.session) return;
    std::string document;
    conversation.write_server_json(document);
    const std::string& id = *conversation.chat_id;
    start_chat_write(id, ChatWrite::Save, "the save of " + quoted_chat_title(id),
                     app::save_chat_task(*account.session, id, std::move(document)));
}

void App::rename_chat(std::string chat_id, std::string title) {
    // Every copy held here takes the title: a chat streaming in the background comes back into
    // view with it, and each save writes its copy whole, title included.
    if (chat.conversation.chat_id == chat_id) chat.conversation.title = title;
    for (auto& background : chat.background_chats)
        if (background.chat_id == chat_id) background.title = title;
    if (!account.session) return;
    std::string what = fmt::format("the rename to “{}”", title);
    auto body = app::rename_chat_task(*account.session, chat_id, std::move(title));
    start_chat_write(chat_id, ChatWrite::Rename, std::move(what), std::move(body));
}

std::shared_ptr<WriteProgress> App::start_chat_write(const std::string& chat_id, ChatWrite kind, std::string what,
                                                     net::Awaitable<AppMsg> body) {
    if (!account.session || !runtime) return nullptr;
    ChatWrites& writes = chat.saving[chat_id];
    // A newer save (or rename) of the same account makes the one still waiting its turn pointless:
    // it would only be overwritten. Another account's is its own and goes as asked.
    std::shared_ptr<WriteProgress>* waiting = kind == ChatWrite::Save     ? &writes.waiting_save
                                              : kind == ChatWrite::Rename ? &writes.waiting_rename
                                                                          : nullptr;
    if (waiting && *waiting && (*waiting)->account == account_key()) (*waiting)->supersede();
    // A message waits only for the server's work after the chat's last reply: the requests of one
    // send to several models go while the first reply runs.
    const bool wait_for_server = kind == ChatWrite::Message ? chat.server_working.contains(chat_id)
                                 : kind == ChatWrite::Flag  ? false
                                                            : server_busy_with(chat_id);
    net::Signal turn;
    std::optional<net::Signal> after = std::exchange(writes.last_done, turn);
    if (after && after->is_set()) after.reset();
    auto progress = start_write(std::move(what), std::move(body), std::move(after), turn,
                                wait_for_server ? std::optional<std::string>(chat_id) : std::nullopt);
    if (waiting) *waiting = progress;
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
    // Each is the newest of its kind: once it is through, so is every one before it.
    for (const auto* newest : {&writes->second.waiting_save, &writes->second.waiting_rename})
        if (*newest && !(*newest)->finished()) return true;
    return false;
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
