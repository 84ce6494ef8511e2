// The Tui without a terminal: key layers, the sign-in form, the ctrl+c ladder, wheel scrolling,
// page keys, clicks and drag selection, and copying through real clipboard programs or OSC 52.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/files.hpp"
#include "support/tui_harness.hpp"

namespace velmora::tui {
namespace {

using term::KeyModifier;
using Kind = term::KeyCode::Kind;

using Harness = testing::TuiHarness;

TEST(TuiSignIn, FocusFollowsSavedFieldsAndEnterMovesOrSubmits) {
    records::Config config;
    EXPECT_EQ(Harness(config).tui->sign_in.focus, 0u);
    config.server_url = "https://x";
    EXPECT_EQ(Harness(config).tui->sign_in.focus, 1u);
    config.email = "a@b";
    EXPECT_EQ(Harness(config).tui->sign_in.focus, 2u);

    Harness h;
    h.type("example.org");
    h.key(Kind::Enter);  // e-mail empty: focus moves on
    EXPECT_EQ(h.tui->sign_in.focus, 1u);
    h.key(Kind::BackTab);
    EXPECT_EQ(h.tui->sign_in.focus, 0u);
    h.key(Kind::Up);
    EXPECT_EQ(h.tui->sign_in.focus, 2u);  // from the URL back to the password
    h.key(Kind::Tab);
    EXPECT_EQ(h.tui->sign_in.focus, 0u);
    h.ch(U'u', KeyModifier::Ctrl);
    EXPECT_TRUE(h.tui->sign_in.fields[0].empty());
    h.ch(U'q', KeyModifier::Ctrl);
    EXPECT_TRUE(h.tui->sign_in.fields[0].empty());  // other ctrl keys do nothing
}

TEST(TuiSignIn, IncompleteFormIsRefusedWithoutARequest) {
    Harness h;
    h.type("https://example.org/api/v1/");
    h.key(Kind::Tab);
    h.type("   ");
    h.key(Kind::Tab);
    h.type("pw");
    h.key(Kind::Enter);
    EXPECT_EQ(h.tui->app.accounts.signin_message, "Please fill in the server URL, email and password.");
    EXPECT_FALSE(h.tui->app.accounts.signing_in);
    EXPECT_TRUE(h.tui->sign_in.fields[2].empty());  // the password never stays in the form

    h.tui->app.accounts.restoring_session = true;
    h.type("x");
    EXPECT_TRUE(h.tui->sign_in.fields[2].empty());  // keys are ignored while restoring
}

TEST(TuiKeys, CtrlCLadderClosesClearsArmsAndQuits) {
    Harness h;
    h.sign_in();
    h.type("  ");
    h.tui->overlay = overlay::Help{};
    h.ch(U'c', KeyModifier::Ctrl);
    EXPECT_FALSE(h.tui->overlay);
    EXPECT_FALSE(h.tui->input.empty());
    h.ch(U'c', KeyModifier::Ctrl);
    EXPECT_TRUE(h.tui->input.empty());  // spaces only: cleared before any quit is armed
    h.now = 5.0;
    h.ch(U'c', KeyModifier::Ctrl);
    EXPECT_FALSE(h.tui->quit);
    EXPECT_EQ(h.tui->app.toasts.back().text, "Press ctrl+c again to quit");
    h.now = 6.6;
    h.ch(U'c', KeyModifier::Ctrl);
    EXPECT_FALSE(h.tui->quit);  // 1.6 s later: only re-armed
    h.now = 7.5;
    h.ch(U'c', KeyModifier::Ctrl);
    EXPECT_TRUE(h.tui->quit);
}

TEST(TuiKeys, UpdateOfferTakesEveryKey) {
    Harness h;
    h.sign_in();
    h.tui->app.desktop.update = app::UpdateState{};
    h.ch(U'c', KeyModifier::Ctrl);
    h.ch(U'c', KeyModifier::Ctrl);
    EXPECT_FALSE(h.tui->quit);
    EXPECT_TRUE(h.tui->input.empty());
    h.ch(U'q', KeyModifier::Ctrl);
    EXPECT_FALSE(h.tui->app.desktop.update);
}

TEST(TuiKeys, MessageBoxEditingChordAndModes) {
    Harness h;
    h.sign_in();
    h.ch(U'x', KeyModifier::Alt);
    h.type("y");
    EXPECT_EQ(h.tui->input.str(), "xy");
    h.ch(U'y', KeyModifier::Ctrl);
    h.ch(U'z', KeyModifier::Ctrl);
    EXPECT_EQ(h.tui->input.str(), "xy");
    h.key(Kind::Enter, KeyModifier::Shift);
    h.type("z");
    EXPECT_EQ(h.tui->input.str(), "xy\nz");
    h.ch(U'w', KeyModifier::Ctrl);
    EXPECT_EQ(h.tui->input.str(), "xy\n");

    h.key(Kind::BackTab);
    EXPECT_EQ(h.tui->mode, records::AppMode::Code);
    h.key(Kind::Tab);
    EXPECT_TRUE(h.tui->app.code.plan);
    EXPECT_EQ(h.tui->app.toasts.back().text, "Plan: the agent only reads and proposes a plan");

    h.ch(U'x', KeyModifier::Ctrl);
    EXPECT_TRUE(h.tui->chord_armed);
    h.key(Kind::Esc);
    EXPECT_FALSE(h.tui->chord_armed);
    EXPECT_FALSE(h.tui->quit);
    h.ch(U'x', KeyModifier::Ctrl);
    h.ch(U'?');
    EXPECT_TRUE(h.tui->overlay && std::holds_alternative<overlay::Help>(*h.tui->overlay));
    h.key(Kind::Esc);
    h.ch(U'x', KeyModifier::Ctrl);
    h.ch(U'q', KeyModifier::Ctrl);
    EXPECT_TRUE(h.tui->quit);
}

// Every text field takes its text from the same keys: a ctrl+key never types its letter, and a
// control character that arrives without ctrl (a C1 code from a UTF-8 terminal) is never typed
// either. A ctrl+key a field gives a meaning keeps it (ctrl+u empties the line before the cursor
// where that is its meaning). Each field gets "blue", the key, then "!".
TEST(TuiTextFields, ControlKeysTypeNothingInAnyField) {
    struct Field {
        const char* name;
        std::function<void(Harness&)> open;
        std::function<std::string(Harness&)> text;
        bool ctrl_u_clears;
    };
    auto question = [](app::Asked asked) {
        app::UserInputRequest q;
        q.asked = std::move(asked);
        return q;
    };
    const std::vector<Field> fields = {
        {"sign-in field", [](Harness&) {}, [](Harness& h) { return h.tui->sign_in.fields[0].str(); }, true},
        {"message box", [](Harness& h) { h.sign_in(); }, [](Harness& h) { return h.tui->input.str(); }, true},
        {"rename prompt",
         [](Harness& h) {
             h.sign_in();
             h.tui->overlay = overlay::Prompt{Editor(), prompt::RenameChat{"c1"}, "Rename chat", ""};
         },
         [](Harness& h) { return std::get<overlay::Prompt>(*h.tui->overlay).editor.str(); }, true},
        {"picker filter",
         [](Harness& h) {
             h.sign_in();
             h.tui->overlay = Picker("Theme", {PickerRow("Dark", "dark")}, PickerKind::Theme);
         },
         [](Harness& h) { return std::get<Picker>(*h.tui->overlay).filter.str(); }, true},
        {"typed answer to a question",
         [&](Harness& h) {
             h.sign_in();
             app::QuestionSet set;
             set.questions.push_back(app::SetQuestion{.id = "colour", .question = "Which colour?"});
             h.app().replies.user_input = question(set);
             h.key(Kind::Enter);  // no options: Enter starts typing the answer
             ASSERT_TRUE(h.tui->question.typing);
         },
         [](Harness& h) { return h.tui->question.editor.str(); }, false},
        {"free-text answer",
         [&](Harness& h) {
             h.sign_in();
             h.app().replies.user_input = question(app::TextRequest{});
         },
         [](Harness& h) { return h.app().replies.user_input->typed; }, false},
    };
    struct Key {
        const char* name;
        term::KeyEvent key;
    };
    auto with = [](char32_t c, term::KeyModifiers m) { return term::KeyEvent{term::KeyCode::ch(c), m}; };
    const std::vector<Key> keys = {
        {"ctrl+s", with(U's', KeyModifier::Ctrl)},
        {"ctrl+b", with(U'b', KeyModifier::Ctrl)},
        {"ctrl+z", with(U'z', KeyModifier::Ctrl)},
        {"ctrl+space", with(U' ', KeyModifier::Ctrl)},
        {"ctrl+\\", with(U'\\', KeyModifier::Ctrl)},
        {"ctrl+alt+g", with(U'g', KeyModifier::Ctrl | KeyModifier::Alt)},
        {"ctrl+shift+Q", with(U'Q', KeyModifier::Ctrl | KeyModifier::Shift)},
        {"C1 CSI", with(char32_t(0x9B), {})},
        {"C1 next line", with(char32_t(0x85), {})},
        {"DEL as a character", with(char32_t(0x7F), {})},
    };
    for (const Field& f : fields) {
        for (const Key& k : keys) {
            SCOPED_TRACE(std::string(f.name) + ", " + k.name);
            Harness h;
            f.open(h);
            h.type("blue");
            h.key(k.key);
            h.type("!");
            EXPECT_EQ(f.text(h), "blue!");
        }
        SCOPED_TRACE(std::string(f.name) + ", ctrl+u");
        Harness h;
        f.open(h);
        h.type("blue");
        h.ch(U'u', KeyModifier::Ctrl);
        h.type("!");
        EXPECT_EQ(f.text(h), f.ctrl_u_clears ? "!" : "blue!");
    }
}

TEST(TuiScroll, PagesWheelAndClamping) {
    Harness h;
    h.sign_in();
    h.tui->transcript.content_lines = 101;
    h.tui->transcript.height = 20;
    h.key(Kind::PageUp);
    EXPECT_EQ(h.tui->transcript.scroll, 63u);  // 81 - 18
    h.key(Kind::PageDown);
    EXPECT_FALSE(h.tui->transcript.scroll);  // back at the bottom: following again
    h.tui->transcript.height = 2;
    h.key(Kind::PageUp);
    EXPECT_EQ(h.tui->transcript.scroll, 98u);

    h.now = 1.0;
    std::vector<double> added;
    for (int i = 0; i < 4; ++i) {
        double before = h.tui->pending_scroll;
        h.tui->handle_wheel(1.0);
        added.push_back(h.tui->pending_scroll - before);
        h.now += 0.05;
    }
    EXPECT_NEAR(added[0], 5.0, 1e-9);
    EXPECT_NEAR(added[1], 5.85, 1e-9);
    EXPECT_NEAR(added[2], 6.7, 1e-9);
    EXPECT_NEAR(added[3], 7.55, 1e-9);
    h.tui->handle_wheel(-1.0);
    EXPECT_LT(h.tui->pending_scroll, 0.0);  // a change of direction drops what was pending

    h.tui->pending_scroll = 0;
    h.now = 10;
    h.tui->app.config.scroll_speed = 9.0f;
    h.tui->handle_wheel(1.0);
    EXPECT_NEAR(h.tui->pending_scroll, 25.0, 1e-9);
}

TEST(TuiMouse, ClickActsOnTopmostRegionAndDragCopiesSelection) {
    Harness h;
    h.sign_in();
    h.tui->click_regions.push_back(ClickRegion{0, 0, 10, 5, click::SelectMessage{"below"}});
    h.tui->click_regions.push_back(ClickRegion{0, 2, 10, 1, click::SelectMessage{"above"}});
    using MK = term::MouseEvent::Kind;
    h.tui->handle_event(term::MouseEvent{MK::Down, term::MouseButton::Left, 3, 2});
    h.tui->handle_event(term::MouseEvent{MK::Up, term::MouseButton::Left, 3, 2});
    EXPECT_EQ(h.tui->selected, "above");

    h.tui->transcript.area = term::Rect{0, 1, 20, 3};
    h.tui->transcript.rows = {"▎ first line", "  x second", "third"};
    h.tui->drag = Drag{1, 1, 5, 3};
    h.tui->dragged = true;
    EXPECT_EQ(h.tui->drag_selection_text(), "first line\n x second\nthird");
    h.tui->drag = Drag{5, 3, 1, 1};  // dragged upward: the same text
    EXPECT_EQ(h.tui->drag_selection_text(), "first line\n x second\nthird");
    h.tui->drag = Drag{0, 0, 5, 3};  // pressed outside the transcript
    EXPECT_EQ(h.tui->drag_selection_text(), "");
}

// The copy's result as the thread posts it, applied as the main loop applies it.
void apply_copy(Harness& h) {
    auto m = h.tui->app.msg_rx->recv_for(std::chrono::seconds(10));
    ASSERT_TRUE(m) << "the copy posted nothing";
    h.tui->app.handle_msg(std::move(*m));
}

TEST(TuiClipboard, MissingOrFailingHelpersFallBackToTheTerminal) {
    Harness h;
    testing::TempDir dir;
    const char* old_path = std::getenv("PATH");
    std::string saved = old_path ? old_path : "";
    // A PATH where every clipboard program fails (no display to talk to).
    for (const char* name : {"xclip", "xsel", "wl-copy"}) {
        std::string file = dir.folder + "/" + name;
        std::ofstream(file) << "#!/bin/sh\ncat >/dev/null\nexit 1\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    // The stubs come first; the shell's own tools stay reachable behind them.
    ::setenv("PATH", (dir.folder + ":/usr/bin:/bin").c_str(), 1);
    h.tui->copy_to_clipboard("hello");
    apply_copy(h);
    EXPECT_EQ(h.tui->app.desktop.terminal_copy, "hello");
    EXPECT_EQ(h.tui->app.toasts.back().text, "Copied (via the terminal)");

    // One that takes the text and exits: recorded, and reported as a clipboard copy.
    std::string out = dir.folder + "/got";
    std::string xclip = dir.folder + "/xclip";
    std::ofstream(xclip) << "#!/bin/sh\necho \"$@\" > " << out << ".args\ncat > " << out << "\n";
    std::filesystem::permissions(xclip, std::filesystem::perms::owner_all);
    h.tui->app.desktop.terminal_copy.reset();
    h.tui->copy_to_clipboard("copied text");
    apply_copy(h);
    EXPECT_FALSE(h.tui->app.desktop.terminal_copy);
    EXPECT_EQ(h.tui->app.toasts.back().text, "Copied to the clipboard");
    EXPECT_EQ(testing::slurp(out), "copied text");
    EXPECT_EQ(testing::slurp(out + ".args"), "-selection clipboard\n");
    h.tui->copy_to_clipboard("");
    EXPECT_FALSE(h.tui->app.msg_rx->recv_for(std::chrono::milliseconds(50)));  // nothing to copy
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(TuiClipboard, ASlowHelperNeverHoldsTheKeyThatCopies) {
    Harness h;
    testing::TempDir dir;
    const char* old_path = std::getenv("PATH");
    std::string saved = old_path ? old_path : "";
    // A helper that keeps the selection, as xclip does on a real display: it stays running.
    std::string out = dir.folder + "/got";
    std::string xclip = dir.folder + "/xclip";
    std::ofstream(xclip) << "#!/bin/sh\ncat > " << out << "\nexec sleep 2\n";
    std::filesystem::permissions(xclip, std::filesystem::perms::owner_all);
    ::setenv("PATH", (dir.folder + ":/usr/bin:/bin").c_str(), 1);
    h.tui->copy_to_clipboard("kept");
    EXPECT_TRUE(h.tui->app.toasts.empty());  // the key returns before the helper is judged
    apply_copy(h);
    EXPECT_EQ(h.tui->app.toasts.back().text, "Copied to the clipboard");
    EXPECT_EQ(testing::slurp(out), "kept");
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(TuiClipboard, CandidatesInOrder) {
    EXPECT_EQ(clipboard_candidates(true).front(), std::vector<std::string>{"wl-copy"});
    EXPECT_EQ(clipboard_candidates(false).size(), 2u);
    EXPECT_EQ(clipboard_candidates(false)[1], (std::vector<std::string>{"xsel", "--clipboard", "--input"}));
}

}  // namespace
}  // namespace velmora::tui
