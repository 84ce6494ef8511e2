// One node of a server chat's message tree, as the chat document's "history"."messages" stores it.
// The field names are the server's own (camelCase), and every key this program does not know is
// kept in `extra`, so a chat opened, changed and saved here loses nothing another client put in it.
// A long chat holds thousands of messages, and most of them set few of the fields below: those
// that most leave unset are held apart (records/rare.hpp) and cost a pointer each until set.
#pragma once

#include "base/clock.hpp"
#include "base/json_source.hpp"
#include "base/json_write.hpp"
#include "records/rare.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::records {

// What a reply that is streaming keeps besides its JSON: never read from nor written to JSON, empty
// in a message that was just read or made, copied with the message.
struct ReplyState {
    std::string stream_text;                       // the text a continued reply starts from
    RareOptional<std::uint64_t> reasoning_secs;    // how long the model reasoned, whole seconds
    RareOptional<clock::Instant> reasoning_start;
    RareOptional<clock::Instant> reply_start;
};

struct Message {
    std::string id;
    std::optional<std::string> parentId;
    std::vector<std::string> childrenIds;  // the last entry is the newest child
    std::string role;
    std::string content;  // always plain text in memory, whatever form the server stored
    std::int64_t timestamp = 0;  // Unix seconds
    std::optional<std::string> model;
    std::optional<std::string> modelName;
    std::optional<std::uint64_t> modelIdx;
    std::vector<std::string> models;
    Rare<std::vector<json::Value>> files;
    bool done = true;  // a message that never says otherwise is finished
    RareOptional<json::Value> error;
    Rare<std::vector<json::Value>> sources;
    RareOptional<json::Value> usage;
    RareOptional<json::Value> annotation;
    RareOptional<std::string> feedbackId;
    Rare<std::vector<std::string>> followUps;
    Rare<std::vector<json::Value>> output;  // Responses-API output items
    Rare<std::vector<json::Value>> statusHistory;
    // Every other key, ascending by key bytes; never one of the keys above.
    Rare<std::map<std::string, json::Value>> extra;

    ReplyState local;
    // Raised in memory by every change to the message (chat::Conversation gives it); never read
    // from nor written to JSON.
    std::uint64_t stamp = 0;

    // Reads one message; fails on the first value of a type its key does not take, or when `value`
    // is not an object. Error texts: "invalid type: null, expected a string".
    static Message from_value(json::Value value);
    // The JSON object form (request bodies, the chat document sent to the server).
    json::Value to_value() const;
    // Appends the compact JSON text in field order, then the extra keys.
    void write_json(std::string& buffer) const;
    // The same object written as the next value of `w`.
    void write_json(json::Writer& w) const;
};

// The record reader's entry for a message (the same rules as `Message::from_value`), so that lists
// and maps of messages read through the shared containers.
void read(json::Source& src, Message& out);

}  // namespace velmora::records
