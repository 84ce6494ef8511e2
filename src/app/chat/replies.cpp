// Replies as they run: the live connection's chat events routed to the chats in memory (what an
// event says was read once, chat/live_event.hpp; here it finds its chat, keeps the chat's check
// away, and a reply that the event ends is finished), and the checks of a server chat's task list,
// which end its replies when its tasks are over or the chat is gone.
#include "app/app.hpp"

#include "app/chat/chat_tasks.hpp"
#include "net/task.hpp"
#include "base/text.hpp"
#include "chat/live_event.hpp"
#include "desktop/notification.hpp"

namespace velmora::app {

chat::Conversation* App::find_chat(std::string_view chat_id) {
    if (chat.conversation.chat_id == chat_id) return &chat.conversation;
    for (auto& c : chat.background_chats) {
        if (c.chat_id == chat_id) return &c;
    }
    return nullptr;
}

chat::Conversation* App::find_message_chat(const std::string& message_id) {
    if (chat.conversation.messages.contains(message_id)) return &chat.conversation;
    for (auto& c : chat.background_chats) {
        if (c.messages.contains(message_id)) return &c;
    }
    return nullptr;
}

chat::Conversation* App::find_chat_by_key(const std::string& key) {
    if (chat.conversation.key == key) return &chat.conversation;
    for (auto& c : chat.background_chats) {
        if (c.key == key) return &c;
    }
    return nullptr;
}

void App::apply_chat_event(chat::LiveEvent event) {
    const std::string& chat_id = event.chat_id;
    if (auto* status = std::get_if<chat::live::CodeStatus>(&event.event)) {
        if (status->done) code.notices.erase(status->session_id);
        else if (status->description && code_session_busy(status->session_id))
            code.notices[status->session_id] = std::move(*status->description);
        return;
    }

    // Any event about a chat says its replies are alive.
    for (const auto& [reply, reply_chat] : replies.running_replies) {
        if (reply_chat == chat_id) {
            replies.last_checked[chat_id] = seconds_since_start();
            break;
        }
    }

    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, chat::live::Nothing> || std::is_same_v<E, chat::live::CodeStatus>) {
                // Said nothing, or was about a Code session (above).
            } else if constexpr (std::is_same_v<E, chat::live::TagsChanged>) {
                reload_lists();
            } else if constexpr (std::is_same_v<E, chat::live::TitleChanged>) {
                // The user's own title, still on its way, lands after the server's and wins.
                if (auto* c = find_chat(chat_id); c && e.title && !chat_title_pending(chat_id)) c->title = std::move(*e.title);
                reload_lists();
            } else if constexpr (std::is_same_v<E, chat::live::TaskEnded>) {
                task_ended(chat_id);
            } else {
                static_assert(std::is_same_v<E, chat::live::MessageEvent>);
                // A temporary chat has no server id: its events name it "local:" and the
                // connection's id, so its messages are found by their own ids.
                chat::Conversation* c =
                    chat_id.starts_with("local:") ? find_message_chat(e.message_id) : find_chat(chat_id);
                if (!c) return;
                const std::string message_id = e.message_id;
                if (chat::apply_message_event(*c, std::move(e))) finish_reply(message_id, true);
            }
        },
        event.event);
}

void App::task_ended(const std::string& chat_id) {
    std::vector<std::string> ids;
    for (const auto& [reply, reply_chat] : replies.running_replies) {
        if (reply_chat == chat_id) ids.push_back(reply);
    }
    if (ids.empty()) {
        // The server says so once the chat's last task ended, its work after the replies (the
        // follow-ups, a title, tags) included: the user's next write of the chat goes at once.
        server_done(chat_id);
        return;
    }
    // The server says so when each model's task ends, while the other models' replies may still
    // stream: a server chat's replies end when its task list is empty. A temporary chat has no
    // task list to ask.
    if (!chat_id.empty() && !chat_id.starts_with("local:")) {
        if (account.session && replies.checks_in_flight.insert(chat_id).second) check_chat_tasks(chat_id);
        return;
    }
    for (const auto& id : ids) finish_reply(id, true);
}

void App::finish_reply(const std::string& message_id, bool notify) {
    auto running = replies.running_replies.find(message_id);
    if (running == replies.running_replies.end()) return;
    std::string chat_id = running->second;
    replies.running_replies.erase(running);
    replies.unanswered.erase(message_id);

    if (chat::Conversation* c = find_message_chat(message_id)) {
        std::string title = c->title;
        records::Message* m = c->find(message_id);
        m->done = true;
        ++revision;  // finished in place
        std::string body;
        if (m->error) {
            body = "The reply ended with an error.";
        } else {
            body = desktop::notification_body(m->content);
            if (body.empty()) body = "The reply is ready.";
        }
        if (notify && config.notify_when_done && !desktop.focused) {
            desktop::notify_desktop(text::trim(title).empty() ? "Velmora" : title, body);
        }
    }
    for (const auto& [reply, reply_chat] : replies.running_replies) {
        if (reply_chat == chat_id) return;
    }
    if (chat_id.empty() || chat_id.starts_with("local:")) return;
    // A stopped chat is read again once the server answered the stop, having saved what it had.
    if (replies.stopping.contains(chat_id)) return;
    // The server goes on with the chat after its replies (follow-ups, a title, tags): until a check
    // finds it done, the user's writes of the chat wait for it, for at most the server's time
    // (Accounts::server_wait) from now.
    chat.server_working.insert_or_assign(chat_id, clock::now());
    replies.last_checked[chat_id] = seconds_since_start();
    refresh_chat(chat_id);
    reload_lists();
}

bool App::awaiting_completion_answer(std::string_view chat_id) const {
    for (const auto& id : replies.unanswered) {
        auto running = replies.running_replies.find(id);
        if (running != replies.running_replies.end() && running->second == chat_id) return true;
    }
    return false;
}

bool App::code_session_busy(const std::string& session_id) const { return code.running.contains(session_id); }

void App::check_chat_tasks(std::string chat_id) {
    if (account.session) {
        auto outlived = outlived_tasks_of(chat_id);
        start_session_task(app::check_chat_tasks_task(*account.session, std::move(chat_id), std::move(outlived)));
    }
}

void App::apply(msg::ChatTasks m) {
    replies.checks_in_flight.erase(m.chat_id);
    if (m.state != api::ChatTaskState::CheckFailed) chat.last_listed[m.chat_id] = std::move(m.listed);
    replies.last_checked[m.chat_id] = seconds_since_start();
    if (m.missing) {
        end_replies_of_missing_chat(m.chat_id);
        return;
    }
    if (m.state == api::ChatTaskState::CheckFailed || !m.chat) {
        note_server_done(m.chat_id, m.state);
        return;
    }
    chat::Conversation server = std::move(*m.chat);
    std::vector<std::string> running;
    for (const auto& [id, chat_id] : replies.running_replies) {
        if (chat_id == m.chat_id) running.push_back(id);
    }
    std::vector<std::string> finished;
    if (auto* c = find_chat(m.chat_id)) {
        if (!server.title.empty() && server.title != "New Chat" && !chat_title_pending(m.chat_id)) c->title = server.title;
        for (const auto& id : running) {
            records::Message* local = c->find(id);
            if (!local) continue;
            if (const records::Message* remote = server.find(id)) {
                bool has = !remote->content.empty() || !remote->output.empty();
                if (has && remote->content.size() + 64 >= local->content.size()) {
                    local->content = remote->content;
                    local->output = remote->output;
                }
                if (!remote->statusHistory.empty()) local->statusHistory = remote->statusHistory;
                if (remote->error) local->error = remote->error;
                if (!remote->followUps.empty()) local->followUps = remote->followUps;
            }
            // A reply whose request the server has not answered has no task yet; it is not over.
            if (m.state == api::ChatTaskState::Idle && !replies.unanswered.contains(id)) finished.push_back(id);
        }
    }
    for (const auto& id : finished) finish_reply(id, true);
    note_server_done(m.chat_id, m.state);
}

void App::note_server_done(const std::string& chat_id, api::ChatTaskState state) {
    // A server that cannot say is not waited for: the user's writes of the chat go as they would.
    if (state == api::ChatTaskState::Running) return;
    // No task, and no reply of this run left in the chat: the server is done with it.
    if (!reply_runs_in(chat_id)) server_done(chat_id);
}

std::set<std::string> App::outlived_tasks_of(const std::string& chat_id) const {
    auto found = chat.outlived_tasks.find(chat_id);
    return found == chat.outlived_tasks.end() || !found->second ? std::set<std::string>{} : found->second->ids();
}

const std::shared_ptr<OutlivedTasks>& App::outlived_tasks_in(const std::string& chat_id) {
    auto& outlived = chat.outlived_tasks[chat_id];
    if (!outlived) outlived = std::make_shared<OutlivedTasks>();
    return outlived;
}

void App::server_done(const std::string& chat_id) {
    chat.server_working.erase(chat_id);
    if (chat.read_when_done.erase(chat_id) == 0) return;
    refresh_chat(chat_id);
    reload_lists();
}

void App::end_replies_of_missing_chat(const std::string& chat_id) {
    std::vector<std::string> ended;
    for (const auto& [id, reply_chat] : replies.running_replies) {
        if (reply_chat == chat_id) ended.push_back(id);
    }
    if (ended.empty()) return;
    // Ended where they stand, with what arrived: there is no server copy to read them from, and
    // nothing to poll any more.
    for (const auto& id : ended) {
        replies.running_replies.erase(id);
        replies.unanswered.erase(id);
        if (auto* c = find_message_chat(id)) c->find(id)->done = true;
    }
    replies.last_checked.erase(chat_id);
    show_toast(ToastKind::Error, "This chat is no longer on the server; its replies were ended.");
    reload_lists();
}

bool chat_is_busy(const chat::Conversation& conversation) {
    for (const auto& [id, m] : conversation.messages) {
        if (!m.done) return true;
    }
    return false;
}

}  // namespace velmora::app
