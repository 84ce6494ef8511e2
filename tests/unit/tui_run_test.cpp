// The main loop's own rules, without a terminal: how long a pass waits, smooth scrolling, failures
// of what a key set off, the external editor, the update-check decision at start and the echo of a
// command taken from a reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "net/channel.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/tui_harness.hpp"
#include "tui/shell/external_editor.hpp"
#include "tui/shell/run.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

TEST(MainLoop, WaitRulesInOrder) {
    struct Case {
        const char* name;
        WaitInputs in;
        int ms;
        bool animation;
    };
    const Case cases[] = {
        {"idle", {}, 250, false},
        {"busy", {.busy = true}, 50, false},
        {"scrolling beats everything", {.smooth_scrolling = true, .max_glow = true, .busy = true}, 16, false},
        {"chat just opened", {.opened_chat_age = 0.5}, 33, false},
        {"chat opened a while ago", {.opened_chat_age = 0.8}, 250, false},
        {"intro", {.intro_age = 2.0}, 33, false},
        {"intro over", {.intro_age = 2.1}, 250, false},
        {"glow, cheap frames", {.max_glow = true, .last_frame_ms = 5}, 33, true},
        {"glow, dearer frames", {.max_glow = true, .last_frame_ms = 12}, 50, true},
        {"glow, slow frames", {.max_glow = true, .last_frame_ms = 25}, 100, true},
        {"snow at least 80", {.winter_effects = true, .last_frame_ms = 5}, 80, true},
        {"snow with slow frames", {.winter_effects = true, .last_frame_ms = 30}, 100, true},
    };
    for (const auto& c : cases) {
        WaitChoice w = choose_wait(c.in);
        EXPECT_EQ(w.ms, c.ms) << c.name;
        EXPECT_EQ(w.animation, c.animation) << c.name;
    }
}

TEST(MainLoop, AnAnimationsFramesComeAtItsOwnInterval) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        WaitChoice choice;
        milliseconds gap;
    };
    const Case cases[] = {
        {"smooth scrolling", {16, false}, milliseconds(16)},
        {"the intro, a chat just opened", {33, false}, milliseconds(33)},
        {"the glow after cheap frames", {33, true}, milliseconds(33)},
        {"the seasonal touches", {80, true}, milliseconds(80)},
        {"the seasonal touches after dear frames", {100, true}, milliseconds(100)},
        {"a reply runs", {50, false}, result_frame_gap},
        {"idle", {250, false}, result_frame_gap},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_gap(c.choice), c.gap) << c.name;
}

// What makes the loop wake at the busy rate; an agent turn among them, so its spinner and elapsed
// time move while the turn waits on the model.
TEST(MainLoop, SomethingRunsWhileAnAgentTurnOrAReplyRuns) {
    ::setenv("VELMORA_CONFIG", "/nonexistent/velterm-test/config.json", 1);
    app::App app(nullptr, net::make_channel<app::AppMsg>(), records::Config{}, [] { return 1.0; });
    EXPECT_FALSE(something_runs(app));
    app.code.running["s1"] = {};
    EXPECT_TRUE(something_runs(app));
    app.code.running.clear();
    app.desktop.transcribing = true;
    EXPECT_TRUE(something_runs(app));
    app.desktop.transcribing = false;
    app.accounts.signing_in = true;
    EXPECT_TRUE(something_runs(app));
}

// What a quit that waits past half a second says: the writes it waits for, or that it signs out,
// but never a sign-out when the quit does not sign out.
TEST(MainLoop, AQuitThatWaitsSaysWhatFor) {
    ::setenv("VELMORA_CONFIG", "/nonexistent/velterm-test/config.json", 1);
    app::App app(nullptr, net::make_channel<app::AppMsg>(), records::Config{}, [] { return 1.0; });
    EXPECT_EQ(quit_wait_line(app, 0), std::nullopt);
    EXPECT_EQ(quit_wait_line(app, 2), "Saving 2 changes before quitting… (ctrl+c: stop waiting)");
    auto quit_end = std::make_shared<app::SessionEnd>(false, "", std::vector<std::shared_ptr<app::WriteProgress>>{});
    app.accounts.session_ends.push_back(quit_end);
    EXPECT_EQ(quit_wait_line(app, 0), std::nullopt) << "a quit's own end, its writes through";
    auto sign_out = std::make_shared<app::SessionEnd>(true, "", std::vector<std::shared_ptr<app::WriteProgress>>{});
    app.accounts.session_ends.push_back(sign_out);
    EXPECT_EQ(quit_wait_line(app, 0), "Signing out before quitting…");
    sign_out->finished.set();
    EXPECT_EQ(quit_wait_line(app, 0), std::nullopt);
}

TEST(MainLoop, WhichPassesDrawAFrame) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        FrameInputs in;
        bool draw;
        std::optional<milliseconds> due;
    };
    const Case cases[] = {
        {"quiet screen, nothing new", {.quiet = true, .since_draw = milliseconds(250)}, false, std::nullopt},
        {"quiet screen, a second on", {.quiet = true, .since_draw = milliseconds(1000)}, true, std::nullopt},
        {"quiet screen with a spinner", {.quiet = true, .moving = true, .since_draw = milliseconds(250)}, true, std::nullopt},
        {"a result", {.changed = true, .quiet = true, .since_draw = milliseconds(250)}, true, std::nullopt},
        {"a result right after a frame", {.changed = true, .quiet = true, .since_draw = milliseconds(10)}, false,
         milliseconds(40)},
        {"a key right after a frame", {.changed = true, .input = true, .quiet = true, .since_draw = milliseconds(1)},
         true, std::nullopt},
        {"smooth scrolling", {.scrolling = true, .since_draw = milliseconds(16)}, true, std::nullopt},
        {"a reply runs", {.since_draw = milliseconds(50)}, true, std::nullopt},
        {"a reply runs, results pour in", {.changed = true, .since_draw = milliseconds(20)}, false, milliseconds(30)},
        {"the first frame", {.since_draw = milliseconds(1'000'000)}, true, std::nullopt},
        {"the intro's tick", {.since_draw = milliseconds(33), .gap = milliseconds(33)}, true, std::nullopt},
        {"a winter tick", {.since_draw = milliseconds(80), .gap = milliseconds(80)}, true, std::nullopt},
        {"results in winter, 50 ms after a frame", {.changed = true, .since_draw = milliseconds(50), .gap = milliseconds(80)},
         false, milliseconds(30)},
    };
    for (const auto& c : cases) {
        FramePlan plan = plan_frame(c.in);
        EXPECT_EQ(plan.draw, c.draw) << c.name;
        EXPECT_EQ(plan.due, c.due) << c.name;
    }
}

// What a key sets off may fail anywhere below the shell; the user sees why and the program goes on.
TEST(MainLoop, AFailureOfWhatAKeySetOffIsAnErrorToast) {
    struct Case {
        std::string_view name;
        std::function<void()> handler;
        std::string_view toast;  // empty: none
    };
    const Case cases[] = {
        {"fine", [] {}, ""},
        {"error chain", [] { throw Error("not found").context("opening chat"); },
         "Something went wrong: opening chat: not found"},
        {"library", [] { (void)nlohmann::json("text").get<int>(); },
         "Something went wrong: [json.exception.type_error.302] type must be number, but is string"},
        {"standard", [] { throw std::runtime_error("no room"); }, "Something went wrong: no room"},
        {"not an exception", [] { throw 42; }, "Something went wrong"},
    };
    for (const auto& c : cases) {
        app::App app(nullptr, net::make_channel<app::AppMsg>(), records::Config{}, [] { return 0.0; });
        run_showing_failure(app, c.handler);
        if (c.toast.empty()) {
            EXPECT_TRUE(app.toasts.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(app.toasts.size(), 1u) << c.name;
        EXPECT_EQ(app.toasts.back().kind, app::ToastKind::Error) << c.name;
        EXPECT_EQ(app.toasts.back().text, c.toast) << c.name;
    }
}

// The editor runs for real through "sh -c"; what it leaves in the message file comes back into the
// box, and a shell that cannot start it says so instead of going by unseen.
TEST(ExternalEditor, EditedTextComesBackAndAnEditorThatCannotStartIsAToast) {
    testing::TempDir scratch;
    const std::string not_executable = scratch.folder + "/editor.txt";
    testing::write(not_executable, "not a program\n");
    struct Case {
        std::optional<std::string> visual;
        std::optional<std::string> editor;
        std::string_view box;  // the message box afterwards
        std::string toast;     // empty: none
    };
    const Case cases[] = {
        {std::nullopt, "sed -i s/draft/edited/", "edited text", ""},
        {"sed -i s/draft/visual/", "/nonexistent/editor", "visual text", ""},
        // An editor's own failure still gives back what it wrote; trailing line feeds go.
        {std::nullopt, "sh -c 'printf \"changed\\n\\n\" > \"$0\"; exit 3'", "changed", ""},
        {std::nullopt, "/nonexistent/editor", "draft text", "Could not start the editor \"/nonexistent/editor\": not found"},
        {"/nonexistent/editor --wait", std::nullopt, "draft text",
         "Could not start the editor \"/nonexistent/editor --wait\": not found"},
        {std::nullopt, not_executable, "draft text",
         "Could not start the editor \"" + not_executable + "\": not executable"},
    };
    for (const auto& c : cases) {
        testing::TuiHarness h;  // its settings folder made before TMPDIR points into `tmp`
        Tui& tui = *h.tui;
        testing::TempDir tmp;
        testing::ScopedEnv tmpdir("TMPDIR", tmp.folder);
        testing::ScopedEnv visual("VISUAL", c.visual);
        testing::ScopedEnv editor("EDITOR", c.editor);
        tui.input.set_text("draft text");
        edit_in_external_editor(tui);
        const std::string what = c.editor.value_or(c.visual.value_or(""));
        EXPECT_EQ(tui.input.str(), c.box) << what;
        if (c.toast.empty()) {
            EXPECT_TRUE(tui.app.toasts.empty()) << what;
        } else {
            ASSERT_EQ(tui.app.toasts.size(), 1u) << what;
            EXPECT_EQ(tui.app.toasts.back().kind, app::ToastKind::Error) << what;
            EXPECT_EQ(tui.app.toasts.back().text, c.toast) << what;
        }
        // The message file is gone whatever happened.
        EXPECT_TRUE(std::filesystem::is_empty(tmp.root)) << what;
    }
}

TEST(MainLoop, SmoothScrollingSteps) {
    testing::TuiHarness h;
    Tui& tui = *h.tui;
    tui.transcript.content_lines = 201;
    tui.transcript.height = 20;
    tui.transcript.scroll = 100;
    tui.pending_scroll = 10;
    std::vector<std::size_t> tops;
    while (smooth_scroll_step(tui)) tops.push_back(*tui.transcript.scroll);
    tops.push_back(*tui.transcript.scroll);
    EXPECT_EQ(tops, (std::vector<std::size_t>{106, 108, 109, 110}));
    EXPECT_EQ(tui.pending_scroll, 0);

    tui.pending_scroll = 0.4;
    EXPECT_FALSE(smooth_scroll_step(tui));
    EXPECT_EQ(tui.transcript.scroll, 110u);

    tui.pending_scroll = -0.6;
    EXPECT_TRUE(smooth_scroll_step(tui));  // one line up
    EXPECT_EQ(tui.transcript.scroll, 109u);
    EXPECT_FALSE(smooth_scroll_step(tui));  // the rest (0.4) is dropped
    EXPECT_EQ(tui.transcript.scroll, 109u);

    tui.pending_scroll = 500;  // past the bottom: following again, the rest dropped
    while (smooth_scroll_step(tui)) {
    }
    EXPECT_FALSE(tui.transcript.scroll);
    EXPECT_EQ(tui.pending_scroll, 0);

    tui.transcript.scroll = 2;
    tui.pending_scroll = -50;  // up at the top: stops at line 0
    while (smooth_scroll_step(tui)) {
    }
    EXPECT_EQ(tui.transcript.scroll, 0u);
    EXPECT_EQ(tui.pending_scroll, 0);
}

TEST(StartUp, UpdateCheckOnlyOutsideDevelopmentBuilds) {
    EXPECT_FALSE(should_check_updates(false, true, "/usr/bin/velterm"));
    EXPECT_TRUE(should_check_updates(true, true, "/src/target/debug/velterm"));  // a URL always checks
    EXPECT_TRUE(should_check_updates(true, false, "/usr/bin/velterm"));
    EXPECT_FALSE(should_check_updates(true, false, std::nullopt));
    EXPECT_TRUE(development_build("/home/u/target/x86_64/release/velterm"));
    EXPECT_TRUE(development_build("C:\\w\\target\\debug\\velterm"));
    EXPECT_FALSE(development_build("/home/u/target/velterm"));
    // The velterm built beside these tests, and any executable in a build folder of this tree.
    EXPECT_TRUE(development_build(VELTERM_PATH));
    EXPECT_FALSE(should_check_updates(true, false, std::string(VELTERM_PATH)));
    testing::TempDir dir;
    for (const char* folder : {"build/release", "build/fuzz", "my-build"}) {
        testing::write(dir.root / folder / "CMakeCache.txt", "");
        EXPECT_TRUE(development_build((dir.root / folder / "velterm").string())) << folder;
    }
    testing::write(dir.root / "bin" / "CMakeLists.txt", "");
    EXPECT_FALSE(development_build((dir.root / "bin" / "velterm").string()));
    EXPECT_FALSE(development_build("velterm"));
}

TEST(StartUp, CommandEchoShowsControlCharacters) {
    EXPECT_EQ(visible_controls("ls\x1b[2J -l\n"), "ls^[[2J -l^J");
    EXPECT_EQ(visible_controls("a\tb\x7f"), "a\tb^?");
}

}  // namespace
}  // namespace velmora::tui
