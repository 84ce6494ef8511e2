// Code mode's part of the App: the saved sessions, the one on screen, and the bookkeeping of every
// session's running turn (its task, approval, permissions, timers, notices and compaction). Touched
// only by the main thread; what running turns share with it is behind the pointers named below.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_event.hpp"
#include "agent/turn.hpp"
#include "app/code_mode/session_saver.hpp"
#include "records/session.hpp"
#include "records/settings_enums.hpp"

namespace velmora::net {
class TaskHandle;
}

namespace velmora::code_mode {

// The approval one session's turn waits for. Dropping `reply` unanswered counts as Deny.
struct PendingApproval {
    std::string call_id;
    std::optional<std::string> diff;
    net::OneShotSender<agent::ApprovalAnswer> reply;
};

// The tool call the model is writing right now, as far as its arguments have arrived.
struct ToolCallProgress {
    std::string name;
    std::optional<std::string> preview;
    std::uint64_t arguments_len = 0;
};

// One session's running turn. Events carry the generation of the turn that posted them, so that
// what an interrupted turn still sends never lands in the next turn of the same session.
struct RunningTurn {
    std::shared_ptr<net::TaskHandle> task;
    std::shared_ptr<std::atomic<bool>> stop;  // raised on interrupt: kills the turn's shell command
    std::uint64_t generation = 0;
    bool step_started = false;  // the turn got as far as a model request
    // The turn found that its system prompt alone reaches the model's budget: no summary can make
    // room for a turn.
    bool system_prompt_fills = false;
};

struct CodeState {
    std::vector<records::Session> sessions;  // most recently used first
    std::string input;                       // the prompt the shell hands over to send_code_prompt
    std::optional<std::string> selected;
    std::map<std::string, RunningTurn> running;
    std::map<std::string, PendingApproval> approvals;
    std::map<std::string, std::shared_ptr<agent::AgentPermissions>> permissions;
    std::map<std::string, double> reasoning_started;  // seconds since start
    std::map<std::string, std::string> notices;       // the retry notice while a turn reconnects
    // The last status line the server reported for a session's running turn.
    std::map<std::string, std::string> server_status;
    std::set<std::string> compacting;
    std::set<std::string> context_full;
    // Sessions made by a compaction whose turns have not reached a model request yet. Full again
    // before one, such a session would only be summarised into another one just as full.
    std::set<std::string> continued;
    std::map<std::string, double> busy_since;  // seconds since start
    // Who asked for a summary: the server and the user, and the sign-in (its generation) that
    // the request went out under; and the request's body, the session as it stood then.
    struct SummaryAsker {
        std::uint64_t generation = 0;
        std::string server_url;
        std::string user_id;
        nlohmann::json body;
    };
    // The account each summary on its way was asked under.
    std::map<std::string, SummaryAsker> summaries_asked;
    // Summaries the server refused because their account signed out before it took the request:
    // kept, through any other accounts' sign-ins, for that same user signing in to that same
    // server again. The request carries the whole transcript, so it is asked again only under that
    // account and only of the session as it stood when that account asked: if the request built
    // now would differ from `body` (the session changed since, whoever changed it), nothing is
    // asked and that account is told so when it signs in, with /compact to summarize it as it is
    // now. So no other account is sent it, and it never carries what was written after it was
    // asked for. Summarising the session otherwise (/compact) or deleting it ends the wait.
    struct SummaryAgain {
        bool automatic = false;           // the session waited for it, busy
        bool after_full_context = false;  // and continues its task in the new session
        std::string server_url;
        std::string user_id;
        nlohmann::json body;  // the request as its account asked it
        // The other accounts (server and user id) already told that it waits: once is enough.
        std::set<std::pair<std::string, std::string>> told;
    };
    std::map<std::string, SummaryAgain> summaries_after_sign_in;
    std::map<std::string, ToolCallProgress> progress;
    // The live connection's session id as running turns read it (from their own threads).
    std::shared_ptr<agent::SharedSid> shared_sid = std::make_shared<agent::SharedSid>();
    bool plan = false;
    std::uint64_t next_generation = 1;
    // Session files are written in order on a thread of their own, so a frame never waits for fsync.
    std::shared_ptr<SessionSaver> saver = std::make_shared<SessionSaver>();

    bool is_busy(const std::string& id) const { return running.contains(id) || compacting.contains(id); }
    records::Session* session(const std::string& id);
    const records::Session* session(const std::string& id) const;
    const records::Session* current_session() const;
    // Queues the session's file to be written with its present content.
    void save(const records::Session& session) const { saver->save(session); }
};

// The title of a new session from its first prompt: the first line that is not blank, trimmed,
// cut to 57 characters and "…" when longer than 60; "New session" when every line is blank.
std::string session_title(std::string_view source);
// The title of the session a compaction continues in: the old title cut first, so that the whole
// title stays within the same 60 characters and always ends with " (continued)".
std::string continued_title(std::string_view title);

// The call's arguments as JSON; null when they do not parse (a call cut off mid-stream).
nlohmann::json parsed_arguments(const records::ToolCall& call);

// The call with `id`, searched from the last assistant item backwards.
records::ToolCall* find_call(records::Session& session, std::string_view id);
const records::ToolCall* find_call(const records::Session& session, std::string_view id);

}  // namespace velmora::code_mode
