/*
 * Works in two steps: decoding takes the server's JSON apart into a typed event without touching a
 * chat, and applying visits the change inside a message event and writes it into the message or
 * its chat. Texts, lists and payloads are mostly moved out of the JSON on the way. The JSON is
 * therefore used up as it is read, and a key that has been taken must not be read again.
 */
#include "chat/live_event.hpp"

#include "base/json_member.hpp"
#include "chat/output_items.hpp"
#include "chat/response_events.hpp"

#include <utility>

namespace velmora::chat {

namespace {

// The member `key` of `v` taken out, when `v` is an object that has it.
json::Value* mutable_member(json::Value& v, std::string_view key) {
    // The pointer leads into `v` so that the caller can move the value out through it. The key
    // itself stays in the object, and the pointer is good only while `v` lives unchanged.
    if (!v.is_object()) return nullptr;
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// Takes the text by moving it, which leaves a string of unspecified content under the key. A
// second take of the same key would thus still find a string and not report it as absent.
std::optional<std::string> take_string(json::Value& v, std::string_view key) {
    json::Value* m = mutable_member(v, key);
    if (!m || !m->is_string()) return std::nullopt;
    return std::move(m->get_ref<std::string&>());
}

// An empty list is returned as a list, not as nothing, so a server that sends "files": [] empties
// the message's files, while an absent or mistyped member changes nothing.
std::optional<std::vector<json::Value>> take_list(json::Value& v, std::string_view key) {
    json::Value* m = mutable_member(v, key);
    if (!m || !m->is_array()) return std::nullopt;
    return std::move(m->get_ref<json::Value::array_t&>());
}

// follow_ups as a list of texts; anything else gives none.
std::vector<std::string> follow_ups_of(const json::Value* v) {
    std::vector<std::string> out;
    if (!v || !v->is_array()) return out;
    for (const auto& item : *v) {
        // One item that is not a text discards the whole list, those already collected included:
        // ["a", 3] gives none.
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

live::Completion completion_of(json::Value& payload) {
    live::Completion c;
    const bool has_output = json::member(payload, "output") != nullptr;
    c.output = take_list(payload, "output");
    // "content" is looked at only when no item list came; an empty list still counts as one.
    if (!c.output) c.text = take_string(payload, "content");
    // Items or not, a reply that sends "output" carries its whole text in it, never in choices.
    if (!has_output) {
        const json::Value* choices = json::array_member(payload, "choices");
        // The emptiness check must come first, since indexing a constant array past its end is
        // undefined.
        if (choices && !choices->empty())
            if (const json::Value* delta = json::member((*choices)[0], "delta"))
                if (auto text = json::string_member(*delta, "content")) c.appended = std::string(*text);
    }
    // A bare value is wrapped to keep the error an object: "quota" becomes {"content": "quota"}. A
    // null here sets nothing and so leaves an earlier error on the message, unlike a null in
    // "chat:message:error", which clears it.
    if (json::Value* e = mutable_member(payload, "error"); e && !e->is_null())
        c.error = e->is_object() ? std::move(*e) : json::Value{{"content", std::move(*e)}};
    c.sources = take_list(payload, "sources");
    if (json::Value* u = mutable_member(payload, "usage"); u && !u->is_null()) c.usage = std::move(*u);
    c.title = take_string(payload, "title");
    c.done = json::bool_member(payload, "done").value_or(false);
    return c;
}

// What an event of `type` says about one message; nothing for an unknown type or a payload
// without what the type needs.
std::optional<live::Change> message_change(std::string_view type, json::Value& payload) {
    if (type == "chat:message:delta" || type == "message") {
        if (auto text = take_string(payload, "content")) return live::AppendText{std::move(*text)};
        return std::nullopt;
    }
    if (type == "chat:message" || type == "replace")
        return live::ReplaceText{take_string(payload, "content").value_or(std::string())};
    if (type == "chat:message:files" || type == "files") {
        if (auto files = take_list(payload, "files")) return live::SetFiles{std::move(*files)};
        return std::nullopt;
    }
    // The whole payload is moved away here, as it is for sources and response events; each of
    // these branches returns at once, so nothing reads it afterwards.
    if (type == "status") return live::AddStatus{std::move(payload)};
    if (type == "source" || type == "citation") return live::AddSource{std::move(payload)};
    if (type == "chat:message:error") {
        // An error of null says there is none.
        json::Value* e = mutable_member(payload, "error");
        if (!e || e->is_null()) return live::SetError{};
        return live::SetError{std::move(*e)};
    }
    if (type == "chat:message:tasks") {
        if (auto tasks = take_list(payload, "tasks")) return live::SetTasks{std::move(*tasks)};
        return std::nullopt;
    }
    if (type == "chat:message:follow_ups") return live::SetFollowUps{follow_ups_of(json::member(payload, "follow_ups"))};
    if (type == "chat:tasks:cancel") return live::CancelTask{};
    if (type == "chat:completion") return completion_of(payload);
    if (type == "response:completion") return live::ResponseEvent{std::move(payload)};
    return std::nullopt;
}

// Applies a change to the message `m` of `chat`; true when the reply ends with it.
struct Applier {
    // Held beside the message because the task list and the title belong to the chat.
    Conversation& chat;
    records::Message& m;

    // The overloads take their change by non-const reference so that they can move its contents
    // out. Each alternative of `live::Change` needs one, or the visit does not compile.
    bool operator()(live::AppendText& e) {
        m.content += e.text;
        return false;
    }
    bool operator()(live::ReplaceText& e) {
        m.content = std::move(e.text);
        return false;
    }
    bool operator()(live::SetFiles& e) {
        m.files = std::move(e.files);
        return false;
    }
    bool operator()(live::AddStatus& e) {
        m.statusHistory.push_back(std::move(e.status));
        return false;
    }
    bool operator()(live::AddSource& e) {
        m.sources.push_back(std::move(e.source));
        return false;
    }
    bool operator()(live::SetError& e) {
        m.error = std::move(e.error);
        return false;
    }
    bool operator()(live::SetTasks& e) {
        chat.tasks = std::move(e.tasks);
        return false;
    }
    bool operator()(live::SetFollowUps& e) {
        m.followUps = std::move(e.follow_ups);
        return false;
    }
    bool operator()(live::CancelTask&) { return true; }
    bool operator()(live::Completion& e) {
        // Items win over a plain text, and the text is then rebuilt from them. The appended piece
        // comes after either, so a text of "Hel" with a delta of "lo" ends as "Hello".
        if (e.output) {
            m.output = std::move(*e.output);
            m.content = output_text(m.output);
        } else if (e.text) {
            m.content = std::move(*e.text);
        }
        if (e.appended) m.content += *e.appended;
        if (e.error) m.error = std::move(e.error);
        if (e.sources && m.sources.empty()) m.sources = std::move(*e.sources);
        if (e.usage) m.usage = std::move(e.usage);
        if (e.title) chat.title = std::move(*e.title);
        return e.done;
    }
    bool operator()(live::ResponseEvent& e) {
        // The items are brought up to date first, because the text rebuilt below is made from
        // them.
        apply_response_event(m.output.edit(), e.event);
        const auto kind = json::string_member(e.event, "type");
        if (!kind) return false;
        if (*kind == "response.output_text.delta") {
            if (auto delta = json::string_member(e.event, "delta")) m.content += *delta;
        } else if (*kind == "response.completed" || kind->ends_with(".done")) {
            // Replaces the text gathered from deltas with the one the items give, so a finished
            // piece is not added twice. When the items give no text, the gathered one stays. Even
            // "response.completed" does not end the reply here; that takes a completion marked
            // done or a cancelled task.
            std::string text = output_text(m.output);
            if (!text.empty()) m.content = std::move(text);
        }
        return false;
    }
};

}  // namespace

LiveEvent decode_live_event(json::Value wire) {
    // The event starts as `live::Nothing`, the variant's first alternative, so every path that
    // sets none returns that, with the chat id still filled in.
    LiveEvent out;
    out.chat_id = take_string(wire, "chat_id").value_or(std::string());
    json::Value* data = mutable_member(wire, "data");
    const std::string type = data ? take_string(*data, "type").value_or(std::string()) : std::string();
    json::Value payload;
    if (json::Value* p = data ? mutable_member(*data, "data") : nullptr) payload = std::move(*p);

    // The prefix is five characters long, so "code:abc" gives the session "abc". These ids return
    // from this branch in every case and never reach the chat events below.
    if (out.chat_id.size() >= 5 && out.chat_id.starts_with("code:")) {
        if (type != "status" || !payload.is_object()) return out;
        live::CodeStatus status;
        status.session_id = out.chat_id.substr(5);
        status.done = json::bool_member(payload, "done").value_or(false);
        status.description = take_string(payload, "description");
        out.event = std::move(status);
        return out;
    }
    if (type == "chat:tags") {
        out.event = live::TagsChanged{};
    } else if (type == "chat:title") {
        out.event = live::TitleChanged{payload.is_string() ? std::optional(payload.get<std::string>()) : std::nullopt};
    } else if (type == "chat:active") {
        // Only an "active" that is present and false counts; true or a missing value leaves the
        // event as nothing.
        if (json::bool_member(payload, "active") == false) out.event = live::TaskEnded{};
    } else if (auto change = message_change(type, payload)) {
        // A missing message id becomes an empty one and is not refused here; whether the chat
        // holds such a message is settled when the event is applied.
        out.event = live::MessageEvent{take_string(wire, "message_id").value_or(std::string()), std::move(*change)};
    }
    return out;
}

bool apply_message_event(Conversation& chat, live::MessageEvent event) {
    // Looked up for changing: the message counts as changed.
    records::Message* m = chat.find(event.message_id);
    if (!m) return false;
    // `event` is this function's own copy, so its contents may be moved from. No overload adds or
    // removes messages of the chat, which keeps the reference to `*m` valid throughout the visit.
    return std::visit(Applier{chat, *m}, event.change);
}

}  // namespace velmora::chat
