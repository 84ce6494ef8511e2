// The result message of every background task, live-connection event and agent event. Tasks post
// one on the App's result channel; the main loop drains the channel at the start of each pass and
// applies every message on the main thread. Payloads only: handling lives with the App.
//
// Messages are grouped by the domain that handles them (the server session, the server lists, the
// open chat, the agent, the live connection, the desktop services), each group a variant of its
// own, so that the App's dispatch visits the groups and each domain's file visits its own group.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_event.hpp"
#include "api/chat_requests.hpp"
#include "api/server_info.hpp"
#include "api/server_session.hpp"
#include "chat/conversation.hpp"
#include "net/channel.hpp"
#include "records/chat_record.hpp"
#include "records/knowledge.hpp"
#include "records/library.hpp"
#include "records/model.hpp"
#include "records/session_user.hpp"
#include "records/user_row.hpp"
#include "socket/socket_event.hpp"
#include "update/release.hpp"

namespace velmora::app {

using Json = nlohmann::json;

struct SessionEnd;
struct WriteProgress;
class OutlivedTasks;
struct WriteResult;

// The kind of a toast on screen.
enum class ToastKind : std::uint8_t { Info = 0, Success = 1, Error = 2 };

// Which server list to reload after a change.
enum class RefreshKind : std::uint8_t {
    Chats = 0,
    Folders = 1,
    Prompts = 2,
    Knowledge = 3,
    Memories = 4,
    Notes = 5,
    Users = 6,
    Archived = 7,
};

// A failure carried in place of a result.
struct Failure {
    std::string text;
};

// A newer release that the update check found.
using ReleaseInfo = update::ReleaseInfo;

namespace msg {

// ---- The server session: sign-in, the session check, the server's configuration ----------------
struct SignedIn {
    api::ServerSession session;
    records::SessionUser user;
};
struct SignInFailed {
    std::string text;
};
struct SessionExpired {};
// The session checked again after a request was answered with 401: refused (401/403) or not, and
// whether the account still waits for an administrator's approval (role "pending").
struct SessionRechecked {
    bool refused = false;
    bool pending = false;
};
struct ServerInfo {
    api::ServerInfo info;
    // The configuration could not be read: the error as a toast says it; what is known stays.
    std::optional<std::string> failure = std::nullopt;
};
struct UserSettings {
    Json settings;
    // The settings could not be read: the error as a toast says it, and a change the user made
    // meanwhile keeps waiting for them.
    std::optional<std::string> failure;
};
// The writes a session left and its sign-out are through (or their time ran out).
struct SessionEnded {
    std::shared_ptr<SessionEnd> end;
};
// One of the user's writes ended: its own result (none when it did not go out), applied as it is,
// and its progress, which then knows that a failure was shown.
struct WriteAnswered {
    std::shared_ptr<WriteProgress> progress;
    std::shared_ptr<WriteResult> result;
};

// ---- The server lists of the sidebar and the pickers --------------------------------------------
struct Models {
    std::vector<records::Model> models;
    // The list could not be read: the error as a toast says it; the models stay as they were.
    std::optional<std::string> failure;
};
struct Prompts {
    std::vector<records::Prompt> prompts;
};
struct Tools {
    std::vector<records::Tool> tools;
    // The list could not be read: the error as a toast says it; the tools stay as they were.
    std::optional<std::string> failure = std::nullopt;
};
struct Knowledge {
    std::vector<records::Knowledge> knowledge;
};
struct Folders {
    std::vector<records::Folder> folders;
};
struct ChatPage {
    std::vector<records::ChatListItem> rows;
    std::int32_t page = 1;
};
struct PinnedChats {
    std::vector<records::ChatListItem> rows;
};
struct FolderChats {
    std::string folder_id;
    std::vector<records::ChatListItem> rows;
};
struct SearchResults {
    std::string query;
    std::vector<records::ChatListItem> rows;
};
struct ArchivedChats {
    std::vector<records::ChatListItem> rows;
};
struct Notes {
    std::vector<records::Note> notes;
};
struct Memories {
    std::vector<records::Memory> memories;
};
struct Users {
    std::vector<records::UserRow> users;
};
// A change went through: reload the list it touched.
struct Refresh {
    RefreshKind kind = RefreshKind::Chats;
};

// ---- Chats: opening, creating, replies, the requests of one chat --------------------------------
// The chat as the server stores it, already read into memory on the request's thread.
// Where the user's writes of a chat stood when a read of it went out: how many had been asked
// for, and whether one was still on its way; and the read's number, later reads higher.
struct ChatReadStamp {
    std::uint64_t asked = 0;
    bool line_busy = false;
    std::uint64_t read = 0;
};
struct ChatOpened {
    chat::Conversation chat;
    ChatReadStamp stamp;
};
struct ChatOpenFailed {
    std::string chat_id;
    std::string error;
};
struct ChatCreated {
    std::string local_key;
    records::ChatRecord chat;
};
// Creating a new chat on the server failed. It names the conversation's local key so that the
// completion requests parked under it are dropped and their replies marked failed instead of
// waiting for ever; the App shows "Could not create chat: {error}".
struct ChatCreateFailed {
    std::string local_key;
    std::string error;
};
struct ChatReloaded {
    chat::Conversation chat;
    ChatReadStamp stamp;
};
struct ChatTags {
    std::string chat_id;
    std::vector<std::string> tags;
};
// The server's record of a chat it moved into a folder or out of one.
struct ChatMoved {
    records::ChatRecord chat;
};
// A save of the chat, or with `renamed` a rename of it, ended; `failure` holds the toast text when
// it failed.
struct ChatSaved {
    std::string chat_id;
    std::optional<std::string> failure;
    bool renamed = false;
};
struct CompletionFailed {
    std::string message_id;
    std::string error;
};
// The server answered a reply's completion request: from now on the chat's task list tells
// whether the reply runs.
struct CompletionTaken {
    std::string message_id;
};
struct ChatTasks {
    std::string chat_id;
    std::optional<chat::Conversation> chat;  // absent when the fresh copy could not be read
    api::ChatTaskState state = api::ChatTaskState::Idle;
    // The server answered the task request but has no such chat (deleted elsewhere).
    bool missing = false;
    // The ids of the tasks it listed.
    std::vector<std::string> listed;
};
// The server answered the request to stop a chat's tasks; `failure` holds the toast text when it
// failed.
struct ChatStopped {
    std::string chat_id;
    std::optional<std::string> failure;
};
struct UserInputResolved {
    std::variant<std::vector<std::string>, Failure> result;  // the task ids (possibly none), or the failure
    std::string chat_id;
    std::string message_id;
    std::string call_id;
};
struct AttachmentReady {
    std::string attachment_id;
    Json item;
};
struct AttachmentFailed {
    std::string attachment_id;
    std::string error;
};
struct FeedbackCreated {
    std::string message_id;
    std::string feedback_id;
};
struct ShareLink {
    std::string url;
};
struct Forked {
    std::string chat_id;
};

// ---- The coding agent ---------------------------------------------------------------------------
struct Agent {
    std::string session_id;
    agent::AgentEvent event;
    std::uint64_t generation = 0;  // the turn's; a stale one is dropped
};
struct Summary {
    std::variant<std::string, Failure> result;
    std::string session_id;
};

// ---- The live connection ------------------------------------------------------------------------
struct Socket {
    socket::SocketEvent event;
};

// ---- Desktop services ---------------------------------------------------------------------------
struct UpdateAvailable {
    std::optional<ReleaseInfo> release;
};
struct UpdateInstalled {
    bool failed = false;
    std::string text;  // the new executable's path, or the failure
};
struct SpeechDone {
    std::string message_id;
    std::optional<std::string> error;
};
struct Transcribed {
    std::variant<std::string, Failure> result;
};
// A clipboard copy ended: taken by a copy program, or (no program took it) the text to hand to the
// terminal instead.
struct Copied {
    std::optional<std::string> via_terminal;
};

// ---- Any domain ---------------------------------------------------------------------------------
struct ShowToast {
    std::string text;
    ToastKind kind = ToastKind::Error;
};
// The task did its work and has nothing to report.
struct Done {};

}  // namespace msg

using SessionMsg = std::variant<msg::SignedIn, msg::SignInFailed, msg::SessionExpired, msg::SessionRechecked,
                                msg::ServerInfo, msg::UserSettings, msg::SessionEnded, msg::WriteAnswered>;
using ListMsg = std::variant<msg::Models, msg::Prompts, msg::Tools, msg::Knowledge, msg::Folders, msg::ChatPage,
                             msg::PinnedChats, msg::FolderChats, msg::SearchResults, msg::ArchivedChats, msg::Notes,
                             msg::Memories, msg::Users, msg::Refresh>;
using ChatMsg = std::variant<msg::ChatOpened, msg::ChatOpenFailed, msg::ChatCreated, msg::ChatCreateFailed,
                             msg::ChatReloaded, msg::ChatTags, msg::CompletionFailed, msg::CompletionTaken,
                             msg::ChatTasks, msg::ChatStopped,
                             msg::UserInputResolved, msg::AttachmentReady, msg::AttachmentFailed, msg::FeedbackCreated,
                             msg::ShareLink, msg::Forked, msg::ChatSaved, msg::ChatMoved>;
using AgentMsg = std::variant<msg::Agent, msg::Summary>;
using DesktopMsg =
    std::variant<msg::UpdateAvailable, msg::UpdateInstalled, msg::SpeechDone, msg::Transcribed, msg::Copied>;

// A payload converts to the AppMsg of its group: `AppMsg m = msg::Refresh{...}` holds a ListMsg.
using AppMsg = std::variant<SessionMsg, ListMsg, ChatMsg, AgentMsg, msg::Socket, DesktopMsg, msg::ShowToast, msg::Done>;

// The result a write's task yields, carried inside its WriteAnswered.
struct WriteResult {
    AppMsg msg;
};

using AppSender = net::Sender<AppMsg>;
using AppReceiver = net::Receiver<AppMsg>;

// A failure toast as request tasks post it: the error's one-line text, kind Error.
inline AppMsg error_toast(std::string text) { return msg::ShowToast{std::move(text), ToastKind::Error}; }

}  // namespace velmora::app
