// One chat held in memory: the server chat's message tree, the id of the message shown last, and
// the chat-level fields the server stores with a chat. Every walk over the tree stops at the first
// message it meets twice or at a missing one, so a tree that another client stored with a cycle or
// a missing parent cannot hang the program or blow up what is built from it.
#pragma once

#include "base/json_source.hpp"
#include "records/chat_record.hpp"
#include "records/message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora::chat {

using records::Message;

// A stamp no message has had before.
std::uint64_t new_stamp();

// Which messages of a chat changed, for views that keep what they built from each message. Every
// change gives the message a new stamp, unique in the whole program, so a message whose stamp a
// view saw before is as the view saw it, in this chat or in any copy of it.
struct ChangeLog {
    static constexpr std::size_t kept = 32;
    std::uint64_t newest = 0;    // the newest stamp given in this chat
    std::uint64_t unlisted = 0;  // moves whenever changes went unlisted (a chat read whole, an overflow)
    std::vector<std::pair<std::uint64_t, std::string>> recent;  // (stamp, message id), oldest first
    // This log's own: a copy gets another, since a copy and its original change apart and the
    // one's list says nothing of the other's changes. A moved log keeps it.
    std::uint64_t origin = new_stamp();

    ChangeLog() = default;
    ChangeLog(const ChangeLog& other) : newest(other.newest), unlisted(other.unlisted), recent(other.recent) {}
    ChangeLog& operator=(const ChangeLog& other) {
        newest = other.newest;
        unlisted = other.unlisted;
        recent = other.recent;
        origin = new_stamp();
        return *this;
    }
    ChangeLog(ChangeLog&&) = default;
    ChangeLog& operator=(ChangeLog&&) = default;
};

struct Conversation {
    std::string key;  // local identity; never changes, even once the server has created the chat
    std::string title;
    std::vector<std::string> models;
    std::vector<std::string> tags;
    std::vector<json::Value> files;
    std::vector<json::Value> tasks;  // carried only
    std::optional<std::string> chat_id;  // absent until the server has created the chat
    std::optional<std::string> current_id;
    std::optional<std::string> folder_id;
    std::optional<std::string> share_id;
    std::unordered_map<std::string, Message> messages;
    json::Value params = json::Value::object();  // "system" holds the chat's own system prompt
    std::int64_t timestamp = 0;                  // Unix milliseconds
    json::Value extra = json::Value::object();   // every other key of the server's chat document
    bool pinned = false;
    bool archived = false;
    bool temporary = false;  // never saved to the server

    // A new local chat for the selected models, stamped `now_ms` (Unix milliseconds).
    static Conversation new_chat(std::vector<std::string> models, std::int64_t now_ms);
    static Conversation new_chat(std::vector<std::string> models);
    // The chat as the server stored it. Unreadable messages are skipped; nothing fails. Its
    // history object is the chat, even an empty one: only a chat without one (an older client's)
    // is read from the flat "messages" list.
    static Conversation from_record(const records::ChatRecord& record);
    static Conversation from_record(records::ChatRecord&& record);
    // Reads a chat reply body straight into a conversation, one message at a time, so that the
    // whole chat document never exists as a parsed value; then gives the freed heap back. Throws
    // velmora::Error as `ChatRecord::deserialize` does.
    static Conversation read_record(std::string_view body);

    // The server's chat document (the body of the create and update requests).
    json::Value to_server_json() const;
    // The same document appended as compact JSON text, written straight from the messages so that
    // saving a long chat builds no parsed copy of it.
    void write_server_json(std::string& out) const;

    // Stores the message under its id and links it under its parent; returns the id.
    std::string insert_message(Message message);

    // The ids from the top of the thread down to `id`; empty when `id` is absent or unknown.
    std::vector<std::string> thread_path(const std::optional<std::string>& id) const;
    // The ids branch navigation moves among: the parent's children, or every root by time stamp.
    std::vector<std::string> siblings(const std::string& id) const;
    // The newest leaf at or below `id` (always the last child, never the latest time stamp).
    std::string newest_leaf(const std::string& id) const;
    void select_newest_below(const std::string& id);
    // One reply id per model when at least two models answered the message.
    std::optional<std::vector<std::string>> branch_positions(const std::string& id) const;

    std::optional<std::string> system_prompt() const;
    // Gives every empty finished reply an error saying it was interrupted.
    void mark_interrupted_replies();

    // The current thread as plain text, one "### ROLE" piece per message.
    std::string thread_text() const;
    std::optional<std::string> thread_text_part(const std::string& id) const;

    const Message* find(const std::string& id) const;
    // The message for changing: it counts as changed (new stamp, listed in `changes`) whether or
    // not the caller then changes it, so that nothing that changes a message goes unseen.
    Message* find(const std::string& id);
    // Counts every message as changed, and lists none.
    void mark_all_changed();
    // Gives each message that is the same here as in `before` (same id, same fields) the stamp it
    // has there: a chat read again shows as changed only where it differs.
    void keep_stamps_of(const Conversation& before);

    ChangeLog changes;

private:
    // The chat-level fields of a record whose messages are read; `doc` holds the document's
    // other keys.
    static void finish_record(Conversation& c, records::ChatRecord& record, json::Value& doc);
};

// A chat of at least this many messages leaves enough freed heap behind once it is read that the
// heap is trimmed and the memory given back to the system.
inline constexpr std::size_t large_chat = 1000;
void give_back_freed_heap();

// True for a reply that still runs on the server: not done, not the user's, and not halted at a
// tool call that waits for approval.
bool reply_still_running(const Message& message);

// A tag's name: a text is the name itself, an object gives its "name" text.
std::optional<std::string> tag_name(const json::Value& tag);

}  // namespace velmora::chat
