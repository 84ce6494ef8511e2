#include "agent/turn.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "agent/reply.hpp"
#include "agent/tools/definitions.hpp"
#include "agent/tools/dispatch.hpp"
#include "agent/tools/file_change.hpp"
#include "agent/tools/run_command.hpp"
#include "agent/tools/skills.hpp"
#include "agent/tools/tool_table.hpp"
#include "api/requests.hpp"
#include "api/stream_completion.hpp"
#include "base/json_member.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "chat/think_tags.hpp"
#include "net/attempt.hpp"
#include "net/http.hpp"
#include "net/oneshot_wait.hpp"
#include "net/task.hpp"

namespace velmora::agent {

namespace {

using Json = nlohmann::json;
namespace asio = boost::asio;
using records::ToolStatus;

constexpr std::string_view denied_text = "The user denied this action. Do not retry it; wait for their instructions.";
constexpr std::string_view skipped_text = "Skipped: the user denied an earlier action in this step.";
constexpr std::string_view plan_blocked_text =
    "Not available in Plan mode: only reading is allowed. Describe the change instead; the user can switch to Build "
    "mode to apply it.";

// The turn's own state beside what it was given.
struct TurnRun {
    AgentTurn& turn;
    const TurnSink& sink;
    Json tools;
    std::uint64_t steps = 0;
    std::optional<UsageBaseline> baseline;

    bool stopped() const { return turn.stop->load(); }

    // Once the turn is stopped it says nothing more: the App has already marked what was unfinished.
    void post(AgentEvent event) const {
        if (stopped()) return;
        sink(TurnEvent{turn.session_id, turn.generation, std::move(event)});
    }
};

// How a call settled, for its tool message and its ToolFinished.
struct Settled {
    std::string result;
    ToolStatus status = ToolStatus::Done;
    std::optional<std::string> diff;
    std::optional<Json> undo;
};

// A call settled without running: no diff, no undo data.
Settled not_run(std::string_view text, ToolStatus status) {
    return Settled{std::string(text), status, std::nullopt, std::nullopt};
}

bool in_plan(AgentPermissions& permissions) {
    std::lock_guard lock(permissions.mutex);
    return permissions.plan;
}

// `git_edit`: the edit writes inside a .git folder, where a configuration line or a hook runs the
// next git command. Such an edit is asked about in every mode but Auto, allow-all or not.
bool needs_approval(tools::ToolKind kind, bool git_edit, AgentPermissions& permissions) {
    std::lock_guard lock(permissions.mutex);
    switch (kind) {
        case tools::ToolKind::Read: return false;
        case tools::ToolKind::Edit:
            if (git_edit) return permissions.mode != records::PermissionMode::Auto;
            return permissions.mode == records::PermissionMode::Ask && !permissions.allow_all_edits;
        case tools::ToolKind::Command:
            return permissions.mode != records::PermissionMode::Auto && !permissions.allow_all_commands;
    }
    return true;
}

void allow_all(tools::ToolKind kind, AgentPermissions& permissions) {
    std::lock_guard lock(permissions.mutex);
    if (kind == tools::ToolKind::Command) {
        permissions.allow_all_commands = true;
    } else {
        permissions.allow_all_edits = true;
    }
}

net::Awaitable<void> wait_before_retry(const AgentTurn& turn, std::uint64_t seconds) {
    if (turn.retry_wait) {
        co_await turn.retry_wait(seconds);
        co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(seconds));
    co_await timer.async_wait(asio::use_awaitable);
}

// One attempt of a step's request: sent, and its reply read into `sink`. Nothing on success.
net::Awaitable<std::optional<RequestFailure>> send_attempt(const TurnRun& run, const Json& body, bool continued,
                                                           const ReplySink& sink) {
    const AgentTurn& turn = run.turn;
    net::Request request = turn.server.request(net::Method::Post, "/api/chat/completions");
    request.headers.push_back({"Accept", "text/event-stream"});
    for (auto& h : model_queue_headers(turn.session_id, turn.shared_sid.get(), continued))
        request.headers.push_back(std::move(h));
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = net::BytesBody{json::to_compact(body)};
    request.kind = net::RequestKind::Stream;
    auto response = co_await net::attempt(api::send(turn.server, std::move(request)));
    if (!response) {
        // api::send puts "network error" in front of every failure of the client itself; anything
        // else is the server's answer ("502 Bad Gateway").
        const bool from_client = response.error().chain().front() == "network error";
        co_return RequestFailure{response.error(), from_client};
    }
    api::StreamSink events = [&](api::StreamEvent e) {
        // An interrupted turn stops reading at the next event instead of draining the reply.
        if (run.stopped()) throw Error("stopped");
        on_stream_event(sink, std::move(e));
    };
    auto read = co_await net::attempt(api::read_completion_reply(std::move(*response), std::move(events)));
    if (!read) co_return RequestFailure{read.error(), true};
    co_return std::nullopt;
}

net::Awaitable<Settled> settle_call(TurnRun& run, const records::ToolCall& call, bool& denied) {
    AgentTurn& turn = run.turn;
    if (denied) co_return not_run(skipped_text, ToolStatus::Denied);
    std::string reader_error;
    auto args = tools::parse_arguments(call.arguments, &reader_error);
    if (!args) co_return not_run(tools::invalid_arguments_text(reader_error), ToolStatus::Error);
    const auto kind = tools::tool_kind(call.name);
    // The shared flag, not the one the turn started with: Plan chosen during a turn binds it.
    if (kind != tools::ToolKind::Read && in_plan(*turn.permissions))
        co_return not_run(plan_blocked_text, ToolStatus::Denied);

    bool git_edit = false;
    if (kind == tools::ToolKind::Edit)
        git_edit = co_await net::run_blocking([&] { return tools::writes_into_git_folder(turn.folder, *args); });
    if (needs_approval(kind, git_edit, *turn.permissions)) {
        auto preview = co_await net::run_blocking([&]() -> std::optional<std::string> {
            try {
                return tools::change_preview(turn.folder, call.name, *args);
            } catch (...) {
                return std::nullopt;  // a change that cannot be worked out is asked about without a diff
            }
        });
        auto [reply, answer_rx] = net::make_oneshot<ApprovalAnswer>();
        run.post(agent_event::ApprovalRequest{call.id, std::move(preview), std::move(reply)});
        const auto answer = (co_await answer_rx.receive()).value_or(ApprovalAnswer::Deny);
        if (answer == ApprovalAnswer::Deny) {
            denied = true;
            co_return not_run(denied_text, ToolStatus::Denied);
        }
        if (answer == ApprovalAnswer::AllowAll) allow_all(kind, *turn.permissions);
    }

    run.post(agent_event::ToolStarted{call.id});
    // A shell command is awaited right here, holding no thread while it runs; the file tools go to
    // the blocking pool.
    tools::ToolOutput output;
    if (kind == tools::ToolKind::Command) {
        output = co_await tools::run_command(turn.folder, *args, turn.stop);
    } else {
        output = co_await net::run_blocking([&]() -> tools::ToolOutput {
            try {
                return tools::run_tool(call.name, turn.folder, *args);
            } catch (const std::exception& e) {
                return tools::tool_crashed_result(e.what());
            } catch (...) {
                return tools::tool_crashed_result("unknown failure");
            }
        });
    }
    co_return Settled{std::move(output.text), output.is_error ? ToolStatus::Error : ToolStatus::Done,
                      std::move(output.diff), std::move(output.undo)};
}

// Whether the system message alone reaches the budget: then no summary of the history makes room.
bool system_prompt_fills(const AgentTurn& turn) {
    if (turn.messages.empty() || json::string_member(turn.messages.front(), "role") != "system") return false;
    return estimate_tokens(std::vector<Json>(1, turn.messages.front()), std::nullopt) >= turn.budget;
}

// One step: a request and the calls of its reply. True when the turn goes on with another step.
net::Awaitable<bool> run_step(TurnRun& run) {
    AgentTurn& turn = run.turn;
    if (auto pruned = prune_tool_outputs(turn.messages); !pruned.call_ids.empty()) {
        if (run.baseline) run.baseline = lower_baseline(*run.baseline, pruned.bytes_saved);
        run.post(agent_event::OutputsPruned{std::move(pruned.call_ids)});
    }
    if (estimate_tokens(turn.messages, run.baseline) >= turn.budget) {
        run.post(agent_event::ContextFull{system_prompt_fills(turn)});
        co_return false;
    }
    run.post(agent_event::StepStarted{});
    const bool first_step = run.steps == 0;
    ++run.steps;

    const Json body = request_body(turn, run.tools);
    ReplyAccumulator reply;
    ReplySink sink{reply, run.baseline, messages_json_len(turn.messages),
                   [&run](AgentEvent e) { run.post(std::move(e)); }};
    std::uint32_t retries = 0;
    std::optional<RequestFailure> failure;
    while (true) {
        reply = ReplyAccumulator{};
        failure = co_await send_attempt(run, body, retries > 0 || !first_step, sink);
        if (run.stopped()) co_return false;
        if (!failure || retries >= max_retries || !is_transient_error(*failure)) break;
        ++retries;
        run.post(agent_event::Retrying{retry_delay_secs, retries, max_retries});
        co_await wait_before_retry(turn, retry_delay_secs);
        if (run.stopped()) co_return false;
    }

    std::optional<std::string> overflow_text;
    if (failure) {
        overflow_text = failure->error.one_line();
    } else if (!reply.errors.empty()) {
        overflow_text = reply.errors.front();
    }
    if (overflow_text && is_context_overflow(*overflow_text)) {
        run.post(agent_event::ToolCalls{});
        run.post(agent_event::ContextFull{});
        co_return false;
    }
    if (failure) {
        run.post(agent_event::ToolCalls{});
        run.post(agent_event::Error{failure->error.one_line()});
        co_return false;
    }

    auto calls = collect_tool_calls(reply.parts);
    if (calls.empty()) {
        auto written = parse_text_tool_calls(reply.text);
        if (!written.calls.empty()) {
            reply.text = std::move(written.text);
            calls = std::move(written.calls);
            run.post(agent_event::ReplaceText{reply.text});
        }
    }
    run.post(agent_event::ToolCalls{calls});
    if (calls.empty() && text::trim(reply.text).empty() && !reply.errors.empty()) {
        std::string joined;
        for (const auto& e : reply.errors) joined += (joined.empty() ? "" : "\n") + e;
        run.post(agent_event::Error{std::move(joined)});
        co_return false;
    }
    Json message = assistant_message(chat::strip_reasoning(reply.text), reply.reasoning, reply.text);
    if (!calls.empty()) message["tool_calls"] = tool_calls_json(calls);
    turn.messages.push_back(std::move(message));
    if (calls.empty()) co_return false;

    bool denied = false;
    for (const auto& call : calls) {
        auto settled = co_await settle_call(run, call, denied);
        if (run.stopped()) co_return false;
        Json tool_message = Json::object();
        tool_message["role"] = "tool";
        tool_message["tool_call_id"] = call.id;
        tool_message["name"] = call.name;
        tool_message["content"] = settled.result;
        turn.messages.push_back(std::move(tool_message));
        run.post(agent_event::ToolFinished{call.id, std::move(settled.result), std::move(settled.diff),
                                           std::move(settled.undo), settled.status});
    }
    co_return !denied;
}

}  // namespace

std::uint64_t context_budget(std::optional<std::uint64_t> context_length) {
    const auto length = context_length.value_or(default_context_length);
    return length - length / 10;
}

std::vector<net::Header> model_queue_headers(std::string_view tag, SharedSid* shared_sid, bool continued) {
    if (!shared_sid) return {};
    std::optional<std::string> sid;
    {
        std::lock_guard lock(shared_sid->mutex);
        sid = shared_sid->sid;
    }
    if (!sid) return {};
    return {{"X-Model-Queue-Session", *sid},
            {"X-Model-Queue-Tag", std::string(tag)},
            {"X-Model-Queue-Continue", continued ? "1" : "0"}};
}

bool next_read_only_tool(const Json& definition) {
    const Json* name = json::member_at(definition, {"function", "name"});
    if (!name || !name->is_string()) return false;
    return tools::tool_kind(name->get_ref<const std::string&>()) == tools::ToolKind::Read;
}

Json turn_tool_definitions(std::string_view folder, bool plan) {
    Json definitions = tools::definitions();
    if (plan) {
        Json kept = Json::array();
        for (auto& d : definitions)
            if (next_read_only_tool(d)) kept.push_back(std::move(d));
        definitions = std::move(kept);
    }
    if (const auto skills = tools::discover_skills(folder); !skills.empty())
        definitions.push_back(tools::skill_tool_definition(skills));
    return definitions;
}

Json request_body(const AgentTurn& turn, const Json& tools) {
    Json body = Json::object();
    body["model"] = turn.model;
    body["messages"] = Json::array();
    for (const auto& m : turn.messages) body["messages"].push_back(m);
    body["tools"] = tools;
    body["stream"] = true;
    body["stream_options"] = {{"include_usage", true}};
    if (turn.reasoning_effort) {
        const std::string effort = *turn.reasoning_effort == "max" ? "xhigh" : *turn.reasoning_effort;
        body["reasoning_effort"] = effort;
        body["params"] = {{"reasoning_effort", effort}};
    }
    return body;
}

net::Awaitable<void> run_turn(AgentTurn turn, TurnSink sink) {
    if (!turn.stop) turn.stop = std::make_shared<std::atomic<bool>>(false);
    if (!turn.permissions) {
        turn.permissions = std::make_shared<AgentPermissions>();
        turn.permissions->plan = turn.plan;
    }
    TurnRun run{turn, sink, Json::array(), 0, std::nullopt};
    if (turn.system_prompt) {
        auto text = co_await net::run_blocking([&]() -> std::optional<std::string> {
            try {
                return turn.system_prompt();
            } catch (const std::exception&) {
                return std::nullopt;
            }
        });
        if (!text) {
            run.post(agent_event::Error{"could not read the project folder"});
            run.post(agent_event::TurnFinished{});
            co_return;
        }
        Json system = Json::object();
        system["role"] = "system";
        system["content"] = std::move(*text);
        if (!turn.messages.empty() && json::string_member(turn.messages.front(), "role") == "system")
            turn.messages.front() = std::move(system);
        else
            turn.messages.insert(turn.messages.begin(), std::move(system));
    }
    // Skills are looked up on disk at every turn, so a skill added mid-session is offered next time.
    run.tools = co_await net::run_blocking([&] { return turn_tool_definitions(turn.folder, turn.plan); });
    while (!run.stopped() && co_await run_step(run)) {
    }
    run.post(agent_event::TurnFinished{});
}

}  // namespace velmora::agent
