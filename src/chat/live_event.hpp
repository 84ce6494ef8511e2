// The live connection's chat events, read once from the server's loose JSON into what they say,
// and what saying it does to a message. The server sends {"chat_id", "message_id", "data": {"type",
// "data"}}; a missing or mistyped key makes the event say nothing, never fail.
#pragma once

#include "base/json_source.hpp"
#include "chat/conversation.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::chat {

namespace live {

// Changes to one message.
struct AppendText {  // "chat:message:delta", "message"
    std::string text;

    bool operator==(const AppendText&) const = default;
};
struct ReplaceText {  // "chat:message", "replace": no text empties the message
    std::string text;

    bool operator==(const ReplaceText&) const = default;
};
struct SetFiles {  // "chat:message:files", "files"
    std::vector<json::Value> files;

    bool operator==(const SetFiles&) const = default;
};
struct AddStatus {  // "status": the entry is kept whole, as the server stores it
    json::Value status;

    bool operator==(const AddStatus&) const = default;
};
struct AddSource {  // "source", "citation"
    json::Value source;

    bool operator==(const AddSource&) const = default;
};
struct SetError {  // "chat:message:error": none (absent or null) clears the error
    std::optional<json::Value> error;

    bool operator==(const SetError&) const = default;
};
struct SetTasks {  // "chat:message:tasks": the chat's task list
    std::vector<json::Value> tasks;

    bool operator==(const SetTasks&) const = default;
};
struct SetFollowUps {  // "chat:message:follow_ups": anything but a list of texts gives none
    std::vector<std::string> follow_ups;

    bool operator==(const SetFollowUps&) const = default;
};
// "chat:tasks:cancel": the reply ends.
struct CancelTask {
    bool operator==(const CancelTask&) const = default;
};
// "chat:completion": a piece of a reply, or the whole of it.
struct Completion {
    std::optional<std::vector<json::Value>> output;  // Responses-API items; the text is made from them
    std::optional<std::string> text;                 // replaces the text when no items came
    std::optional<std::string> appended;             // the first choice's delta, after `text`
    std::optional<json::Value> error;                // always an object
    std::optional<std::vector<json::Value>> sources;  // taken only by a message without sources
    std::optional<json::Value> usage;
    std::optional<std::string> title;  // the chat's
    bool done = false;

    bool operator==(const Completion&) const = default;
};
struct ResponseEvent {  // "response:completion": one event of a Responses-API stream
    json::Value event;

    bool operator==(const ResponseEvent&) const = default;
};

using Change = std::variant<AppendText, ReplaceText, SetFiles, AddStatus, AddSource, SetError, SetTasks,
                            SetFollowUps, CancelTask, Completion, ResponseEvent>;

// An event about one message of a chat.
struct MessageEvent {
    std::string message_id;
    Change change;

    bool operator==(const MessageEvent&) const = default;
};

// Events about a chat as a whole.
struct TagsChanged {  // "chat:tags"
    bool operator==(const TagsChanged&) const = default;
};
struct TitleChanged {  // "chat:title"; a title that is not a text still says the list changed
    std::optional<std::string> title;

    bool operator==(const TitleChanged&) const = default;
};
// "chat:active" with active false: one of the chat's tasks ended.
struct TaskEnded {
    bool operator==(const TaskEnded&) const = default;
};
// A status line about a Code session ("code:{session}" chats): only "status" events count.
struct CodeStatus {
    std::string session_id;
    bool done = false;
    std::optional<std::string> description;

    bool operator==(const CodeStatus&) const = default;
};
// An event of an unknown type or without what its type needs: it changes nothing, though it
// still says the chat's replies are alive.
struct Nothing {
    bool operator==(const Nothing&) const = default;
};

using Event = std::variant<Nothing, TagsChanged, TitleChanged, TaskEnded, CodeStatus, MessageEvent>;

}  // namespace live

struct LiveEvent {
    std::string chat_id;  // empty when the event names none
    live::Event event;

    bool operator==(const LiveEvent&) const = default;
};

// Reads one "chat-events" value as the server sends it. Nothing fails: see `live::Nothing`.
LiveEvent decode_live_event(json::Value wire);

// Applies a message's change to the chat `chat`, moving what the event carries into it, and counts
// the message changed (see `Conversation::find`). True when the change ends the reply: the server
// said it is done or cancelled its task. A message the chat does not hold is left alone.
bool apply_message_event(Conversation& chat, live::MessageEvent event);

}  // namespace velmora::chat
