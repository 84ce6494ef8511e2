// One agent turn: the loop that asks the model, runs the tool calls it answers with, one at a time
// under the session's permission mode, and asks again until the model answers without calls, the
// user denies a call, a request fails for good or the context budget is used up.
//
// The turn never touches the App. It reports everything as `AgentEvent`s through its sink, each
// stamped with the session and the turn's generation, so that the App can drop what a turn it has
// already interrupted still says. The only state it shares with the main thread is the session's
// permission record, the live socket's session id, the one-shot channel of an approval request
// and the stop flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_event.hpp"
#include "api/server_session.hpp"
#include "net/awaitable_fwd.hpp"
#include "net/request.hpp"
#include "records/settings_enums.hpp"

namespace velmora::agent {

// The permission record of one session, shared by the App and every running turn of the session.
// The App writes `mode` and `plan` (and clears the allow-all flags when a mode is chosen); a turn
// reads them at each call and sets an allow-all flag when the user answers AllowAll. Lock `mutex`
// for every access and never hold it across a wait.
struct AgentPermissions {
    std::mutex mutex;
    records::PermissionMode mode = records::PermissionMode::Ask;
    // Plan mode: only reading tools run, whatever the mode.
    bool plan = false;
    bool allow_all_edits = false;
    bool allow_all_commands = false;
};

// The live connection's session id, written by the App on connect and disconnect and read by each
// request of a turn for its model-queue headers.
struct SharedSid {
    std::mutex mutex;
    std::optional<std::string> sid;
};

// One event of one turn, as it leaves the turn.
struct TurnEvent {
    std::string session_id;
    std::uint64_t generation = 0;
    AgentEvent event;
};

// Receives the events of a turn, in order, on the turn's task. Must not block; delivery that fails
// (the main loop has gone) is the sink's to ignore.
using TurnSink = std::function<void(TurnEvent)>;

// Waits before a retry; tests inject one that returns at once. Empty: a real timer.
using RetryWait = std::function<net::Awaitable<void>(std::uint64_t seconds)>;

inline constexpr std::uint32_t max_retries = 10;
inline constexpr std::uint64_t retry_delay_secs = 10;
// The context length assumed for a model that reports none.
inline constexpr std::uint64_t default_context_length = 131072;

// Everything one turn needs; moved into the turn task, which owns it until the turn ends.
struct AgentTurn {
    std::string session_id;
    // Stamped on every event; the App bumps it for each turn it starts and drops stale events.
    std::uint64_t generation = 0;
    // The session folder: the working directory of every tool.
    std::string folder;
    std::string model;
    // The system message followed by the session's history; extended by the turn.
    std::vector<nlohmann::json> messages;
    // When set, the system message's text: built on the blocking pool before the first step, since
    // it lists the folder and reads the project's instruction file, and a folder can be slow or
    // hostile (ignore files linked to endless files) while the main thread must stay responsive.
    std::function<std::string()> system_prompt;
    // Plan mode when the turn started: the writing tools are not offered. Whether a call may run is
    // decided by `permissions->plan` at the call, so switching to Plan binds a running turn.
    bool plan = false;
    // Tokens; the turn ends with ContextFull when the estimate reaches it (see context_budget).
    std::uint64_t budget = 0;
    std::optional<std::string> reasoning_effort;
    std::shared_ptr<AgentPermissions> permissions;
    std::shared_ptr<SharedSid> shared_sid;
    api::ServerSession server;
    // Set by the App when it interrupts the turn (before it aborts the task): a running shell
    // command's process group is killed and nothing more is reported.
    std::shared_ptr<std::atomic<bool>> stop;
    RetryWait retry_wait;
};

// Runs the turn to its end. Never throws; every outcome is an event, and TurnFinished is always the
// last one (unless the turn was stopped, which reports nothing more).
net::Awaitable<void> run_turn(AgentTurn turn, TurnSink sink);

// The budget of a model with this context length (none: the default): the length less a tenth.
std::uint64_t context_budget(std::optional<std::uint64_t> context_length);

// "X-Model-Queue-Session", "-Tag" and "-Continue" for one request, or none while the live
// connection has no session id.
std::vector<net::Header> model_queue_headers(std::string_view tag, SharedSid* shared_sid, bool continued);

// The Plan-mode filter: keeps a definition whose function name is a string naming a tool that
// only reads.
bool next_read_only_tool(const nlohmann::json& definition);

// The tool definitions a turn offers: every tool of the table (without the writing ones in Plan
// mode), and the skill tool when `folder` has skills.
nlohmann::json turn_tool_definitions(std::string_view folder, bool plan);

// The request body of one step.
nlohmann::json request_body(const AgentTurn& turn, const nlohmann::json& tools);

}  // namespace velmora::agent
