// The live connection's chat events applied to the chats in memory: a reply grows, gets its status
// lines, sources, follow-ups and errors, and ends; a chat gets its title. Events are loose JSON from
// the server: a missing or mistyped key makes the step that needs it do nothing.
#include "app/app.hpp"

#include "app/chat_tasks.hpp"
#include "net/task.hpp"
#include "base/json_member.hpp"
#include "base/text.hpp"
#include "chat/output_items.hpp"
#include "chat/response_events.hpp"
#include "desktop/notification.hpp"

namespace velmora::app {
namespace {

const Json* member(const Json& v, std::string_view key) { return json::member(v, key); }

// Gives null both for a missing key and for a value that is not text. The pointer leads into the
// JSON itself, so it must not outlive v.
const std::string* string_member(const Json& v, std::string_view key) {
    const Json* m = member(v, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// followUps as a list of texts; anything else gives none.
std::vector<std::string> follow_ups_of(const Json* v) {
    std::vector<std::string> out;
    if (!v || !v->is_array()) return out;
    for (const auto& item : *v) {
        // One item that is not text voids the whole list: ["a", 3] gives no follow-ups, not just
        // "a".
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

// The open chat is tried before the background ones. A chat that has no chat_id yet does not
// match, even when the argument is empty. open_chat moves chats between the two places, so the
// result must not be kept across it.
chat::Conversation* App::find_chat(std::string_view chat_id) {
    if (chat.conversation.chat_id == chat_id) return &chat.conversation;
    for (auto& c : chat.background_chats) {
        if (c.chat_id == chat_id) return &c;
    }
    return nullptr;
}

// Works without a chat id, which is how the messages of temporary chats are reached. finish_reply
// relies on it too, as the reply's chat may be in the background by then.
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

// The event is narrowed down step by step: code sessions first, then what concerns a whole chat,
// then what concerns one message. An unknown type passes every branch and leaves the message as it
// was.
void App::apply_chat_event(const Json& event) {
    const std::string* chat_id_p = string_member(event, "chat_id");
    std::string chat_id = chat_id_p ? *chat_id_p : std::string();
    const Json* type_p = json::member_at(event, {"data", "type"});
    const std::string type = type_p && type_p->is_string() ? type_p->get<std::string>() : std::string();
    const Json* payload_p = json::member_at(event, {"data", "data"});
    // A missing payload becomes JSON null, so the branches below can test its type without a
    // pointer check.
    const Json payload = payload_p ? *payload_p : Json();

    // An id such as "code:ab12" names the code session "ab12". This branch returns in every case,
    // so these ids do not reach the chat lookups below.
    if (chat_id.size() >= 5 && chat_id.starts_with("code:")) {
        std::string session_id = chat_id.substr(5);
        if (type != "status" || !payload.is_object()) return;
        // A true "done" removes the notice. The busy test on the other path keeps a late status
        // line from putting a notice back for a session that no longer runs.
        if (const Json* done = member(payload, "done"); done && done->is_boolean() && done->get<bool>()) {
            code.notices.erase(session_id);
        } else if (const std::string* d = string_member(payload, "description"); d && code_session_busy(session_id)) {
            code.notices[session_id] = *d;
        }
        return;
    }

    // Whatever its type, an event for a chat with a running reply sets that chat's last_checked to
    // now. A chat with nothing running gets no entry here.
    for (const auto& [reply, reply_chat] : replies.running_replies) {
        if (reply_chat == chat_id) {
            replies.last_checked[chat_id] = seconds_since_start();
            break;
        }
    }

    const std::string* message_id_p = string_member(event, "message_id");
    std::string message_id = message_id_p ? *message_id_p : std::string();

    if (type == "chat:tags") {
        reload_lists();
        return;
    }
    if (type == "chat:title") {
        if (auto* c = find_chat(chat_id); c && payload.is_string()) c->title = payload.get<std::string>();
        reload_lists();
        return;
    }
    if (type == "chat:active") {
        const Json* active = payload.is_object() ? member(payload, "active") : nullptr;
        // Only an explicit false goes on; a missing or mistyped value ends nothing.
        if (!active || !active->is_boolean() || active->get<bool>()) return;
        // The ids are gathered first because finish_reply erases from running_replies, which must
        // not happen while that map is being walked.
        std::vector<std::string> ids;
        for (const auto& [reply, reply_chat] : replies.running_replies) {
            if (reply_chat == chat_id) ids.push_back(reply);
        }
        if (ids.empty()) return;
        // The server says so when each model's task ends, while the other models' replies may
        // still stream: a server chat's replies end when its task list is empty. A temporary
        // chat has no task list to ask.
        if (!chat_id.empty() && !chat_id.starts_with("local:")) {
            // The insert doubles as a lock: if two models end while one check is in flight, the
            // second event starts no other check. The session is tested first, so without one no
            // id is left in the set.
            if (account.session && replies.checks_in_flight.insert(chat_id).second) check_chat_tasks(chat_id);
            return;
        }
        for (const auto& id : ids) finish_reply(id, true);
        return;
    }

    // A temporary chat has no server id: its events name it "local:" and the connection's id, so
    // its messages are found by their own ids.
    chat::Conversation* c = chat_id.starts_with("local:") ? find_message_chat(message_id) : find_chat(chat_id);
    if (!c || c->messages.empty()) return;
    records::Message* m = c->find(message_id);
    if (!m) return;

    if (type == "chat:message:delta" || type == "message") {
        if (const std::string* s = string_member(payload, "content")) m->content += *s;
    } else if (type == "chat:message" || type == "replace") {
        const std::string* s = string_member(payload, "content");
        // Unlike a delta, this replaces the text, and a payload without text content empties it.
        m->content = s ? *s : std::string();
    } else if (type == "chat:message:files" || type == "files") {
        if (const Json* f = member(payload, "files"); f && f->is_array()) m->files.assign(f->begin(), f->end());
    } else if (type == "status") {
        m->statusHistory.push_back(payload);
    } else if (type == "source" || type == "citation") {
        m->sources.push_back(payload);
    } else if (type == "chat:message:error") {
        // An error of null says there is none.
        if (const Json* e = member(payload, "error"); e && !e->is_null()) m->error = *e;
        else m->error.reset();
    } else if (type == "chat:message:tasks") {
        if (const Json* t = member(payload, "tasks"); t && t->is_array()) c->tasks.assign(t->begin(), t->end());
    } else if (type == "chat:message:follow_ups") {
        m->followUps = follow_ups_of(member(payload, "follow_ups"));
    } else if (type == "chat:tasks:cancel") {
        finish_reply(message_id, true);
    } else if (type == "chat:completion") {
        // An output list wins over "content": the text is then worked out from the list, and a
        // "content" beside it is ignored.
        const Json* output = member(payload, "output");
        if (output && output->is_array()) {
            m->output.assign(output->begin(), output->end());
            m->content = chat::output_text(m->output);
        } else if (const std::string* s = string_member(payload, "content")) {
            m->content = *s;
        }
        // Runs after "content" was stored, so a payload with content "Hel" and a delta "lo" ends
        // as "Hello". Any "output" key, even a mistyped one, turns the delta off.
        if (!output) {
            std::string delta;
            const Json* choices = member(payload, "choices");
            if (choices && choices->is_array() && !choices->empty()) {
                const Json* d = member((*choices)[0], "delta");
                if (const std::string* s = d ? string_member(*d, "content") : nullptr) m->content += *s;
            }
        }
        // A bare value is wrapped, so "limit reached" is kept as {"content": "limit reached"}. A
        // null here leaves an earlier error alone, where chat:message:error would clear it.
        if (const Json* e = member(payload, "error"); e && !e->is_null()) {
            m->error = e->is_object() ? *e : Json{{"content", *e}};
        }
        // Taken only while the message has no sources, so those that came one by one through
        // source events are not overwritten.
        if (const Json* s = member(payload, "sources"); s && s->is_array() && m->sources.empty()) {
            m->sources.assign(s->begin(), s->end());
        }
        if (const Json* u = member(payload, "usage"); u && !u->is_null()) m->usage = *u;
        if (const std::string* t = string_member(payload, "title")) c->title = *t;
        // Must stay last: finish_reply builds the notification from the content, error and title
        // stored above.
        if (const Json* d = member(payload, "done"); d && d->is_boolean() && d->get<bool>()) {
            finish_reply(message_id, true);
        }
    } else if (type == "response:completion") {
        // The output items are brought up to date before the text, because the closing events
        // below rebuild the content from them.
        chat::apply_response_event(m->output, payload);
        const std::string* kind = string_member(payload, "type");
        if (!kind) return;
        if (*kind == "response.output_text.delta") {
            if (const std::string* d = string_member(payload, "delta")) m->content += *d;
        } else if (*kind == "response.completed" || kind->ends_with(".done")) {
            // The rebuilt text replaces what the deltas added up to, so a lost delta is made good
            // here. An empty result leaves the streamed text in place.
            std::string text = chat::output_text(m->output);
            if (!text.empty()) m->content = std::move(text);
        }
    }
}

// running_replies decides whether there is anything to end. A second call for the same reply
// returns at once, so a "done" followed by a cancel event notifies once.
void App::finish_reply(const std::string& message_id, bool notify) {
    auto running = replies.running_replies.find(message_id);
    if (running == replies.running_replies.end()) return;
    // Copied before the erase, which destroys the entry the iterator points to.
    std::string chat_id = running->second;
    replies.running_replies.erase(running);
    replies.unanswered.erase(message_id);

    if (chat::Conversation* c = find_message_chat(message_id)) {
        std::string title = c->title;
        records::Message* m = c->find(message_id);
        m->done = true;
        // thread_facts hands out its kept answer while revision is unchanged, so without this step
        // the chat could go on counting as running.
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
    // With two models answering, the first to end returns here and the last one has the chat read
    // again, once for both.
    for (const auto& [reply, reply_chat] : replies.running_replies) {
        if (reply_chat == chat_id) return;
    }
    if (chat_id.empty() || chat_id.starts_with("local:")) return;
    // A stopped chat is read again once the server answered the stop, having saved what it had.
    if (replies.stopping.contains(chat_id)) return;
    refresh_chat(chat_id);
    reload_lists();
}

// An id in unanswered counts only while its reply still runs; a leftover one is passed over.
bool App::awaiting_completion_answer(std::string_view chat_id) const {
    for (const auto& id : replies.unanswered) {
        auto running = replies.running_replies.find(id);
        if (running != replies.running_replies.end() && running->second == chat_id) return true;
    }
    return false;
}

// Keeps one save in flight per chat. An entry in chat.saving means a save is on its way, and its
// value is the newest document waiting behind it. Of three quick saves the first and third are
// sent; the second is overwritten while it waits.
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
    start_session_task(app::save_chat(*account.session, id, std::move(document)));
}

void App::apply(msg::ChatSaved m) {
    // A failed save words its failure as any failed request does (a refused session is re-checked).
    if (m.failure) apply(msg::Notice{std::move(*m.failure), ToastKind::Error});
    auto it = chat.saving.find(m.chat_id);
    if (it == chat.saving.end()) return;
    // With nothing waiting, or nobody signed in, the entry goes, so the next save_chat sends at
    // once.
    if (!it->second || !account.session) {
        chat.saving.erase(it);
        return;
    }
    std::string next = std::move(*it->second);
    // A moved-from optional still holds a value, so without the reset the next answer would find
    // an emptied document to send. The entry itself stays, as another save starts right below.
    it->second.reset();
    start_session_task(app::save_chat(*account.session, m.chat_id, std::move(next)));
}

bool App::code_session_busy(const std::string& session_id) const { return code.running.contains(session_id); }

}  // namespace velmora::app
