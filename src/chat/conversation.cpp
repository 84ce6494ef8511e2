#include "chat/conversation.hpp"

#include "base/clock.hpp"
#include "base/json_member.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "chat/message_text.hpp"
#include "chat/output_items.hpp"

#include <algorithm>
#include <atomic>
#include <tuple>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace velmora::chat {

namespace {

constexpr std::string_view interrupted_text =
    "This reply is empty — it was interrupted before it finished (the connection or the server dropped it). "
    "Regenerate to try again.";

// Takes `key` out of the object `from`; null when it is not there.
json::Value take(json::Value& from, const char* key) {
    const auto it = from.find(key);
    if (it == from.end()) return nullptr;
    json::Value v = std::move(*it);
    from.erase(it);
    return v;
}

std::optional<Message> read_message(json::Value v) {
    try {
        return Message::from_value(std::move(v));
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The server sometimes stamps chats in seconds where milliseconds are due; a record's seconds
// times 1000 must not overflow for a value the server sent in another unit.
std::int64_t seconds_to_millis(std::int64_t secs) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    if (secs > max / 1000) return max;
    if (secs < min / 1000) return min;
    return secs * 1000;
}

// The ids met walking from `id` to `next(message)` (its parent, or its last child) until an id is
// missing, a message has no next, or a message comes again. A stored tree may link messages in a
// cycle (each other's parents or children): such a walk stops at the first message it meets
// twice, so that it ends, and what is built from it holds each message once.
template <class Next>
std::vector<const std::string*> walk(const Conversation& chat, const std::string& id, Next next) {
    std::vector<const std::string*> chain;
    for (const std::string* at = &id; at;) {
        const Message* m = chat.find(*at);
        if (!m) break;
        chain.push_back(at);
        // A walk that meets no message twice takes at most as many steps as there are messages,
        // so only a longer one is searched for where it first came back.
        if (chain.size() > chat.messages.size()) {
            std::unordered_set<const Message*> met;
            chain.erase(std::find_if(chain.begin(), chain.end(),
                                     [&](const std::string* step) { return !met.insert(chat.find(*step)).second; }),
                        chain.end());
            break;
        }
        at = next(*m);
    }
    return chain;
}

}  // namespace

Conversation Conversation::new_chat(std::vector<std::string> models, std::int64_t now_ms) {
    Conversation c;
    c.key = new_uuid_v4();
    c.title = "New Chat";
    c.models = std::move(models);
    c.timestamp = now_ms;
    return c;
}

Conversation Conversation::new_chat(std::vector<std::string> models) {
    return new_chat(std::move(models), clock::unix_millis());
}

Conversation Conversation::from_record(const records::ChatRecord& record) {
    return from_record(records::ChatRecord(record));
}

Conversation Conversation::from_record(records::ChatRecord&& record) {
    Conversation c;
    // The document is moved out of the record and every message's value is freed as soon as the
    // message is read, so that a long chat is never held twice.
    json::Value doc = record.chat.is_object() ? std::move(record.chat) : json::Value::object();
    record.chat = nullptr;

    json::Value history = take(doc, "history");
    // A chat with a history is read from it alone, also when it holds no message: the flat list
    // beside it is what older clients read, and can still hold messages deleted from the history.
    const bool has_history = history.is_object();
    if (has_history) {
        if (auto msgs = history.find("messages"); msgs != history.end() && msgs->is_object()) {
            c.messages.reserve(msgs->size());
            for (auto& [key, value] : msgs->items()) {
                auto m = read_message(std::move(value));
                value = nullptr;
                if (!m) continue;
                if (m->id.empty()) m->id = key;
                c.messages.insert_or_assign(key, std::move(*m));
            }
        }
        if (auto current = json::string_member(history, "currentId")) c.current_id = std::string(*current);
    }
    history = nullptr;

    json::Value list = take(doc, "messages");
    if (!has_history && list.is_array()) {
        // The flat form: one linear thread, each message under the one before it.
        std::optional<std::string> previous;
        for (auto& element : list) {
            auto m = read_message(std::move(element));
            element = nullptr;
            if (!m) continue;
            if (m->id.empty()) m->id = new_uuid_v4();
            m->parentId = previous;
            if (previous) c.messages.at(*previous).childrenIds.push_back(m->id);
            previous = m->id;
            const std::string id = m->id;
            c.messages.insert_or_assign(id, std::move(*m));
        }
        c.current_id = previous;
    }
    list = nullptr;
    finish_record(c, record, doc);
    if (c.messages.size() >= large_chat) give_back_freed_heap();
    return c;
}

void Conversation::finish_record(Conversation& c, records::ChatRecord& record, json::Value& doc) {
    c.mark_all_changed();
    if (c.current_id && !c.messages.contains(*c.current_id)) c.current_id.reset();

    const json::Value title = take(doc, "title");
    if (!record.title.empty()) c.title = record.title;
    else if (title.is_string()) c.title = title.get<std::string>();

    const json::Value models = take(doc, "models");
    if (models.is_array() && std::all_of(models.begin(), models.end(), [](const auto& v) { return v.is_string(); }))
        for (const auto& v : models) c.models.push_back(v.get<std::string>());

    json::Value params = take(doc, "params");
    if (params.is_object()) c.params = std::move(params);

    const json::Value tags = take(doc, "tags");
    if (tags.is_array())
        for (const auto& t : tags)
            if (auto name = tag_name(t)) c.tags.push_back(std::move(*name));

    json::Value files = take(doc, "files");
    if (files.is_array()) c.files = std::move(files.get_ref<json::Value::array_t&>());

    const json::Value timestamp = take(doc, "timestamp");
    if (timestamp.is_number_integer() &&
        !(timestamp.is_number_unsigned() &&
          timestamp.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        c.timestamp = timestamp.get<std::int64_t>();
    else
        c.timestamp = seconds_to_millis(record.created_at);

    take(doc, "id");
    c.extra = std::move(doc);
    c.key = record.id;
    c.chat_id = record.id;
    c.folder_id = record.folder_id;
    c.share_id = record.share_id;
    c.tasks = record.tasks.value_or(std::vector<json::Value>{});
    c.pinned = record.pinned.value_or(false);
    c.archived = record.archived;
}

json::Value Conversation::to_server_json() const {
    json::Value out = extra.is_object() ? extra : json::Value::object();
    out["id"] = chat_id ? *chat_id : std::string();
    out["title"] = title;
    out["models"] = models;
    out["params"] = params;
    json::Value history_messages = json::Value::object();
    for (const auto& [key, m] : messages) history_messages[key] = m.to_value();
    out["history"] = json::Value{{"messages", std::move(history_messages)},
                                 {"currentId", current_id ? json::Value(*current_id) : json::Value(nullptr)}};
    json::Value thread = json::Value::array();
    for (const auto& id : thread_path(current_id))
        if (const auto* m = find(id)) thread.push_back(m->to_value());
    out["messages"] = std::move(thread);
    out["tags"] = tags;
    out["files"] = json::Value::array_t(files.begin(), files.end());
    out["timestamp"] = timestamp;
    return out;
}

void Conversation::write_server_json(std::string& out) const {
    static constexpr std::array<std::string_view, 9> own = {"files", "history", "id",   "messages", "models",
                                                             "params", "tags",   "timestamp", "title"};
    // Sized once up front from the message text: a long chat's document is tens of megabytes, and
    // growing it by doubling would copy it several times and hold two copies at the top.
    const auto path = thread_path(current_id);
    std::size_t estimate = 4096;
    for (const auto& [key, m] : messages) estimate += m.content.size() + key.size() + 320;
    for (const auto& id : path)
        if (const auto* m = find(id)) estimate += m->content.size() + 320;
    out.reserve(out.size() + estimate + estimate / 8);
    json::Writer w(out, false);
    w.begin_object();
    if (extra.is_object())
        for (const auto& [key, value] : extra.items())
            if (std::find(own.begin(), own.end(), key) == own.end()) w.key(key).value(value);
    w.key("id").string(chat_id ? *chat_id : std::string());
    w.key("title").string(title);
    w.key("models").begin_array();
    for (const auto& m : models) w.string(m);
    w.end_array();
    w.key("params").value(params);
    w.key("history").begin_object().key("messages").begin_object();
    for (const auto& [key, m] : messages) {
        w.key(key);
        m.write_json(w);
    }
    w.end_object().key("currentId");
    if (current_id) w.string(*current_id);
    else w.null();
    w.end_object();
    w.key("messages").begin_array();
    for (const auto& id : path)
        if (const auto* m = find(id)) m->write_json(w);
    w.end_array();
    w.key("tags").begin_array();
    for (const auto& t : tags) w.string(t);
    w.end_array();
    w.key("files").begin_array();
    for (const auto& f : files) w.value(f);
    w.end_array();
    w.key("timestamp").integer(timestamp);
    w.end_object();
}

std::uint64_t new_stamp() {
    // Chats are read on background threads and changed on the main thread.
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

const Message* Conversation::find(const std::string& id) const {
    const auto it = messages.find(id);
    return it == messages.end() ? nullptr : &it->second;
}

Message* Conversation::find(const std::string& id) {
    const auto it = messages.find(id);
    if (it == messages.end()) return nullptr;
    it->second.stamp = changes.newest = new_stamp();
    auto& recent = changes.recent;
    // A streaming reply changes many times in a row: it stays one entry.
    if (!recent.empty() && recent.back().second == id) {
        recent.back().first = changes.newest;
        return &it->second;
    }
    if (recent.size() == ChangeLog::kept) {
        changes.unlisted = changes.newest;
        recent.erase(recent.begin());
    }
    recent.emplace_back(changes.newest, id);
    return &it->second;
}

void Conversation::mark_all_changed() {
    const std::uint64_t stamp = new_stamp();
    for (auto& [key, m] : messages) m.stamp = stamp;
    changes.newest = changes.unlisted = stamp;
    changes.recent.clear();
}

namespace {

bool same_message(const Message& a, const Message& b) {
    auto fields = [](const Message& m) {
        return std::tie(m.id, m.parentId, m.childrenIds, m.role, m.content, m.timestamp, m.model, m.modelName,
                        m.modelIdx, m.models, m.files, m.done, m.error, m.sources, m.usage, m.annotation,
                        m.feedbackId, m.followUps, m.output, m.statusHistory, m.extra);
    };
    return fields(a) == fields(b);
}

}  // namespace

void Conversation::keep_stamps_of(const Conversation& before) {
    for (auto& [key, m] : messages)
        if (const Message* old = before.find(key); old && same_message(m, *old)) m.stamp = old->stamp;
}

std::string Conversation::insert_message(Message message) {
    // The parent shows nothing of its children: only the new message counts as changed.
    if (message.parentId) {
        if (auto parent = messages.find(*message.parentId); parent != messages.end()) {
            auto& children = parent->second.childrenIds;
            if (std::find(children.begin(), children.end(), message.id) == children.end())
                children.push_back(message.id);
        }
    }
    std::string id = message.id;
    messages.insert_or_assign(id, std::move(message));
    find(id);
    return id;
}

std::vector<std::string> Conversation::thread_path(const std::optional<std::string>& id) const {
    std::vector<std::string> path;
    if (!id) return path;
    const auto up = walk(*this, *id, [](const Message& m) { return m.parentId ? &*m.parentId : nullptr; });
    path.reserve(up.size());
    for (auto it = up.rbegin(); it != up.rend(); ++it) path.push_back(**it);
    return path;
}

std::vector<std::string> Conversation::siblings(const std::string& id) const {
    const Message* m = find(id);
    if (m && m->parentId)
        if (const Message* parent = find(*m->parentId)) {
            // A stored list may name a child more than once; navigation visits each once.
            std::vector<std::string> out;
            std::unordered_set<std::string_view> listed;
            for (const std::string& child : parent->childrenIds)
                if (listed.insert(child).second) out.push_back(child);
            return out;
        }
    // The map keys are what lookups take (they equal the ids except in a malformed history).
    std::vector<std::pair<std::int64_t, const std::string*>> roots;
    for (const auto& [key, msg] : messages)
        if (!msg.parentId) roots.emplace_back(msg.timestamp, &key);
    // Equal time stamps are ordered by id, so that branch navigation does not jump around between
    // two draws of the same chat.
    std::sort(roots.begin(), roots.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });
    std::vector<std::string> out;
    out.reserve(roots.size());
    for (const auto& [ts, key] : roots) out.push_back(*key);
    return out;
}

std::string Conversation::newest_leaf(const std::string& id) const {
    // A last child that is missing, or met before on the way down, ends the descent.
    const auto down = walk(*this, id, [](const Message& m) { return m.childrenIds.empty() ? nullptr : &m.childrenIds.back(); });
    return down.empty() ? id : *down.back();
}

void Conversation::select_newest_below(const std::string& id) { current_id = newest_leaf(id); }

std::optional<std::vector<std::string>> Conversation::branch_positions(const std::string& id) const {
    const Message* m = find(id);
    if (!m) return std::nullopt;
    // Per model index, the last child in stored order.
    std::map<std::uint64_t, std::string> last;
    for (const auto& child : m->childrenIds) {
        const Message* c = find(child);
        if (c && c->modelIdx) last.insert_or_assign(*c->modelIdx, child);
    }
    if (last.size() < 2) return std::nullopt;
    std::vector<std::string> out;
    for (auto& [idx, child] : last) out.push_back(std::move(child));
    return out;
}

std::optional<std::string> Conversation::system_prompt() const {
    const auto s = json::string_member(params, "system");
    if (!s || text::trim(*s).empty()) return std::nullopt;
    return std::string(*s);
}

void Conversation::mark_interrupted_replies() {
    for (auto& [key, m] : messages) {
        if (m.role == "user" || !m.done || !text::trim(m.content).empty() || !m.output.empty() || m.error ||
            !m.files.empty())
            continue;
        m.error = json::Value{{"content", std::string(interrupted_text)}};
        find(key);
    }
}

std::optional<std::string> Conversation::thread_text_part(const std::string& id) const {
    const Message* m = find(id);
    if (!m) return std::nullopt;
    std::string role;
    for (std::size_t pos = 0; pos < m->role.size();) role += text::to_upper(text::next_code_point(m->role, pos));
    return "### " + role + "\n" + (m->role == "assistant" ? visible_text(*m) : m->content);
}

std::string Conversation::thread_text() const {
    std::string out;
    bool first = true;
    for (const auto& id : thread_path(current_id)) {
        auto part = thread_text_part(id);
        if (!part) continue;
        if (!first) out += "\n\n";
        out += *part;
        first = false;
    }
    return out;
}

bool reply_still_running(const Message& message) {
    return !message.done && message.role != "user" && !tool_call_statuses(message.output);
}

std::optional<std::string> tag_name(const json::Value& tag) {
    if (tag.is_string()) return tag.get<std::string>();
    if (auto name = json::string_member(tag, "name")) return std::string(*name);
    return std::nullopt;
}

}  // namespace velmora::chat
