// Results that name a chat or a Code session. What the App holds of them today is the bookkeeping
// of the requests in flight; the chat views and the coding agent apply the rest.
#include "app/app.hpp"

#include "app/chat_tasks.hpp"
#include "net/task.hpp"

namespace velmora::app {

void App::open_chat(const std::string& chat_id) {
    if (!account.session) return;
    if (replies.user_input && replies.user_input->origin) replies.user_input.reset();
    chat.pending_open = chat_id;
    chat.opened_chat = OpenedChat{chat_id, seconds_since_start()};
    start_session_task(app::open_chat(*account.session, chat_id));
}

void App::save_current_chat() {
    const auto& c = chat.conversation;
    if (!account.session || !c.chat_id || c.temporary) return;
    start_session_task(app::save_chat(*account.session, *c.chat_id, c.to_server_json()));
}

void App::apply(msg::ChatOpened m) {
    if (chat.pending_open == m.chat.id) chat.pending_open.reset();
}

void App::apply(msg::ChatOpenFailed m) {
    if (chat.pending_open != m.chat_id) return;
    chat.pending_open.reset();
    notify_owned(ToastKind::Error, "Could not open the chat: " + m.error);
}

void App::apply(msg::ChatCreateFailed m) {
    replies.pending_requests.erase(m.local_key);
    notify_owned(ToastKind::Error, "Could not create chat: " + m.error);
}

void App::apply(msg::ChatCreated) {}
void App::apply(msg::ChatReloaded) {}
void App::apply(msg::ChatTags) {}
void App::apply(msg::CompletionFailed m) { replies.running_replies.erase(m.message_id); }
void App::apply(msg::UserInputResolved) {}
void App::apply(msg::Agent) {}
void App::apply(msg::Summary) {}

}  // namespace velmora::app
