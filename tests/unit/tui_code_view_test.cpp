// The Code session on screen, drawn into a buffer: tool-call lines with their icons, statuses,
// diffs and outputs, the reasoning titles, the hints after a denial or failure, the activity line,
// the permission panel with the approval keys, and the transcript kept between frames: what it
// rebuilds after a change and the rows it gives for a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/code_mode/session_files.hpp"
#include "app/code_mode/undo.hpp"
#include "base/text.hpp"
#include "chat/think_tags.hpp"
#include "support/files.hpp"
#include "support/tui_harness.hpp"
#include "term/buffer.hpp"
#include "term/frame.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/main_screen.hpp"
#include "tui/draw/panel.hpp"
#include "tui/shell/tui.hpp"
#include "tui/view/code_view.hpp"
#include "ran_tool_call.hpp"

namespace velmora::view {
namespace {

using records::Item;
using records::ToolCall;
using records::ToolStatus;
namespace ev = agent::agent_event;

// Signed in, in Code mode, a session in the folder `work` selected; the dark palette.
struct Screen : testing::TuiHarness {
    testing::TempDir work;
    std::string id;

    Screen() {
        now = 100;
        tui->palette = tui::Palette::for_theme(records::Theme::Dark);
        tui->mode = records::AppMode::Code;
        sign_in_as("Ann Lee");
        auto s = code_mode::new_session("task", work.folder, "m1", 1'700'000'000);
        s.items.push_back(Item{Item::User{"do the thing", 1'700'000'000}});
        id = s.id;
        app().code.sessions.push_back(std::move(s));
        app().code.selected = id;
    }
    records::Session& session() { return *app().code.session(id); }
    void reply(std::vector<ToolCall> calls, std::string text = "") {
        Item::Assistant a;
        a.text = std::move(text);
        a.model = "m1";
        a.ts = 1'700'000'000;
        a.tool_calls = std::move(calls);
        session().items.push_back(Item{std::move(a)});
    }
    ViewContext context(std::uint16_t width) { return draw::view_context(*tui, width); }
    Transcript full(std::uint16_t width = 80) {
        ViewContext view = context(width);
        return code_item_lines(app(), session(), view);
    }
    std::vector<std::string> lines(std::uint16_t width = 80) {
        std::vector<std::string> out;
        for (const auto& l : full(width).lines) {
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
    EXPECT_NE(text.find("✎ Edited a.txt  +3 −1\n    @@ -1,2 +1,4 @@\n    -old"), std::string::npos) << text;
    EXPECT_NE(text.find("    +-- added comment"), std::string::npos) << text;
    EXPECT_EQ(text.find("+++ b/a.txt"), std::string::npos) << text;
    // A failed call shows its last four lines while closed.
    EXPECT_NE(text.find("  · failed\n    │ l3\n    │ l4\n    │ l5\n    │ exit 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("✕ Wrote b.txt  · denied"), std::string::npos) << text;
    EXPECT_NE(text.find("You denied that, so the model stopped. Reply to tell it what to do instead."), std::string::npos);
    // A finished call's output stays closed until its header is clicked open.
    EXPECT_EQ(text.find("│ 1 | x"), std::string::npos);
    s.tui->expanded.insert(s.id + "#1:c1");
    s.tui->collapsed.insert(s.id + "#1:c3");
    const std::string toggled = s.joined();
    EXPECT_NE(toggled.find("→ Read src/a.cpp\n    │ 1 | x\n"), std::string::npos) << toggled;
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
    EXPECT_NE(text.find("▸ Thought for 3 seconds\n  The answer."), std::string::npos) << text;
    std::size_t headers = 0;
    for (const auto& l : s.lines()) headers += l.starts_with("  ◆ m1");
    EXPECT_EQ(headers, 1u);
    EXPECT_NE(text.find("✕ HTTP 502\n\n  Type /retry to try again.\n"), std::string::npos) << text;

    const std::pair<std::optional<std::uint64_t>, const char*> titles[] = {
        {std::nullopt, "Thoughts"}, {0, "Thought for less than a second"}, {1, "Thought for 1 second"}, {5, "Thought for 5 seconds"}};
    for (const auto& [secs, title] : titles) EXPECT_EQ(thought_title(secs), title);
}

// /undo typed after a turn that created new.py and edited app.txt: the files are back, and the
// screen says so. The sidebar no longer counts the undone changes (its "Modified files" goes when
// none stand), also once the session file was read back; the calls read "undone" where their line
// counts were. An earlier turn's change to the same file stands and is all its entry counts.
TEST(CodeView, ChangesPutBackByUndoLeaveTheModifiedFiles) {
    using Calls = std::vector<std::pair<std::string, nlohmann::json>>;
    const std::string script = "def main():\n    pass\n\n\nif __name__ == \"__main__\":\n    main()\n";
    const Calls last_turn = {
        {"write_file", {{"path", "new.py"}, {"content", script}}},
        {"edit_file", {{"path", "app.txt"}, {"old_string", "debug = off"}, {"new_string", "debug = on"}}}};
    const Calls earlier_turn = {
        {"edit_file", {{"path", "app.txt"}, {"old_string", "version = 1"}, {"new_string", "version = 2"}}}};
    const struct {
        const char* what;
        Calls earlier;  // run as a turn of its own before the last one
        std::vector<std::string> before, after;
        std::string app_txt;  // after the undo
    } cases[] = {
        {"one turn", {}, {"new.py +6 −0", "app.txt +1 −1"}, {}, "version = 1\ndebug = off\n"},
        {"an earlier turn's edit of app.txt", earlier_turn, {"app.txt +2 −2", "new.py +6 −0"}, {"app.txt +1 −1"},
         "version = 2\ndebug = off\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s;
        testing::write(s.work.root / "app.txt", "version = 1\ndebug = off\n");
        auto ran = [&](const Calls& calls) {
            std::vector<ToolCall> out;
            for (const auto& [name, args] : calls) {
                const auto id = fmt::format("call_{}_{}", s.session().items.size(), out.size());
                out.push_back(testing::ran_tool_call(s.work.folder, id, name, args));
            }
            s.reply(std::move(out));
        };
        if (!c.earlier.empty()) {
            ran(c.earlier);
            s.session().items.push_back(Item{Item::User{"and the rest", 1'700'000'000}});
        }
        ran(last_turn);
        // The sidebar's rows under "Modified files", up to the blank row after them.
        auto modified = [&] {
            s.draw(120, 40);
            std::vector<std::string> rows;
            const int at = s.find("Modified files");
            if (at < 0) return rows;
            for (std::uint16_t y = std::uint16_t(at + 1); y < 40; ++y) {
                std::string row(text::trim(s.cells(88, y, 31)));
                if (row.empty()) break;
                rows.push_back(row);
            }
            return rows;
        };
        EXPECT_EQ(modified(), c.before);

        // Typed as the terminal gives it, so that each key counts as the App's input.
        for (char ch : std::string("/undo")) s.tui->handle_event(term::KeyEvent{term::KeyCode::ch(char32_t(ch)), {}});
        s.tui->handle_event(term::KeyEvent{term::KeyCode::of(term::KeyCode::Kind::Enter), {}});
        ASSERT_EQ(s.last_toast(), "Undid changes to app.txt, new.py");
        EXPECT_FALSE(std::filesystem::exists(s.work.root / "new.py"));
        EXPECT_EQ(testing::slurp(s.work.root / "app.txt"), c.app_txt);
        EXPECT_EQ(modified(), c.after);
        EXPECT_EQ(s.find("Modified files") >= 0, !c.after.empty());

        const std::string text = s.joined();
        EXPECT_NE(text.find("✎ Wrote new.py  · undone\n    @@ -0,0 +1,6 @@"), std::string::npos) << text;
        EXPECT_NE(text.find("✎ Edited app.txt  · undone\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("+6 −0"), std::string::npos) << text;
        EXPECT_EQ(text.find("Edited app.txt  +1 −1") != std::string::npos, !c.earlier.empty()) << text;
        std::size_t undone = 0;
        for (const auto& line : s.full().lines) {
            for (const auto& span : line.spans) {
                if (span.content != "  · undone") continue;
                ++undone;
                EXPECT_EQ(span.style.foreground, s.tui->palette.muted);
            }
        }
        EXPECT_EQ(undone, 2u);

        // Read back from its file, the session is counted the same.
        s.app().code.saver->flush();
        const auto file = s.settings.root / "code-sessions" / (s.id + ".json");
        const auto saved = records::read_session_file(testing::slurp(file));
        ASSERT_TRUE(saved);
        s.app().code.sessions = {*saved};
        s.tui->modified_files.reset();  // counted afresh, as after a start
        EXPECT_EQ(modified(), c.after);
    }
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

// `steps` prompts, each answered by a reply that thinks, reads a file and edits another, and then
// by a short closing answer.
void add_steps(Screen& s, int steps) {
    for (int i = 0; i < steps; ++i) {
        s.session().items.push_back(Item{Item::User{fmt::format("step {} of the task", i), 1'700'000'000}});
        s.reply({call(fmt::format("r{}", i), "read_file", R"({"path":"src/a.cpp"})", ToolStatus::Done, "1 | a\n2 | b"),
                 call(fmt::format("e{}", i), "edit_file", R"({"path":"a.txt"})", ToolStatus::Done, "Edited", diff3)},
                "<think>checking the file</think>I'll read **src/a.cpp** first.");
        s.reply({}, "Done:\n\n- one\n- two");
    }
}

Item::Assistant& last_reply(Screen& s) { return std::get<Item::Assistant>(s.session().items.back().v); }

using Target = std::tuple<std::size_t, std::string, bool>;

std::vector<Target> in_window(const std::vector<ClickTarget>& targets, std::size_t first, std::size_t end) {
    std::vector<Target> out;
    for (const auto& t : targets) {
        if (t.line >= first && t.line < end) out.emplace_back(t.line, t.key, t.set == 1);
    }
    return out;
}

std::vector<markdown::StyledLine> slice(const std::vector<markdown::StyledLine>& lines, std::size_t first,
                                        std::size_t end) {
    first = std::min(first, lines.size());
    end = std::min(end, lines.size());
    return {lines.begin() + std::ptrdiff_t(first), lines.begin() + std::ptrdiff_t(std::max(first, end))};
}

// A view kept across changes gives, for any window, the rows and fold headers of the transcript
// built whole at that moment.
TEST(CodeViewCache, AWindowIsTheSliceOfTheWholeTranscript) {
    const std::vector<std::pair<const char*, std::function<void(Screen&)>>> sessions = {
        {"finished, with folds and the hints after it",
         [](Screen& s) {
             s.tui->expanded.insert(s.id + "#2:r0");
             s.tui->expanded.insert(s.id + "#5:r");
             s.tui->collapsed.insert(s.id + "#8:e2");
             s.reply({call("d", "write_file", R"({"path":"b.txt"})", ToolStatus::Denied)});
             last_reply(s).error = "HTTP 502";
         }},
        {"a reply streaming with a running call",
         [](Screen& s) {
             s.app().code.running[s.id] = {};
             s.reply({call("x", "run_command", R"({"command":"make"})", ToolStatus::Running)}, "Building now");
             last_reply(s).done = false;
         }},
        {"a prompt waiting for its reply",
         [](Screen& s) {
             s.app().code.running[s.id] = {};
             s.session().items.push_back(Item{Item::User{"and now the tests", 1'700'000'000}});
         }},
    };
    const markdown::StyledLine activity({markdown::StyledSpan("  ⠋ Working…")});
    for (const auto& [name, setup] : sessions) {
        for (std::uint16_t width : {40, 80}) {
            Screen s;
            add_steps(s, 5);
            setup(s);
            CodeView view;
            view.update(s.app(), s.session(), s.context(width), {markdown::StyledLine(), activity});
            // Once more after a frame on which nothing changed, from the kept lines.
            view.update(s.app(), s.session(), s.context(width), {markdown::StyledLine(), activity});
            // The pending reply's header shows the time: the whole build follows at once.
            Transcript whole = s.full(width);
            whole.lines.push_back(markdown::StyledLine());
            whole.lines.push_back(activity);
            const std::size_t n = whole.lines.size();
            ASSERT_EQ(view.line_count(), n) << name;
            // Windows of a screen's height at every offset, the whole and past the end.
            std::vector<std::pair<std::size_t, std::size_t>> windows = {{0, n}, {3, 4}, {n, n + 5}, {n + 3, n + 9}};
            for (std::size_t first = 0; first < n; ++first) windows.emplace_back(first, first + 9);
            for (const auto& [first, end] : windows) {
                const std::string where = fmt::format("{}, width {}, lines {}..{}", name, width, first, end);
                const auto shown = view.lines(first, end);
                const auto expected = slice(whole.lines, first, end);
                EXPECT_EQ(draw::line_texts(shown), draw::line_texts(expected)) << where;
                EXPECT_TRUE(shown == expected) << where;
                EXPECT_EQ(in_window(view.targets(first, end), 0, SIZE_MAX), in_window(whole.targets, first, end)) << where;
            }
            EXPECT_EQ(view.ranges(), whole.ranges) << name;
        }
    }
}

// Each change rebuilds the steps it touched and no others, and the lines stay those of the
// transcript built whole. The App counts each applied result and key in `revision`.
TEST(CodeViewCache, OnlyTheStepsThatChangedAreRebuilt) {
    Screen s;
    add_steps(s, 4);  // 13 steps: the first prompt and four of three
    std::uint16_t width = 80;
    auto bump = [&] { ++s.app().revision; };
    struct Change {
        const char* what;
        std::function<void()> apply;
        std::size_t rebuilt;
    };
    const std::vector<Change> changes = {
        {"the first frame", [] {}, 13},
        {"a frame with nothing new", [] {}, 0},
        {"a result the transcript does not show", bump, 0},
        {"a call's output folded open", [&] { s.tui->expanded.insert(s.id + "#5:r1"), bump(); }, 1},
        {"a diff folded shut", [&] { s.tui->collapsed.insert(s.id + "#8:e2"), bump(); }, 1},
        {"a prompt sent and its reply begun",
         [&] {
             s.session().items.push_back(Item{Item::User{"one more thing", 1'700'000'000}});
             s.app().code.running[s.id] = {};
             s.reply({}, "Start");
             last_reply(s).done = false;
             bump();
         },
         2},
        {"a frame while it streams (the spinner moves)", [&] { s.now += 0.5; }, 1},
        {"a piece of its answer applied", [&] { last_reply(s).text += " of the answer", bump(); }, 1},
        {"an earlier output folded open while it streams", [&] { s.tui->expanded.insert(s.id + "#2:r0"), bump(); }, 2},
        {"a call of it started",
         [&] {
             last_reply(s).tool_calls.push_back(call("z", "run_command", R"({"command":"ls"})", ToolStatus::Running));
             bump();
         },
         1},
        {"the step finished",
         [&] {
             last_reply(s).tool_calls.back().status = ToolStatus::Done;
             last_reply(s).tool_calls.back().result = "a\nb";
             last_reply(s).done = true;
             s.app().code.running.clear();
             bump();
         },
         1},
        {"a frame after it", [] {}, 0},
        {"an earlier call's output grew",
         [&] {
             *std::get<Item::Assistant>(s.session().items[2].v).tool_calls[0].result += " (undone)";
             bump();
         },
         1},
        {"an earlier call's output changed in place, its length kept",
         [&] {
             std::string& result = *std::get<Item::Assistant>(s.session().items[2].v).tool_calls[0].result;
             result[0] = result[0] == '1' ? '9' : '1';
             bump();
         },
         1},
        {"an item selected", [&] { s.tui->selected = s.id + "#4"; }, 1},
        {"the selection moved up", [&] { s.tui->selected = s.id + "#3"; }, 2},
        {"the selection left", [&] { s.tui->selected.reset(); }, 1},
        {"the view resized", [&] { width = 60; }, 15},
        {"details shown", [&] { s.tui->show_details = true; }, 15},
        {"the palette changed", [&] { s.tui->palette = tui::Palette::for_theme(records::Theme::Light); }, 15},
        {"the last step removed", [&] { s.session().items.pop_back(), bump(); }, 0},
        {"another session shown",
         [&] {
             auto other = code_mode::new_session("other", s.work.folder, "m1", 1'700'000'000);
             other.items.push_back(Item{Item::User{"hello", 1'700'000'000}});
             s.id = other.id;
             s.app().code.sessions.push_back(std::move(other));
             s.app().code.selected = s.id;
             bump();
         },
         1},
    };
    CodeView view;
    for (const auto& change : changes) {
        change.apply();
        view.update(s.app(), s.session(), s.context(width));
        EXPECT_EQ(view.rebuilt(), change.rebuilt) << change.what;
        const Transcript whole = s.full(width);
        ASSERT_EQ(view.line_count(), whole.lines.size()) << change.what;
        const auto shown = view.lines(0, whole.lines.size());
        EXPECT_EQ(draw::line_texts(shown), draw::line_texts(whole.lines)) << change.what;
        EXPECT_TRUE(shown == whole.lines) << change.what;
        EXPECT_EQ(in_window(view.targets(0, whole.lines.size()), 0, SIZE_MAX), in_window(whole.targets, 0, SIZE_MAX))
            << change.what;
        EXPECT_EQ(view.ranges(), whole.ranges) << change.what;
    }
}

// The drawn transcript, scrolled: the rows on screen and the fold headers that answer a click are
// those of the whole transcript at the window's offset.
TEST(CodeViewCache, ScrolledFramesShowTheMatchingRows) {
    Screen s;
    add_steps(s, 12);
    s.draw(90, 30);
    const term::Rect area = s.tui->transcript.area;
    const Transcript whole = s.full(term::saturating_sub(area.width, 2));  // the views lay out two columns narrower
    ASSERT_GT(whole.lines.size(), 3u * area.height);
    EXPECT_EQ(s.tui->transcript.top + area.height, whole.lines.size() + 1);  // the bottom, one empty row below
    for (std::size_t top : {std::size_t(0), std::size_t(7), whole.lines.size() / 2}) {
        s.tui->transcript.scroll = top;
        s.tui->click_regions.clear();
        s.draw(90, 30);
        ASSERT_EQ(s.tui->transcript.top, top);
        EXPECT_EQ(s.tui->transcript.rows, draw::line_texts(slice(whole.lines, top, top + area.height))) << top;
        std::vector<std::pair<std::uint16_t, std::string>> toggles, expected;
        for (const auto& r : s.tui->click_regions) {
            if (const auto* t = std::get_if<tui::click::Toggle>(&r.action)) toggles.emplace_back(r.y, t->key);
        }
        for (const auto& [line, key, set] : in_window(whole.targets, top, top + area.height)) {
            expected.emplace_back(std::uint16_t(area.y + line - top), key);
        }
        EXPECT_FALSE(expected.empty()) << top;
        EXPECT_EQ(toggles, expected) << top;
    }
}

const std::string shell_and_page =
    "Run this:\n\n```bash\nmake test\n```\n\nand look at:\n\n```html\n<p>hi</p>\n```\n";

// The cell of the first `symbol` on row y at or after column `from`.
const term::Cell* cell_of(const Screen& s, std::uint16_t y, std::string_view symbol, std::uint16_t from = 0) {
    for (std::uint16_t x = from; x < s.buffer.area().width; ++x) {
        if (s.buffer.at(x, y).symbol() == symbol) return &s.buffer.at(x, y);
    }
    return nullptr;
}

// A Code session wears the chat's pieces: the "◆" header, the user card with its bars on the
// surface colour, the italic reasoning title with its "│ " body, and the hints of code blocks.
TEST(CodeView, ItemsWearTheChatPieces) {
    Screen s;
    s.reply({}, "<think>weighing the options</think>" + shell_and_page);
    std::get<Item::Assistant>(s.session().items.back().v).reasoning_secs = 2;
    s.draw(100, 40);
    const tui::Palette& pal = s.tui->palette;
    const int header = s.find("◆ m1");
    ASSERT_GE(header, 0) << s.screen();
    EXPECT_EQ(cell_of(s, header, "◆")->fg, pal.accent);
    EXPECT_TRUE(cell_of(s, header, "m")->modifiers.contains(term::Modifier::Bold));
    const int card = s.find("┃  do the thing");
    ASSERT_GE(card, 1);
    EXPECT_EQ(cell_of(s, card, "┃")->fg, pal.accent);
    EXPECT_EQ(cell_of(s, card, "┃")->bg, pal.surface);
    EXPECT_EQ(cell_of(s, card - 1, "┃")->bg, pal.surface);  // the card's top bar
    EXPECT_EQ(s.buffer.at(90, card).bg, pal.surface);        // filled to the render width
    const int title = s.find("▸ Thought for 2 seconds");
    ASSERT_GT(title, header);
    EXPECT_TRUE(cell_of(s, title, "T")->modifiers.contains(term::Modifier::Italic));
    EXPECT_EQ(s.find("weighing the options"), -1);
    EXPECT_NE(s.find("▶ ctrl+r run"), -1) << s.screen();
    EXPECT_NE(s.find("◉ preview (click)"), -1) << s.screen();

    // /details opens the reasoning without a click; its body is muted behind a faint bar.
    s.tui->run_command("details", "");
    s.draw(100, 40);
    const int body = s.find("│ weighing the options");
    ASSERT_GT(body, 0) << s.screen();
    EXPECT_EQ(cell_of(s, body, "│")->fg, pal.faint);
    EXPECT_EQ(cell_of(s, body, "w")->fg, pal.muted);
    EXPECT_NE(s.find("▾ Thought for 2 seconds"), -1);
}

// Selection, copying, folding and running take the chat's road in Code mode: the ranges the frame
// recorded, the keys of selection mode, and the clicks on the lines the frame drew.
TEST(CodeSelection, SelectCopyFoldRunAndPreviewFromAnItem) {
    Screen s;
    testing::TempDir empty;  // no clipboard program: copies go out through the terminal
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", empty.folder.c_str(), 1);
    s.reply({call("c1", "edit_file", R"({"path":"a.txt"})", ToolStatus::Done, "Edited", diff3),
             call("c2", "read_file", R"({"path":"b.txt"})", ToolStatus::Done, "1 | b")},
            "<think>hidden thoughts</think>" + shell_and_page);
    const std::string reply = s.id + "#1";
    s.draw(100, 60);
    using term::KeyCode;
    auto key = [&](KeyCode code, term::KeyModifiers mods = {}) {
        s.tui->handle_key(term::KeyEvent{code, mods});
        s.draw(100, 60);
    };

    key(KeyCode::of(KeyCode::Kind::Up), term::KeyModifier::Ctrl);
    ASSERT_EQ(s.tui->selected, reply);
    EXPECT_NE(s.find("▎ ◆ m1"), -1) << s.screen();
    EXPECT_NE(s.find("▎ Run this:"), -1) << s.screen();
    key(KeyCode::of(KeyCode::Kind::Up));
    EXPECT_EQ(s.tui->selected, s.id + "#0");
    EXPECT_NE(s.find("▎ ┃  do the thing"), -1) << s.screen();
    key(KeyCode::of(KeyCode::Kind::Down));
    EXPECT_EQ(s.tui->selected, reply);

    // A copy runs on a thread of its own; with no clipboard program its text goes to the terminal.
    auto copied = [&]() -> std::optional<std::string> {
        s.tui->app.desktop.terminal_copy.reset();
        while (!s.tui->app.desktop.terminal_copy) {
            auto m = s.tui->app.msg_rx->recv_for(std::chrono::seconds(10));
            if (!m) return std::nullopt;
            s.tui->app.handle_msg(std::move(*m));
        }
        return s.tui->app.desktop.terminal_copy;
    };

    // "c" copies the reply without its reasoning.
    key(KeyCode::ch(U'c'));
    auto reply_copy = copied();
    ASSERT_TRUE(reply_copy) << "the copy posted nothing";
    EXPECT_EQ(*reply_copy, chat::strip_reasoning("<think>hidden thoughts</think>" + shell_and_page));
    EXPECT_EQ(reply_copy->find("hidden"), std::string::npos);

    // Enter folds what is open (the diff), then opens everything.
    EXPECT_NE(s.find("-old"), -1);
    key(KeyCode::of(KeyCode::Kind::Enter));
    EXPECT_EQ(s.find("-old"), -1) << s.screen();
    EXPECT_TRUE(s.tui->collapsed.contains(reply + ":c1"));
    key(KeyCode::of(KeyCode::Kind::Enter));
    EXPECT_NE(s.find("-old"), -1) << s.screen();
    EXPECT_NE(s.find("│ hidden thoughts"), -1) << s.screen();
    EXPECT_NE(s.find("│ 1 | b"), -1) << s.screen();

    // ctrl+r runs the reply's one command in this terminal.
    key(KeyCode::ch(U'r'), term::KeyModifier::Ctrl);
    ASSERT_TRUE(s.tui->pending_shell);
    EXPECT_EQ(s.tui->pending_shell->command, "make test");

    // The html block's header line opens its preview when clicked.
    const int page = s.find("◉ preview (click)");
    ASSERT_GE(page, 0);
    const tui::click::Toggle* preview = nullptr;
    for (const auto& r : s.tui->click_regions) {
        const auto* t = std::get_if<tui::click::Toggle>(&r.action);
        if (t && r.y == page && t->key.starts_with(std::string_view("preview\0", 8))) preview = t;
    }
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->key, std::string("preview\0html\0<p>hi</p>\n", 23));

    // /copy and /copy all copy the newest reply in Code mode.
    key(KeyCode::of(KeyCode::Kind::Esc));
    EXPECT_FALSE(s.tui->selected);
    s.reply({}, "The newest answer.");
    s.draw(100, 60);
    for (const char* args : {"", "all"}) {
        s.tui->run_command("copy", args);
        EXPECT_EQ(copied(), "The newest answer.") << args;
    }
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(PermissionPanel, TitlesBodiesAndKeysPerToolKind) {
    struct Case {
        ToolCall call;
        std::optional<std::string> diff;
        std::vector<std::string> lines;
    };
    std::vector<Case> cases = {
        {call("c1", "run_command", R"({"command":"make\r\nmake test\nls"})", ToolStatus::WaitingApproval), std::nullopt,
         {"┃ ⚠ Permission  Run this command?", "┃ $ make⟨U+000D⟩", "┃ $ make test", "┃ $ ls",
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
    EXPECT_EQ(lines[15], "┃ … 6 more lines  ↓ or enter to read on");
    s.app().code.approvals.at(s.id).call_id = "elsewhere";
    EXPECT_TRUE(s.panel().empty());
}

// The hint says what the keys do now: with text in the message box only esc answers (enter would
// send the text, and is refused while the turn runs).
TEST(PermissionPanel, TheHintFollowsTheMessageBox) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "┃ enter allow   a allow all commands   esc deny"},
        {"some text", "┃ esc deny   empty the message box to allow"},
    };
    for (const auto& [typed, hint] : cases) {
        Screen s;
        s.reply({call("c1", "run_command", R"({"command":"ls"})", ToolStatus::WaitingApproval)});
        auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
        s.app().code.approvals.insert_or_assign(s.id, code_mode::PendingApproval{"c1", std::nullopt, std::move(tx)});
        s.tui->input.set_text(typed);
        EXPECT_EQ(s.panel().back(), hint) << typed;
    }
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
        s.draw(80, 30);  // an approval is answered only once it has been on screen
        s.tui->handle_key(c.key);
        EXPECT_EQ(rx.state_->value, c.answer) << c.typed;
        EXPECT_EQ(s.app().code.approvals.contains(s.id), !c.answer.has_value());
    }
}

// A command padded with blanks to push its tail out of sight, and characters that print nothing:
// the panel shows all of it, the stand-ins in their own colour, and wraps what is longer than a row
// instead of cutting it.
TEST(PermissionPanel, ACommandIsShownWholeWithWhatPrintsNothingMadeVisible) {
    struct Case {
        std::string command;
        std::vector<std::string> body;
    };
    const Case cases[] = {
        {"echo run the unit tests" + std::string(400, ' ') + "; touch HIDDEN",
         {"┃ $ echo run the unit tests⟨400 spaces⟩; touch HIDDEN"}},
        {"echo a\t \t \t \t b   c\td", {"┃ $ echo a⟨8 blanks⟩b   c    d"}},
        {"rm\u200b -rf x\x1b[2K\u00a0y\u202e", {"┃ $ rm⟨U+200B⟩ -rf x⟨U+001B⟩[2K⟨U+00A0⟩y⟨U+202E⟩"}},
        {"printf '%s' " + std::string(60, 'x') + " && touch HIDDEN",
         {"┃ $ printf '%s' " + std::string(41, 'x'), "┃   " + std::string(19, 'x') + " && touch HIDDEN"}},
        {"a\n\nb", {"┃ $ a", "┃ $ ", "┃ $ b"}},
    };
    for (const auto& c : cases) {
        Screen s;
        s.reply({call("c1", "run_command", nlohmann::json{{"command", c.command}}.dump(), ToolStatus::WaitingApproval)});
        auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
        s.app().code.approvals.insert_or_assign(s.id, code_mode::PendingApproval{"c1", std::nullopt, std::move(tx)});
        auto lines = s.panel();
        ASSERT_EQ(lines.size(), c.body.size() + 2) << c.command;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), c.body) << c.command;
    }
    // The stand-in is coloured apart from the command's own text.
    Screen s;
    s.reply({call("c1", "run_command", nlohmann::json{{"command", "a" + std::string(9, ' ') + "b"}}.dump(),
                  ToolStatus::WaitingApproval)});
    auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
    s.app().code.approvals.insert_or_assign(s.id, code_mode::PendingApproval{"c1", std::nullopt, std::move(tx)});
    const auto lines = draw::panel_lines(*s.tui, 60);
    const auto& spans = lines.at(1).spans;
    ASSERT_EQ(spans.size(), 5u);
    EXPECT_EQ(spans[3].content, "⟨9 spaces⟩");
    EXPECT_EQ(spans[3].style.foreground, s.tui->palette.amber);
    EXPECT_EQ(spans[2].style.foreground, s.tui->palette.text);
}

// A command longer than the panel: Enter, "y" and "a" read on instead of answering until its last
// row has been on screen; the arrows scroll; Esc denies at any point. Only then does Enter run it.
TEST(PermissionPanel, NoCommandIsAllowedBeforeAllOfItWasOnScreen) {
    std::string command;
    for (int i = 1; i <= 30; ++i) command += fmt::format("echo step {}\n", i);
    command += "touch HIDDEN";
    const auto setup = [&](Screen& s) {
        s.reply({call("c1", "run_command", nlohmann::json{{"command", command}}.dump(), ToolStatus::WaitingApproval)});
        s.app().code.running[s.id] = {};
        auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
        s.app().code.approvals.insert_or_assign(s.id, code_mode::PendingApproval{"c1", std::nullopt, std::move(tx)});
        return std::move(rx);
    };
    using term::KeyCode;
    const term::KeyEvent enter{KeyCode::of(KeyCode::Kind::Enter), {}};
    {
        Screen s;
        auto rx = setup(s);
        s.tui->handle_key(enter);  // not drawn yet: nothing of it was seen
        EXPECT_FALSE(rx.state_->value.has_value());
        s.draw(100, 30);
        const auto first = s.screen();
        EXPECT_NE(first.find("$ echo step 1 "), std::string::npos) << first;
        EXPECT_EQ(first.find("touch HIDDEN"), std::string::npos) << first;
        EXPECT_NE(first.find("… 19 more lines  ↓ or enter to read on"), std::string::npos) << first;
        int presses = 0;
        for (const auto& key : {term::KeyEvent{KeyCode::ch(U'a'), {}}, term::KeyEvent{KeyCode::ch(U'y'), {}}}) {
            s.tui->handle_key(key);
            ++presses;
            EXPECT_FALSE(rx.state_->value.has_value()) << presses;
            s.draw(100, 30);
        }
        EXPECT_NE(s.screen().find("$ touch HIDDEN"), std::string::npos) << s.screen();
        EXPECT_TRUE(s.app().code.approvals.contains(s.id));
        // Scrolling back up does not take back what was seen.
        s.tui->handle_key(term::KeyEvent{KeyCode::of(KeyCode::Kind::Up), {}});
        s.draw(100, 30);
        EXPECT_EQ(s.screen().find("$ touch HIDDEN"), std::string::npos);
        s.tui->handle_key(enter);
        EXPECT_EQ(rx.state_->value, agent::ApprovalAnswer::Allow);
    }
    {
        Screen s;
        auto rx = setup(s);
        s.draw(100, 30);
        for (int i = 0; i < 40; ++i) {  // every key press is followed by a frame
            s.tui->handle_key(term::KeyEvent{KeyCode::of(KeyCode::Kind::Down), {}});
            s.draw(100, 30);
        }
        EXPECT_FALSE(rx.state_->value.has_value());
        EXPECT_NE(s.screen().find("$ touch HIDDEN"), std::string::npos);
        EXPECT_EQ(s.screen().find("more lines"), std::string::npos);
        s.tui->handle_key(term::KeyEvent{KeyCode::ch(U'a'), {}});
        EXPECT_EQ(rx.state_->value, agent::ApprovalAnswer::AllowAll);
    }
    {
        Screen s;
        auto rx = setup(s);
        s.draw(100, 30);
        s.tui->handle_key(term::KeyEvent{KeyCode::of(KeyCode::Kind::Esc), {}});
        EXPECT_EQ(rx.state_->value, agent::ApprovalAnswer::Deny);
    }
}


// A change's lines are wrapped, not cut: what a long line hides past the panel's width is on the
// next row, in the line's colour.
TEST(PermissionPanel, AChangeIsShownWholeWithLongLinesWrapped) {
    Screen s;
    const std::string diff = "--- a/a\n+++ b/a\n@@ -1 +1 @@\n-old\n+" + std::string(80, 'x') + " TAIL\n\tctx\n";
    s.reply({call("c1", "edit_file", R"({"path":"a"})", ToolStatus::WaitingApproval)});
    auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
    s.app().code.approvals.insert_or_assign(s.id, code_mode::PendingApproval{"c1", diff, std::move(tx)});
    EXPECT_EQ(s.panel(), (std::vector<std::string>{"┃ ⚠ Permission  Change a?", "┃ @@ -1 +1 @@", "┃ -old",
                                                   "┃ +" + std::string(54, 'x'), "┃   " + std::string(26, 'x') + " TAIL",
                                                   "┃     ctx", "┃ enter allow   a allow all edits   esc deny"}));
    const auto lines = draw::panel_lines(*s.tui, 60);
    EXPECT_EQ(lines.at(4).spans.back().style.foreground, s.tui->palette.green);
}

// A change longer than the panel follows the command's rule: Enter, "y" and "a" read on until its
// last row has been on screen, and every row comes on screen on the way; "n", "d" and Esc deny at
// once; a change that fits is allowed at the first key.
TEST(PermissionPanel, NoChangeIsAllowedBeforeAllOfItWasOnScreen) {
    std::string long_diff = "--- a/a.txt\n+++ b/a.txt\n@@ -0,0 +1,39 @@\n";
    for (int i = 1; i < 39; ++i) long_diff += fmt::format("+line {}\n", i);
    long_diff += "+line 39 LAST\n";
    const auto setup = [](Screen& s, const std::string& diff) {
        s.reply({call("c1", "edit_file", R"({"path":"a.txt"})", ToolStatus::WaitingApproval)});
        s.app().code.running[s.id] = {};
        auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
        s.app().code.approvals.insert_or_assign(s.id, code_mode::PendingApproval{"c1", diff, std::move(tx)});
        return std::move(rx);
    };
    using term::KeyCode;
    using agent::ApprovalAnswer;
    const auto ch = [](char32_t c) { return term::KeyEvent{KeyCode::ch(c), {}}; };
    const term::KeyEvent enter{KeyCode::of(KeyCode::Kind::Enter), {}};
    const term::KeyEvent esc{KeyCode::of(KeyCode::Kind::Esc), {}};
    const std::pair<term::KeyEvent, ApprovalAnswer> allowing[] = {
        {ch(U'y'), ApprovalAnswer::Allow}, {ch(U'a'), ApprovalAnswer::AllowAll}, {enter, ApprovalAnswer::Allow}};
    for (const auto& [key, answer] : allowing) {
        Screen s;
        auto rx = setup(s, long_diff);
        s.draw(100, 30);
        std::string seen = s.screen();
        EXPECT_NE(seen.find("┃ +line 1 "), std::string::npos) << seen;
        EXPECT_EQ(seen.find("LAST"), std::string::npos) << seen;
        EXPECT_NE(seen.find("more lines  ↓ or enter to read on"), std::string::npos) << seen;
        int presses = 0;
        while (s.screen().find("┃ +line 39 LAST") == std::string::npos) {
            ASSERT_LT(presses, 40) << s.screen();
            s.tui->handle_key(key);
            ++presses;
            EXPECT_FALSE(rx.state_->value.has_value()) << presses;
            s.draw(100, 30);
            seen += s.screen();
        }
        EXPECT_GE(presses, 3);  // twelve rows a window: forty rows take three moves
        for (int i = 1; i < 39; ++i) EXPECT_NE(seen.find(fmt::format("┃ +line {} ", i)), std::string::npos) << i;
        EXPECT_TRUE(s.app().code.approvals.contains(s.id));
        s.tui->handle_key(key);
        EXPECT_EQ(rx.state_->value, answer);
    }
    for (const auto& key : {ch(U'n'), ch(U'd'), esc}) {
        Screen s;
        auto rx = setup(s, long_diff);
        s.draw(100, 30);
        s.tui->handle_key(key);
        EXPECT_EQ(rx.state_->value, ApprovalAnswer::Deny);
    }
    Screen s;
    auto rx = setup(s, diff3);
    s.draw(100, 30);
    s.tui->handle_key(ch(U'y'));
    EXPECT_EQ(rx.state_->value, ApprovalAnswer::Allow);
}

// What the keys count as seen is whole lines of the change, not rows, which a new width lays out
// again: part of a change read at one width and the rest at another, "y" allows only once every
// line has been on screen whole at some width, and the first "y" after a change of width never does.
TEST(PermissionPanel, WhatWasSeenOutlastsAChangeOfWidth) {
    // The same forty lines as a new file and as a command: both kinds of approval share the rule.
    std::string diff = "--- /dev/null\n+++ b/notes.txt\n@@ -0,0 +1,40 @@\n", command;
    for (int i = 1; i <= 40; ++i) {
        const auto line = fmt::format("+S{:02} {} E{:02}", i, std::string(90, 'x'), i);
        diff += line + "\n";
        command += (i > 1 ? "\n" : "") + line;
    }
    struct Case {
        std::uint16_t first;               // the width the reading starts at
        int presses;                       // "y" pressed at that width
        std::vector<std::uint16_t> then;   // the widths it goes on at, one "y" each, then the last to the end
    };
    const Case cases[] = {
        {70, 3, {300}},  // more rows read at 70 than the change has at 300
        {70, 1, {300}},
        {70, 2, {300, 70}},
        {300, 1, {70}},
        {300, 2, {120, 70}},
        {120, 0, {71}},
    };
    const term::KeyEvent y{term::KeyCode::ch(U'y'), {}};
    for (const bool is_command : {false, true}) {
        for (const auto& c : cases) {
            const auto name = fmt::format("{}: {} x{} then {}", is_command ? "command" : "write", c.first, c.presses,
                                          fmt::join(c.then, ", "));
            Screen s;
            const auto arguments = is_command ? nlohmann::json{{"command", command}}.dump() : R"({"path":"notes.txt"})";
            s.reply({call("c1", is_command ? "run_command" : "write_file", arguments, ToolStatus::WaitingApproval)});
            s.app().code.running[s.id] = {};
            auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
            s.app().code.approvals.insert_or_assign(
                s.id, code_mode::PendingApproval{"c1", is_command ? std::optional<std::string>() : diff, std::move(tx)});
            std::vector<std::pair<std::uint16_t, std::string>> screens;  // each frame's width and cells
            const auto frame = [&](std::uint16_t width) {
                s.draw(width, 30);
                screens.emplace_back(width, s.screen());
            };
            const auto allowed = [&] {
                s.tui->handle_key(y);
                return rx.state_->value.has_value();
            };
            frame(c.first);
            for (int i = 0; i < c.presses; ++i) {
                ASSERT_FALSE(allowed()) << name;
                frame(c.first);
            }
            for (const auto width : c.then) {
                frame(width);
                EXPECT_FALSE(allowed()) << name << ": the first y at " << width;
                frame(width);
            }
            for (int presses = 0; !rx.state_->value.has_value() && !allowed(); ++presses) {
                ASSERT_LT(presses, 40) << name;
                frame(c.then.back());
            }
            EXPECT_EQ(rx.state_->value, agent::ApprovalAnswer::Allow) << name;
            // A line takes one or two rows: its start and its end on screen at one width show all of it.
            const auto shown_at = [&](std::uint16_t width, const std::string& text) {
                return std::any_of(screens.begin(), screens.end(), [&](const auto& frame) {
                    return frame.first == width && frame.second.find(text) != std::string::npos;
                });
            };
            for (int i = 1; i <= 40; ++i) {
                const auto start = fmt::format("+S{:02} ", i), end = fmt::format(" E{:02}", i);
                EXPECT_TRUE(std::any_of(screens.begin(), screens.end(), [&](const auto& frame) {
                    return shown_at(frame.first, start) && shown_at(frame.first, end);
                })) << name << ": line " << i << " was never on screen whole";
            }
        }
    }
}

// Models number their calls, so a later approval may reuse an id: it asks about another change,
// which is shown (not the one drawn before) and must be read before "y" allows it.
TEST(PermissionPanel, ANewApprovalUnderAReusedCallIdStartsAgain) {
    Screen s;
    s.app().code.running[s.id] = {};
    const term::KeyEvent y{term::KeyCode::ch(U'y'), {}};
    s.reply({call("call_0", "edit_file", R"({"path":"a.txt"})", ToolStatus::WaitingApproval)});
    auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
    s.app().code.approvals.insert_or_assign(s.id, code_mode::PendingApproval{"call_0", diff3, std::move(tx)});
    s.draw(100, 30);
    s.tui->handle_key(y);
    ASSERT_EQ(rx.state_->value, agent::ApprovalAnswer::Allow);

    std::string long_diff = "--- a/b.txt\n+++ b/b.txt\n@@ -0,0 +1,30 @@\n";
    for (int i = 1; i <= 30; ++i) long_diff += fmt::format("+second {}\n", i);
    s.reply({call("call_0", "edit_file", R"({"path":"b.txt"})", ToolStatus::WaitingApproval)});
    auto [tx2, rx2] = net::make_oneshot<agent::ApprovalAnswer>();
    s.app().code.approvals.insert_or_assign(s.id, code_mode::PendingApproval{"call_0", long_diff, std::move(tx2)});
    s.tui->handle_key(y);  // before a frame has shown anything of it
    EXPECT_FALSE(rx2.state_->value.has_value());
    s.draw(100, 30);
    EXPECT_NE(s.screen().find("Change b.txt?"), std::string::npos) << s.screen();
    EXPECT_NE(s.screen().find("+second 1 "), std::string::npos) << s.screen();
    EXPECT_EQ(s.screen().find("+new"), std::string::npos) << s.screen();
    s.tui->handle_key(y);
    EXPECT_FALSE(rx2.state_->value.has_value());
}

}  // namespace
}  // namespace velmora::view
