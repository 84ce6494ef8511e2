// The result message of every background task, live-connection event and agent event. Tasks post
// one on the App's result channel; the main loop drains the channel at the start of each pass and
// applies every message on the main thread. Payloads only: handling lives with the App.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/server_info.hpp"
#include "api/server_session.hpp"
#include "net/channel.hpp"
#include "net/oneshot.hpp"
#include "records/chat_record.hpp"
#include "records/knowledge.hpp"
#include "records/library.hpp"
#include "records/model.hpp"
#include "records/session_user.hpp"
#include "records/tool_call.hpp"
#include "records/user_row.hpp"

namespace velmora::app {

using Json = nlohmann::json;

// The kind of a notice on screen; the byte values are those request tasks post (2 for failures).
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

// The user's answer to an agent's request to run a tool; a closed answer channel counts as Deny.
enum class ApprovalAnswer : std::uint8_t { Allow = 0, AllowAll = 1, Deny = 2 };

// A newer release that the update check found.
struct ReleaseInfo {
    std::string version;  // the tag without its leading "v"s
    std::string asset_name;
    std::string asset_url;
    std::optional<std::string> sums_url;
    std::string html_url;
    std::string body;
};

// What the live connection reports.
namespace socket_event {
struct Connected {
    std::string sid;
};
struct Disconnected {};
struct Event {
    Json data;
};
struct Request {
    Json data;
    std::uint64_t ack_id = 0;
};
}  // namespace socket_event
using SocketEvent =
    std::variant<socket_event::Connected, socket_event::Disconnected, socket_event::Event, socket_event::Request>;

// What a running agent turn reports.
namespace agent_event {
struct StepStarted {};
struct TextDelta {
    std::string text;
};
struct ReasoningDelta {
    std::string text;
};
struct ReplaceText {
    std::string text;
};
struct Usage {
    Json usage;
};
struct ToolCalls {
    std::vector<records::ToolCall> calls;
};
struct ApprovalRequest {
    std::string call_id;
    std::optional<std::string> preview;  // a unified diff of the change
    net::OneShotSender<ApprovalAnswer> reply;
};
struct ToolCallProgress {
    std::string tool_name;
    std::optional<std::string> preview;
    std::uint64_t argument_bytes = 0;
};
struct ToolStarted {
    std::string call_id;
};
struct ToolFinished {
    std::string call_id;
    std::optional<std::string> result;
    std::optional<std::string> diff;
    std::optional<Json> undo;
    records::ToolStatus status = records::ToolStatus::Done;
};
struct Error {
    std::string text;
};
struct Retrying {
    std::uint64_t delay_secs = 0;
    std::uint32_t attempt = 0;
    std::uint32_t max = 0;
};
struct ContextFull {};
struct OutputsPruned {
    std::vector<std::string> call_ids;
};
struct TurnFinished {};
}  // namespace agent_event
using AgentEvent = std::variant<agent_event::StepStarted, agent_event::TextDelta, agent_event::ReasoningDelta,
                                agent_event::ReplaceText, agent_event::Usage, agent_event::ToolCalls,
                                agent_event::ApprovalRequest, agent_event::ToolCallProgress, agent_event::ToolStarted,
                                agent_event::ToolFinished, agent_event::Error, agent_event::Retrying,
                                agent_event::ContextFull, agent_event::OutputsPruned, agent_event::TurnFinished>;

namespace msg {
struct SignedIn {
    api::ServerSession session;
    records::SessionUser user;
};
struct SignInFailed {
    std::string text;
};
struct SessionExpired {};
struct ServerInfo {
    api::ServerInfo info;
};
struct UserSettings {
    Json settings;
};
struct Models {
    std::vector<records::Model> models;
};
struct Prompts {
    std::vector<records::Prompt> prompts;
};
struct Tools {
    std::vector<records::Tool> tools;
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
struct ChatOpened {
    records::ChatRecord chat;
};
struct ChatCreated {
    std::string local_key;
    records::ChatRecord chat;
};
struct Done {};
struct UpdateAvailable {
    std::optional<ReleaseInfo> release;
};
struct UpdateInstalled {
    bool failed = false;
    std::string text;  // the new executable's path, or the failure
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
struct Refresh {
    RefreshKind kind = RefreshKind::Chats;
};
struct Notice {
    std::string text;
    ToastKind kind = ToastKind::Error;
};
struct ShareLink {
    std::string url;
};
struct Forked {
    std::string chat_id;
};
struct SpeechDone {
    std::string message_id;
    std::optional<std::string> error;
};
struct Transcribed {
    std::variant<std::string, Failure> result;
};
struct ChatTags {
    std::string chat_id;
    std::vector<std::string> tags;
};
struct Socket {
    SocketEvent event;
};
struct CompletionFailed {
    std::string message_id;
    std::string error;
};
struct ChatTasks {
    std::string chat_id;
    std::optional<records::ChatRecord> chat;
    std::uint8_t state = 0;  // 0 no task runs, 1 tasks run, 2 the check failed
};
struct ChatReloaded {
    records::ChatRecord chat;
};
struct UserInputResolved {
    std::variant<std::vector<std::string>, Failure> result;  // the task ids (possibly none), or the failure
    std::string chat_id;
    std::string message_id;
    std::string call_id;
};
struct ChatOpenFailed {
    std::string chat_id;
    std::string error;
};
struct Agent {
    std::string session_id;
    AgentEvent event;
};
struct Summary {
    std::variant<std::string, Failure> result;
    std::string session_id;
};
// The list reads of notes, memories and users.
struct Notes {
    std::vector<records::Note> notes;
};
struct Memories {
    std::vector<records::Memory> memories;
};
struct Users {
    std::vector<records::UserRow> users;
};
// Creating a new chat on the server failed. It names the conversation's local key so that the
// completion requests parked under it are dropped and their replies marked failed instead of
// waiting for ever; the App shows "Could not create chat: {error}".
struct ChatCreateFailed {
    std::string local_key;
    std::string error;
};
}  // namespace msg

using AppMsg = std::variant<msg::SignedIn, msg::SignInFailed, msg::SessionExpired, msg::ServerInfo, msg::UserSettings,
                            msg::Models, msg::Prompts, msg::Tools, msg::Knowledge, msg::Folders, msg::ChatPage,
                            msg::PinnedChats, msg::FolderChats, msg::SearchResults, msg::ArchivedChats, msg::ChatOpened,
                            msg::ChatCreated, msg::Done, msg::UpdateAvailable, msg::UpdateInstalled,
                            msg::AttachmentReady, msg::AttachmentFailed, msg::FeedbackCreated, msg::Refresh,
                            msg::Notice, msg::ShareLink, msg::Forked, msg::SpeechDone, msg::Transcribed, msg::ChatTags,
                            msg::Socket, msg::CompletionFailed, msg::ChatTasks, msg::ChatReloaded,
                            msg::UserInputResolved, msg::ChatOpenFailed, msg::Agent, msg::Summary, msg::Notes,
                            msg::Memories, msg::Users, msg::ChatCreateFailed>;

using AppSender = net::Sender<AppMsg>;
using AppReceiver = net::Receiver<AppMsg>;

// A failure notice as request tasks post it: the error's one-line text, kind Error.
inline AppMsg error_notice(std::string text) { return msg::Notice{std::move(text), ToastKind::Error}; }

}  // namespace velmora::app
