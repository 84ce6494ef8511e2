// Sharing the open chat (the server's link, taken once for the clipboard) and forking it at a
// message into a new chat of its own. Both copy the chat as the server holds it, so they go in the
// chat's line, behind the user's changes of it.
#include "app/app.hpp"

#include "app/chat/chat_tasks.hpp"
#include "net/task.hpp"

namespace velmora::app {

void App::share_chat(std::string chat_id) {
    // The server keeps the shared copy: a write of the user's, which a sign-out lets land.
    if (!account.session) return;
    std::string what = "the share link of " + quoted_chat_title(chat_id);
    auto task = app::share_chat_task(*account.session, chat_id);
    start_chat_write(chat_id, ChatWrite::Content, std::move(what), std::move(task));
}

void App::apply(msg::ShareLink m) { chat.share_link = std::move(m.url); }

std::optional<std::string> App::take_share_link() {
    assert_main_thread();
    return std::exchange(chat.share_link, std::nullopt);
}

void App::fork_chat(const std::string& message_id) {
    const chat::Conversation& c = chat.conversation;
    if (!c.chat_id || c.temporary) {
        show_toast(ToastKind::Info, "Only saved chats can be forked.");
        return;
    }
    if (chat_is_busy(c) || replies.pending_requests.contains(c.key)) {
        show_toast(ToastKind::Info, "Wait for the current response to finish before forking.");
        return;
    }
    // The fork is a new chat on the server, a write of the user's like the others.
    if (account.session) {
        start_chat_write(*c.chat_id, ChatWrite::Content, "the fork of " + quoted_chat_title(*c.chat_id),
                         app::fork_chat_task(*account.session, *c.chat_id, message_id));
    }
}

void App::apply(msg::Forked m) {
    open_chat(m.chat_id);
    reload_lists();
    show_toast(ToastKind::Success, "Chat forked");
}

}  // namespace velmora::app
