// Opening a chat (from the chat list or elsewhere) and reading it again from the server: the
// server's copy takes the open chat's place, or merges with the one in memory when its replies
// ended here, and its tags are read with it.
#include "app/app.hpp"

#include "app/chat/chat_tasks.hpp"
#include "base/text.hpp"
#include "chat/output_items.hpp"
#include "net/task.hpp"
#include "records/season.hpp"

namespace velmora::app {


void App::open_chat(const std::string& chat_id) {
    // The winter greeting thaws a chat the first time it is opened today.
    const records::ChatListItem* row = nullptr;
    for (const auto* rows : {&lists.chat_page, &lists.pinned_chats}) {
        for (const auto& r : *rows) {
            if (!row && r.id == chat_id) row = &r;
        }
    }
    for (auto it = lists.folder_chats.begin(); !row && it != lists.folder_chats.end(); ++it) {
        for (const auto& r : it->second) {
            if (!row && r.id == chat_id) row = &r;
        }
    }
    if (row) {
        std::int64_t updated = row->updated_at > 100'000'000'000 ? row->updated_at / 1000 : row->updated_at;
        if (seasonal::should_greet(config, chat_id, updated)) {
            seasonal::mark_greeted(config, chat_id);
            chat.opened_chat = OpenedChat{chat_id, seconds_since_start()};
        }
    }
    if (replies.user_input && replies.user_input->origin) replies.user_input.reset();
    if (chat.conversation.chat_id == chat_id) return;
    // What is attached belongs to the message being written, not to the chat left: it stays.
    std::vector<Attachment> attachments = std::move(chat.attachments);
    after_sign_in();
    chat.attachments = std::move(attachments);
    for (auto it = chat.background_chats.begin(); it != chat.background_chats.end(); ++it) {
        if (it->chat_id == chat_id) {
            chat.conversation = std::move(*it);
            chat.background_chats.erase(it);
            chat.selected_models = chat.conversation.models;
            return;
        }
    }
    chat.pending_open = chat_id;
    // The user's changes of the chat still on their way are read with it, not from before them: a
    // save made from what is shown then cannot undo one of them.
    if (account.session) start_session_task(app::open_chat_task(*account.session, chat_id, chat_line_end(chat_id)));
}

void App::open_chat_from_list(const std::string& chat_id) {
    assert_main_thread();
    open_chat(chat_id);
    end_chat_search();
}

void App::apply(msg::ChatOpened m) {
    if (chat.pending_open && *chat.pending_open != m.chat.chat_id) return;
    // A change of the chat asked for meanwhile (from a list) is not in this copy: it is read again
    // once that change has had its turn.
    if (auto after = m.chat.chat_id ? chat_line_end(*m.chat.chat_id) : std::nullopt; after && account.session) {
        start_session_task(app::open_chat_task(*account.session, *m.chat.chat_id, std::move(after)));
        return;
    }
    chat.pending_open.reset();
    // What the user turned in the tools and switches while the chat was on its way is for it.
    const bool turned_while_opening = chat.chosen_under == std::pair{account.generation, chat.conversation.key};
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
    if (turned_while_opening) chat.chosen_under = std::pair{account.generation, chat.conversation.key};
    if (chat.conversation.chat_id) load_chat_tags(*chat.conversation.chat_id);
}

void App::apply(msg::ChatOpenFailed m) {
    if (chat.pending_open == m.chat_id) chat.pending_open.reset();
    show_toast(ToastKind::Error, "Could not open the chat: " + m.error);
}

void App::load_chat_tags(std::string chat_id) {
    if (account.session) start_session_task(app::load_chat_tags_task(*account.session, std::move(chat_id)));
}

void App::apply(msg::ChatTags m) {
    if (auto* c = find_chat(m.chat_id)) c->tags = std::move(m.tags);
}

void App::refresh_chat(std::string chat_id) {
    if (account.session) {
        auto after = chat_line_end(chat_id);
        start_session_task(app::reload_chat(*account.session, std::move(chat_id), std::move(after)));
    }
}

void App::refresh_chat_after_failure(std::string chat_id) { refresh_chat(std::move(chat_id)); }

constexpr std::string_view stopped_reply_text =
    "This reply stopped before it finished — the text above is everything that arrived. Press Continue (⏩) to "
    "have the server finish it.";

std::map<std::string, std::pair<std::string, std::vector<Json>>> local_reply_texts(
    const std::unordered_map<std::string, records::Message>& messages) {
    std::map<std::string, std::pair<std::string, std::vector<Json>>> out;
    for (const auto& [id, m] : messages) {
        if (m.role == "user") continue;
        if (text::trim(m.content).empty() && m.output.empty()) continue;
        out.emplace(id, std::pair{m.content, m.output});
    }
    return out;
}

void App::apply(msg::ChatReloaded m) {
    if (!m.chat.chat_id) return;
    const std::string reloaded_id = *m.chat.chat_id;
    if (reply_runs_in(reloaded_id)) return;
    chat::Conversation* old = find_chat(reloaded_id);
    if (!old) return;
    for (const auto& [id, message] : old->messages) {
        if (!message.done) return;
    }
    // A change of the chat asked for since the read went out: the copy is behind it, and one read
    // after it takes its place.
    if (chat_line_end(reloaded_id)) {
        refresh_chat(reloaded_id);
        return;
    }
    chat::Conversation fresh = std::move(m.chat);
    // A stored copy without one of the user's messages shown here lost it to another write of the
    // chat: what is shown stays, and goes back to the server whole.
    for (const auto& [id, message] : old->messages) {
        if (message.role == "user" && !fresh.messages.contains(id)) {
            save_chat(*old);
            return;
        }
    }
    // The message shown last stays the current one when the copy has it: a write of the server's
    // own (the follow-ups of an earlier reply) can point the stored chat back at that reply.
    const bool current_moved = old->current_id && fresh.messages.contains(*old->current_id) &&
                               fresh.current_id != old->current_id;
    if (current_moved) fresh.current_id = old->current_id;
    bool changed = current_moved;
    auto kept = local_reply_texts(old->messages);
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

}  // namespace velmora::app
