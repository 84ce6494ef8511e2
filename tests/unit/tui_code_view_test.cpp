// The Code session on screen, drawn into a buffer: tool-call lines with their icons, statuses,
// diffs and outputs, the reasoning titles, the hints after a denial or failure, the activity line,
// and the permission panel with the approval keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/code_mode/session_files.hpp"
#include "net/channel.hpp"
#include "support/files.hpp"
#include "term/buffer.hpp"
#include "term/frame.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/panel.hpp"
#include "tui/shell/tui.hpp"
#include "tui/view/code_view.hpp"

namespace velmora::view {
namespace {

using records::Item;
using records::ToolCall;
using records::ToolStatus;
namespace ev = agent::agent_event;

struct Screen {
    double now = 100;
    testing::TempDir work;
    std::unique_ptr<tui::Tui> tui;
    term::Buffer buffer;
    std::string id;

    Screen() {
        ::setenv("VELMORA_CONFIG", (work.root / "config" / "config.json").c_str(), 1);
        tui = std::make_unique<tui::Tui>(
            app::App(nullptr, net::make_channel<app::AppMsg>(), records::Config{}, [this] { return now; }));
        tui->palette = tui::Palette::for_theme(records::Theme::Dark);
        tui->mode = records::AppMode::Code;
        tui->app.account.session = api::ServerSession::create("http://127.0.0.1:9", std::string("t"));
        records::SessionUser user;
        user.name = "Ann Lee";
        tui->app.account.user = user;
        auto s = code_mode::new_session("task", work.folder, "m1", 1'700'000'000);
        s.items.push_back(Item{Item::User{"do the thing", 1'700'000'000}});
        id = s.id;
        app().code.sessions.push_back(std::move(s));
        app().code.selected = id;
    }
    app::App& app() { return tui->app; }
    records::Session& session() { return *app().code.session(id); }
    void reply(std::vector<ToolCall> calls, std::string text = "") {
        Item::Assistant a;
        a.text = std::move(text);
        a.model = "m1";
        a.ts = 1'700'000'000;
        a.tool_calls = std::move(calls);
        session().items.push_back(Item{std::move(a)});
    }
    std::vector<std::string> lines(std::uint16_t width = 80) {
        CodeViewContext view{width, &tui->palette, now, &tui->expanded, &tui->collapsed, tui->show_details};
        std::vector<std::string> out;
        for (const auto& l : code_item_lines(app(), session(), view).lines) {
            std::string text;
            for (const auto& s : l.spans) text += s.content;
            out.push_back(text);
        }
        return out;
    }
    std::string joined(std::uint16_t width = 80) {
        std::string out;
        for (const auto& l : lines(width)) out += l + "\n";
        return out;
    }
    std::vector<std::string> panel(std::uint16_t width = 60) {
        std::vector<std::string> out;
        for (const auto& l : draw::panel_lines(*tui, width)) {
            std::string text;
            for (const auto& s : l.spans) text += s.content;
            out.push_back(text);
        }
        return out;
    }
    void draw(std::uint16_t w, std::uint16_t h) {
        buffer = term::Buffer(term::Rect{0, 0, w, h});
        term::Frame frame(buffer);
        draw::draw(frame, *tui);
    }
    std::string row(std::uint16_t y) const {
        std::string out;
        for (std::uint16_t x = 0; x < buffer.area().width; ++x) out += buffer.at(x, y).symbol();
        return out;
    }
    std::string screen() const {
        std::string out;
        for (std::uint16_t y = 0; y < buffer.area().height; ++y) out += row(y) + "\n";
        return out;
    }
};

ToolCall call(std::string id, std::string name, std::string args, ToolStatus status,
              std::optional<std::string> result = std::nullopt, std::optional<std::string> diff = std::nullopt) {
    ToolCall c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.arguments = std::move(args);
    c.status = status;
    c.result = std::move(result);
    c.diff = std::move(diff);
    return c;
}

const std::string diff3 = "--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,4 @@\n-old\n+new\n+-- added comment\n+three\n ctx\n";

TEST(CodeView, ToolCallLines) {
    Screen s;
    s.reply({call("c1", "read_file", R"({"path":"src/a.cpp"})", ToolStatus::Done, "1 | x"),
             call("c2", "run_command", R"({"command":"make\nmake test"})", ToolStatus::Done, "ok"),
             call("c3", "edit_file", R"({"path":"a.txt"})", ToolStatus::Done, "Edited", diff3),
             call("c4", "run_command", R"({"command":"false"})", ToolStatus::Error, "l1\nl2\nl3\nl4\nl5\nexit 1"),
             call("c5", "write_file", R"({"path":"b.txt"})", ToolStatus::Denied)});
    const std::string text = s.joined();
    EXPECT_NE(text.find("→ Read src/a.cpp\n"), std::string::npos) << text;
    EXPECT_NE(text.find("$ Ran make\n"), std::string::npos) << text;
    // The diff is open, its file header hidden, and a "--" line inside the hunk shown and counted.
    EXPECT_NE(text.find("✎ Edited a.txt  +3 −1\n  @@ -1,2 +1,4 @@\n  -old"), std::string::npos) << text;
    EXPECT_NE(text.find("  +-- added comment"), std::string::npos) << text;
    EXPECT_EQ(text.find("+++ b/a.txt"), std::string::npos) << text;
    // A failed call shows its last four lines while closed.
    EXPECT_NE(text.find("  · failed\n  │ l3\n  │ l4\n  │ l5\n  │ exit 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("✕ Wrote b.txt  · denied"), std::string::npos) << text;
    EXPECT_NE(text.find("You denied that, so the model stopped. Reply to tell it what to do instead."), std::string::npos);
    // A finished call's output stays closed until its header is clicked open.
    EXPECT_EQ(text.find("│ 1 | x"), std::string::npos);
    s.tui->expanded.insert(s.id + "#1:c1");
    s.tui->collapsed.insert(s.id + "#1:c3");
    const std::string toggled = s.joined();
    EXPECT_NE(toggled.find("→ Read src/a.cpp\n  │ 1 | x\n"), std::string::npos) << toggled;
    EXPECT_EQ(toggled.find("-old"), std::string::npos) << toggled;
}

TEST(CodeView, LiveCallsSpinAndWaitingOnesAsk) {
    Screen s;
    s.reply({call("c1", "edit_file", R"({"path":"a.txt"})", ToolStatus::WaitingApproval),
             call("c2", "read_file", R"({"path":"b"})", ToolStatus::Pending)});
    s.app().code.running[s.id] = {};
    auto text = s.joined();
    EXPECT_NE(text.find("? Editing a.txt  · waiting for approval"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(draw::spinner(s.now)) + " Reading b"), std::string::npos) << text;
    s.app().code.running.clear();
    text = s.joined();
    EXPECT_NE(text.find("→ Read b"), std::string::npos) << text;
}

TEST(CodeView, HeadersReasoningErrorsAndThePendingReply) {
    Screen s;
    s.app().code.running[s.id] = {};
    auto busy = s.lines();
    EXPECT_NE(busy.back().find("m1"), std::string::npos);  // the reply that is about to come
    s.app().code.running.clear();

    s.reply({}, "<think>pondering</think>The answer.");
    std::get<Item::Assistant>(s.session().items.back().v).reasoning_secs = 3;
    s.reply({}, "More.");  // shares the first reply's header
    std::get<Item::Assistant>(s.session().items.back().v).error = "HTTP 502";
    auto text = s.joined();
    EXPECT_NE(text.find("▸ Thought for 3 seconds\nThe answer."), std::string::npos) << text;
    std::size_t headers = 0;
    for (const auto& l : s.lines()) headers += l.starts_with("● m1");
    EXPECT_EQ(headers, 1u);
    EXPECT_NE(text.find("✕ HTTP 502\n\n  Type /retry to try again.\n"), std::string::npos) << text;

    const std::pair<std::optional<std::uint64_t>, const char*> titles[] = {
        {std::nullopt, "Thoughts"}, {0, "Thought for less than a second"}, {1, "Thought for 1 second"}, {5, "Thought for 5 seconds"}};
    for (const auto& [secs, title] : titles) EXPECT_EQ(thought_title(secs), title);
}

TEST(CodeView, TheActivityLineFollowsTheTranscript) {
    Screen s;
    s.app().code.running[s.id] = {};
    s.app().code.busy_since[s.id] = s.now - 75;
    s.draw(80, 20);
    const std::string screen = s.screen();
    EXPECT_NE(screen.find("Processing the prompt…  1m 15s  ·  esc to stop"), std::string::npos) << screen;
    EXPECT_NE(screen.find("working 1m 15s"), std::string::npos) << screen;
}

TEST(PermissionPanel, TitlesBodiesAndKeysPerToolKind) {
    struct Case {
        ToolCall call;
        std::optional<std::string> diff;
        std::vector<std::string> lines;
    };
    std::vector<Case> cases = {
        {call("c1", "run_command", R"({"command":"make\r\nmake test\nls"})", ToolStatus::WaitingApproval), std::nullopt,
         {"┃ ⚠ Permission  Run this command?", "┃ $ make", "┃ $ make test", "┃ $ ls",
          "┃ enter allow   a allow all commands   esc deny"}},
        {call("c2", "edit_file", R"({"path":"a.txt"})", ToolStatus::WaitingApproval), diff3,
         {"┃ ⚠ Permission  Change a.txt?", "┃ @@ -1,2 +1,4 @@", "┃ -old", "┃ +new", "┃ +-- added comment", "┃ +three",
          "┃  ctx", "┃ enter allow   a allow all edits   esc deny"}},
        {call("c3", "write_file", R"({"path":"new.txt"})", ToolStatus::WaitingApproval), std::nullopt,
         {"┃ ⚠ Permission  Create new.txt?", R"(┃ {"path":"new.txt"})", "┃ enter allow   a allow all edits   esc deny"}},
        {call("c4", "write_file", R"({"path":"there.txt"})", ToolStatus::WaitingApproval), std::nullopt,
         {"┃ ⚠ Permission  Overwrite there.txt?", R"(┃ {"path":"there.txt"})",
          "┃ enter allow   a allow all edits   esc deny"}},
    };
    for (auto& c : cases) {
        Screen s;
        testing::write(s.work.root / "there.txt", "x");
        s.reply({c.call});
        auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
        s.app().code.approvals.insert_or_assign(s.id, code_mode::PendingApproval{c.call.id, c.diff, std::move(tx)});
        EXPECT_EQ(s.panel(), c.lines) << c.call.name;
    }
}

TEST(PermissionPanel, LongDiffsAreCountedAndAnUnknownCallShowsNothing) {
    Screen s;
    std::string diff = "--- a/a\n+++ b/a\n@@ -1,20 +1,20 @@\n";
    for (int i = 0; i < 19; ++i) diff += " line\n";
    s.reply({call("c1", "edit_file", R"({"path":"a"})", ToolStatus::WaitingApproval)});
    auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
    s.app().code.approvals.insert_or_assign(s.id, code_mode::PendingApproval{"c1", diff, std::move(tx)});
    auto lines = s.panel();
    ASSERT_EQ(lines.size(), 1u + 14u + 1u + 1u);
    EXPECT_EQ(lines[15], "┃ … 6 more lines");
    s.app().code.approvals.at(s.id).call_id = "elsewhere";
    EXPECT_TRUE(s.panel().empty());
}

TEST(PermissionPanel, TheKeysAnswerTheTurn) {
    struct Case {
        term::KeyEvent key;
        std::string typed;
        std::optional<agent::ApprovalAnswer> answer;
    };
    using term::KeyCode;
    auto ch = [](char32_t c) { return term::KeyEvent{KeyCode::ch(c), {}}; };
    const Case cases[] = {
        {term::KeyEvent{KeyCode::of(KeyCode::Kind::Enter), {}}, "", agent::ApprovalAnswer::Allow},
        {ch(U'y'), "", agent::ApprovalAnswer::Allow},
        {ch(U'a'), "", agent::ApprovalAnswer::AllowAll},
        {ch(U'd'), "", agent::ApprovalAnswer::Deny},
        {ch(U'n'), "", agent::ApprovalAnswer::Deny},
        {term::KeyEvent{KeyCode::of(KeyCode::Kind::Esc), {}}, "some text", agent::ApprovalAnswer::Deny},
        {ch(U'y'), "some text", std::nullopt},  // typing goes on in the message box
    };
    for (const auto& c : cases) {
        Screen s;
        s.reply({call("c1", "run_command", R"({"command":"ls"})", ToolStatus::WaitingApproval)});
        s.app().code.running[s.id] = {};
        auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
        s.app().code.approvals.insert_or_assign(s.id, code_mode::PendingApproval{"c1", std::nullopt, std::move(tx)});
        s.tui->input.set_text(c.typed);
        s.tui->handle_key(c.key);
        EXPECT_EQ(rx.state_->value, c.answer) << c.typed;
        EXPECT_EQ(s.app().code.approvals.contains(s.id), !c.answer.has_value());
    }
}

}  // namespace
}  // namespace velmora::view
