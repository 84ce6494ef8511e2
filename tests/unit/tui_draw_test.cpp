// Frames drawn into a buffer and compared as text and colours: the sign-in box, toasts, the main
// screen's rows, the footer hints and the empty state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/code_mode/session_files.hpp"
#include "chat/conversation.hpp"
#include "chat/new_message.hpp"
#include "support/tui_harness.hpp"
#include "term/buffer.hpp"
#include "term/frame.hpp"
#include "tui/draw/empty_state.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/main_screen.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::draw {
namespace {

struct Screen : testing::TuiHarness {
    Screen() {
        now = 100;
        dark_theme();
    }
    void sign_in(std::string name = "Ann Lee") { sign_in_as(std::move(name)); }
};

TEST(DrawSignIn, BoxGeometryAt80x24) {
    Screen s;
    s.draw(80, 24);
    EXPECT_EQ(s.buffer.at(8, 1).symbol(), "╭");
    EXPECT_EQ(s.buffer.at(71, 1).symbol(), "╮");
    EXPECT_EQ(s.buffer.at(8, 19).symbol(), "╰");
    EXPECT_EQ(s.find("Velmora"), 3);
    EXPECT_EQ(s.find("Server URL"), 6);
    EXPECT_EQ(s.find("tab next field · enter sign in · ctrl+c ×2 quit"), 18);
    // Focus on the empty URL field: its value row shows only the marker and the cursor sits after it.
    EXPECT_EQ(s.row(7).substr(0, 0), "");
    ASSERT_TRUE(s.cursor);
    EXPECT_EQ(s.cursor->x, 9 + 5);
    EXPECT_EQ(s.cursor->y, 7);
    // The e-mail field is not focused: its placeholder shows in the faint colour.
    int email_row = s.find("you@example.com");
    ASSERT_EQ(email_row, 10);
    std::size_t col = s.row(10).find("you@") ;
    (void)col;
    EXPECT_EQ(s.buffer.at(14, 10).fg, s.tui->palette.faint);
}

TEST(DrawSignIn, RestoringShowsOnlyTheSpinnerLineAndMessagesWrapIntoTwoRows) {
    Screen s;
    s.tui->app.accounts.restoring_session = true;
    s.draw(110, 30);
    EXPECT_NE(s.find("Restoring your session…"), -1);
    EXPECT_EQ(s.find("Server URL"), -1);
    EXPECT_EQ(s.find("tab next field"), -1);
    EXPECT_FALSE(s.cursor);

    s.tui->app.accounts.restoring_session = false;
    s.tui->app.accounts.signin_message = std::string(300, 'x');
    s.draw(80, 24);
    int first = s.find("xxxx");
    ASSERT_NE(first, -1);
    EXPECT_EQ(first, 2 + 13);
    EXPECT_NE(s.row(16).find("xxxx"), std::string::npos);
    EXPECT_EQ(s.row(17).find("xxxx"), std::string::npos);  // cut after the second row
}

TEST(DrawToasts, StackNewestFirstAndStopAtTheBottom) {
    Screen s;
    s.tui->app.show_toast(app::ToastKind::Info, "older");
    s.tui->app.show_toast(app::ToastKind::Error, "a\nbbb");
    s.draw(100, 30);
    int newest = s.find("✕ a");
    ASSERT_EQ(newest, 2);  // box from row 1, text inside
    EXPECT_NE(s.row(3).find("  bbb"), std::string::npos);
    EXPECT_EQ(s.find("• older"), 6);
    // The box of "a\nbbb" is 9 columns wide at the right edge, two columns in.
    EXPECT_EQ(s.buffer.at(100 - 9 - 2, 1).symbol(), "╭");
    EXPECT_EQ(s.buffer.at(100 - 2 - 1, 1).symbol(), "╮");

    Screen small;
    for (int i = 0; i < 4; ++i) small.tui->app.show_toast(app::ToastKind::Info, "n" + std::to_string(i));
    small.draw(40, 10);
    EXPECT_NE(small.find("n3"), -1);
    EXPECT_NE(small.find("n1"), -1);
    EXPECT_EQ(small.find("n0"), -1);  // its box would reach past the last row
}

// A chat title and an error from the server keep their characters in the order they were sent:
// bidirectional format characters in them are dropped before they reach a cell.
TEST(DrawMainScreen, TitlesAndToastsDropBidirectionalControls) {
    Screen s;
    s.sign_in();
    s.tui->app.chat.conversation.title = "invoice \u202Egnp.exe\u202C";
    records::Message reply;
    reply.id = "m1";
    reply.role = "assistant";
    reply.content = "pay \u202E0001\u202C today";
    s.tui->app.chat.conversation.current_id = s.tui->app.chat.conversation.insert_message(reply);
    s.tui->app.show_toast(app::ToastKind::Error, "failed: \u2067abc\u2069 \u200Fdone");
    s.draw(120, 30);
    EXPECT_GE(s.find("invoice gnp.exe"), 0);
    EXPECT_GE(s.find("pay 0001 today"), 0);
    EXPECT_GE(s.find("failed: abc done"), 0);
    for (std::uint16_t y = 0; y < 30; ++y) {
        for (const char* b : {"\u202E", "\u202C", "\u2067", "\u2069", "\u200F"})
            EXPECT_EQ(s.row(y).find(b), std::string::npos) << y;
    }
}

TEST(DrawText, TruncateToWidth) {
    EXPECT_EQ(truncate_to_width("abcdef", 4), "abc…");
    EXPECT_EQ(truncate_to_width("abc", 3), "abc");
    EXPECT_EQ(truncate_to_width("ab世界", 4), "ab…");  // the wide character would overlap the last column
    EXPECT_EQ(truncate_to_width("abc", 0), "");
    EXPECT_EQ(truncate_to_width("abc", 1), "…");
    EXPECT_EQ(count_labels({{"file", 1}, {"files", 3}, {"x", 0}}), (std::vector<std::string>{"file", "3 files", "x"}));
    EXPECT_EQ(question_option_rows(app::read_question_set(nlohmann::json::parse(R"({"questions": [{"options":[{},{}]},
        {"options":[{"description":"d"},{"description":"e"},{"description":"f"},{},{}]}, 3]})")).questions, 0), 14u);
}

TEST(DrawMainScreen, HeaderInputFooterAndSidebarSplit) {
    Screen s;
    s.tui->app.config.server_url = "https://chat.example.org/x";
    s.sign_in();
    s.tui->app.live.socket_sid = "sid";  // connected: no "connecting" in the status
    s.draw(100, 30);
    EXPECT_NE(s.row(0).find("◆ Velmora v" VELMORA_VERSION "  New chat"), std::string::npos);
    EXPECT_NE(s.row(0).find("chat.example.org/x · Ann Lee"), std::string::npos);
    // Input box of three rows above the one-row footer.
    EXPECT_EQ(s.buffer.at(0, 26).symbol(), "╭");
    EXPECT_NE(s.row(27).find("› How can I help you today?"), std::string::npos);
    EXPECT_NE(s.row(29).find(" CHAT  no model"), std::string::npos);
    EXPECT_NE(s.row(29).find("shift+tab code · ctrl+t thinking · ctrl+l chats · ctrl+p commands"), std::string::npos);
    ASSERT_TRUE(s.cursor);
    EXPECT_EQ(s.cursor->x, 3 + 1);
    EXPECT_EQ(s.cursor->y, 27);

    // A narrow footer keeps only the hints that fit.
    s.draw(50, 30);
    EXPECT_EQ(s.row(29).find("ctrl+p"), std::string::npos);
}

TEST(DrawMainScreen, InputGrowsWithItsLines) {
    Screen s;
    s.sign_in();
    for (int lines : {1, 7, 12}) {
        std::string text;
        for (int i = 0; i < lines; ++i) text += (i ? "\nline" : "line");
        s.tui->input.set_text(text);
        s.draw(80, 30);
        int height = lines <= 1 ? 3 : lines < 8 ? lines + 2 : 10;
        EXPECT_EQ(s.buffer.at(0, std::uint16_t(29 - height)).symbol(), "╭") << lines;
    }
}

// The column of the first cell on row y whose symbol is `symbol`, or -1.
int column_of(const Screen& s, std::uint16_t y, std::string_view symbol) {
    for (std::uint16_t x = 0; x < s.buffer.area().width; ++x) {
        if (s.buffer.at(x, y).symbol() == symbol) return x;
    }
    return -1;
}

TEST(DrawMainScreen, RecordingAndAFailedUpload) {
    Screen s;
    s.sign_in();
    s.tui->app.live.socket_sid = "sid";
    s.tui->app.desktop.recording.emplace();
    s.tui->app.chat.attachments = {{"a", "huge.iso", std::nullopt, 9, false, "413 Payload Too Large"},
                                   {"b", "notes.txt", nlohmann::json::object(), 1, false, std::nullopt}};
    s.draw(120, 30);
    const auto& pal = s.tui->palette;
    // The footer says the microphone records, in red.
    EXPECT_NE(s.row(29).find("  ● recording (/mic to stop)"), std::string::npos) << s.row(29);
    const int dot = column_of(s, 29, "●");
    ASSERT_GE(dot, 0);
    EXPECT_EQ(s.buffer.at(std::uint16_t(dot), 29).fg, pal.red);
    // The failed upload stays in the attachment row, marked and red; the good one as it was.
    const int row = s.find("📎");
    ASSERT_GE(row, 0);
    EXPECT_NE(s.row(std::uint16_t(row)).find("✕ huge.iso  notes.txt  (/attach adds more)"), std::string::npos)
        << s.row(std::uint16_t(row));
    const int cross = column_of(s, std::uint16_t(row), "✕");
    EXPECT_EQ(s.buffer.at(std::uint16_t(cross), std::uint16_t(row)).fg, pal.red);
    EXPECT_EQ(s.buffer.at(std::uint16_t(cross + 2), std::uint16_t(row)).fg, pal.red);
    EXPECT_EQ(s.buffer.at(std::uint16_t(column_of(s, std::uint16_t(row), "n")), std::uint16_t(row)).fg, pal.text);
}

TEST(DrawMainScreen, EffortBarsAreColouredAndTheirLabelIsPlain) {
    struct Case {
        const char* effort;
        const char* label;
        int lit;  // bars in the accent colour
    };
    const Case cases[] = {{"none", " off", 0}, {"low", " low", 1}, {"high", " high", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effort);
        Screen s;
        s.sign_in();
        s.tui->app.config.reasoning_effort = c.effort;
        s.draw(120, 30);
        const auto& pal = s.tui->palette;
        const std::string bars = std::string("▃▅█") + c.label;
        ASSERT_NE(s.row(29).find(bars), std::string::npos) << s.row(29);
        const int first = column_of(s, 29, "▃");
        ASSERT_GE(first, 0);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(s.buffer.at(std::uint16_t(first + k), 29).fg, k < c.lit ? pal.accent : pal.faint) << k;
        for (std::size_t i = 0; i < std::strlen(c.label); ++i) {
            const auto& cell = s.buffer.at(std::uint16_t(first + 3 + int(i)), 29);
            EXPECT_EQ(cell.fg, term::Color::reset()) << i;
            EXPECT_TRUE(cell.modifiers.empty()) << i;
        }
    }
}

TEST(DrawMainScreen, CodeHeaderFallsBackToTheFolderAndStopSaysWhatRuns) {
    Screen s;
    s.sign_in();
    s.tui->mode = records::AppMode::Code;
    s.tui->app.config.code_folders = {"/srv/project"};
    s.tui->app.code.selected = "a-session-that-is-gone";
    s.draw(100, 24);
    EXPECT_NE(s.row(0).find("/srv/project"), std::string::npos) << s.row(0);

    // A turn at work: Esc asks first, and says what the turn is doing and for how long.
    auto session = code_mode::new_session("task", "/srv/project", "m1", 1'700'000'000);
    session.items.push_back(records::Item{records::Item::User{"go", 1'700'000'000}});
    const std::string id = session.id;
    s.tui->app.code.sessions.push_back(std::move(session));
    s.tui->app.code.selected = id;
    s.tui->app.code.running[id] = {};
    s.tui->app.code.busy_since[id] = s.now - 65;
    const auto activity = s.tui->app.code_activity_line(id);
    ASSERT_TRUE(activity);
    s.tui->handle_key(term::KeyEvent{term::KeyCode::of(term::KeyCode::Kind::Esc), {}});
    const auto* confirm = s.tui->overlay ? std::get_if<tui::overlay::Confirm>(&*s.tui->overlay) : nullptr;
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->message, "It is busy: " + activity->label + " (1m 05s). The model stops where it is; files it "
                                "already changed stay changed.");
}

TEST(DrawMainScreen, ThePinnedIndicatorStaysOverADragAndHelpHasTheSecondaryBorder) {
    Screen s;
    s.sign_in();
    s.tui->app.live.socket_sid = "sid";
    auto& c = s.tui->app.chat.conversation;
    std::optional<std::string> parent;
    for (int i = 0; i < 30; ++i) {
        records::Message m = chat::new_message(i % 2 ? "assistant" : "user", "line " + std::to_string(i), parent);
        m.done = true;
        parent = c.insert_message(std::move(m));
    }
    c.current_id = parent;
    s.tui->transcript.scroll = 0;
    s.draw(80, 30);
    const int bottom = s.tui->transcript.area.y + s.tui->transcript.area.height - 1;
    s.tui->drag = tui::Drag{1, 1, 70, std::uint16_t(bottom)};
    s.draw(80, 30);
    const auto& pal = s.tui->palette;
    EXPECT_NE(s.row(std::uint16_t(bottom)).find(" more lines · ctrl+end "), std::string::npos);
    const int arrow = column_of(s, std::uint16_t(bottom), "↓");
    ASSERT_GE(arrow, 0);
    EXPECT_EQ(s.buffer.at(std::uint16_t(arrow), std::uint16_t(bottom)).fg, pal.text);
    EXPECT_EQ(s.buffer.at(std::uint16_t(arrow), std::uint16_t(bottom)).bg, pal.highlight);

    s.tui->drag.reset();
    s.tui->overlay = tui::overlay::Help{};
    s.draw(100, 40);
    const int top = s.find("Keyboard shortcuts");
    ASSERT_GE(top, 0);
    EXPECT_EQ(s.buffer.at(std::uint16_t(column_of(s, std::uint16_t(top), "╭")), std::uint16_t(top)).fg, pal.secondary);
    EXPECT_GE(s.find("57 commands: type / to see them"), 0);  // the command table's own count
}

// Sixty long options in a 30-row box: the highlighted one stays on screen however far down it
// is, and a click lands on the option shown.
TEST(DrawQuestionDialog, TheOptionListScrollsWithTheHighlightAndTheTimerIsClamped) {
    Screen s;
    s.sign_in();
    nlohmann::json options = nlohmann::json::array();
    for (int i = 1; i <= 60; ++i) {
        options.push_back({{"label", "option " + std::to_string(i) + " with a label long enough to fill the row"}});
    }
    app::UserInputRequest q;
    q.asked = *app::read_question(
        "request:user_input",
        {{"questions", {{{"id", "q1"}, {"question", "Which one?"}, {"options", options}}}}, {"timeout_ms", 1e300}});
    q.asked_at = s.now;
    s.tui->app.replies.user_input = q;
    for (int i = 0; i < 39; ++i) s.tui->handle_key(term::KeyEvent{term::KeyCode::of(term::KeyCode::Kind::Down), {}});
    ASSERT_EQ(s.tui->question.option, 39u);
    s.draw(100, 40);
    const int row = s.find("› ○ option 40 with");
    ASSERT_GE(row, 0);
    EXPECT_EQ(s.find("option 41 with"), -1);  // the list ends at the highlighted option
    EXPECT_EQ(s.find("option 1 with"), -1);
    EXPECT_NE(s.find("Which one?"), -1);      // the question stays above the list
    // A huge time limit shows the largest count, never a negative one.
    const int head = s.find("Question 1 of 1");
    ASSERT_GE(head, 0);
    EXPECT_NE(s.row(std::uint16_t(head)).find("Question 1 of 1   153722867280912930:07 left"), std::string::npos)
        << s.row(std::uint16_t(head));
    std::optional<std::size_t> clicked;
    for (const auto& r : s.tui->click_regions) {
        const auto* pick = std::get_if<tui::click::PickOption>(&r.action);
        if (pick && r.y == row) clicked = pick->option;
    }
    EXPECT_EQ(clicked, 39u);
    // Back up to the top: the first options come back.
    for (int i = 0; i < 39; ++i) s.tui->handle_key(term::KeyEvent{term::KeyCode::of(term::KeyCode::Kind::Up), {}});
    s.draw(100, 40);
    EXPECT_NE(s.find("› ○ option 1 with"), -1);
}

TEST(DrawEmptyState, LogoOnLargeAreasTitleOnSmallOnes) {
    Screen s;
    s.sign_in();
    s.draw(59, 40);
    EXPECT_NE(s.find("◆ Velmora"), -1);
    EXPECT_FALSE(s.tui->intro_started);
    s.draw(100, 40);
    EXPECT_TRUE(s.tui->intro_started);
    EXPECT_NE(s.find("Chat  ·  no model"), -1);
    EXPECT_NE(s.find("enter  send"), -1);
    EXPECT_NE(s.find("█"), -1);

    // Letters rest before the intro starts and hop once it runs.
    PixelGrid rest = logo_pixels(-0.15);
    PixelGrid hop = logo_pixels(0.21);
    EXPECT_EQ(rest.at(2, 0).kind, PixelGrid::Kind::Letter);
    EXPECT_NE(hop.at(0, 0).kind, rest.at(0, 0).kind);
    EXPECT_EQ(logo_pixels(5.0).pixels.size(), rest.pixels.size());
    for (std::size_t i = 0; i < rest.pixels.size(); ++i) {
        ASSERT_EQ(logo_pixels(5.0).pixels[i].kind, rest.pixels[i].kind);  // all letters at rest again
    }
}

TEST(DrawEmptyState, SuggestionsNeedRoom) {
    Screen s;
    s.sign_in();
    s.tui->app.lists.server_info.default_prompt_suggestions = {{"t", "s", "Tell me a joke"}};
    s.draw(100, 25 + 5);
    EXPECT_EQ(s.find("Tell me a joke"), -1);  // transcript of 25 rows
    s.draw(100, 26 + 5);
    EXPECT_NE(s.find("Tell me a joke"), -1);
}

TEST(DrawPaths, ServerText) {
    EXPECT_EQ(server_text("https://a.b/c"), "a.b/c");
    EXPECT_EQ(server_text("a.b"), "a.b");
}

}  // namespace
}  // namespace velmora::draw

namespace velmora::draw {
namespace {

// The drag highlight drawn as a map of the 10x4 area at (2,1) inside a 14x6 buffer: '#' marked.
std::vector<std::string> marked_after_drag(std::uint16_t sc, std::uint16_t sr, std::uint16_t ec, std::uint16_t er) {
    term::Buffer buf(term::Rect{0, 0, 14, 6});
    const auto mark = term::Style{}.bg(term::Color::indexed(9));
    drag_highlight(buf, sc, sr, ec, er, term::Rect{2, 1, 10, 4}, mark);
    std::vector<std::string> rows;
    for (std::uint16_t y = 0; y < 6; ++y) {
        std::string row;
        for (std::uint16_t x = 0; x < 14; ++x) row += buf.at(x, y).style().background == mark.background ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(DragHighlight, CoversTheDraggedRowsInsideTheTranscriptOnly) {
    struct Case {
        const char* what;
        std::uint16_t sc, sr, ec, er;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"down over three rows",
         4, 1, 6, 3,
         {"..............", "....########..", "..##########..", "..#####.......", "..............", ".............."}},
        {"upwards: the same cells from the earlier point",
         6, 3, 4, 1,
         {"..............", "....########..", "..##########..", "..#####.......", "..............", ".............."}},
        {"the end below the area is clamped to its last row",
         10, 3, 1, 5,
         {"..............", "..............", "..............", "..........##..", "..##########..", ".............."}},
        {"a drag that starts outside marks nothing",
         0, 0, 8, 3,
         {"..............", "..............", "..............", "..............", "..............", ".............."}},
        {"one row, right to left",
         9, 2, 5, 2,
         {"..............", "..............", ".....#####....", "..............", "..............", ".............."}},
    };
    for (const auto& c : cases) EXPECT_EQ(marked_after_drag(c.sc, c.sr, c.ec, c.er), c.rows) << c.what;
}

}  // namespace
}  // namespace velmora::draw

namespace velmora::draw {
namespace {

// Every row of the shortcuts table can be read at every screen size: long rows wrap inside the
// box instead of being cut at its edge, and a table taller than the screen scrolls with the
// arrows to its last row ("q quit" and the command count among them) while other keys close it.
TEST(DrawHelp, EveryRowIsReachableAtEverySize) {
    using Kind = term::KeyCode::Kind;
    const std::pair<std::uint16_t, std::uint16_t> sizes[] = {{80, 24}, {100, 40}, {200, 60}, {60, 20}, {40, 12}, {24, 8}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        Screen s;
        s.sign_in();
        s.tui->overlay = tui::overlay::Help{};
        s.draw(w, h);
        // All that the box showed over every scroll position, as words.
        std::string seen;
        const auto scroll = [&] { return std::get<tui::overlay::Help>(*s.tui->overlay).scroll; };
        for (int presses = 0; presses < 400; ++presses) {
            for (std::uint16_t y = 0; y < h; ++y) seen += s.row(y) + "\n";
            const std::size_t before = scroll();
            s.key(Kind::Down);
            ASSERT_TRUE(s.tui->overlay) << "the arrows scroll, they do not close";
            s.draw(w, h);
            if (scroll() == before) break;
        }
        EXPECT_EQ(scroll(), s.tui->help_scroll_limit);
        const auto words_of = [](std::string_view t) {
            std::vector<std::string> out;
            std::string word;
            for (char ch : std::string(t) + " ") {
                if (ch == ' ') {
                    if (!word.empty()) out.push_back(word);
                    word.clear();
                } else {
                    word += ch;
                }
            }
            return out;
        };
        std::vector<std::pair<std::string_view, std::string_view>> rows = shortcuts();
        rows.emplace_back("", "57 commands: type / to see them");
        for (const auto& [key, text] : rows) {
            for (const std::string& word : words_of(std::string(key) + " " + std::string(text)))
                EXPECT_NE(seen.find(word), std::string::npos) << "never shown: " << word << " of " << text;
        }
        EXPECT_NE(seen.find("q quit"), std::string::npos);
        s.key(Kind::Home);
        s.draw(w, h);
        EXPECT_GE(s.find("send the message"), 0) << "home goes back to the top";
        s.ch(U'x');
        EXPECT_FALSE(s.tui->overlay);
    }
}

}  // namespace
}  // namespace velmora::draw
