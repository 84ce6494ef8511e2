// Saving a server chat: one save of a chat goes out at a time, so that a later state never lands
// first, and of the saves asked for meanwhile only the newest is sent.
#include "app/app.hpp"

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
        busy->second = std::move(document);
        return;
    }
    chat.saving.emplace(id, std::nullopt);
    start_session_task(app::save_chat_task(*account.session, id, std::move(document)));
}

void App::apply(msg::ChatSaved m) {
    // A failed save words its failure as any failed request does (a refused session is re-checked).
    if (m.failure) apply(msg::ShowToast{std::move(*m.failure), ToastKind::Error});
    auto it = chat.saving.find(m.chat_id);
    if (it == chat.saving.end()) return;
    if (!it->second || !account.session) {
        chat.saving.erase(it);
        return;
    }
    std::string next = std::move(*it->second);
    it->second.reset();
    start_session_task(app::save_chat_task(*account.session, m.chat_id, std::move(next)));
}

}  // namespace velmora::app
