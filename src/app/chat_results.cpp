// Results that carry a server chat or concern one: opened, created, re-read, checked, its tags, a
// refused completion and the answer to a tool call. Each decides how the server's copy merges with
// the one in memory and when a reply counts as finished.
#include "app/app.hpp"

#include "app/chat_tasks.hpp"
#include "base/text.hpp"
#include "chat/output_items.hpp"
#include "net/task.hpp"

namespace velmora::app {

constexpr std::string_view stopped_reply_text =
    "This reply stopped before it finished — the text above is everything that arrived. Press Continue (⏩) to "
    "have the server finish it.";

void App::save_current_chat() { save_chat(chat.conversation); }

void App::apply(msg::ChatOpened m) {
    if (chat.pending_open && *chat.pending_open != m.chat.chat_id) return;
    chat.pending_open.reset();
    chat::Conversation opened = std::move(m.chat);
    if (!opened.models.empty()) {
        std::vector<std::string> listed;
        for (const auto& id : opened.models) {
            for (const auto& model : lists.models) {
                if (model.id == id) {
                    listed.push_back(id);
                    break;
                }
            }
        }
        chat.selected_models = listed.empty() ? opened.models : std::move(listed);
    }
    if (opened.chat_id) {
        bool running = false;
        for (const auto& [id, message] : opened.messages) {
            if (!chat::reply_still_running(message)) continue;
            replies.running_replies[id] = *opened.chat_id;
            running = true;
        }
        if (running) replies.last_checked.erase(*opened.chat_id);
    }
    opened.mark_interrupted_replies();
    // A chat whose replies still run keeps receiving them in the background.
    keep_busy_chat_in_background();
    chat.conversation = std::move(opened);
    if (chat.conversation.chat_id) load_chat_tags(*chat.conversation.chat_id);
}

void App::apply(msg::ChatOpenFailed m) {
    if (chat.pending_open == m.chat_id) chat.pending_open.reset();
    show_toast(ToastKind::Error, "Could not open the chat: " + m.error);
}

void App::apply(msg::ChatCreated m) {
    std::vector<PendingRequest> parked;
    if (auto it = replies.pending_requests.find(m.local_key); it != replies.pending_requests.end()) {
        parked = std::move(it->second);
        replies.pending_requests.erase(it);
    }
    if (auto* c = find_chat_by_key(m.local_key)) c->chat_id = m.chat.id;
    for (auto& r : parked) {
        // Named here too, so a request whose chat has gone from memory still goes to its record.
        r.body["chat_id"] = m.chat.id;
        send_completion(std::move(r.message_id), std::move(r.body));
    }
    reload_lists();
}

void App::apply(msg::ChatCreateFailed m) {
    std::vector<PendingRequest> parked;
    if (auto it = replies.pending_requests.find(m.local_key); it != replies.pending_requests.end()) {
        parked = std::move(it->second);
        replies.pending_requests.erase(it);
    }
    for (const auto& r : parked) {
        auto* c = find_message_chat(r.message_id);
        if (!c) continue;
        records::Message* reply = c->find(r.message_id);
        reply->error = Json{{"content", "Could not create chat: " + m.error}};
        reply->done = true;
    }
    show_toast(ToastKind::Error, "Could not create chat: " + m.error);
}

void App::apply(msg::ChatTags m) {
    if (auto* c = find_chat(m.chat_id)) c->tags = std::move(m.tags);
}

void App::apply(msg::CompletionFailed m) {
    if (auto* c = find_message_chat(m.message_id)) {
        records::Message* reply = c->find(m.message_id);
        reply->error = Json{{"content", m.error}};
        reply->done = true;
    }
    replies.running_replies.erase(m.message_id);
    replies.unanswered.erase(m.message_id);
}

void App::apply(msg::CompletionTaken m) {
    replies.unanswered.erase(m.message_id);
    // The answer is the reply's first sign of life: its chat is checked from now on.
    if (auto running = replies.running_replies.find(m.message_id); running != replies.running_replies.end()) {
        replies.last_checked[running->second] = seconds_since_start();
    }
}

void App::apply(msg::ChatStopped m) {
    replies.stopping.erase(m.chat_id);
    if (m.failure) {
        // The server's tasks may still run: its copy is not read over the replies kept here.
        apply(msg::ShowToast{std::move(*m.failure), ToastKind::Error});
        return;
    }
    for (const auto& [id, chat_id] : replies.running_replies) {
        if (chat_id == m.chat_id) return;  // a new reply runs: it re-reads the chat when it ends
    }
    refresh_chat(m.chat_id);
    reload_lists();
}

void App::apply(msg::ChatTasks m) {
    replies.checks_in_flight.erase(m.chat_id);
    replies.last_checked[m.chat_id] = seconds_since_start();
    if (m.missing) {
        end_replies_of_missing_chat(m.chat_id);
        return;
    }
    if (m.state == api::ChatTaskState::CheckFailed || !m.chat) return;
    chat::Conversation server = std::move(*m.chat);
    std::vector<std::string> running;
    for (const auto& [id, chat_id] : replies.running_replies) {
        if (chat_id == m.chat_id) running.push_back(id);
    }
    std::vector<std::string> finished;
    if (auto* c = find_chat(m.chat_id)) {
        if (!server.title.empty() && server.title != "New Chat") c->title = server.title;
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

void App::apply(msg::ChatReloaded m) {
    if (!m.chat.chat_id) return;
    const std::string reloaded_id = *m.chat.chat_id;
    for (const auto& [id, chat_id] : replies.running_replies) {
        if (chat_id == reloaded_id) return;
    }
    chat::Conversation* old = find_chat(reloaded_id);
    if (!old) return;
    for (const auto& [id, message] : old->messages) {
        if (!message.done) return;
    }
    auto kept = local_reply_texts(old->messages);
    chat::Conversation fresh = std::move(m.chat);
    bool changed = false;
    for (auto& [id, text] : kept) {
        records::Message* message = fresh.find(id);
        if (!message || !text::trim(message->content).empty() || !message->output.empty()) continue;
        message->content = std::move(text.first);
        message->output = std::move(text.second);
        message->error = Json{{"content", std::string(stopped_reply_text)}};
        changed = true;
    }
    fresh.key = old->key;
    for (auto& [id, message] : fresh.messages) message.done = true;
    fresh.mark_interrupted_replies();
    if (fresh.tags.empty()) fresh.tags = old->tags;
    const bool large = old->messages.size() >= chat::large_chat;
    // What the server's copy holds as it was here is not drawn again.
    fresh.keep_stamps_of(*old);
    *old = std::move(fresh);
    // The copy it replaces leaves the heap of a long chat free but still held.
    if (large) chat::give_back_freed_heap();
    if (changed) save_chat(*old);
}

void App::apply(msg::UserInputResolved m) {
    if (auto* failure = std::get_if<Failure>(&m.result)) {
        replies.asked_approvals.erase(m.message_id + ":" + m.call_id);
        show_toast(ToastKind::Error, "Could not answer the tool call: " + failure->text);
        refresh_chat_after_failure(m.chat_id);
        return;
    }
    const auto& task_ids = std::get<std::vector<std::string>>(m.result);
    bool continues = !task_ids.empty() && !task_ids.front().empty();
    if (!continues) {
        refresh_chat(m.chat_id);
        return;
    }
    if (auto* c = find_message_chat(m.message_id)) c->find(m.message_id)->done = false;
    replies.last_checked[m.chat_id] = seconds_since_start();
    replies.running_replies[m.message_id] = m.chat_id;
}


}  // namespace velmora::app
