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
    // Read at once: the user's changes of the chat still on their way are laid over the copy when
    // it comes, and the chat is read again in place once they landed.
    if (account.session) start_session_task(app::open_chat_task(*account.session, chat_id, chat_read_stamp(chat_id)));
}

void App::open_chat_from_list(const std::string& chat_id) {
    assert_main_thread();
    open_chat(chat_id);
    end_chat_search();
}

void App::apply(msg::ChatOpened m) {
    // A chat that comes after the user moved on to another, or to a new one, is not shown.
    if (!chat.pending_open || chat.pending_open != m.chat.chat_id) return;
    chat.pending_open.reset();
    take_copy(*m.chat.chat_id, m.stamp);
    confirm_messages(m.chat);
    // The user's changes of the chat still on their way, or asked for while it was read, show on
    // it; once they landed it is read again in place.
    const bool behind = read_is_behind(*m.chat.chat_id, m.stamp);
    lay_waiting_changes(m.chat);
    // What the user turned in the tools and switches while the chat was on its way is for it.
    const bool turned_while_opening = chat.chosen_under == std::pair{accounts.generation, chat.conversation.key};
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
    if (turned_while_opening) chat.chosen_under = std::pair{accounts.generation, chat.conversation.key};
    if (chat.conversation.chat_id) load_chat_tags(*chat.conversation.chat_id);
    if (behind) refresh_chat(*chat.conversation.chat_id);
}

void App::apply(msg::ChatOpenFailed m) {
    // A load the user left, for another chat or a new one, is no longer theirs to hear of.
    if (chat.pending_open != m.chat_id) return;
    chat.pending_open.reset();
    show_toast(ToastKind::Error, "Could not open the chat: " + m.error);
}

void App::load_chat_tags(std::string chat_id) {
    if (account.session) start_session_task(app::load_chat_tags_task(*account.session, std::move(chat_id)));
}

void App::apply(msg::ChatTags m) {
    chat::Conversation* c = find_chat(m.chat_id);
    if (!c) return;
    // A tag added or taken off that is still on its way stands. The tags alone take the changes
    // on their way: the chat shown already has the others, and what the user did since (a message
    // sent, a branch shown) stands over them.
    chat::Conversation tagged;
    tagged.chat_id = c->chat_id;
    tagged.tags = std::move(m.tags);
    lay_waiting_changes(tagged);
    c->tags = std::move(tagged.tags);
}

void App::refresh_chat(std::string chat_id) {
    if (!account.session) return;
    // The read waits for the user's writes of the chat on their way: it is behind only those asked
    // for after it.
    auto after = chat_line_end(chat_id);
    msg::ChatReadStamp stamp = chat_read_stamp(chat_id);
    stamp.line_busy = false;
    start_session_task(app::reload_chat(*account.session, std::move(chat_id), std::move(after), stamp));
}

void App::confirm_messages(const chat::Conversation& copy) {
    if (!copy.chat_id) return;
    auto sent = chat.unconfirmed.find(*copy.chat_id);
    if (sent == chat.unconfirmed.end()) return;
    std::erase_if(sent->second, [&](const std::string& id) { return copy.messages.contains(id); });
    if (sent->second.empty()) chat.unconfirmed.erase(sent);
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

// Whether the current message of `c` lies below `id`, in the thread that goes on from it.
static bool continues_below(const chat::Conversation& c, const std::string& id) {
    std::size_t steps = 0;
    for (const records::Message* m = c.current_id ? c.find(*c.current_id) : nullptr; m && steps <= c.messages.size();
         m = m->parentId ? c.find(*m->parentId) : nullptr, ++steps)
        if (m->parentId == id) return true;
    return false;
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
    if (!take_copy(reloaded_id, m.stamp)) return;
    // A change of the chat asked for since the read went out: the copy is behind it, and one read
    // after it takes its place.
    if (read_is_behind(reloaded_id, m.stamp)) {
        refresh_chat(reloaded_id);
        return;
    }
    chat::Conversation fresh = std::move(m.chat);
    // A copy without a message sent here that no copy has shown yet is behind, or the server lost
    // it to another write of the chat: what is shown stays, and the message goes back to the
    // server, should it still lack it then. One that a copy showed before and this one lacks was
    // deleted elsewhere, and goes here too.
    ChatPatch lost;
    if (auto sent = chat.unconfirmed.find(reloaded_id); sent != chat.unconfirmed.end()) {
        for (const auto& id : sent->second)
            if (const records::Message* shown = old->find(id); shown && !fresh.messages.contains(id))
                lost.restored[id] = shown->to_value();
    }
    confirm_messages(fresh);
    if (!lost.restored.empty()) {
        lost.sets_current = true;
        lost.current_id = old->current_id;
        save_chat(*old, std::move(lost));
        return;
    }
    // The message shown last stays the current one when the copy has it: a write of the server's
    // own (the follow-ups of an earlier reply) can point the stored chat back at that reply. A copy
    // whose current message goes on below the one shown here holds an exchange that landed
    // unseen (a message that went during a sign-out): the thread shown goes on with it.
    ChatPatch kept_here;
    if (old->current_id && fresh.messages.contains(*old->current_id) && fresh.current_id != old->current_id &&
        !continues_below(fresh, *old->current_id)) {
        fresh.current_id = old->current_id;
        kept_here.sets_current = true;
        kept_here.current_id = old->current_id;
    }
    // A reply the copy has no text of keeps what arrived here. While the server is still at work
    // on the chat it may not have written the reply yet: the text stays, and nothing is said or
    // saved of it. Otherwise the reply stopped before the server kept it, and is saved so.
    const bool server_at_work = chat.server_working.contains(reloaded_id);
    auto kept = local_reply_texts(old->messages);
    for (auto& [id, text] : kept) {
        records::Message* message = fresh.find(id);
        if (!message || !text::trim(message->content).empty() || !message->output.empty()) continue;
        message->content = std::move(text.first);
        message->output = std::move(text.second);
        if (server_at_work) continue;
        message->error = Json{{"content", std::string(stopped_reply_text)}};
        kept_here.fields[id] = Json{{"content", message->content}, {"output", message->output}, {"error", *message->error},
                                    {"done", true}};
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
    if (kept_here.sets_current || !kept_here.fields.empty()) save_chat(*old, std::move(kept_here));
}

}  // namespace velmora::app
