#include "app/chat/chat_patch.hpp"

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

}  // namespace

void ChatPatch::take(const ChatPatch& newer) {
    for (const auto& [key, value] : newer.top.items()) top[key] = value;
    for (const auto& [id, changed] : newer.fields) {
        Json& mine = fields[id];
        if (!mine.is_object()) mine = Json::object();
        for (const auto& [key, value] : changed.items()) mine[key] = value;
    }
    for (const auto& [id, message] : newer.restored) restored[id] = message;
    if (newer.sets_current) {
        sets_current = true;
        current_id = newer.current_id;
    }
}

Json ChatPatch::document(const chat::Conversation* server) const {
    Json out = top;
    Json messages = Json::object();
    for (const auto& [id, message] : restored) {
        if (!server || !server->find(id)) messages[id] = message;
    }
    for (const auto& [id, changed] : fields) {
        if (messages.contains(id)) {
            messages[id] = with_fields(std::move(messages[id]), changed);
        } else if (const records::Message* kept = server ? server->find(id) : nullptr) {
            messages[id] = with_fields(kept->to_value(), changed);
        }
    }
    if (!messages.empty() || sets_current) {
        Json history = {{"messages", std::move(messages)}};
        if (sets_current) history["currentId"] = current_id ? Json(*current_id) : Json(nullptr);
        out["history"] = std::move(history);
    }
    return out;
}

void ChatPatch::lay_over(chat::Conversation& c) const {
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
        if (c.find(id)) continue;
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
