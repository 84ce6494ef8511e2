// Whole agent turns against the fixture server's completion endpoint, with the real tools in a
// scratch git folder: the steps, the request each one sends, replies as server-sent events,
// newline-delimited JSON and one body, tool calls from split deltas and from text, approvals over
// the one-shot channel, denials, Plan mode, retries with an injected wait, dropped streams,
// context overflow and the budget, and a stop that kills a running command.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <map>
#include <future>
#include <mutex>
#include <thread>

#include "fixture_suite.hpp"
#include "agent/context_budget.hpp"
#include "agent/turn.hpp"
#include "base/json_write.hpp"
#include "net/task.hpp"
#include "net_test_support.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/run.hpp"

namespace velmora::agent {
namespace {

using Json = nlohmann::json;
using records::PermissionMode;
using records::ToolStatus;
using testkit::FixtureServer;
namespace fs = std::filesystem;

// ---- Replies --------------------------------------------------------------------------------

Json text_chunk(const std::string& text) { return {{"choices", {{{"delta", {{"content", text}}}}}}}; }
Json reasoning_chunk(const std::string& text) { return {{"choices", {{{"delta", {{"reasoning_content", text}}}}}}}; }
Json call_chunk(int index, std::optional<std::string> id, std::optional<std::string> name, const std::string& args) {
    Json function = {{"arguments", args}};
    if (name) function["name"] = *name;
    Json entry = {{"index", index}, {"function", function}};
    if (id) entry["id"] = *id;
    return {{"choices", {{{"delta", {{"tool_calls", {entry}}}}}}}};
}
Json usage_chunk(int tokens) { return {{"choices", Json::array()}, {"usage", {{"total_tokens", tokens}}}}; }

// A chunk that carries one whole call.
Json call(int index, const std::string& id, const std::string& name, const Json& args) {
    return call_chunk(index, id, name, args.dump());
}

// One reply to one request, as server-sent events.
Json sse_reply(const std::vector<Json>& chunks, bool drop = false) {
    Json pieces = Json::array();
    for (const auto& c : chunks) pieces.push_back({{"data", "data: " + c.dump() + "\n\n"}});
    if (!drop) pieces.push_back({{"data", "data: [DONE]\n\n"}});
    Json rule = {{"method", "POST"}, {"path", "/api/chat/completions"}, {"times", 1},
                 {"headers", {{"Content-Type", "text/event-stream"}}}, {"chunks", pieces}};
    if (drop) rule["drop"] = "after_body";
    return rule;
}

Json ndjson_reply(const std::vector<Json>& chunks) {
    Json pieces = Json::array();
    for (const auto& c : chunks) pieces.push_back({{"data", c.dump() + "\n"}});
    return {{"method", "POST"}, {"path", "/api/chat/completions"}, {"times", 1},
            {"headers", {{"Content-Type", "application/x-ndjson"}}}, {"chunks", pieces}};
}

Json body_reply(const Json& body) {
    return {{"method", "POST"}, {"path", "/api/chat/completions"}, {"times", 1}, {"json", body}};
}

Json status_reply(int status, int times, const Json& body = Json{{"detail", "try later"}}) {
    return {{"method", "POST"}, {"path", "/api/chat/completions"}, {"times", times}, {"status", status}, {"json", body}};
}

// ---- Running a turn -------------------------------------------------------------------------

std::string status_name(ToolStatus s) { return std::string(json::EnumNames<ToolStatus>::names[static_cast<int>(s)]); }

// One line per event, enough to compare whole sequences.
std::string describe(const AgentEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            namespace ev = agent_event;
            if constexpr (std::is_same_v<E, ev::StepStarted>) return "step";
            else if constexpr (std::is_same_v<E, ev::TextDelta>) return "text " + e.text;
            else if constexpr (std::is_same_v<E, ev::ReasoningDelta>) return "reasoning " + e.text;
            else if constexpr (std::is_same_v<E, ev::ReplaceText>) return "replace " + e.text;
            else if constexpr (std::is_same_v<E, ev::Usage>) return "usage " + e.usage.dump();
            else if constexpr (std::is_same_v<E, ev::ToolCalls>) {
                std::string names;
                for (const auto& c : e.calls) names += (names.empty() ? "" : ",") + c.name;
                return "calls " + names;
            } else if constexpr (std::is_same_v<E, ev::ApprovalRequest>)
                return "approve " + e.call_id + (e.preview ? " with diff" : "");
            else if constexpr (std::is_same_v<E, ev::ToolCallProgress>) return "progress " + e.tool_name;
            else if constexpr (std::is_same_v<E, ev::ToolStarted>) return "started " + e.call_id;
            else if constexpr (std::is_same_v<E, ev::ToolFinished>) return "finished " + e.call_id + " " + status_name(e.status);
            else if constexpr (std::is_same_v<E, ev::Error>) return "error " + e.text;
            else if constexpr (std::is_same_v<E, ev::Retrying>) return fmt::format("retry {}/{} in {}", e.attempt, e.max, e.delay_secs);
            else if constexpr (std::is_same_v<E, ev::ContextFull>) return e.system_prompt_fills ? "full: system prompt" : "full";
            else if constexpr (std::is_same_v<E, ev::OutputsPruned>) {
                std::string ids;
                for (const auto& id : e.call_ids) ids += (ids.empty() ? "" : ",") + id;
                return "pruned " + ids;
            } else if constexpr (std::is_same_v<E, ev::TurnFinished>) return "end";
            else static_assert(sizeof(E) == 0, "unhandled event");
        },
        event);
}

class AgentTurnTest : public testkit::FixtureSuite {
protected:
    void SetUp() override {
        FixtureSuite::SetUp();
        testing::run_program({"git", "init", "-q", "."}, dir.root);
        testing::write(dir.root / "notes.txt", "one\ntwo\nthree\n");
        testing::run_program({"git", "-c", "user.name=t", "-c", "user.email=t@t", "add", "."}, dir.root);
        testing::run_program({"git", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "start"}, dir.root);
    }

    AgentTurn make_turn(PermissionMode mode = PermissionMode::Ask) {
        auto permissions = std::make_shared<AgentPermissions>();
        permissions->mode = mode;
        return AgentTurn{.session_id = "sess-1",
                         .generation = 7,
                         .folder = dir.folder,
                         .model = "coder",
                         .messages = {Json{{"role", "system"}, {"content", "sys"}}, Json{{"role", "user"}, {"content", "go"}}},
                         .plan = false,
                         .budget = context_budget(std::nullopt),
                         .reasoning_effort = std::nullopt,
                         .permissions = permissions,
                         .shared_sid = std::make_shared<SharedSid>(),
                         .server = api::ServerSession::create(server->base_url(), "tok", net::ClientEnv{}),
                         .stop = std::make_shared<std::atomic<bool>>(false),
                         .retry_wait = [this](std::uint64_t secs) -> net::Awaitable<void> {
                             waits.push_back(secs);
                             co_return;
                         }};
    }

    // Runs the turn to its end; approvals are answered from `answers` in order (none left: the
    // channel is dropped, which must read as a denial).
    std::vector<std::string> run(AgentTurn turn) {
        TurnSink sink = [this](TurnEvent e) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(e.session_id, "sess-1");
            EXPECT_EQ(e.generation, 7u);
            if (auto* request = std::get_if<agent_event::ApprovalRequest>(&e.event)) {
                previews.push_back(request->preview);
                auto reply = std::move(request->reply);
                if (!answers.empty()) {
                    std::move(reply).send(answers.front());
                    answers.pop_front();
                }
            }
            if (auto* f = std::get_if<agent_event::ToolFinished>(&e.event)) finished.push_back(*f);
            lines.push_back(describe(e.event));
            if (on_event) on_event(lines.back());
        };
        testkit::run_sync(rt, run_turn(std::move(turn), std::move(sink)), std::chrono::seconds(60));
        std::lock_guard lock(mutex);
        return lines;
    }

    std::vector<Json> request_bodies() const {
        std::vector<Json> out;
        for (const auto& r : server->requests()) out.push_back(Json::parse(r.body));
        return out;
    }

    testing::TempDir dir;
    testing::TempDir home;
    testing::ScopedEnv home_env{"HOME", home.folder};
    testing::ScopedEnv config_env{"XDG_CONFIG_HOME", home.folder + "/.config"};
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<agent_event::ToolFinished> finished;
    std::vector<std::optional<std::string>> previews;
    std::deque<ApprovalAnswer> answers;
    std::vector<std::uint64_t> waits;
    // Called on the turn's thread with each event's line, as the main thread would see it arrive.
    std::function<void(const std::string&)> on_event;
};

// A turn that reads a file, edits it (asked and allowed) and runs git on it (asked and allowed),
// then answers: the file is changed on disk and every step sent the whole conversation so far.
TEST_F(AgentTurnTest, ReadsEditsAndRunsACommandInAGitFolder) {
    server->script(Json::array({
        sse_reply({reasoning_chunk("plan"), text_chunk("Looking."), call_chunk(0, "c1", "read_file", ""),
                   call_chunk(0, std::nullopt, std::nullopt, R"({"path":)"), call_chunk(0, std::nullopt, std::nullopt, R"("notes.txt"})"),
                   usage_chunk(120)}),
        sse_reply({call(0, "c2", "edit_file", {{"path", "notes.txt"}, {"old_string", "two"}, {"new_string", "TWO"}})}),
        ndjson_reply({call(0, "c3", "run_command", {{"command", "git diff --numstat"}})}),
        body_reply({{"choices", {{{"message", {{"content", "Changed line two."}}}}}}}),
    }));
    answers = {ApprovalAnswer::Allow, ApprovalAnswer::Allow};
    const auto events = run(make_turn());
    EXPECT_EQ(events, (std::vector<std::string>{
                          "step", "reasoning plan", "text Looking.", "progress read_file", "usage {\"total_tokens\":120}",
                          "calls read_file", "started c1", "finished c1 done",
                          "step", "progress edit_file", "calls edit_file", "approve c2 with diff", "started c2", "finished c2 done",
                          "step", "progress run_command", "calls run_command", "approve c3", "started c3", "finished c3 done",
                          "step", "text Changed line two.", "calls ", "end"}));
    EXPECT_EQ(testing::slurp(dir.root / "notes.txt"), "one\nTWO\nthree\n");
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_NE(finished[0].result->find("two"), std::string::npos);
    // The preview the user approved is the diff the edit reported, and patch reads it.
    ASSERT_TRUE(previews[0] && finished[1].diff);
    EXPECT_EQ(*previews[0], *finished[1].diff);
    EXPECT_EQ(previews[1], std::nullopt);
    EXPECT_TRUE(finished[1].undo.has_value());
    EXPECT_EQ(*finished[2].result, "1\t1\tnotes.txt\n[exit code 0]");
    testing::run_program({"git", "checkout", "-q", "notes.txt"}, dir.root);
    testing::run_captured({"patch", "-s", "-p1"}, dir.root, {}, *finished[1].diff);
    EXPECT_EQ(testing::slurp(dir.root / "notes.txt"), "one\nTWO\nthree\n");

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("Accept"), "text/event-stream");
        EXPECT_EQ(r.header("Authorization"), "Bearer tok");
        EXPECT_EQ(r.header("X-Model-Queue-Session"), std::nullopt);  // no live connection
    }
    const auto bodies = request_bodies();
    EXPECT_EQ(bodies[0]["model"], "coder");
    EXPECT_EQ(bodies[0]["stream"], true);
    EXPECT_EQ(bodies[0]["stream_options"], Json({{"include_usage", true}}));
    EXPECT_EQ(bodies[0]["tools"].size(), 7u);
    EXPECT_FALSE(bodies[0].contains("reasoning_effort"));
    EXPECT_EQ(bodies[0]["messages"].size(), 2u);
    const auto& last = bodies[3]["messages"];
    ASSERT_EQ(last.size(), 8u);
    EXPECT_EQ(last[2], Json::parse(R"({"role":"assistant","content":"Looking.","reasoning_content":"plan",
        "tool_calls":[{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"notes.txt\"}"}}]})"));
    EXPECT_EQ(last[3]["role"], "tool");
    EXPECT_EQ(last[3]["tool_call_id"], "c1");
    EXPECT_EQ(last[3]["name"], "read_file");
    EXPECT_EQ(last[3]["content"], *finished[0].result);
    EXPECT_EQ(last[7]["content"], *finished[2].result);
}

TEST_F(AgentTurnTest, DenialSkipsTheRestOfTheStepAndEndsTheTurn) {
    server->script(Json::array({sse_reply({
        call(0, "w1", "write_file", {{"path", "a.txt"}, {"content", "a"}}),
        call(1, "w2", "write_file", {{"path", "b.txt"}, {"content", "b"}}),
        call(2, "r1", "list_files", Json::object()),
    })}));
    answers = {ApprovalAnswer::Deny};
    EXPECT_EQ(run(make_turn()), (std::vector<std::string>{"step", "progress write_file", "progress write_file",
                                                          "progress list_files", "calls write_file,write_file,list_files",
                                                          "approve w1 with diff", "finished w1 denied", "finished w2 denied",
                                                          "finished r1 denied", "end"}));
    EXPECT_EQ(*finished[0].result, "The user denied this action. Do not retry it; wait for their instructions.");
    EXPECT_EQ(*finished[1].result, "Skipped: the user denied an earlier action in this step.");
    EXPECT_EQ(*finished[2].result, "Skipped: the user denied an earlier action in this step.");
    EXPECT_FALSE(fs::exists(dir.root / "a.txt"));
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(AgentTurnTest, ADroppedApprovalChannelIsADenial) {
    server->script(Json::array({sse_reply({call(0, "x", "run_command", {{"command", "touch ran"}})})}));
    EXPECT_EQ(run(make_turn()), (std::vector<std::string>{"step", "progress run_command", "calls run_command", "approve x",
                                                          "finished x denied", "end"}));
    EXPECT_FALSE(fs::exists(dir.root / "ran"));
}

// Plan mode offers only the reading tools and refuses a write without asking; bad arguments are
// answered as such; both let the turn go on.
TEST_F(AgentTurnTest, PlanModeAndBadArgumentsAreAnsweredAndTheTurnGoesOn) {
    testing::write(dir.root / ".agents/skills/deploy/SKILL.md", "---\nname: deploy\ndescription: Ship it\n---\nSteps\n");
    server->script(Json::array({
        sse_reply({call(0, "w", "write_file", {{"path", "x.txt"}, {"content", "x"}}), call_chunk(1, "b", "read_file", "{")}),
        sse_reply({text_chunk("Here is the plan.")}),
    }));
    auto turn = make_turn(PermissionMode::Auto);
    turn.plan = true;
    turn.permissions->plan = true;
    EXPECT_EQ(run(std::move(turn)),
              (std::vector<std::string>{"step", "progress write_file", "progress read_file", "calls write_file,read_file",
                                        "finished w denied", "finished b error", "step", "text Here is the plan.",
                                        "calls ", "end"}));
    EXPECT_EQ(*finished[0].result,
              "Not available in Plan mode: only reading is allowed. Describe the change instead; the user can switch to "
              "Build mode to apply it.");
    EXPECT_TRUE(finished[1].result->starts_with("Error: the arguments are not valid JSON ("));
    EXPECT_TRUE(finished[1].result->ends_with("). Call the tool again with valid JSON."));
    EXPECT_FALSE(fs::exists(dir.root / "x.txt"));
    std::vector<std::string> offered;
    const auto bodies = request_bodies();
    for (const auto& d : bodies[0]["tools"]) offered.push_back(d["function"]["name"]);
    EXPECT_EQ(offered, (std::vector<std::string>{"list_files", "read_file", "search", "find_files", "skill"}));
}

// The user switches to Plan while an Auto turn runs (after its first call started): the turn's
// next writing calls are refused, in the same step and in the next, and nothing is written.
TEST_F(AgentTurnTest, PlanChosenDuringATurnBindsItAtTheNextCall) {
    server->script(Json::array({
        sse_reply({call(0, "r", "read_file", {{"path", "notes.txt"}}),
                   call(1, "w", "write_file", {{"path", "x.txt"}, {"content", "x"}})}),
        sse_reply({call(0, "c", "run_command", {{"command", "touch y.txt"}})}),
        sse_reply({text_chunk("ok")}),
    }));
    auto turn = make_turn(PermissionMode::Auto);
    auto permissions = turn.permissions;
    on_event = [&](const std::string& line) {
        if (line == "started r") {
            std::lock_guard lock(permissions->mutex);
            permissions->plan = true;
        }
    };
    EXPECT_EQ(run(std::move(turn)),
              (std::vector<std::string>{"step", "progress read_file", "progress write_file", "calls read_file,write_file",
                                        "started r", "finished r done", "finished w denied", "step",
                                        "progress run_command", "calls run_command", "finished c denied", "step",
                                        "text ok", "calls ", "end"}));
    EXPECT_TRUE(finished[1].result->starts_with("Not available in Plan mode"));
    EXPECT_FALSE(fs::exists(dir.root / "x.txt"));
    EXPECT_FALSE(fs::exists(dir.root / "y.txt"));
}

// A write inside .git (its config can make the next git command run anything) is asked about in
// every mode but Auto, also after "allow all edits" and also through a link that leads into .git;
// other edits in AutoEdit are not.
TEST_F(AgentTurnTest, WritesIntoTheGitFolderAreAskedInEveryModeButAuto) {
    fs::create_directory_symlink(".git", dir.root / "meta");
    const Json config = {{"path", ".git/config"}, {"content", "[core]\n\tfsmonitor = touch PWNED\n"}};
    const Json hook = {{"path", "meta/hooks/pre-commit"}, {"content", "#!/bin/sh\ntouch PWNED\n"}};
    const Json plain = {{"path", "plain.txt"}, {"content", "ok\n"}};
    const std::vector<std::string> asked = {"step", "progress write_file", "calls write_file", "approve g with diff",
                                            "finished g denied", "end"};
    const std::vector<std::string> ran = {"step", "progress write_file", "calls write_file", "started g",
                                          "finished g done", "step", "text ok", "calls ", "end"};
    struct Case {
        PermissionMode mode;
        bool allow_all_edits;
        Json args;
        const std::vector<std::string>& lines;
    };
    const std::string config_before = testing::slurp(dir.root / ".git/config");
    const Case cases[] = {
        {PermissionMode::AutoEdit, false, config, asked},
        {PermissionMode::AutoEdit, true, config, asked},
        {PermissionMode::Ask, true, config, asked},
        {PermissionMode::AutoEdit, true, hook, asked},  // through a link that leads into .git
        {PermissionMode::AutoEdit, false, plain, ran},
        {PermissionMode::Auto, false, config, ran},
    };
    for (const auto& c : cases) {
        server->reset();
        server->script(Json::array({sse_reply({call(0, "g", "write_file", c.args)}), sse_reply({text_chunk("ok")})}));
        lines.clear();
        answers = {ApprovalAnswer::Deny};
        auto turn = make_turn(c.mode);
        turn.permissions->allow_all_edits = c.allow_all_edits;
        EXPECT_EQ(run(std::move(turn)), c.lines) << static_cast<int>(c.mode) << " " << c.args["path"];
        if (c.mode != PermissionMode::Auto) EXPECT_EQ(testing::slurp(dir.root / ".git/config"), config_before);
        EXPECT_FALSE(fs::exists(dir.root / ".git/hooks/pre-commit"));
    }
    EXPECT_TRUE(testing::slurp(dir.root / ".git/config").ends_with("fsmonitor = touch PWNED\n"));
}

// The system message is made by the turn itself, on the blocking pool, from the function it is
// given: listing a hostile folder never holds up the thread that started the turn.
TEST_F(AgentTurnTest, TheSystemMessageIsBuiltOffTheStartingThread) {
    server->script(Json::array({sse_reply({text_chunk("hi")})}));
    auto turn = make_turn();
    turn.messages.front()["content"] = "";
    const auto starter = std::this_thread::get_id();
    std::thread::id built_on;
    turn.system_prompt = [&] {
        built_on = std::this_thread::get_id();
        return std::string("built by the turn");
    };
    run(std::move(turn));
    EXPECT_NE(built_on, std::thread::id());
    EXPECT_NE(built_on, starter);
    const auto bodies = request_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["messages"][0], (Json{{"role", "system"}, {"content", "built by the turn"}}));
    EXPECT_EQ(bodies[0]["messages"][1], (Json{{"role", "user"}, {"content", "go"}}));
}

// AutoEdit edits without asking and asks for commands; AllowAll on a command lets the next one
// run without asking.
TEST_F(AgentTurnTest, AutoEditAndAllowAllCommands) {
    server->script(Json::array({
        sse_reply({call(0, "e", "write_file", {{"path", "new.txt"}, {"content", "hi\n"}}),
                   call(1, "c1", "run_command", {{"command", "cat new.txt"}})}),
        sse_reply({call(0, "c2", "run_command", {{"command", "echo again"}})}),
        sse_reply({text_chunk("ok")}),
    }));
    answers = {ApprovalAnswer::AllowAll};
    auto turn = make_turn(PermissionMode::AutoEdit);
    auto permissions = turn.permissions;
    EXPECT_EQ(run(std::move(turn)),
              (std::vector<std::string>{"step", "progress write_file", "progress run_command", "calls write_file,run_command",
                                        "started e", "finished e done", "approve c1", "started c1", "finished c1 done",
                                        "step", "progress run_command", "calls run_command", "started c2", "finished c2 done",
                                        "step", "text ok", "calls ", "end"}));
    EXPECT_EQ(*finished[1].result, "hi\n[exit code 0]");
    EXPECT_TRUE(permissions->allow_all_commands);
    EXPECT_FALSE(permissions->allow_all_edits);
}

TEST_F(AgentTurnTest, RetriesTransientFailuresWithTheQueueHeaders) {
    server->script(Json::array({status_reply(502, 3), sse_reply({text_chunk("fine")})}));
    auto turn = make_turn();
    turn.shared_sid->sid = "sid-9";
    turn.reasoning_effort = "max";
    EXPECT_EQ(run(std::move(turn)), (std::vector<std::string>{"step", "retry 1/10 in 10", "retry 2/10 in 10",
                                                              "retry 3/10 in 10", "text fine", "calls ", "end"}));
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{10, 10, 10}));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].header("X-Model-Queue-Session"), "sid-9");
    EXPECT_EQ(requests[0].header("X-Model-Queue-Tag"), "sess-1");
    EXPECT_EQ(requests[0].header("X-Model-Queue-Continue"), "0");
    EXPECT_EQ(requests[3].header("X-Model-Queue-Continue"), "1");
    // Every attempt of a step sends the same body.
    EXPECT_EQ(requests[0].body, requests[3].body);
    const auto body = Json::parse(requests[0].body);
    EXPECT_EQ(body["reasoning_effort"], "xhigh");
    EXPECT_EQ(body["params"], Json({{"reasoning_effort", "xhigh"}}));
}

TEST_F(AgentTurnTest, GivesUpAfterTenRetries) {
    server->script(Json::array({status_reply(503, 11)}));
    std::vector<std::string> want = {"step"};
    for (int i = 1; i <= 10; ++i) want.push_back(fmt::format("retry {}/10 in 10", i));
    want.insert(want.end(), {"calls ", "error 503 try later", "end"});
    EXPECT_EQ(run(make_turn()), want);
    EXPECT_EQ(server->requests().size(), 11u);
}

// A server nobody listens on: the HTTP client's own failure is retried like a gateway error.
TEST_F(AgentTurnTest, ARefusedConnectionIsRetriedThenReported) {
    auto turn = make_turn();
    turn.server = api::ServerSession::create("http://127.0.0.1:1", "tok", net::ClientEnv{});
    const auto events = run(std::move(turn));
    ASSERT_EQ(events.size(), 14u);
    EXPECT_EQ(events[10], "retry 10/10 in 10");
    EXPECT_EQ(events[11], "calls ");
    EXPECT_TRUE(events[12].starts_with("error network error: ")) << events[12];
    EXPECT_EQ(events[13], "end");
}

// Aborting the task while it waits for an approval ends it there: nothing more is reported, the
// tool does not run, and the approval's channel is gone.
TEST_F(AgentTurnTest, AbortWhileWaitingForApproval) {
    server->script(Json::array({sse_reply({call(0, "w", "write_file", {{"path", "a.txt"}, {"content", "a"}})})}));
    std::promise<void> asked;
    std::optional<net::OneShotSender<ApprovalAnswer>> kept;
    std::vector<std::string> seen;
    std::mutex seen_mutex;
    TurnSink sink = [&](TurnEvent e) {
        std::lock_guard lock(seen_mutex);
        seen.push_back(describe(e.event));
        if (auto* request = std::get_if<agent_event::ApprovalRequest>(&e.event)) {
            kept.emplace(std::move(request->reply));
            asked.set_value();
        }
    };
    std::atomic<bool> failed = false;
    auto handle = net::spawn(rt, run_turn(make_turn(), sink), [&](std::string) { failed = true; });
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    handle.abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard lock(seen_mutex);
        EXPECT_EQ(seen, (std::vector<std::string>{"step", "progress write_file", "calls write_file", "approve w with diff"}));
    }
    EXPECT_FALSE(failed);
    std::move(*kept).send(ApprovalAnswer::Allow);  // too late: nobody runs it
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dir.root / "a.txt"));
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"step", "progress write_file", "calls write_file", "approve w with diff"}));
}

// A stream that breaks off is retried, and what it had delivered is given again by the new attempt.
TEST_F(AgentTurnTest, ADroppedStreamIsRetried) {
    server->script(Json::array({sse_reply({text_chunk("half")}, true), sse_reply({text_chunk("whole")})}));
    EXPECT_EQ(run(make_turn()),
              (std::vector<std::string>{"step", "text half", "retry 1/10 in 10", "text whole", "calls ", "end"}));
    EXPECT_EQ(request_bodies()[1]["messages"].size(), 2u);
}

TEST_F(AgentTurnTest, FailuresThatEndTheTurn) {
    struct Case {
        const char* name;
        Json rules;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"server error, not retried", Json::array({status_reply(500, 1, {{"detail", "broken"}})}),
         {"step", "calls ", "error 500 broken", "end"}},
        {"overflow in the status text",
         Json::array({status_reply(400, 1, {{"detail", "This model's maximum context length is 8192 tokens"}})}),
         {"step", "calls ", "full", "end"}},
        {"overflow in the stream", Json::array({sse_reply({Json{{"error", {{"message", "context_length_exceeded"}}}}})}),
         {"step", "calls ", "full", "end"}},
        {"stream errors and nothing else",
         Json::array({sse_reply({Json{{"error", {{"message", "boom"}}}}, Json{{"error", "again"}}})}),
         {"step", "calls ", "error boom\nagain", "end"}},
        {"text beside a stream error completes", Json::array({sse_reply({Json{{"error", "late"}}, text_chunk("said")})}),
         {"step", "text said", "calls ", "end"}},
    };
    for (const auto& c : cases) {
        server->reset();
        server->script(c.rules);
        lines.clear();
        EXPECT_EQ(run(make_turn()), c.want) << c.name;
    }
    EXPECT_TRUE(waits.empty());
}

TEST_F(AgentTurnTest, BudgetAndPruningBeforeTheRequest) {
    auto full = make_turn();
    full.budget = estimate_tokens(full.messages, std::nullopt);
    EXPECT_EQ(run(std::move(full)), (std::vector<std::string>{"full", "end"}));
    // A budget the system message alone reaches: the turn says so, since a summary cannot help.
    lines.clear();
    auto tiny = make_turn();
    tiny.budget = estimate_tokens(std::vector<Json>(1, tiny.messages.front()), std::nullopt);
    EXPECT_EQ(run(std::move(tiny)), (std::vector<std::string>{"full: system prompt", "end"}));
    EXPECT_TRUE(server->requests().empty());

    lines.clear();
    server->script(Json::array({sse_reply({text_chunk("ok")})}));
    auto turn = make_turn();
    for (const char* id : {"old2", "old1", "c", "b", "a"})
        turn.messages.push_back({{"role", "tool"}, {"tool_call_id", id}, {"name", "read_file"}, {"content", std::string(50000, 'x')}});
    EXPECT_EQ(run(std::move(turn)), (std::vector<std::string>{"pruned old1,old2", "step", "text ok", "calls ", "end"}));
    const auto sent = request_bodies()[0]["messages"];
    EXPECT_EQ(sent[2]["content"], pruned_placeholder);
    EXPECT_EQ(sent[3]["content"], pruned_placeholder);
    EXPECT_EQ(sent[4]["content"].get<std::string>().size(), 50000u);
}

TEST_F(AgentTurnTest, CallsWrittenIntoTheTextAreRun) {
    server->script(Json::array({
        sse_reply({text_chunk("Listing.\n<tool_call>{\"name\":\"find_files\",\"arguments\":{\"pattern\":\"*.txt\"}}</tool_call>")}),
        sse_reply({text_chunk("One file.")}),
    }));
    const auto events = run(make_turn(PermissionMode::Auto));
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events[2], "replace Listing.");
    EXPECT_EQ(events[3], "calls find_files");
    EXPECT_EQ(*finished[0].result, "notes.txt");
    const auto sent = request_bodies()[1]["messages"];
    EXPECT_EQ(sent[2]["content"], "Listing.");
    EXPECT_EQ(sent[2]["tool_calls"][0]["function"]["arguments"], R"({"pattern":"*.txt"})");
}

// Stopping the turn while a command runs kills the command's process group at once, and the turn
// says nothing more.
TEST_F(AgentTurnTest, StopKillsARunningCommandAndSilencesTheTurn) {
    server->script(Json::array({sse_reply({call(0, "s", "run_command", {{"command", "sleep 30 & echo $! > child; wait"}})})}));
    auto turn = make_turn(PermissionMode::Auto);
    auto stop = turn.stop;
    std::thread stopper([&] {
        for (int i = 0; i < 400 && !fs::exists(dir.root / "child"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop->store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto events = run(std::move(turn));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(events, (std::vector<std::string>{"step", "progress run_command", "calls run_command", "started s"}));
    const auto child = testing::slurp(dir.root / "child");
    ASSERT_FALSE(child.empty());
    // The background sleep of the command's group is gone too.
    const auto pid = std::stoi(child);
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(::kill(pid, 0), 0);
}

// Shell commands are awaited, not run on the blocking pool: while five sessions each run a
// 5-second command, a sixth session starts, builds its tools (on the blocking pool), asks the model
// and finishes before any of the commands has ended.
TEST_F(AgentTurnTest, LongCommandsOfFiveSessionsDoNotHoldBackASixth) {
    Json command_reply = sse_reply({call(0, "s", "run_command", {{"command", "touch started-$$; sleep 5; touch ended-$$"}})});
    command_reply["times"] = 5;
    Json answer = sse_reply({text_chunk("ok")});
    answer.erase("times");
    server->script(Json::array({command_reply, answer}));

    std::mutex events_mutex;
    std::map<std::string, std::vector<std::string>> events;
    TurnSink sink = [&](TurnEvent e) {
        std::lock_guard lock(events_mutex);
        events[e.session_id].push_back(describe(e.event));
    };
    auto ended = [&](const std::string& session) {
        std::lock_guard lock(events_mutex);
        return !events[session].empty() && events[session].back() == "end";
    };
    auto files = [&](std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(dir.root))
            if (entry.path().filename().string().starts_with(prefix)) ++n;
        return n;
    };
    auto wait_for = [](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    auto start = [&](const std::string& session) {
        auto turn = make_turn(PermissionMode::Auto);
        turn.session_id = session;
        net::spawn(rt, run_turn(std::move(turn), sink), [](std::string failure) { ADD_FAILURE() << failure; });
    };

    for (int i = 1; i <= 5; ++i) start("busy-" + std::to_string(i));
    ASSERT_TRUE(wait_for([&] { return files("started-") == 5; })) << "only " << files("started-") << " commands run";
    start("sixth");
    ASSERT_TRUE(wait_for([&] { return ended("sixth"); }));
    EXPECT_EQ(files("ended-"), 0u) << "the sixth session waited for the commands";
    {
        std::lock_guard lock(events_mutex);
        EXPECT_EQ(events["sixth"], (std::vector<std::string>{"step", "text ok", "calls ", "end"}));
    }
    for (int i = 1; i <= 5; ++i) {
        const std::string session = "busy-" + std::to_string(i);
        ASSERT_TRUE(wait_for([&] { return ended(session); })) << session;
        std::lock_guard lock(events_mutex);
        EXPECT_EQ(events[session], (std::vector<std::string>{"step", "progress run_command", "calls run_command",
                                                              "started s", "finished s done", "step", "text ok",
                                                              "calls ", "end"}))
            << session;
    }
    EXPECT_EQ(files("ended-"), 5u);
}

}  // namespace
}  // namespace velmora::agent
