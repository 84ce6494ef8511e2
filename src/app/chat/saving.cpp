// Saving a server chat and renaming it. Both write the chat's title, so they share one line per
// chat (`ChatWrites`): one request of a chat is on its way at a time, in the order asked for, and
// of what waits its turn only the newest save and the newest rename go. The line is the user's: a
// write asked for after a sign-in goes behind the last session's writes of that chat.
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
    start_chat_write(id, false, "the save of " + quoted_chat_title(id),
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
    start_chat_write(chat_id, true, std::move(what), std::move(body));
}

void App::start_chat_write(const std::string& chat_id, bool rename, std::string what, net::Awaitable<AppMsg> body) {
    if (!account.session || !runtime) return;
    ChatWrites& writes = chat.saving[chat_id];
    // A newer save (or rename) of the same account makes the one still waiting its turn pointless:
    // it would only be overwritten. Another account's is its own and goes as asked.
    std::shared_ptr<WriteProgress>& waiting = rename ? writes.waiting_rename : writes.waiting_save;
    if (waiting && waiting->account == account_key()) waiting->supersede();
    net::Signal turn;
    std::optional<net::Signal> after = std::exchange(writes.last_done, turn);
    waiting = start_write(std::move(what), std::move(body), std::move(after), turn);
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
