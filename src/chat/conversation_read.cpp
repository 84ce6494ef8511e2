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

// One message of the tree, read from the text as it stands. A message the reader refuses (a value
// of the wrong type, a key given twice) is read again from where it began through a parsed value,
// which skips an unreadable message and lets the later of two equal keys win.
std::optional<Message> read_message(json::TextSource& src) {
    json::TextSource from_start = src;
    try {
        Message m;
        records::read(src, m);
        return m;
    } catch (const Error&) {
        src = std::move(from_start);
    }
    json::Value value;
    json::read(src, value);
    return message_from(std::move(value));
}

// The chat document: its message tree into `c`, every other key into `rest`. Where a key is given
// twice the later one wins, as in the parsed document. The flat thread list is only marked where it
// stands in the text (`flat`) and is read at the end only when the document has no history object
// (`has_history`), as Conversation::from_record reads it.
void read_document(json::TextSource& src, Conversation& c, json::Value& rest, std::optional<json::TextSource>& flat,
                   bool& has_history) {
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
        if (key == "history") {
            c.messages.clear();
            c.current_id.reset();
            has_history = src.peek().tok == json::Tok::BeginObject;
            if (!has_history) {
                src.skip_value();
                continue;
            }
            src.next();
            for (;;) {
                const json::Event& h = src.next();
                if (h.tok == json::Tok::EndObject) break;
                std::string hkey(h.str);
                if (hkey == "messages") {
                    c.messages.clear();
                    if (src.peek().tok != json::Tok::BeginObject) {
                        src.skip_value();
                        continue;
                    }
                    src.next();
                    for (;;) {
                        const json::Event& m = src.next();
                        if (m.tok == json::Tok::EndObject) break;
                        std::string id(m.str);
                        auto message = read_message(src);
                        if (!message) {
                            c.messages.erase(id);
                            continue;
                        }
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
        } else if (key == "messages") {
            flat = src;
            src.skip_value();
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
    // The record reader also takes a record written as an array of its fields in order; no server
    // sends one, and it has no message tree to read apart, so it goes the record's own way.
    if (src.peek().tok == json::Tok::BeginArray) return from_record(records::ChatRecord::deserialize(body));
    records::ChatRecord record;
    Conversation c;
    json::Value rest = json::Value::object();
    std::optional<json::TextSource> flat;
    bool has_history = false;
    bool seen_chat = false;
    json::read_fields<records::ChatRecord>(
        src, record, "ChatRecord", std::span<const json::Field<records::ChatRecord>>(fields),
        [&](json::Source& s, const std::string& key, records::ChatRecord&) {
            if (key != "chat") return s.skip_value();
            if (seen_chat) throw s.error("duplicate field `chat`");
            seen_chat = true;
            read_document(src, c, rest, flat, has_history);  // `s` is `src`, read here as the text it is
        });
    src.finish();
    if (!has_history && flat) {
        // The flat form reads as the server's record does.
        json::read(*flat, rest["messages"]);
        record.chat = std::move(rest);
        return from_record(std::move(record));
    }
    finish_record(c, record, rest);
    if (c.messages.size() >= large_chat) give_back_freed_heap();
    return c;
}

}  // namespace velmora::chat
