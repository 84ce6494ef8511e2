// Reading a chat reply body straight into a conversation. The body of a long chat is mostly its
// message tree; a parsed JSON value of it takes about three times the text, so the tree is read
// one message at a time and only the small rest of the document is kept as a value.
#include "chat/conversation.hpp"

#include <malloc.h>

#include "base/json_read.hpp"

namespace velmora::chat {

namespace {

std::optional<Message> message_from(json::Value v) {
    try {
        return Message::from_value(std::move(v));
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The chat document: its message tree into `c`, the flat thread list kept only while the tree has
// given no messages, every other key into `rest` (the later of two equal keys wins).
void read_document(json::Source& src, Conversation& c, json::Value& rest, json::Value& flat) {
    if (src.peek().tok != json::Tok::BeginObject) {
        json::Value other;
        json::read(src, other);  // any other value stands for an empty document
        return;
    }
    src.next();
    for (;;) {
        const json::Event& e = src.next();
        if (e.tok == json::Tok::EndObject) break;
        std::string key(e.str);
        if (key == "history" && src.peek().tok == json::Tok::BeginObject) {
            src.next();
            for (;;) {
                const json::Event& h = src.next();
                if (h.tok == json::Tok::EndObject) break;
                std::string hkey(h.str);
                if (hkey == "messages" && src.peek().tok == json::Tok::BeginObject) {
                    src.next();
                    for (;;) {
                        const json::Event& m = src.next();
                        if (m.tok == json::Tok::EndObject) break;
                        std::string id(m.str);
                        json::Value value;
                        json::read(src, value);
                        auto message = message_from(std::move(value));
                        if (!message) continue;
                        if (message->id.empty()) message->id = id;
                        c.messages.insert_or_assign(std::move(id), std::move(*message));
                    }
                } else if (hkey == "currentId") {
                    json::Value value;
                    json::read(src, value);
                    c.current_id.reset();
                    if (value.is_string()) c.current_id = value.get<std::string>();
                } else {
                    src.skip_value();
                }
            }
        } else if (key == "history") {
            src.skip_value();
        } else if (key == "messages") {
            if (c.messages.empty()) {
                json::read(src, flat);
            } else {
                src.skip_value();
            }
        } else {
            json::Value value;
            json::read(src, value);
            rest[key] = std::move(value);
        }
    }
}

}  // namespace

void give_back_freed_heap() { ::malloc_trim(0); }

Conversation Conversation::read_record(std::string_view body) {
    static const std::vector<json::Field<records::ChatRecord>> fields = [] {
        std::vector<json::Field<records::ChatRecord>> out;
        for (const auto& f : json::RecordTable<records::ChatRecord>::fields) {
            if (f.key != "chat") out.push_back(f);
        }
        return out;
    }();
    json::TextSource src(body);
    records::ChatRecord record;
    Conversation c;
    json::Value rest = json::Value::object();
    json::Value flat;
    bool seen_chat = false;
    json::read_fields<records::ChatRecord>(
        src, record, "ChatRecord", std::span<const json::Field<records::ChatRecord>>(fields),
        [&](json::Source& s, const std::string& key, records::ChatRecord&) {
            if (key != "chat") return s.skip_value();
            if (seen_chat) throw s.error("duplicate field `chat`");
            seen_chat = true;
            read_document(s, c, rest, flat);
        });
    src.finish();
    if (c.messages.empty() && flat.is_array()) {
        // The flat form reads as the server's record does.
        rest["messages"] = std::move(flat);
        record.chat = std::move(rest);
        return from_record(std::move(record));
    }
    finish_record(c, record, rest);
    if (c.messages.size() >= large_chat) give_back_freed_heap();
    return c;
}

}  // namespace velmora::chat
