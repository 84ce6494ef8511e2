#include "app/chat/chat_patch.hpp"

#include <set>
#include <vector>

namespace velmora::app {

using Json = nlohmann::json;

namespace {

Json with_fields(Json message, const Json& fields) {
    for (const auto& [key, value] : fields.items()) message[key] = value;
    return message;
}

// A message built here from one of this chat reads back; were it not to, the copy shows without
// the change rather than not at all.
std::optional<records::Message> read_back(Json message) {
    try {
        return records::Message::from_value(std::move(message));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The thread from the root down to `current` through the chat as the server holds it once the
// document lands: the messages sent (`sent`, each replacing the server's whole) over its own.
Json thread_of(const Json& sent, const chat::Conversation* server, std::optional<std::string> current) {
    std::vector<Json> up;
    std::set<std::string> met;  // a stored tree may link its messages in a cycle
    while (current && met.insert(*current).second) {
        Json message;
        if (auto it = sent.find(*current); it != sent.end()) {
            message = *it;
        } else if (const records::Message* kept = server ? server->find(*current) : nullptr) {
            message = kept->to_value();
        } else {
            break;
        }
        current.reset();
        if (auto parent = message.find("parentId"); parent != message.end() && parent->is_string())
            current = parent->get<std::string>();
        up.push_back(std::move(message));
    }
    Json out = Json::array();
    for (auto it = up.rbegin(); it != up.rend(); ++it) out.push_back(std::move(*it));
    return out;
}

}  // namespace

void ChatPatch::take(const ChatPatch& newer) {
    // What the newer change deleted went out before the merged save: nothing of it may follow.
    for (const auto& id : newer.deleted) {
        restored.erase(id);
        fields.erase(id);
        deleted.insert(id);
    }
    for (const auto& [key, value] : newer.top.items()) top[key] = value;
    for (const auto& [id, changed] : newer.fields) {
        Json& mine = fields[id];
        if (!mine.is_object()) mine = Json::object();
        for (const auto& [key, value] : changed.items()) mine[key] = value;
    }
    for (const auto& [id, message] : newer.restored) {
        restored[id] = message;
        deleted.erase(id);
    }
    if (newer.sets_current) {
        sets_current = true;
        current_id = newer.current_id;
    }
    writes_thread = writes_thread || newer.writes_thread;
}

Json ChatPatch::document(const chat::Conversation* server) const {
    Json out = top;
    Json messages = Json::object();
    for (const auto& [id, message] : restored) {
        if (deleted.contains(id)) continue;
        if (!server || !server->find(id)) messages[id] = message;
    }
    for (const auto& [id, changed] : fields) {
        if (deleted.contains(id)) continue;
        if (messages.contains(id)) {
            messages[id] = with_fields(std::move(messages[id]), changed);
        } else if (const records::Message* kept = server ? server->find(id) : nullptr) {
            messages[id] = with_fields(kept->to_value(), changed);
        }
    }
    if (writes_thread) {
        // The message the server will show: the one sent when it has it, else its own (its rule
        // for a current id in a history written over the one it keeps).
        auto holds = [&](const std::string& id) { return messages.contains(id) || (server && server->find(id)); };
        std::optional<std::string> shown;
        if (sets_current && current_id && holds(*current_id)) shown = current_id;
        else if (server && server->current_id && holds(*server->current_id)) shown = server->current_id;
        out["messages"] = thread_of(messages, server, shown);
    }
    if (!messages.empty() || sets_current) {
        Json history = {{"messages", std::move(messages)}};
        if (sets_current) history["currentId"] = current_id ? Json(*current_id) : Json(nullptr);
        out["history"] = std::move(history);
    }
    return out;
}

void ChatPatch::lay_over(chat::Conversation& c) const {
    // A copy read before the deletion landed shows without what it deleted.
    if (!deleted.empty()) {
        std::erase_if(c.messages, [&](const auto& entry) { return deleted.contains(entry.first); });
        for (auto& [id, m] : c.messages)
            std::erase_if(m.childrenIds, [&](const std::string& child) { return deleted.contains(child); });
        if (c.current_id && deleted.contains(*c.current_id)) c.current_id.reset();
    }
    for (const auto& [key, value] : top.items()) {
        if (key == "params") {
            if (value.is_object()) c.params = value;
        } else if (key == "models") {
            if (value.is_array()) {
                c.models.clear();
                for (const auto& m : value)
                    if (m.is_string()) c.models.push_back(m.get<std::string>());
            }
        } else {
            c.extra[key] = value;
        }
    }
    for (const auto& [id, message] : restored) {
        if (c.find(id) || deleted.contains(id)) continue;
        if (auto m = read_back(message)) c.insert_message(std::move(*m));
    }
    for (const auto& [id, changed] : fields) {
        records::Message* m = c.find(id);
        if (!m) continue;
        auto laid = read_back(with_fields(m->to_value(), changed));
        if (!laid) continue;
        laid->local = std::move(m->local);
        laid->stamp = m->stamp;
        *m = std::move(*laid);
    }
    if (sets_current && (!current_id || c.messages.contains(*current_id))) c.current_id = current_id;
}

}  // namespace velmora::app
