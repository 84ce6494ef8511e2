// The state of the chats: the chat being written and read, what goes with the next message, the
// chats still streaming in the background, the replies in flight and the server's open question;
// with the helpers the chat files share. The operations are in the files of this folder, one per
// feature of the open chat (opening, saving, editing, sharing, sending, replies, stopping,
// attachments, rating, the server's questions).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/app_msg.hpp"
#include "app/chat/chat_patch.hpp"
#include "app/chat/questions.hpp"
#include "base/clock.hpp"
#include "chat/conversation.hpp"
#include "net/signal.hpp"
#include "records/chat_record.hpp"
#include "records/message.hpp"

namespace velmora::app {

// Where a question about a server chat's tool call came from.
struct ToolCallOrigin {
    std::string chat_id;
    std::string message_id;
    std::string call_id;
};

// The one open question: a yes/no confirmation, questions with options, or a free-text request.
struct UserInputRequest {
    Asked asked;
    std::string typed;
    std::optional<ToolCallOrigin> origin;
    std::map<std::string, Json> answers;
    std::map<std::string, std::string> other_texts;
    std::uint64_t ack = 0;
    double asked_at = 0;
};

// A file or knowledge collection attached to the message being written; `item` arrives when the
// upload task is done.
struct Attachment {
    std::string id;
    std::string name;
    std::optional<Json> item;
    std::uint64_t size = 0;
    bool is_image = false;
    // Why the upload failed: the attachment stays in the row, marked, and is not sent.
    std::optional<std::string> failure;
};

struct OpenedChat {
    std::string chat_id;
    double at = 0;
};

// What a write of a server chat changes, which decides what a newer write may take the place of
// and whether it waits for the server to be done with the chat.
enum class ChatWrite : std::uint8_t {
    Save,     // the whole chat document: a newer save takes the place of one still waiting
    Rename,   // its title: likewise
    // A message's completion request, which the server answers by writing the message and its
    // reply's placeholder into the stored chat.
    Message,
    // Anything else the server's own writes after a reply could undo or copy half-made: a tag, a
    // copy, a fork, a share link, a message's deletion.
    Content,
    // Its pin, folder, or the chat's deletion: the server's writes leave them be.
    Flag,
    // Its archive switch: like a flag, but a reply of the chat that runs, or waits in the line
    // before it, ends first, so that the chat archived holds it.
    Archive,
};

// The writes of a server chat, which go out one at a time in the order they were asked for, so
// that a later state never lands first, across sign-outs too: the last one asked for (the next
// waits for its turn to end), and the newest save and rename, which a newer one of the same
// account takes the place of while it still waits its turn. A save carries the whole chat, its
// title among them, so only the newest of each kind needs to go.
struct ChatWrites {
    std::optional<net::Signal> last_done;
    std::shared_ptr<WriteProgress> waiting_save;
    std::shared_ptr<WriteProgress> waiting_rename;
    // The newest held message of the chat: a write behind it waits for the reply it starts.
    std::shared_ptr<WriteProgress> held_message;
    // What the waiting save carries: a newer one takes it in with its own.
    ChatPatch waiting_patch;
    // The title of the newest rename, which the lists show until it landed.
    std::optional<std::string> title;
    // Whether the newest archive switch puts the chat into the archive or takes it out, with the
    // chat's row: the lists show it where the switch puts it until it landed.
    std::optional<bool> archived;
    std::optional<records::ChatListItem> row;
    // Each change in the line as it shows on a copy of the chat, in the order asked for: a copy
    // read before they all landed is shown with them laid over it.
    std::vector<std::function<void(chat::Conversation&)>> shows;
    // Some write of the chat has not had its turn yet: what the server holds of it is behind.
    bool busy() const { return last_done && !last_done->is_set(); }
};

// The chat being written and read, what goes with the next message, the chats still streaming in
// the background, and the bookkeeping of the account's server chats. All of it is the signed-in
// account's (see AccountState); of it only the models chosen for the next message are the user's
// own, and stay at a sign-out.
struct ChatState {
    chat::Conversation conversation;
    std::vector<chat::Conversation> background_chats;
    std::vector<std::string> selected_models;
    std::optional<std::string> defaults_model;
    std::set<std::string> selected_tools;
    bool web_search = false;
    bool image_generation = false;
    bool code_interpreter = false;
    // What the user turned in the tools and features pickers: tool id -> on, and switch
    // ("web_search", "image_generation", "code_interpreter") -> on, with the account generation
    // and the chat's local key it was turned under. The model's defaults, still to come when it
    // was turned, fill in only the rest; once they are in, or in another chat or account, it goes.
    std::map<std::string, bool> chosen_tools;
    std::map<std::string, bool> chosen_features;
    std::optional<std::pair<std::uint64_t, std::string>> chosen_under;
    std::string outgoing_text;
    std::vector<Attachment> attachments;
    std::optional<OpenedChat> opened_chat;
    std::optional<std::string> pending_open;
    std::optional<std::string> share_link;
    // The lines of the chats with a write on its way or waiting, by server id. A line outlives
    // its session: a sign-out keeps the account's busy lines for its next sign-in (see
    // KeptWork), whose writes of a chat wait behind the last session's.
    std::unordered_map<std::string, ChatWrites> saving;
    // Server chats whose replies of this run have ended while the server may still be at work on
    // them: after a reply it asks the model for follow-ups, a title and tags, and writes each into
    // the stored chat, reading the whole of it and writing it back. Until a check of the chat's
    // tasks finds none, the user's writes of it wait for the server to be done; with each, when its
    // replies here ended, from which that wait lasts at most `Accounts::server_wait`.
    std::map<std::string, clock::Instant> server_working;
    // Chats a message of an ended session landed in, with a reply this run never streamed: each is
    // read again once the server is done with it.
    std::set<std::string> read_when_done;
    // By server chat, the tasks the server listed last, and those it listed past its time after a
    // reply (see App::outlived_tasks_of).
    std::map<std::string, std::vector<std::string>> last_listed;
    std::map<std::string, std::shared_ptr<OutlivedTasks>> outlived_tasks;
    // How many writes of each server chat were asked for in this run: a copy read before one of
    // them, or while one was still on its way, may lack it.
    std::unordered_map<std::string, std::uint64_t> writes_asked;
    // The number of the last read of the chats (see msg::ChatReadStamp), and by server chat that of
    // the newest copy taken in: a copy read before it is older than what is shown.
    std::uint64_t reads = 0;
    std::unordered_map<std::string, std::uint64_t> newest_copy;
    // The messages sent here, by server chat, that no copy of the chat read again or opened has
    // shown yet: a copy without one of them is behind (or the server lost it), not a deletion made
    // elsewhere. The copies a check of running replies reads carry no read number, and may be older
    // than one read again meanwhile: they confirm nothing.
    std::unordered_map<std::string, std::set<std::string>> unconfirmed;
};

// A completion request not posted yet: it waits for its chat's creation on the server or for the
// live connection's session id.
struct PendingRequest {
    std::string message_id;
    Json body;
};

// Replies in flight: reply message id -> chat id ("local:{sid}" for a temporary chat, "" while
// the chat has no server id), the poll stamps of server chats and the open question.
struct Replies {
    std::map<std::string, std::vector<PendingRequest>> pending_requests;  // by Conversation key
    std::vector<PendingRequest> waiting_for_sid;
    // The rest of a send to several models, by the reply whose request goes before them: the
    // server saves the whole chat for each request it takes, so two taken at once can lose one's
    // placeholder, and each waits until the one before was answered.
    std::map<std::string, std::vector<PendingRequest>> queued_behind;
    std::map<std::string, std::string> running_replies;
    // Replies whose completion request the server has not answered yet: until it does, its task
    // list cannot tell whether they run.
    std::set<std::string> unanswered;
    // Server chats whose stop request is on its way: their re-read waits for its answer, so that
    // it finds what the server saved of the stopped replies.
    std::set<std::string> stopping;
    // Completion requests waiting in their chat's line (see ChatWrites), by reply id: stopping the
    // reply keeps its request from going out.
    std::map<std::string, std::shared_ptr<WriteProgress>> held_completions;
    // Replies reopened to be continued, by id, as they were before: the server has each already,
    // so a stop before the request went out leaves it in the chat, as it was.
    std::map<std::string, records::Message> continued;
    std::map<std::string, double> last_checked;
    std::set<std::string> checks_in_flight;
    std::set<std::string> asked_approvals;
    std::optional<UserInputRequest> user_input;
};

// The feedback record of a rating (keys ascending, as every object the program builds).
Json feedback_record(const chat::Conversation& conversation, const records::Message& message, std::int64_t rating,
                     const std::string& user_id);

// Closes a reply that never got going where it stands (a stop): done, and its content rebuilt from
// the text it started from, with any reasoning in it as a finished reasoning section that says how
// long the model thought (measured up to `now`).
void close_reply_in_place(records::Message& message, clock::Instant now);

// The distinct server chat ids of the running replies (temporary and unsaved chats left out).
std::vector<std::string> remote_chat_ids(const std::map<std::string, std::string>& running_replies);

// A reply still streams into the chat.
bool chat_is_busy(const chat::Conversation& conversation);

// Once the message shown last was removed: shows the newest thread below `parent`, or, without
// it, below the newest message at the top.
void show_after_removal(chat::Conversation& c, const std::optional<std::string>& parent);

// Locally assembled reply texts, kept when a chat is re-read from the server: message id ->
// (content, output items) for every non-user message with visible content or output items.
std::map<std::string, std::pair<std::string, std::vector<Json>>> local_reply_texts(
    const std::unordered_map<std::string, records::Message>& messages);

// The answer to a set of questions that was not answered: {"status": "cancelled", "answers": {}}.
Json cancelled_answer();

}  // namespace velmora::app
