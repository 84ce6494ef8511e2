// Saving a server chat and renaming it. Both write the chat's title, so they share one queue per
// chat (`ChatWrites`): one request of a chat is on its way at a time, and what was asked for
// meanwhile goes after it.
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
    if (auto busy = chat.saving.find(id); busy != chat.saving.end()) {
        busy->second.document = std::move(document);
        return;
    }
    chat.saving.emplace(id, ChatWrites{});
    start_session_write("the save of " + quoted_chat_title(id), app::save_chat_task(*account.session, id, std::move(document)));
}

void App::rename_chat(std::string chat_id, std::string title) {
    // Every copy held here takes the title: a chat streaming in the background comes back into
    // view with it, and each save writes its copy whole, title included.
    if (chat.conversation.chat_id == chat_id) chat.conversation.title = title;
    for (auto& background : chat.background_chats)
        if (background.chat_id == chat_id) background.title = title;
    if (!account.session) return;
    if (auto busy = chat.saving.find(chat_id); busy != chat.saving.end()) {
        busy->second.title = std::move(title);
        return;
    }
    chat.saving.emplace(chat_id, ChatWrites{});
    std::string what = fmt::format("the rename to “{}”", title);
    start_session_write(std::move(what), app::rename_chat_task(*account.session, std::move(chat_id), std::move(title)));
}

void App::apply(msg::ChatSaved m) {
    // A failed write words its failure as any failed request does (a refused session is
    // re-checked); a rename that went through is shown in the lists.
    if (m.failure) {
        apply(msg::ShowToast{std::move(*m.failure), ToastKind::Error});
    } else if (m.renamed) {
        apply(msg::Refresh{RefreshKind::Chats});
    }
    auto it = chat.saving.find(m.chat_id);
    if (it == chat.saving.end()) return;
    ChatWrites waiting = std::exchange(it->second, {});
    if (!account.session || (!waiting.document && !waiting.title)) {
        chat.saving.erase(it);
        return;
    }
    if (waiting.document) {
        it->second.title = std::move(waiting.title);
        start_session_write("the save of " + quoted_chat_title(m.chat_id),
                            app::save_chat_task(*account.session, m.chat_id, std::move(*waiting.document)));
        return;
    }
    std::string what = fmt::format("the rename to “{}”", *waiting.title);
    start_session_write(std::move(what), app::rename_chat_task(*account.session, m.chat_id, std::move(*waiting.title)));
}

}  // namespace velmora::app
