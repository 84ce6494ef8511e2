// What one save of a server chat changes, and no more. The server lays the top-level keys of a chat
// it is sent over the ones it keeps, and the messages of the history it is sent over its own, by
// id, each whole: a save that carries only what the user changed leaves the title, the tags and the
// follow-ups the server wrote meanwhile as they are, and cannot bring back a message deleted
// elsewhere. A changed message is built when the save goes, from the server's copy of it then.
// A deletion goes by its own requests, before the save that follows it: the save only writes what
// the deletion leaves (the message shown, the flat thread list) and must bring back none of it.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/conversation.hpp"

namespace velmora::app {

struct ChatPatch {
    // Top-level keys of the chat document, written as they stand ("params", "models").
    nlohmann::json top = nlohmann::json::object();
    // Message id -> the fields the change set on it ({"annotation": …}); laid over the server's
    // copy of the message when the save goes. A message the server no longer has is left out.
    std::map<std::string, nlohmann::json> fields;
    // Message id -> the whole message, sent only when the server does not have it.
    std::map<std::string, nlohmann::json> restored;
    // The message shown last, when the change moved it.
    bool sets_current = false;
    std::optional<std::string> current_id;
    // The messages the change deleted (each by a request of its own, gone out before this save).
    // Merged with an older save still waiting, they leave it: its restore or fields of them would
    // otherwise land after the deletion, and bring them back.
    std::set<std::string> deleted;
    // The flat "messages" list (the thread of the message shown, which older clients read instead
    // of the history) is written too, as the history holds it once the save lands: a deletion
    // leaves nothing in it that the history lacks.
    bool writes_thread = false;

    bool needs_server_copy() const { return !fields.empty() || !restored.empty() || writes_thread; }
    // A newer change of the same chat: its values stand over these, and what it deleted goes from
    // them (a restore after that deletion, in a yet newer change, stands again).
    void take(const ChatPatch& newer);
    // The chat document to send, given the server's copy as it is now (none when the patch needs
    // none); an empty object when there is nothing to send.
    nlohmann::json document(const chat::Conversation* server) const;
    // Lays the change over a copy of the chat read while it was still on its way.
    void lay_over(chat::Conversation& c) const;
};

}  // namespace velmora::app
