// Code mode in the App without a terminal or a server: a turn's events applied to the session and
// the Code-mode state, the session files they write, sending prompts, approvals, interrupts,
// compaction and the activity line. The turn itself is not running here: each test registers the
// turn the events claim to come from, as App::start_agent_turn does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/code_mode/activity.hpp"
#include "app/code_mode/compaction.hpp"
#include "app/code_mode/session_files.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "net/channel.hpp"
#include "records/session.hpp"
#include "desktop_stub.hpp"
#include "session_folder.hpp"
#include "support/env.hpp"

namespace velmora::app {
namespace {

namespace ev = agent::agent_event;
using records::Item;
using records::ToolCall;
using records::ToolStatus;

struct Harness {
    testing::SessionFolder folder;
    clock::ManualTime time{1'700'000'000'000};
    double now = 100;
    App app{nullptr, net::make_channel<AppMsg>(), records::Config{}, [this] { return now; }};
    std::string id;

    Harness() {
        auto s = code_mode::new_session("Fix the build", "/tmp", "m1", 1'600'000'000);
        s.items.push_back(Item{Item::User{"fix it", 1'600'000'000}});
        id = s.id;
        app.code.sessions.push_back(std::move(s));
        app.code.selected = id;
        start_turn();
    }
    // What start_agent_turn leaves behind, without a task.
    std::uint64_t start_turn() {
        code_mode::RunningTurn turn;
        turn.generation = app.code.next_generation++;
        app.code.running[id] = std::move(turn);
        app.code.busy_since[id] = now;
        return app.code.running[id].generation;
    }
    void send(agent::AgentEvent e) { app.handle_msg(AgentMsg{msg::Agent{id, std::move(e), app.code.running.contains(id) ? app.code.running[id].generation : 0}}); }
    records::Session& session() { return *app.code.session(id); }
    Item::Assistant& last_reply() { return std::get<Item::Assistant>(session().items.back().v); }
    // The session as its file holds it once every queued write is done.
    std::optional<records::Session> on_disk() {
        app.code.saver->flush();
        auto text = folder.read(id + ".json");
        return records::read_session_file(text);
    }
    std::vector<std::string> toast_texts() const {
        std::vector<std::string> out;
        for (const auto& t : app.toasts) out.push_back(t.text);
        return out;
    }
};

ToolCall call(std::string id, std::string name, std::string args = "{}") {
    ToolCall c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.arguments = std::move(args);
    return c;
}

TEST(CodeEvents, AStepStreamsRunsItsToolAndFinishes) {
    Harness h;
    h.send(ev::StepStarted{});
    h.send(ev::TextDelta{"Let me "});
    h.send(ev::TextDelta{"look."});
    h.send(ev::Usage{nlohmann::json{{"total_tokens", 10}}});
    h.send(ev::ToolCallProgress{"read_file", "a.txt", 12});
    EXPECT_EQ(h.app.code.progress.at(h.id).preview, "a.txt");
    h.send(ev::ToolCalls{{call("c1", "read_file", R"({"path":"a.txt"})")}});
    EXPECT_FALSE(h.app.code.progress.contains(h.id));
    EXPECT_EQ(h.last_reply().tool_calls[0].status, ToolStatus::Pending);
    h.send(ev::ToolStarted{"c1"});
    EXPECT_EQ(h.last_reply().tool_calls[0].status, ToolStatus::Running);
    h.send(ev::ToolFinished{"c1", "1 | hi", std::nullopt, std::nullopt, ToolStatus::Done});
    h.send(ev::StepStarted{});
    h.send(ev::TextDelta{"Done."});
    h.send(ev::TurnFinished{});

    auto& items = h.session().items;
    ASSERT_EQ(items.size(), 3u);
    const auto& first = std::get<Item::Assistant>(items[1].v);
    EXPECT_EQ(first.text, "Let me look.");
    EXPECT_EQ(first.usage, (nlohmann::json{{"total_tokens", 10}}));
    EXPECT_TRUE(first.done);
    EXPECT_EQ(first.model, "m1");
    EXPECT_EQ(first.tool_calls[0].result, "1 | hi");
    EXPECT_EQ(first.tool_calls[0].status, ToolStatus::Done);
    EXPECT_EQ(h.last_reply().text, "Done.");
    EXPECT_TRUE(h.last_reply().done);
    EXPECT_FALSE(h.app.code.is_busy(h.id));
    EXPECT_FALSE(h.app.code.busy_since.contains(h.id));
    EXPECT_EQ(h.on_disk(), h.session());
}

// Which events write the session file: the step's calls, a finished tool, an error and the end.
TEST(CodeEvents, TheSessionIsWrittenAfterCallsToolResultsErrorsAndTheEnd) {
    struct Case {
        const char* what;
        agent::AgentEvent event;
        bool writes;
    };
    Case cases[] = {
        {"text", ev::TextDelta{"a"}, false},
        {"reasoning", ev::ReasoningDelta{"r"}, false},
        {"replace", ev::ReplaceText{"b"}, false},
        {"usage", ev::Usage{nlohmann::json{{"total_tokens", 1}}}, false},
        {"progress", ev::ToolCallProgress{"read_file", std::nullopt, 3}, false},
        {"retrying", ev::Retrying{10, 1, 10}, false},
        {"calls", ev::ToolCalls{{call("c1", "read_file")}}, true},
        {"started", ev::ToolStarted{"c1"}, false},
        {"finished", ev::ToolFinished{"c1", "ok", std::nullopt, std::nullopt, ToolStatus::Done}, true},
        {"context", ev::ContextFull{}, false},
        {"pruned", ev::OutputsPruned{{"c1"}}, false},
        {"error", ev::Error{"boom"}, true},
        {"finished turn", ev::TurnFinished{}, true},
    };
    Harness h;
    h.send(ev::StepStarted{});
    h.send(ev::ToolCalls{{call("c1", "read_file")}});
    h.send(ev::StepStarted{});  // a reply in memory that the file does not have yet
    for (auto& c : cases) {
        auto before = h.on_disk();
        h.send(std::move(c.event));
        auto after = h.on_disk();
        EXPECT_EQ(after != before, c.writes) << c.what;
        if (c.writes) EXPECT_EQ(after, h.session()) << c.what;
    }
}

TEST(CodeEvents, ReasoningTimeIsWholeSecondsAndAtLeastOne) {
    for (auto [secs, expected] : {std::pair{0.3, 1u}, {5.7, 5u}}) {
        Harness h;
        h.send(ev::StepStarted{});
        h.send(ev::ReasoningDelta{"hmm"});
        h.now += secs;
        h.send(ev::TextDelta{"answer"});
        EXPECT_EQ(h.last_reply().reasoning_secs, expected) << secs;
    }
}

TEST(CodeEvents, RetryClearsTheAttemptAndItsNoticeLastsUntilTheModelSpeaksAgain) {
    Harness h;
    h.send(ev::StepStarted{});
    h.send(ev::ReasoningDelta{"r"});
    h.send(ev::TextDelta{"partial"});
    h.send(ev::Retrying{10, 1, 10});
    EXPECT_EQ(h.last_reply().text, "");
    EXPECT_EQ(h.last_reply().reasoning, "");
    EXPECT_EQ(h.last_reply().reasoning_secs, std::nullopt);
    EXPECT_EQ(h.app.code.notices.at(h.id), "Connection lost - reconnecting in 10s (try 1 of 10)");
    EXPECT_EQ(h.app.code_activity_line(h.id)->label, "Connection lost – reconnecting in 10s (try 1 of 10)");
    h.send(ev::StepStarted{});
    h.send(ev::Usage{nlohmann::json::object()});
    EXPECT_TRUE(h.app.code.notices.contains(h.id));
    h.send(ev::TextDelta{"x"});
    EXPECT_FALSE(h.app.code.notices.contains(h.id));
}

TEST(CodeEvents, ErrorsFillTheReplyOrStandAloneAndNotifyOnlyOffScreen) {
    {
        Harness h;
        h.send(ev::StepStarted{});
        h.send(ev::Error{"HTTP 500"});
        EXPECT_EQ(h.session().items.size(), 2u);
        EXPECT_EQ(h.last_reply().error, "HTTP 500");
        EXPECT_TRUE(h.toast_texts().empty());  // the session view shows it
    }
    {
        Harness h;
        h.app.code.selected.reset();
        h.send(ev::Error{"HTTP 500"});
        ASSERT_EQ(h.session().items.size(), 2u);
        EXPECT_EQ(h.last_reply().error, "HTTP 500");
        EXPECT_EQ(h.last_reply().text, "");
        EXPECT_TRUE(h.last_reply().done);
        EXPECT_EQ(h.toast_texts(), std::vector<std::string>{"HTTP 500"});
        h.send(ev::TurnFinished{});
        EXPECT_TRUE(h.app.can_retry_code_session(h.id));
    }
}

TEST(CodeEvents, ApprovalsAreHeldAndTheEndOfATurnInterruptsWhatWaited) {
    Harness h;
    h.send(ev::StepStarted{});
    h.send(ev::ToolCalls{{call("c1", "edit_file", R"({"path":"a.txt"})"), call("c2", "run_command")}});
    auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
    h.send(ev::ApprovalRequest{"c1", "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-a\n+b\n", std::move(tx)});
    EXPECT_EQ(h.last_reply().tool_calls[0].status, ToolStatus::WaitingApproval);
    EXPECT_EQ(h.app.code.approvals.at(h.id).call_id, "c1");
    EXPECT_FALSE(h.app.code_activity_line(h.id));  // the prompt is shown instead
    h.send(ev::TurnFinished{});
    EXPECT_FALSE(h.app.code.approvals.contains(h.id));
    EXPECT_TRUE(rx.state_->closed);
    EXPECT_FALSE(rx.state_->value);  // dropped unanswered: the turn reads Deny
    for (const auto& c : h.last_reply().tool_calls) {
        EXPECT_EQ(c.status, ToolStatus::Interrupted);
        EXPECT_EQ(c.result, "Interrupted by the user before it finished.");
    }
}

TEST(CodeEvents, DenyMarksTheCallAtOnceAndAnswersTheTurn) {
    Harness h;
    h.send(ev::StepStarted{});
    h.send(ev::ToolCalls{{call("c1", "run_command", R"({"command":"ls"})")}});
    auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
    h.send(ev::ApprovalRequest{"c1", std::nullopt, std::move(tx)});
    h.app.answer_approval(h.id, agent::ApprovalAnswer::Deny);
    EXPECT_EQ(h.last_reply().tool_calls[0].status, ToolStatus::Denied);
    EXPECT_EQ(rx.state_->value, agent::ApprovalAnswer::Deny);
    EXPECT_FALSE(h.app.code.approvals.contains(h.id));
    h.app.answer_approval(h.id, agent::ApprovalAnswer::Allow);  // nothing pending: nothing happens
}

TEST(CodeEvents, EventsOfAnInterruptedTurnNeverReachTheNextTurn) {
    Harness h;
    const auto old_generation = h.app.code.running.at(h.id).generation;
    h.send(ev::StepStarted{});
    h.send(ev::TextDelta{"streamed before esc"});
    h.app.interrupt_code_session(h.id);
    EXPECT_FALSE(h.app.code.is_busy(h.id));
    EXPECT_TRUE(h.last_reply().done);
    EXPECT_EQ(h.on_disk(), h.session());

    h.start_turn();
    h.app.handle_msg(AgentMsg{msg::Agent{h.id, ev::TextDelta{" late"}, old_generation}});
    h.app.handle_msg(AgentMsg{msg::Agent{h.id, ev::StepStarted{}, old_generation}});
    auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
    h.app.handle_msg(AgentMsg{msg::Agent{h.id, ev::ApprovalRequest{"c9", std::nullopt, std::move(tx)}, old_generation}});
    EXPECT_EQ(rx.state_->value, agent::ApprovalAnswer::Deny);
    EXPECT_EQ(h.session().items.size(), 2u);
    EXPECT_EQ(h.last_reply().text, "streamed before esc");
    EXPECT_FALSE(h.app.code.approvals.contains(h.id));
    h.send(ev::StepStarted{});
    EXPECT_EQ(h.session().items.size(), 3u);  // the new turn's own events still land
}

TEST(CodeEvents, ShutDownStopsEveryTurnAndWritesWhatStreamed) {
    Harness h;
    h.send(ev::StepStarted{});
    h.send(ev::TextDelta{"half an answ"});
    h.send(ev::ToolCalls{{call("c1", "run_command")}});
    h.send(ev::ToolStarted{"c1"});
    h.app.shut_down_code_mode();
    EXPECT_TRUE(h.app.code.running.empty());
    auto disk = h.on_disk();
    ASSERT_TRUE(disk);
    const auto& reply = std::get<Item::Assistant>(disk->items.back().v);
    EXPECT_EQ(reply.text, "half an answ");
    EXPECT_EQ(reply.tool_calls[0].status, ToolStatus::Interrupted);
}

TEST(CodeEvents, TheEndOfATurnIsAnnouncedOnlyWhenTheTerminalIsNotFocused) {
    struct Case {
        const char* what;
        std::string title;
        std::optional<std::string> text, error;
        bool focused;
        std::vector<std::string> shown;  // title and body; empty: no notification
    };
    const Case cases[] = {
        {"answer", "Fix the build", "**All good.**\nmore", std::nullopt, false, {"Fix the build", "All good."}},
        {"error, untitled session", "", "", "HTTP 500", false, {"Velmora", "Stopped with an error."}},
        {"nothing said", "t", "", std::nullopt, false, {"t", "Finished."}},
        {"focused", "t", "done", std::nullopt, true, {}},
    };
    for (const auto& c : cases) {
        testing::RecordingStub stub("notify-send");
        testing::ScopedEnv path("PATH", stub.path() + ":/usr/bin:/bin");
        Harness h;
        h.session().title = c.title;
        h.app.desktop.focused = c.focused;
        h.send(ev::StepStarted{});
        h.send(ev::TextDelta{*c.text});
        if (c.error) h.send(ev::Error{*c.error});
        h.send(ev::TurnFinished{});
        if (c.shown.empty()) {
            EXPECT_TRUE(stub.calls().empty()) << c.what;
            continue;
        }
        auto calls = stub.wait_for_calls(1);
        ASSERT_EQ(calls.size(), 1u) << c.what;
        EXPECT_EQ(std::vector<std::string>(calls[0].args.end() - 2, calls[0].args.end()), c.shown) << c.what;
    }
}

TEST(CodeEvents, TheEndOfATurnCompactsAtTheBudgetOrAfterAFullContext) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> tokens;
        bool full;
        bool compacts;
    };
    const Case cases[] = {
        {"usage at the budget of an unlisted model", 118000, false, true},
        {"usage one below the budget", 117964, false, false},
        {"a full context without usage", std::nullopt, true, true},
        {"no usage, context not full", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        Harness h;
        h.send(ev::StepStarted{});
        if (c.tokens) h.send(ev::Usage{nlohmann::json{{"prompt_tokens", *c.tokens}}});
        if (c.full) h.send(ev::ContextFull{});
        h.send(ev::TurnFinished{});
        EXPECT_EQ(h.app.code.compacting.contains(h.id), c.compacts) << c.what;
        EXPECT_EQ(h.app.code.is_busy(h.id), c.compacts) << c.what;
        if (c.compacts) {
            EXPECT_EQ(h.app.code_activity_line(h.id)->label,
                      "Context nearly full - summarizing to continue in a new session");
            EXPECT_EQ(h.toast_texts().back(),
                      "The context is nearly full: summarizing the session to continue in a new one…");
        }
    }
}

// A history that outgrew its budget between turns is found full before the turn's first request,
// and is summarised like any full context. Only what would be summarised in a loop stops, with a
// toast that names the cause: a fresh summary that is full again, or a system prompt that alone
// fills the context.
TEST(CodeEvents, AContextFullBeforeTheFirstRequestIsCompactedUnlessThatWouldLoop) {
    struct Case {
        const char* what;
        bool continued;
        bool system_prompt_fills;
        const char* toast;  // none: compacted
    };
    const Case cases[] = {
        {"a history that outgrew the budget", false, false, nullptr},
        {"a fresh summary, full again", true, false,
         "The context is full again right after summarizing, so summarizing again would not help. Start a new "
         "session with a shorter prompt."},
        {"a system prompt over the budget", false, true,
         "The system prompt alone fills the model's context, so summarizing would not help. Choose a model with a "
         "larger context."},
    };
    for (const auto& c : cases) {
        Harness h;
        if (c.continued) h.app.code.continued.insert(h.id);
        h.send(ev::ContextFull{c.system_prompt_fills});
        h.send(ev::TurnFinished{});
        EXPECT_EQ(h.app.code.compacting.contains(h.id), c.toast == nullptr) << c.what;
        EXPECT_EQ(h.app.code.is_busy(h.id), c.toast == nullptr) << c.what;
        ASSERT_FALSE(h.app.toasts.empty()) << c.what;
        if (c.toast) {
            EXPECT_FALSE(h.app.code.context_full.contains(h.id)) << c.what;
            EXPECT_EQ(h.app.toasts.back().kind, ToastKind::Error) << c.what;
            EXPECT_EQ(h.toast_texts().back(), c.toast) << c.what;
        } else {
            EXPECT_TRUE(h.app.code.context_full.contains(h.id)) << c.what;  // the summary continues the task
            EXPECT_EQ(h.toast_texts().back(),
                      "The context is nearly full: summarizing the session to continue in a new one…");
        }
    }
}

// A summary stops counting as fresh once one of its turns got as far as a request: filling up after
// that is summarised again.
TEST(CodeEvents, AContinuedSessionThatWorkedIsCompactedAgainLater) {
    Harness h;
    h.app.code.continued.insert(h.id);
    h.send(ev::StepStarted{});
    h.send(ev::TextDelta{"done"});
    h.send(ev::ToolCalls{});
    h.send(ev::TurnFinished{});
    EXPECT_FALSE(h.app.code.continued.contains(h.id));
    h.start_turn();
    h.send(ev::ContextFull{});
    h.send(ev::TurnFinished{});
    EXPECT_TRUE(h.app.code.compacting.contains(h.id));
}

TEST(CodeEvents, ASecondCheckWhileCompactingStartsNoSecondSummary) {
    Harness h;
    h.app.code.compacting.insert(h.id);
    h.app.code.busy_since[h.id] = 5;
    h.send(ev::StepStarted{});
    h.send(ev::ContextFull{});
    h.send(ev::TurnFinished{});
    EXPECT_EQ(h.app.code.busy_since.count(h.id), 0u);
    EXPECT_TRUE(h.toast_texts().empty());
}

TEST(CodeEvents, EventsForADeletedSessionChangeNothing) {
    Harness h;
    h.app.code.sessions.clear();
    h.send(ev::StepStarted{});
    h.send(ev::TurnFinished{});
    EXPECT_TRUE(h.app.code.sessions.empty());
}

// ---- Sending prompts ---------------------------------------------------------------------------

TEST(CodePrompt, BlankPromptsAreIgnoredAndOthersStoredTrimmed) {
    Harness h;
    h.app.code.running.clear();
    h.app.code.busy_since.clear();
    EXPECT_FALSE(h.app.submit_code_prompt(" \n \t\n"));
    EXPECT_EQ(h.session().items.size(), 1u);
    EXPECT_TRUE(h.app.submit_code_prompt("  add tests \n"));
    ASSERT_EQ(h.session().items.size(), 2u);
    EXPECT_EQ(std::get<Item::User>(h.session().items.back().v).text, "add tests");
    EXPECT_EQ(h.on_disk(), h.session());
}

TEST(CodePrompt, ABusySessionKeepsTheTypedText) {
    Harness h;
    EXPECT_FALSE(h.app.submit_code_prompt("more"));
    EXPECT_EQ(h.app.code.input, "more");
    EXPECT_EQ(h.session().items.size(), 1u);
}

TEST(CodePrompt, AFirstPromptNeedsAFolderAndAModelAndMakesTheSession) {
    Harness h;
    h.app.code.selected.reset();
    h.app.code.sessions.clear();
    EXPECT_FALSE(h.app.submit_code_prompt("hello"));
    EXPECT_EQ(h.toast_texts(), std::vector<std::string>{"Choose a folder to work in first."});
    testing::TempDir work;
    h.app.config.code_folders = {work.folder};
    EXPECT_FALSE(h.app.submit_code_prompt("hello"));
    EXPECT_EQ(h.toast_texts().back(), "Select a model first.");
    EXPECT_TRUE(h.app.code.sessions.empty());
    h.app.config.code_model = "m2";
    EXPECT_TRUE(h.app.submit_code_prompt("\n\n   Fix the build   \nmore"));
    ASSERT_EQ(h.app.code.sessions.size(), 1u);
    const auto& s = h.app.code.sessions[0];
    EXPECT_EQ(h.app.code.selected, s.id);
    EXPECT_EQ(s.title, "Fix the build");
    EXPECT_EQ(s.folder, work.folder);
    EXPECT_EQ(s.model, "m2");
}

TEST(CodePrompt, AMissingFolderIsReportedAndThePromptKept) {
    Harness h;
    h.app.code.running.clear();
    h.app.account.session = api::ServerSession::create("http://127.0.0.1:9", std::string("t"));
    h.session().folder = "/nonexistent/velmora/folder";
    EXPECT_TRUE(h.app.submit_code_prompt("go"));
    EXPECT_EQ(h.toast_texts().back(), "The folder /nonexistent/velmora/folder no longer exists.");
    EXPECT_EQ(h.session().items.size(), 2u);
    EXPECT_FALSE(h.app.code.is_busy(h.id));
}

TEST(CodePrompt, SessionTitles) {
    const std::string sixty(60, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"\n  \n  Fix the build  \nmore", "Fix the build"},
        {sixty, sixty},
        {sixty + "y", std::string(57, 'x') + "…"},
        {" \n\t\n", "New session"},
        {"Ünïcödé " + std::string(60, 'e'), "Ünïcödé " + std::string(49, 'e') + "…"},
    };
    for (const auto& [source, title] : cases) EXPECT_EQ(code_mode::session_title(source), title) << source;
}

// A folder is resolved first and then compared component by component, so "/a/b/" as the shared
// settings may hold it and "/a/b" are one entry; a link is kept as its target.
TEST(CodeFolders, TheSameFolderWrittenAnotherWayIsOneEntry) {
    Harness h;
    testing::TempDir work;
    const auto settings_file = h.folder.root() / "config.json";
    std::filesystem::create_directory(work.root / "b");
    std::filesystem::create_directory_symlink(work.root / "b", work.root / "link");
    const std::string b = std::filesystem::canonical(work.root / "b").string();
    h.app.config.code_folders = {b + "/", "/elsewhere", b + "//", "/x/./y", b + "/./"};
    h.app.set_code_folder((work.root / "link").string());
    EXPECT_EQ(h.app.config.code_folders, (std::vector<std::string>{b, "/elsewhere", "/x/./y"}));
    EXPECT_TRUE(std::filesystem::exists(settings_file));
    // Every start names its folder: one already first in the list leaves the settings file alone.
    std::filesystem::remove(settings_file);
    h.app.set_code_folder(b + "/");
    EXPECT_EQ(h.app.config.code_folders, (std::vector<std::string>{b, "/elsewhere", "/x/./y"}));
    EXPECT_FALSE(std::filesystem::exists(settings_file));
    std::filesystem::create_directory(work.root / "c");
    const std::string c = std::filesystem::canonical(work.root / "c").string();
    h.app.set_code_folder(c);
    EXPECT_EQ(h.app.config.code_folders, (std::vector<std::string>{c, b, "/elsewhere", "/x/./y"}));
    EXPECT_TRUE(std::filesystem::exists(settings_file));
    h.app.set_code_folder("/no/such/folder");
    EXPECT_EQ(h.toast_texts().back(), "/no/such/folder is not a folder");
    EXPECT_EQ(h.app.config.code_folders.size(), 4u);
}

TEST(CodeSessions, RetryDropsTheFailedReplyAndInterruptMarksTheRest) {
    Harness h;
    h.send(ev::StepStarted{});
    h.send(ev::Error{"HTTP 502"});
    EXPECT_FALSE(h.app.can_retry_code_session(h.id));  // still running
    h.send(ev::TurnFinished{});
    ASSERT_TRUE(h.app.can_retry_code_session(h.id));
    h.app.retry_code_session(h.id);  // signed out: the turn does not start, the reply is gone
    EXPECT_EQ(h.session().items.size(), 1u);
    EXPECT_FALSE(h.app.can_retry_code_session(h.id));
}

// "a" gave allow-all for commands and edits; a later explicit choice of "Ask before changes" must
// ask again, also in a turn that is already running (it shares the record). Plan and Build reach
// every session's record the same way, so a running turn sees Plan at its next call.
TEST(CodeSessions, ChoosingAModeTakesBackAllowAllAndPlanReachesRunningTurns) {
    Harness h;
    auto permissions = std::make_shared<agent::AgentPermissions>();
    permissions->mode = records::PermissionMode::AutoEdit;
    permissions->allow_all_commands = true;
    permissions->allow_all_edits = true;
    h.app.code.permissions[h.id] = permissions;
    h.app.set_permission_mode(records::PermissionMode::Ask);
    EXPECT_EQ(h.app.config.code_permission, records::PermissionMode::Ask);
    EXPECT_EQ(permissions->mode, records::PermissionMode::Ask);
    EXPECT_FALSE(permissions->allow_all_commands);
    EXPECT_FALSE(permissions->allow_all_edits);

    h.app.set_plan(true);
    EXPECT_TRUE(h.app.code.plan);
    EXPECT_TRUE(permissions->plan);
    h.app.set_plan(false);
    EXPECT_FALSE(permissions->plan);
}

TEST(CodeSessions, DeletingASessionStopsItsTurnAndRemovesItsFile) {
    Harness h;
    h.send(ev::StepStarted{});
    h.send(ev::ToolCalls{{call("c1", "read_file")}});  // written, and a turn still runs
    auto other = code_mode::new_session("other", "/tmp", "m1", 1);
    h.app.code.sessions.push_back(other);
    h.app.delete_code_session(h.id);
    h.app.code.saver->flush();
    EXPECT_FALSE(std::filesystem::exists(h.folder.dir() / (h.id + ".json")));
    EXPECT_FALSE(h.app.code.selected);
    EXPECT_TRUE(h.app.code.running.empty());
    EXPECT_EQ(h.app.code.sessions.size(), 1u);
    h.app.select_code_session(other.id);
    h.app.delete_code_session("no-such-id");
    EXPECT_EQ(h.app.code.selected, other.id);
}

TEST(CodeSessions, SavesLandInOrderAndTheNewestWins) {
    testing::SessionFolder folder;
    auto s = code_mode::new_session("t", "/w", "m", 1);
    {
        code_mode::SessionSaver saver;
        for (int i = 0; i < 200; ++i) {
            s.items.push_back(Item{Item::User{std::to_string(i), i}});
            saver.save(s);
        }
        saver.remove(s.id);
        saver.save(s);  // written again after the removal
    }  // the saver writes what is queued before it goes
    EXPECT_EQ(records::read_session_file(folder.read(s.id + ".json")), s);
}

// ---- Compaction --------------------------------------------------------------------------------

TEST(Compaction, TranscriptLinesAndCuts) {
    records::Session s;
    s.items.push_back(Item{Item::User{"hi", 1}});
    Item::Assistant hello;
    hello.text = "<think>hidden</think>hello";
    s.items.push_back(Item{hello});
    EXPECT_EQ(code_mode::compaction_transcript(s), "USER: hi\n\nASSISTANT: hello\n\n");

    Item::Assistant calls;
    calls.text = "<think>only thinking</think>";
    calls.tool_calls.push_back(call("c1", "write_file", std::string(1000, 'a')));
    auto ran = call("c2", "read_file", "{}");
    ran.result = std::string(1000, 'r');
    calls.tool_calls.push_back(ran);
    s.items = {Item{calls}};
    EXPECT_EQ(code_mode::compaction_transcript(s),
              "TOOL write_file(" + std::string(300, 'a') + ") -> \nTOOL read_file({}) -> " + std::string(400, 'r') + "\n");

    s.items = {Item{Item::User{std::string(70000 - 8, 'u'), 1}}};
    std::string cut = code_mode::compaction_transcript(s);
    EXPECT_EQ(cut.substr(0, 30000), "USER: " + std::string(29994, 'u'));
    EXPECT_EQ(cut.substr(cut.size() - 30000), std::string(29998, 'u') + "\n\n");
    EXPECT_LT(cut.size(), 61000u);
}

TEST(Compaction, TheSummaryBodyAsksTheSessionsModel) {
    records::Session s;
    s.model = "m7";
    s.items.push_back(Item{Item::User{"hi", 1}});
    auto body = code_mode::summary_body(s);
    EXPECT_EQ(body["model"], "m7");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["messages"][0]["content"], "You summarize coding sessions so they can be continued later.");
    EXPECT_EQ(body["messages"][1]["content"],
              "Summarize this coding session so a new session can continue it: the goal, what was done (files "
              "changed and why), the current state, and open problems or next steps. Be concise: short bullet "
              "points.\n\n<session>\nUSER: hi\n\n\n</session>");
}

TEST(Compaction, ASummaryContinuesInANewSession) {
    struct Case {
        bool full;
        bool other_on_screen;
    };
    for (auto c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        Harness h;
        h.app.code.running.clear();
        h.session().title = std::string(50, 't');
        if (c.full) h.app.code.context_full.insert(h.id);
        if (c.other_on_screen) h.app.code.selected = "other";
        h.app.code.compacting.insert(h.id);
        h.app.handle_msg(AgentMsg{msg::Summary{std::string("<think>x</think>- did things"), h.id}});
        EXPECT_FALSE(h.app.code.compacting.contains(h.id));
        EXPECT_FALSE(h.app.code.context_full.contains(h.id));
        ASSERT_EQ(h.app.code.sessions.size(), 2u);
        const auto& next = h.app.code.sessions.front();
        EXPECT_EQ(next.title, std::string(45, 't') + "… (continued)");
        EXPECT_TRUE(h.app.code.continued.contains(next.id));
        EXPECT_EQ(next.folder, "/tmp");
        EXPECT_EQ(next.model, "m1");
        ASSERT_EQ(next.items.size(), c.full ? 3u : 2u);
        EXPECT_EQ(std::get<Item::User>(next.items[0].v).text,
                  "Here is a summary of an earlier session in this folder. Continue from it.\n\n- did things");
        EXPECT_EQ(std::get<Item::Assistant>(next.items[1].v).text,
                  "Got it — I have the context from the earlier session. What should I do next?");
        if (c.full) EXPECT_EQ(std::get<Item::User>(next.items[2].v).text, "Continue the task from where you left off.");
        EXPECT_EQ(h.app.code.selected, c.other_on_screen ? std::string("other") : next.id);
        EXPECT_EQ(h.app.code.sessions[1].items.size(), 1u);  // the old session is unchanged
        EXPECT_EQ(h.toast_texts().back(), "Compacted: continuing in a new session (the old one is still in the list)");
        h.app.code.saver->flush();
        EXPECT_EQ(records::read_session_file(h.folder.read(next.id + ".json")), next);
    }
}

// The old title is cut first and the suffix added after it: a continued title always ends with
// " (continued)" (a long one used to lose it and read like the title it continues), and the whole
// title keeps to 60 characters.
TEST(Compaction, ContinuedTitlesKeepTheirSuffix) {
    const std::pair<std::string, std::string> cases[] = {
        {"Fix the build", "Fix the build (continued)"},
        {std::string(48, 'a'), std::string(48, 'a') + " (continued)"},
        {std::string(49, 'a'), std::string(45, 'a') + "… (continued)"},
        {std::string(58, 'a'), std::string(45, 'a') + "… (continued)"},
        {std::string(45, 'a') + "… (continued)", std::string(45, 'a') + "… (continued)"},
        {"Ünïcödé " + std::string(50, 'e'), "Ünïcödé " + std::string(37, 'e') + "… (continued)"},
        {"", "New session (continued)"},
    };
    for (const auto& [old, title] : cases) {
        EXPECT_EQ(code_mode::continued_title(old), title) << old;
        EXPECT_LE(text::char_count(title), 60u) << old;
    }
    EXPECT_NE(code_mode::continued_title(std::string(58, 'a')), code_mode::session_title(std::string(58, 'a')));
}

TEST(Compaction, EmptyOrFailedSummariesLeaveEverythingAsItWas) {
    const std::pair<std::variant<std::string, Failure>, std::string> cases[] = {
        {std::string("<think>only</think>  "), "The model returned an empty summary."},
        {std::string(""), "The model returned an empty summary."},
        {Failure{"HTTP 500"}, "Couldn't summarize: HTTP 500"},
    };
    for (const auto& [result, toast] : cases) {
        Harness h;
        h.app.handle_msg(AgentMsg{msg::Summary{result, h.id}});
        EXPECT_EQ(h.app.code.sessions.size(), 1u);
        EXPECT_EQ(h.toast_texts().back(), toast);
    }
}

// ---- The activity line -------------------------------------------------------------------------

TEST(Activity, ElapsedTimes) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0s"}, {59, "59s"}, {60, "1m 00s"}, {3599, "59m 59s"}, {3600, "1h 00m"}, {90061, "25h 01m"},
    };
    for (auto [secs, text] : cases) EXPECT_EQ(code_mode::format_elapsed(secs), text) << secs;
}

TEST(Activity, LabelsFollowWhatTheTurnIsDoing) {
    struct Case {
        const char* what;
        std::function<void(Harness&)> setup;
        std::string label;
    };
    auto progress = [](std::string name, std::optional<std::string> preview, std::uint64_t len) {
        return [=](Harness& h) { h.send(ev::StepStarted{}); h.send(ev::ToolCallProgress{name, preview, len}); };
    };
    const Case cases[] = {
        {"just started", [](Harness&) {}, "Processing the prompt"},
        {"empty reply", [](Harness& h) { h.send(ev::StepStarted{}); }, "Processing the prompt"},
        {"reasoning", [](Harness& h) { h.send(ev::StepStarted{}); h.send(ev::ReasoningDelta{"r"}); }, "Thinking"},
        {"text", [](Harness& h) { h.send(ev::StepStarted{}); h.send(ev::TextDelta{"t"}); }, "Writing"},
        {"edit with path", progress("edit_file", "src/a.cpp", 999), "Writing an edit to src/a.cpp · 999 characters"},
        {"edit 1260", progress("edit_file", "a", 1260), "Writing an edit to a · 1.3k characters"},
        {"edit 1000", progress("edit_file", std::nullopt, 1000), "Writing an edit · 1.0k characters"},
        {"write", progress("write_file", std::nullopt, 5), "Writing a file · 5 characters"},
        {"write with path", progress("write_file", "n.txt", 5), "Writing n.txt · 5 characters"},
        {"command", progress("run_command", "make\r\nmake test", 40), "Preparing a command: make"},
        {"command without preview", progress("run_command", std::nullopt, 4), "Preparing run command · 4 characters"},
        {"read", progress("read_file", "a", 20), "Preparing read file · 20 characters"},
        {"waiting calls",
         [](Harness& h) { h.send(ev::StepStarted{}); h.send(ev::ToolCalls{{call("c", "read_file")}}); }, "Working"},
        {"running call",
         [](Harness& h) {
             h.send(ev::StepStarted{});
             h.send(ev::ToolCalls{{call("c", "run_command", R"({"command":"make test"})")}});
             h.send(ev::ToolStarted{"c"});
         },
         "Running make test"},
        {"finished calls",
         [](Harness& h) {
             h.send(ev::StepStarted{});
             h.send(ev::ToolCalls{{call("c", "read_file")}});
             h.send(ev::ToolFinished{"c", "x", std::nullopt, std::nullopt, ToolStatus::Done});
         },
         "Processing the prompt"},
    };
    for (const auto& c : cases) {
        Harness h;
        c.setup(h);
        h.now += 61;
        auto line = h.app.code_activity_line(h.id);
        ASSERT_TRUE(line) << c.what;
        EXPECT_EQ(line->label, c.label) << c.what;
        EXPECT_EQ(line->elapsed, "1m 01s") << c.what;
    }
    Harness idle;
    idle.app.code.running.clear();
    EXPECT_FALSE(idle.app.code_activity_line(idle.id));
}

}  // namespace
}  // namespace velmora::app

// Code mode against the fixture server: a session whose saved history no longer fits its model is
// summarised before its turn asks anything, and goes on in the continued session; a summary that is
// itself too big stops there; and the summary is read whatever form the reply takes.
#include <chrono>

#include "app/account/session_tasks.hpp"
#include "app_task_support.hpp"
#include "fixture_server/fixture.hpp"
#include "net/runtime.hpp"

namespace velmora::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

Json completion_rule(std::optional<int> times) {
    Json rule = {{"method", "POST"}, {"path", "/api/chat/completions"}};
    if (times) rule["times"] = *times;
    return rule;
}

Json sse_text(const std::string& text, std::optional<int> times = std::nullopt) {
    Json rule = completion_rule(times);
    rule["headers"] = {{"Content-Type", "text/event-stream"}};
    const Json chunk = {{"choices", {{{"delta", {{"content", text}}}}}}};
    rule["chunks"] = Json::array({{{"data", "data: " + chunk.dump() + "\n\n"}}, {{"data", "data: [DONE]\n\n"}}});
    return rule;
}

Json ndjson_text(const std::string& text, std::optional<int> times = std::nullopt) {
    Json rule = completion_rule(times);
    rule["headers"] = {{"Content-Type", "application/x-ndjson"}};
    rule["chunks"] = Json::array({{{"data", Json{{"message", {{"content", text}}}}.dump() + "\n"}}});
    return rule;
}

// A plain chat completion, not streamed: one JSON body.
Json whole_text(const std::string& text, std::optional<int> times = std::nullopt) {
    Json rule = completion_rule(times);
    rule["json"] = {{"id", "x"},
                    {"object", "chat.completion"},
                    {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}},
                    {"usage", {{"prompt_tokens", 900}, {"completion_tokens", 20}}}};
    return rule;
}

// What another account is told of a summary kept for the account that asked for it.
const std::string kept_for_its_account =
    "Not summarized: “Read the notes” was asked for by the account that signed out, and is summarized when it "
    "signs in again. Use /compact to summarize it now.";

// A signed-in App on a runtime, with one Code session for a model of 8192 tokens (a budget of
// 7373) whose history holds one 30 KB file read: more than the budget on the next turn.
struct LiveHarness {
    testing::SessionFolder sessions;
    testing::TempDir work;
    testkit::FixtureServer server;
    net::Runtime runtime;
    double now = 0;
    App app{&runtime, net::make_channel<AppMsg>(), records::Config{}, [this] { return now; }};
    std::string id;

    LiveHarness() {
        app.account.session = api::ServerSession::create(server.base_url(), std::string("tok"));
        records::Model small;
        small.id = "small";
        small.stated_context_length = 8192;
        app.lists.models = {small};
        auto s = code_mode::new_session("Read the notes", work.folder, "small", 1);
        s.items.push_back(Item{Item::User{"read notes.txt", 1}});
        Item::Assistant read;
        read.model = "small";
        read.done = true;
        auto c = call("c1", "read_file", R"({"path":"notes.txt"})");
        c.result = std::string(30000, 'n');
        c.status = ToolStatus::Done;
        read.tool_calls = {c};
        s.items.push_back(Item{read});
        Item::Assistant answer;
        answer.model = "small";
        answer.text = "Read it.";
        answer.done = true;
        s.items.push_back(Item{answer});
        id = s.id;
        app.code.sessions.push_back(std::move(s));
        app.code.selected = id;
    }

    // Applies what the tasks post, as the main loop does, until `done` holds; false after 30 s.
    bool pump_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            if (auto m = app.msg_rx->recv_for(10ms)) app.handle_msg(std::move(*m));
            if (auto m = app.account.session_rx->try_recv()) app.handle_msg(std::move(*m));
        }
        return true;
    }
    // Nothing but the word of a sign-out's end arrives within 300 ms (that one is applied).
    bool posts_nothing_more() {
        while (auto m = app.msg_rx->recv_for(300ms)) {
            const auto* session = std::get_if<SessionMsg>(&*m);
            if (!session || !std::holds_alternative<msg::SessionEnded>(*session)) return false;
            app.handle_msg(std::move(*m));
        }
        return true;
    }
    std::vector<Json> bodies() const {
        std::vector<Json> out;
        for (const auto& r : server.requests()) out.push_back(Json::parse(r.body));
        return out;
    }
    bool has_toast(std::string_view text) const {
        for (const auto& t : app.toasts) if (t.text == text) return true;
        return false;
    }
    std::size_t completions() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == "/api/chat/completions";
        return n;
    }
    // Signed in as `user_id` to `url` (the fixture's own address when empty) with `token`.
    void sign_in_as(const std::string& user_id, const std::string& token, std::string url = "") {
        records::SessionUser user;
        user.id = user_id;
        user.role = "user";
        if (url.empty()) url = server.base_url();
        app.handle_msg(msg::SignedIn{api::ServerSession::create(url, token), user});
    }
    // The Authorization header of every summary or turn request that reached the model, in order.
    std::vector<std::string> completion_tokens() const {
        std::vector<std::string> tokens;
        for (const auto& r : server.requests()) {
            if (r.path == "/api/chat/completions") tokens.push_back(r.header("Authorization").value_or(""));
        }
        return tokens;
    }
    std::size_t toasts_saying(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& t : app.toasts) n += t.text == text;
        return n;
    }
    // Signed in as u1 under "tok", the session's full context asks for its summary, and the account
    // signs out before the server takes the request: the server refuses it under the revoked token.
    // Later summaries are answered with "Carrying on.".
    void sign_out_before_the_server_takes_the_summary() {
        records::SessionUser user;
        user.id = "u1";
        user.email = "a@example.com";
        user.role = "user";
        app.account.user = user;
        Json summary = sse_text("- read notes.txt", 1);
        summary["wait"] = "door";  // held before the server looks at its token
        server.script(Json::array({summary, sse_text("Carrying on.")}));
        EXPECT_TRUE(app.submit_code_prompt("now fix the notes"));
        ASSERT_TRUE(pump_until([&] { return completions() == 1; }));
        ASSERT_TRUE(app.code.compacting.contains(id));
        ASSERT_NO_FATAL_FAILURE(sign_out_while_the_summary_waits_at_the_door());
        EXPECT_FALSE(app.code.is_busy(id));
        EXPECT_FALSE(app.code_activity_line(id));
        EXPECT_EQ(app.code.sessions.size(), 1u);
    }
    // The summary request waits at the server's door (the rule's "wait" is "door"): the account
    // signs out, the server refuses the request under the revoked token, and the summary is kept.
    void sign_out_while_the_summary_waits_at_the_door() {
        // The sign-out goes out at once, though the summary's connection still waits for its
        // first answer.
        app.sign_out();
        const auto signed_out = [&] {
            for (const auto& r : server.requests()) {
                if (r.method == "POST" && r.path == "/api/v1/auths/signout") return true;
            }
            return false;
        };
        ASSERT_TRUE(pump_until(signed_out));
        server.release("door");
        const std::string again = "Signed out before the summary was made: it is asked again when that account signs in again.";
        ASSERT_TRUE(pump_until([&] { return has_toast(again); }));
        for (const auto& t : app.toasts) EXPECT_FALSE(t.text.starts_with("Couldn't summarize")) << t.text;
    }
    // A new session in the work folder, on screen.
    std::string open_fresh_session() {
        auto s = code_mode::new_session("Greet", work.folder, "small", 2);
        std::string fresh = s.id;
        app.code.sessions.insert(app.code.sessions.begin(), std::move(s));
        app.code.selected = fresh;
        return fresh;
    }
};

TEST(CodeCompactionLive, AHistoryOverTheBudgetIsSummarisedBeforeAnyRequestAndContinues) {
    LiveHarness h;
    h.server.script(Json::array({whole_text("- read notes.txt\n- next: fix them", 1), sse_text("Carrying on.")}));
    EXPECT_TRUE(h.app.submit_code_prompt("now fix the notes"));
    const records::Session* next = nullptr;
    ASSERT_TRUE(h.pump_until([&] {
        next = h.app.code.sessions.size() == 2 ? &h.app.code.sessions.front() : nullptr;
        return next && !h.app.code.is_busy(next->id) && next->items.size() == 4;
    }));
    // The summary was the first request: the full history was never sent to the model.
    const auto bodies = h.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["messages"][0]["content"], "You summarize coding sessions so they can be continued later.");
    EXPECT_NE(bodies[0]["messages"][1]["content"].get<std::string>().find("USER: now fix the notes"), std::string::npos);
    const auto& sent = bodies[1]["messages"];
    EXPECT_EQ(bodies[1]["model"], "small");
    EXPECT_EQ(sent[1]["content"],
              "Here is a summary of an earlier session in this folder. Continue from it.\n\n- read notes.txt\n- next: "
              "fix them");
    EXPECT_EQ(sent.back()["content"], "Continue the task from where you left off.");

    EXPECT_EQ(h.app.code.selected, next->id);
    EXPECT_EQ(next->title, "Read the notes (continued)");
    EXPECT_EQ(std::get<Item::Assistant>(next->items.back().v).text, "Carrying on.");
    const auto& old = *h.app.code.session(h.id);
    EXPECT_EQ(std::get<Item::User>(old.items.back().v).text, "now fix the notes");  // unchanged, unanswered
    EXPECT_FALSE(h.app.code.is_busy(h.id));
    EXPECT_TRUE(h.has_toast("Compacted: continuing in a new session (the old one is still in the list)"));
}

// A summary too big for the model fills the continued session at once: it stops there with the
// cause, after the one summary request, instead of summarising again and again.
TEST(CodeCompactionLive, ASummaryThatIsFullAgainStops) {
    LiveHarness h;
    h.server.script(Json::array({sse_text(std::string(30000, 's'))}));
    EXPECT_TRUE(h.app.submit_code_prompt("now fix the notes"));
    const std::string toast =
        "The context is full again right after summarizing, so summarizing again would not help. Start a new "
        "session with a shorter prompt.";
    ASSERT_TRUE(h.pump_until([&] { return h.has_toast(toast); }));
    EXPECT_FALSE(h.app.code.is_busy(h.app.code.sessions.front().id));
    EXPECT_FALSE(h.app.code.context_full.contains(h.app.code.sessions.front().id));
    EXPECT_TRUE(h.posts_nothing_more());
    EXPECT_EQ(h.server.requests().size(), 1u);
    EXPECT_EQ(h.app.code.sessions.size(), 2u);
}

// Code sessions outlive a sign-out, and so does a summary on its way: it still continues the
// session, nothing is left "summarizing…", and prompts are taken afterwards.
TEST(CodeCompactionLive, ASummaryOnItsWayWhenSigningOutStillContinues) {
    LiveHarness h;
    Json summary = sse_text("- read notes.txt", 1);
    summary["chunks"][0]["hold"] = "summary";
    h.server.script(Json::array({summary, sse_text("Carrying on.")}));
    EXPECT_TRUE(h.app.submit_code_prompt("now fix the notes"));
    ASSERT_TRUE(h.pump_until([&] { return h.completions() == 1; }));
    ASSERT_TRUE(h.app.code.compacting.contains(h.id));

    h.app.sign_out();
    h.server.release("summary");
    ASSERT_TRUE(h.pump_until([&] { return h.app.code.sessions.size() == 2; }));
    const std::string next = h.app.code.sessions.front().id;
    EXPECT_EQ(h.app.code.sessions.front().title, "Read the notes (continued)");
    EXPECT_EQ(h.app.code.selected, next);
    EXPECT_FALSE(h.app.code.is_busy(h.id));
    EXPECT_FALSE(h.app.code_activity_line(h.id));

    // Signed in again (the server revoked the old token at the sign-out): the continued session is
    // answered.
    h.app.account.session = api::ServerSession::create(h.server.base_url(), std::string("tok2"));
    EXPECT_TRUE(h.app.submit_code_prompt("go on"));
    ASSERT_TRUE(h.pump_until([&] { return !h.app.code.is_busy(next); }));
    EXPECT_EQ(std::get<Item::Assistant>(h.app.code.session(next)->items.back().v).text, "Carrying on.");
}

// A summary the server answers after a sign-out, when someone has signed in since: the continued
// session is made either way, but its task goes on by itself only under the account that asked;
// under anyone else it waits for the user, and nothing is sent under their account.
TEST(CodeCompactionLive, ASummaryAnsweredAfterSignOutGoesOnByItselfOnlyForTheSameAccount) {
    for (const char* next_user : {"u1", "u2"}) {
        SCOPED_TRACE(next_user);
        const bool same = std::string(next_user) == "u1";
        LiveHarness h;
        records::SessionUser user;
        user.id = "u1";
        user.role = "user";
        h.app.account.user = user;
        Json summary = sse_text("- read notes.txt", 1);
        summary["chunks"][0]["hold"] = "summary";  // taken by the server before the sign-out
        h.server.script(Json::array({summary, sse_text("Carrying on.")}));
        EXPECT_TRUE(h.app.submit_code_prompt("now fix the notes"));
        ASSERT_TRUE(h.pump_until([&] { return h.completions() == 1; }));

        h.app.sign_out();
        user.id = next_user;
        h.app.handle_msg(msg::SignedIn{api::ServerSession::create(h.server.base_url(), std::string("tok2")), user});
        h.server.release("summary");
        ASSERT_TRUE(h.pump_until([&] { return h.app.code.sessions.size() == 2; }));
        const std::string next = h.app.code.sessions.front().id;
        EXPECT_EQ(h.app.code.sessions.front().title, "Read the notes (continued)");
        if (same) {
            ASSERT_TRUE(h.pump_until([&] { return h.completions() == 2 && !h.app.code.is_busy(next); }));
            EXPECT_EQ(std::get<Item::Assistant>(h.app.code.session(next)->items.back().v).text, "Carrying on.");
        } else {
            EXPECT_TRUE(h.has_toast("The continued session waits for your next message: its summary was asked for by "
                                    "the account that signed out."));
            EXPECT_TRUE(h.posts_nothing_more());
            EXPECT_EQ(h.completions(), 1u);
            EXPECT_FALSE(h.app.code.is_busy(next));
            EXPECT_EQ(h.app.code.session(next)->items.size(), 2u);  // the summary and its answer only
        }
    }
}

// A summary asked just before signing out that the server takes only after it: the old token is
// revoked by then and the server refuses it. That is not the summary's failure: the session is not
// left summarizing. The request carries the whole transcript and, after a full context, goes on
// working by itself, so only the same user signing in to the same server again gets it asked again
// (the continued session appears and goes on with the task); anyone else finds the session as it
// was, with a word on /compact, and nothing is sent under their account.
TEST(CodeCompactionLive, ASummaryTheServerTakesAfterSignOutIsAskedAgainOnlyForTheSameAccount) {
    const struct {
        const char* who;
        const char* user_id;
        bool same_server;
        bool asked_again;
    } cases[] = {
        {"the same user on the same server", "u1", true, true},
        {"another user on the same server", "u2", true, false},
        {"the same user id on another server", "u1", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        LiveHarness h;
        ASSERT_NO_FATAL_FAILURE(h.sign_out_before_the_server_takes_the_summary());

        // Another server: the same fixture under another name of the loopback host.
        std::string url = h.server.base_url();
        if (!c.same_server) url.replace(url.find("127.0.0.1"), 9, "localhost");
        h.sign_in_as(c.user_id, "tok2", url);
        if (c.asked_again) {
            ASSERT_TRUE(h.pump_until([&] {
                const auto& front = h.app.code.sessions.front();
                return h.app.code.sessions.size() == 2 && !h.app.code.is_busy(front.id) && front.items.size() == 4;
            }));
            const auto& next = h.app.code.sessions.front();
            EXPECT_EQ(next.title, "Read the notes (continued)");
            EXPECT_EQ(h.app.code.selected, next.id);
            EXPECT_EQ(std::get<Item::Assistant>(next.items.back().v).text, "Carrying on.");
            // What reached the model: the refused summary under the old token, then the summary and
            // the continuation under the new one.
            EXPECT_EQ(h.completion_tokens(), (std::vector<std::string>{"Bearer tok", "Bearer tok2", "Bearer tok2"}));
        } else {
            EXPECT_TRUE(h.has_toast(kept_for_its_account));
            EXPECT_TRUE(h.posts_nothing_more());
            EXPECT_EQ(h.app.code.sessions.size(), 1u);
            EXPECT_EQ(h.completion_tokens(), std::vector<std::string>{"Bearer tok"});
            EXPECT_FALSE(h.app.code.compacting.contains(h.id));
            EXPECT_FALSE(h.app.code.context_full.contains(h.id));
        }
        EXPECT_FALSE(h.app.code.is_busy(h.id));
    }
}

// A summary kept for the account that asked for it waits through other accounts' sign-ins: each of
// them is told once and is never sent it, and the account that asked gets it asked again when it
// signs in, however many came first. Compacting the session by hand, or deleting it, ends the wait.
TEST(CodeCompactionLive, AKeptSummaryWaitsThroughOtherAccountsForItsOwn) {
    enum class Then { Nothing, CompactByHand, Delete };
    const struct {
        const char* what;
        Then then;
    } cases[] = {
        {"the other account only signs in and out", Then::Nothing},
        {"the other account compacts the session by hand", Then::CompactByHand},
        {"the other account deletes the session", Then::Delete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LiveHarness h;
        ASSERT_NO_FATAL_FAILURE(h.sign_out_before_the_server_takes_the_summary());
        h.sign_in_as("u2", "tok2");
        EXPECT_EQ(h.toasts_saying(kept_for_its_account), 1u);
        // Signed out and in again, and signed in once more over that: told once is enough.
        h.app.sign_out();
        h.sign_in_as("u2", "tok3");
        h.sign_in_as("u2", "tok4");
        EXPECT_EQ(h.toasts_saying(kept_for_its_account), 1u);
        EXPECT_TRUE(h.posts_nothing_more());
        EXPECT_EQ(h.completion_tokens(), std::vector<std::string>{"Bearer tok"});

        std::vector<std::string> expected = {"Bearer tok"};
        if (c.then == Then::CompactByHand) {
            h.app.compact_code_session(h.id);
            ASSERT_TRUE(h.pump_until([&] { return h.app.code.sessions.size() == 2; }));
            expected.push_back("Bearer tok4");
        } else if (c.then == Then::Delete) {
            h.app.delete_code_session(h.id);
        }
        h.app.sign_out();
        h.sign_in_as("u1", "tok5");
        if (c.then == Then::Nothing) {
            ASSERT_TRUE(h.pump_until([&] {
                const auto& front = h.app.code.sessions.front();
                return h.app.code.sessions.size() == 2 && !h.app.code.is_busy(front.id) && front.items.size() == 4;
            }));
            EXPECT_EQ(h.app.code.sessions.front().title, "Read the notes (continued)");
            expected.insert(expected.end(), {"Bearer tok5", "Bearer tok5"});  // the summary, then the task
        } else {
            EXPECT_TRUE(h.posts_nothing_more());
            EXPECT_EQ(h.app.code.sessions.size(), c.then == Then::Delete ? 0u : 2u);
        }
        EXPECT_EQ(h.completion_tokens(), expected);
        EXPECT_EQ(h.toasts_saying(kept_for_its_account), 1u);
        // Asked again or given up, nothing is kept for a later sign-in.
        h.app.sign_out();
        h.sign_in_as("u1", "tok6");
        EXPECT_TRUE(h.posts_nothing_more());
        EXPECT_EQ(h.completion_tokens(), expected);
    }
}

// A kept summary is asked of the session as it stood when its account asked for it. Ada's /compact
// is refused after her sign-out and kept for her; Bob signs in and sends a turn of his own in that
// session, and signs out. When Ada signs in again the session is no longer what she asked to have
// summarized: nothing goes out under her token with Bob's words, no continued session appears, and
// she is told, once, with /compact to summarize it as it is now.
TEST(CodeCompactionLive, AKeptSummaryIsNotAskedOfASessionChangedSince) {
    LiveHarness h;
    records::SessionUser ada;
    ada.id = "u1";
    ada.role = "user";
    h.app.account.user = ada;
    const std::string greet = h.open_fresh_session();
    records::Session& session = *h.app.code.session(greet);
    session.items.push_back(Item{Item::User{"greet the team", 2}});
    Item::Assistant hello;
    hello.model = "small";
    hello.text = "Hello, team.";
    hello.done = true;
    session.items.push_back(Item{hello});
    Json held = sse_text("- greeted the team", 1);
    held["wait"] = "door";  // held before the server looks at its token
    h.server.script(Json::array({held}));

    h.app.compact_code_session(greet);  // what /compact calls
    ASSERT_TRUE(h.pump_until([&] { return h.completions() == 1; }));
    ASSERT_NO_FATAL_FAILURE(h.sign_out_while_the_summary_waits_at_the_door());
    // Bob's turn is answered, and so would be any summary asked after it.
    h.server.script(Json::array({sse_text("Renamed it.", 1), sse_text("- a summary")}));

    const std::string bobs_words = "rename the greeting module";
    const std::string waits = "Not summarized: “Greet” was asked for by the account that signed out, and is "
                              "summarized when it signs in again. Use /compact to summarize it now.";
    h.sign_in_as("u2", "tok2");
    EXPECT_EQ(h.toasts_saying(waits), 1u);
    EXPECT_TRUE(h.app.submit_code_prompt(bobs_words));
    ASSERT_TRUE(h.pump_until([&] { return h.completions() == 2 && !h.app.code.is_busy(greet); }));
    EXPECT_EQ(std::get<Item::Assistant>(h.app.code.session(greet)->items.back().v).text, "Renamed it.");
    h.app.sign_out();
    // A third account is not told that a summary waits: none is coming for the session as it is.
    // (A notice said again replaces the one on screen, so the notices are cleared to see it.)
    h.app.toasts.clear();
    h.sign_in_as("u3", "tok-c");
    EXPECT_FALSE(h.has_toast(waits));
    h.app.sign_out();

    const std::string changed =
        "Not summarized: “Greet” changed after you asked for its summary. Use /compact to summarize it now.";
    h.sign_in_as("u1", "tok3");
    ASSERT_TRUE(h.pump_until([&] { return h.has_toast(changed) || h.completions() > 2; }));
    EXPECT_TRUE(h.posts_nothing_more());
    // What reached the model: Ada's refused summary, then Bob's turn under his own token.
    EXPECT_EQ(h.completion_tokens(), (std::vector<std::string>{"Bearer tok", "Bearer tok2"}));
    for (const auto& r : h.server.requests()) {
        if (r.header("Authorization") == "Bearer tok2") continue;
        EXPECT_EQ(r.body.find(bobs_words), std::string::npos) << r.method << " " << r.path << " under "
                                                              << r.header("Authorization").value_or("no token");
    }
    EXPECT_EQ(h.toasts_saying(changed), 1u);
    EXPECT_EQ(h.app.code.sessions.size(), 2u);  // no continued session
    EXPECT_FALSE(h.app.code.is_busy(greet));
    EXPECT_EQ(h.app.code.selected, greet);

    // Told once: nothing is kept for a later sign-in.
    h.app.sign_out();
    h.app.toasts.clear();
    h.sign_in_as("u1", "tok4");
    EXPECT_TRUE(h.posts_nothing_more());
    EXPECT_EQ(h.completion_tokens(), (std::vector<std::string>{"Bearer tok", "Bearer tok2"}));
    EXPECT_FALSE(h.has_toast(changed));
}

// Whether the system prompt alone fills the context is judged on the prompt the turn sends, folder
// listing and all. In a tiny context it does: the turn stops with that cause and no summary is
// asked for. A five-letter prompt in an ordinary context is simply answered.
TEST(CodeCompactionLive, TheSystemPromptFillingTheContextIsJudgedOnTheRealPrompt) {
    const struct {
        const char* what;
        std::uint64_t context_length;
        bool fills;
    } cases[] = {{"a tiny context", 400, true}, {"an ordinary context", 8192, false}};
    const std::string toast =
        "The system prompt alone fills the model's context, so summarizing would not help. Choose a model with a "
        "larger context.";
    for (const auto& c : cases) {
        LiveHarness h;
        h.app.lists.models[0].stated_context_length = c.context_length;
        const std::string fresh = h.open_fresh_session();
        h.server.script(Json::array({sse_text("Hi there.")}));
        EXPECT_TRUE(h.app.submit_code_prompt("hello")) << c.what;
        ASSERT_TRUE(h.pump_until([&] { return !h.app.code.is_busy(fresh); })) << c.what;
        EXPECT_EQ(h.has_toast(toast), c.fills) << c.what;
        EXPECT_EQ(h.completions(), c.fills ? 0u : 1u) << c.what;
        EXPECT_EQ(h.app.code.sessions.size(), 2u) << c.what;  // no continued session
        const auto& last = h.app.code.session(fresh)->items.back();
        if (c.fills) {
            EXPECT_TRUE(std::holds_alternative<Item::User>(last.v)) << c.what;
        } else {
            EXPECT_EQ(std::get<Item::Assistant>(last.v).text, "Hi there.") << c.what;
        }
    }
}

// The summary is the reply's text whether it streams as server-sent events or newline-delimited
// JSON or comes as one chat-completion body.
TEST(CodeCompactionLive, TheSummaryIsReadInEveryReplyForm) {
    testkit::FixtureServer server;
    net::Runtime runtime;
    const std::pair<const char*, Json> cases[] = {
        {"server-sent events", sse_text("- the summary")},
        {"newline-delimited JSON", ndjson_text("- the summary")},
        {"one body", whole_text("- the summary")},
    };
    records::Session s;
    s.model = "m";
    s.items.push_back(Item{Item::User{"hi", 1}});
    for (const auto& [form, rule] : cases) {
        server.reset();
        server.script(Json::array({rule}));
        auto m = testing::post_one(runtime, code_mode::compaction_task(
                                                api::ServerSession::create(server.base_url(), std::string("tok")), "s1",
                                                code_mode::summary_body(s)));
        const auto& summary = testing::as<msg::Summary>(m);
        EXPECT_EQ(summary.session_id, "s1") << form;
        ASSERT_TRUE(std::holds_alternative<std::string>(summary.result)) << form;
        EXPECT_EQ(std::get<std::string>(summary.result), "- the summary") << form;
    }
}

}  // namespace
}  // namespace velmora::app
