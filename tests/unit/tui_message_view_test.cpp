// The chat message view drawn into lines and compared as text, the open chat's transcript on the
// main screen (kept between frames, rebuilt on change), message selection keys (and what they say
// while the chat is busy) and the glow.
#include <gtest/gtest.h>

#include "support/files.hpp"

#include <cstdlib>
#include <functional>

#include "base/json_read.hpp"
#include "chat/conversation.hpp"
#include "support/tui_harness.hpp"
#include "term/buffer.hpp"
#include "term/frame.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/glow.hpp"
#include "tui/draw/main_screen.hpp"
#include "tui/highlight/highlighter.hpp"
#include "tui/markdown/render.hpp"
#include "tui/shell/tui.hpp"
#include "tui/view/chat_transcript.hpp"
#include "tui/view/message_view.hpp"

namespace velmora::view {
namespace {

using records::Message;

// Signed in, in the dark theme, with the live connection up.
struct Fixture : testing::TuiHarness {
    Fixture() {
        now = 100;
        dark_theme();
        sign_in_as("");
        app().live.socket_sid = "sid-1";
    }
    ViewContext view(std::uint16_t width) const { return draw::view_context(*tui, width); }
    // Adds a message under `parent` and makes it the current one.
    Message& add(std::string id, std::string role, std::string content, std::optional<std::string> parent) {
        Message m;
        m.id = id;
        m.role = std::move(role);
        m.content = std::move(content);
        m.parentId = std::move(parent);
        m.timestamp = 1700000000;
        if (m.role != "user") m.model = "gpt-x";
        auto& c = tui->app.chat.conversation;
        c.insert_message(std::move(m));
        c.current_id = id;
        return c.messages.at(id);
    }
};

// The lines' texts without the spaces that end them.
std::vector<std::string> texts(const std::vector<StyledLine>& lines) {
    std::vector<std::string> out;
    for (std::string_view t : draw::line_texts(lines)) {
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        out.push_back(std::string(t));
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}


// A finished reply with every block kind the view draws.
Message full_reply() {
    Message m;
    m.id = "r1";
    m.role = "assistant";
    m.model = "gpt-x";
    m.timestamp = 1700000000;  // 22:13 UTC
    m.content =
        "<details type=\"reasoning\" done=\"true\" duration=\"0\">\n<summary>Thought for 0 seconds</summary>\n"
        "> Let me think.\n</details>\n"
        "The answer is **42**, as the long explanation that follows here shows.\n\n"
        "```html\n<b>hi</b>\n```\n"
        "<details type=\"tool_calls\" done=\"true\" name=\"search\" arguments=\"{&quot;q&quot;: 1}\" "
        "result=\"&quot;found&quot;\">\n<summary>Tool Executed</summary>\n</details>\n"
        "<details type=\"tool_calls\" done=\"true\" name=\"read\" arguments=\"{}\" result=\"&quot;ok&quot;\">\n"
        "<summary>Tool Executed</summary>\n</details>\n"
        "<details type=\"tool_calls\" done=\"true\" name=\"search\" arguments=\"{&quot;q&quot;: 2}\" "
        "result=\"&quot;more&quot;\">\n<summary>Tool Executed</summary>\n</details>\n";
    m.sources = json::parse(R"([{"source":{"name":"Docs"}},{"source":{"url":"https://x.org"}},{"name":5},{"name":"Third"}])")
                    .get<std::vector<json::Value>>();
    m.annotation = json::parse(R"({"rating":1})");
    m.usage = json::parse(R"({"total_tokens":321})");
    m.followUps = {"one", "two", "three", "four", "five", "six", "seven"};
    return m;
}

TEST(MessageView, ReplyLinesAtTwoWidths) {
    Fixture f;
    f.tui->app.config.show_usage = true;
    Message m = full_reply();
    const struct {
        std::uint16_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {80,
         {"◆ gpt-x  22:13", "▸ Thought for less than a second",
          "The answer is 42, as the long explanation that follows here shows.", "",
          " html                                             ◉ preview (click · ctrl+r)", " <b>hi</b>",
          "▸ Tool Executed", "▸ Tool Executed", "▸ Tool Executed", "Sources: [1] Docs  [2] https://x.org  [3] Third",
          "▲ good  321 tokens", "", "Follow up  (ctrl+f)", "1 ↪ one", "2 ↪ two", "3 ↪ three", "4 ↪ four", "5 ↪ five"}},
        {40,
         {"◆ gpt-x  22:13", "▸ Thought for less than a second", "The answer is 42, as the long",
          "explanation that follows here shows.", "", " html     ◉ preview (click · ctrl+r)", " <b>hi</b>",
          "▸ Tool Executed", "▸ Tool Executed", "▸ Tool Executed", "Sources: [1] Docs  [2] https://x.org",
          "  [3] Third", "▲ good  321 tokens", "", "Follow up  (ctrl+f)", "1 ↪ one", "2 ↪ two", "3 ↪ three",
          "4 ↪ four", "5 ↪ five"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        auto view = f.view(c.width);
        EXPECT_EQ(joined(texts(chat_message_lines(view, f.tui->app, m, true))), joined(c.lines));
        // The reasoning header (line 1) and the previewable block's header are the clickable lines.
        ASSERT_EQ(view.targets.size(), 5u);
        EXPECT_EQ(view.targets[0].key, "r1:0");
        EXPECT_EQ(view.targets[0].line, 1u);
        EXPECT_EQ(view.targets[1].key, std::string("preview\0html\0<b>hi</b>\n", 23));
        EXPECT_EQ(view.targets[1].line, c.width == 80 ? 4u : 5u);
    }
    // Not the thread's last reply: no follow-ups. Opened sections show their bodies.
    f.tui->expanded = {"r1:0"};
    auto view = f.view(80);
    auto lines = texts(chat_message_lines(view, f.tui->app, m, false));
    EXPECT_EQ(lines.back(), "▲ good  321 tokens");
    EXPECT_EQ(lines[1], "▾ Thought for less than a second");
    EXPECT_EQ(lines[2], "│ Let me think.");
    EXPECT_EQ(joined(lines).find("│ **Tool:** `search`"), std::string::npos);
    // The details switch opens every section.
    view.show_details = true;
    lines = texts(chat_message_lines(view, f.tui->app, m, false));
    EXPECT_NE(joined(lines).find("│ **Tool:** `search`"), std::string::npos);
}

// A reply drawn from Responses-API output items: a run of three tool calls, one of them failed.
Message tool_reply(bool done) {
    Message m;
    m.id = "r2";
    m.role = "assistant";
    m.timestamp = 1700000000000;  // milliseconds: the same minute as in seconds
    m.done = done;
    m.output = json::parse(R"([
        {"type":"function_call","call_id":"a","name":"search","arguments":"{\"q\":\n\"first\"}"},
        {"type":"function_call_output","call_id":"a","output":"one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten"},
        {"type":"function_call","call_id":"b","name":"read","arguments":"{}"},
        {"type":"function_call_output","call_id":"b","status":"failed","output":"no such file"},
        {"type":"function_call","call_id":"c","name":"search","arguments":"{\"q\":\"a very long query that does not fit the narrow width at all\"}"}
    ])").get<std::vector<json::Value>>();
    return m;
}

TEST(MessageView, ToolGroupFoldsAndShowsAtMostEightResultLines) {
    Fixture f;
    const struct {
        bool done, open;
        std::uint16_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {true, false, 80, {"◆ Assistant  22:13", "✕ Explored 2 search, read ▸"}},
        {false, false, 80, {"◆ Assistant  22:13", "⠋ Exploring 2 search, read ▸"}},
        {true, true, 40,
         {"◆ Assistant  22:13", "✕ Explored 2 search, read ▾", "  → search {   \"q\": \"first\" }", "    one", "    two",
          "    three", "    four", "    five", "    six", "    seven", "    eight", "  → read {}", "    no such file",
          "  → search {   \"q\": \"a very long query t…"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.lines));
        f.tui->expanded.clear();
        if (c.open) f.tui->expanded.insert("r2:0");
        f.now = 0;
        auto view = f.view(c.width);
        Message m = tool_reply(c.done);
        EXPECT_EQ(joined(texts(chat_message_lines(view, f.tui->app, m, true))), joined(c.lines));
        ASSERT_EQ(view.targets.size(), 1u);
        EXPECT_EQ(view.targets[0].line, 1u);
    }
    // The failed call's result is red, the others muted.
    f.tui->expanded = {"r2:0"};
    auto view = f.view(40);
    auto lines = chat_message_lines(view, f.tui->app, tool_reply(true), true);
    EXPECT_EQ(lines[1].spans[0].style.foreground, f.tui->palette.red);
    EXPECT_EQ(lines[3].spans.back().style.foreground, f.tui->palette.muted);
    EXPECT_EQ(lines[12].spans.back().style.foreground, f.tui->palette.red);
}

TEST(MessageView, StatusProgressAndConnectionNotices) {
    Fixture f;
    auto& app = f.tui->app;
    const struct {
        std::string status;  // statusHistory JSON
        bool sid, running, waiting;
        std::vector<std::string> lines;
    } cases[] = {
        {"[]", true, true, false, {"◆ gpt-x  22:13", "⠋ Processing the prompt…"}},
        {R"([{"description":"Searching the web"},{"description":"hidden one","hidden":true},{"description":""}])", true, true,
         false, {"◆ gpt-x  22:13", "⠋ Searching the web"}},
        {R"([{"description":"Done searching","done":true}])", true, true, false, {"◆ gpt-x  22:13", "· Done searching"}},
        // The count a server leaves to the client: the entry's own, else its list of URLs or items.
        {R"([{"description":"Searched {{count}} sites","urls":["a","b","c"],"done":true}])", true, true, false,
         {"◆ gpt-x  22:13", "· Searched 3 sites"}},
        {R"([{"description":"Read {{count}} of {{count}}","items":[{}, {}]}])", true, true, false,
         {"◆ gpt-x  22:13", "⠋ Read 2 of 2"}},
        {R"([{"description":"Found {{count}}","count":7,"urls":["a"]}])", true, true, false, {"◆ gpt-x  22:13", "⠋ Found 7"}},
        {R"([{"description":"Searched {{count}} sites"}])", true, true, false,
         {"◆ gpt-x  22:13", "⠋ Searched {{count}} sites"}},
        {"[]", false, true, false,
         {"◆ gpt-x  22:13", "⠋ Connection lost — reconnecting…", "⠋ Processing the prompt…"}},
        {"[]", false, true, true,
         {"◆ gpt-x  22:13", "⠋ Waiting for the live connection to the server…", "⠋ Processing the prompt…"}},
        {"[]", false, false, true,
         {"◆ gpt-x  22:13", "⠋ Waiting for the live connection to the server…", "⠋ Processing the prompt…"}},
        {"[]", false, false, false, {"◆ gpt-x  22:13", "⠋ Processing the prompt…"}},
    };
    f.now = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.lines));
        Message m;
        m.id = "live";
        m.role = "assistant";
        m.model = "gpt-x";
        m.timestamp = 1700000000;
        m.done = false;
        m.statusHistory = json::parse(c.status).get<std::vector<json::Value>>();
        app.live.socket_sid = c.sid ? std::optional<std::string>("sid") : std::nullopt;
        app.replies.running_replies.clear();
        app.replies.waiting_for_sid.clear();
        if (c.running) app.replies.running_replies.emplace("live", "chat-1");
        if (c.waiting) app.replies.waiting_for_sid.push_back({"live", json::Value::object()});
        auto view = f.view(80);
        EXPECT_EQ(joined(texts(chat_message_lines(view, app, m, true))), joined(c.lines));
    }
}

TEST(MessageView, FooterPartsAndErrors) {
    Fixture f;
    const struct {
        std::string annotation, usage;
        bool show_usage;
        std::string footer;  // the last line
    } cases[] = {
        {R"({"rating":0})", R"({"total_tokens":5})", false, "Fine."},
        {R"({"rating":-1})", R"({"total_tokens":5})", false, "▼ bad"},
        {R"({"rating":"1"})", R"({"total_tokens":5})", true, "5 tokens"},
        {R"({"rating":1})", R"({"total_tokens":1.5})", true, "▲ good"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.footer);
        f.tui->app.config.show_usage = c.show_usage;
        Message m;
        m.id = "x";
        m.role = "assistant";
        m.content = "Fine.";
        m.annotation = json::parse(c.annotation);
        m.usage = json::parse(c.usage);
        auto view = f.view(80);
        EXPECT_EQ(texts(chat_message_lines(view, f.tui->app, m, true)).back(), c.footer);
    }
    Message failed;
    failed.id = "e";
    failed.role = "assistant";
    failed.error = json::parse(R"({"content":"The model is overloaded, try again in a while please"})");
    failed.files = json::parse(R"([{"type":"image","url":"https://x.org/cat.png"}])").get<std::vector<json::Value>>();
    auto view = f.view(40);
    EXPECT_EQ(joined(texts(chat_message_lines(view, f.tui->app, failed, true))),
              joined({"◆ Assistant  00:00", "🖼  https://x.org/cat.png", "✕ The model is overloaded, try again",
                      "  in a while please"}));
}

TEST(MessageView, UserCardFillsItsWidth) {
    Fixture f;
    for (std::uint16_t width : {60, 30}) {
        SCOPED_TRACE(width);
        auto view = f.view(width);
        auto lines = user_card(view, "Two lines\nof text", {"notes.txt"});
        EXPECT_EQ(texts(lines), (std::vector<std::string>{"┃", "┃  Two lines", "┃  of text", "┃  📎 notes.txt", "┃"}));
        for (const auto& line : lines) {
            EXPECT_EQ(line.width(), std::size_t(width - 2));
            for (const auto& span : line.spans) EXPECT_EQ(span.style.background, f.tui->palette.surface);
        }
    }
    auto narrow = f.view(20);
    EXPECT_EQ(texts(user_card(narrow, "one two three four five six", {})),
              (std::vector<std::string>{"┃", "┃  one two three", "┃  four five six", "┃"}));
}

TEST(MessageView, MarkerRangesAndTargetsMoveIntoTheTranscript) {
    Fixture f;
    Transcript t;
    auto view = f.view(80);
    view.selected = "b";
    push_message(t, view, "a", true, {StyledLine("one"), StyledLine("two")});
    push_target(view, 1, "b:0", 0);
    push_message(t, view, "b", false, {StyledLine("three"), StyledLine("four")});
    EXPECT_EQ(texts(t.lines), (std::vector<std::string>{"  one", "  two", "▎ three", "▎ four"}));
    EXPECT_EQ(t.ranges, (std::vector<MessageRange>{{"a", 0, 2, true}, {"b", 2, 4, false}}));
    EXPECT_EQ(t.targets, (std::vector<ClickTarget>{{"b:0", 3, 0}}));
    EXPECT_TRUE(view.targets.empty());
    EXPECT_EQ(source_labels(json::parse(R"([{"source":{"name":7,"url":"u"}},{"source":"s","name":"n"},{}])")
                                .get<std::vector<json::Value>>()),
              (std::vector<std::string>{"n"}));
    EXPECT_TRUE(is_previewable("SVG"));
    EXPECT_FALSE(is_previewable("xml"));
    EXPECT_EQ(code_block_label(true, "HTML", ""), "◉ preview (click)");
    EXPECT_EQ(code_block_label(false, "python", ""), "");
}

using term::KeyModifier;
using Kind = term::KeyCode::Kind;


// Two exchanges; the first reply has a sibling (a regenerated answer) and reasoning.
void two_exchanges(Fixture& f) {
    f.add("u1", "user", "First question", std::nullopt);
    f.add("r1a", "assistant", "An older answer", "u1");
    f.add("r1", "assistant",
          "<details type=\"reasoning\" done=\"true\" duration=\"2\">\n<summary>Thought for 2 seconds</summary>\n"
          "> pondering\n</details>\nFirst answer",
          "u1");
    f.add("u2", "user", "Second question", "r1");
    f.add("r2", "assistant", "Second answer", "u2");
}

TEST(MessageSelection, KeysWalkTheDrawnMessages) {
    Fixture f;
    two_exchanges(f);
    f.draw(80, 40);
    ASSERT_EQ(f.tui->selectable_message_ids(), (std::vector<std::string>{"u1", "r1", "u2", "r2"}));

    f.key(Kind::Up, KeyModifier::Ctrl);
    EXPECT_EQ(f.tui->selected, "r2");
    f.draw(80, 40);
    // The selected message's lines carry the marker, the others two spaces.
    int header = -1;
    for (std::uint16_t y = 0; y < 40; ++y) {
        if (f.row(y).find("Second answer") != std::string::npos) header = y;
    }
    ASSERT_GE(header, 0);
    EXPECT_EQ(f.row(std::uint16_t(header)).substr(0, 5), " ▎ ");
    EXPECT_NE(f.screen().find("Selecting messages — esc to type again"), std::string::npos);

    const struct {
        std::variant<Kind, char32_t> press;
        std::optional<std::string> selected;
    } steps[] = {
        {Kind::Up, "u2"}, {U'k', "r1"}, {Kind::Up, "u1"}, {Kind::Up, "u1"},  // the oldest stays selected
        {U'j', "r1"},     {Kind::Down, "u2"}, {Kind::Down, "r2"},
        {Kind::Down, std::nullopt},  // past the newest: the mode ends and the view follows the bottom
    };
    for (const auto& step : steps) {
        if (auto* k = std::get_if<Kind>(&step.press)) f.key(*k);
        else f.ch(std::get<char32_t>(step.press));
        EXPECT_EQ(f.tui->selected, step.selected);
        f.draw(80, 40);
    }
    EXPECT_FALSE(f.tui->transcript.scroll);

    for (char32_t leave : {U'q', U'i'}) {
        f.key(Kind::Up, KeyModifier::Alt);
        EXPECT_EQ(f.tui->selected, "r2");
        f.ch(leave);
        EXPECT_FALSE(f.tui->selected);
    }
}

TEST(MessageSelection, NothingDrawnSelectsNothing) {
    Fixture f;
    f.draw(80, 30);
    f.key(Kind::Up, KeyModifier::Ctrl);
    EXPECT_FALSE(f.tui->selected);
}

TEST(MessageSelection, EnterFoldsAndBranchKeysSwitchSiblings) {
    Fixture f;
    two_exchanges(f);
    f.draw(80, 40);
    f.tui->selected = "r1";
    f.key(Kind::Enter);
    EXPECT_TRUE(f.tui->expanded.contains("r1:0"));
    f.draw(80, 40);
    EXPECT_NE(f.screen().find("│ pondering"), std::string::npos);
    f.ch(U' ');
    EXPECT_FALSE(f.tui->expanded.contains("r1:0"));
    f.draw(80, 40);
    EXPECT_EQ(f.screen().find("│ pondering"), std::string::npos);
    EXPECT_NE(f.screen().find("‹2/2›"), std::string::npos);

    // "h" goes to the older sibling, whose newest leaf becomes the thread; "h" again stays.
    f.ch(U'h');
    EXPECT_EQ(f.tui->selected, "r1a");
    EXPECT_EQ(f.tui->app.chat.conversation.current_id, "r1a");
    f.draw(80, 40);
    std::string screen = f.screen();
    EXPECT_NE(screen.find("An older answer"), std::string::npos);
    EXPECT_EQ(screen.find("Second question"), std::string::npos);
    EXPECT_NE(screen.find("‹1/2›"), std::string::npos);
    f.ch(U'h');
    EXPECT_EQ(f.tui->selected, "r1a");
    f.key(Kind::Right);
    EXPECT_EQ(f.tui->selected, "r1");
    EXPECT_EQ(f.tui->app.chat.conversation.current_id, "r2");
}

TEST(MessageSelection, ChatKeysRateAndLeaveForANewReply) {
    Fixture f;
    two_exchanges(f);
    f.tui->app.chat.conversation.chat_id = "chat-1";
    f.tui->app.chat.conversation.find("r2")->followUps = {"Tell me more"};
    f.draw(80, 40);
    f.tui->selected = "r2";
    f.ch(U'+');
    f.draw(80, 40);
    EXPECT_NE(f.screen().find("▲ good"), std::string::npos);
    f.ch(U'+');  // the same rating again takes it back
    f.draw(80, 40);
    EXPECT_EQ(f.screen().find("▲ good"), std::string::npos);
    f.ch(U'-');
    f.draw(80, 40);
    EXPECT_NE(f.screen().find("▼ bad"), std::string::npos);
    EXPECT_EQ(f.tui->selected, "r2");

    // A digit beyond the suggestions does nothing; "r" on a reply asks again and leaves the mode.
    f.ch(U'2');
    EXPECT_EQ(f.tui->selected, "r2");
    f.ch(U'r');
    EXPECT_FALSE(f.tui->selected);
    const auto* old = f.tui->app.chat.conversation.find("u2");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->childrenIds.size(), 2u);  // a new reply next to the old one
    f.draw(80, 40);
    // While it runs, "r" does nothing.
    f.key(Kind::Up, KeyModifier::Ctrl);
    auto selected = f.tui->selected;
    f.ch(U'r');
    EXPECT_EQ(f.tui->selected, selected);
}

// While the chat's last reply runs or waits for the server, an edit, an ask-again and a continue
// each say why they cannot go yet, and nothing is sent: the edit box stays open with what was typed
// and the selection stays where it was.
TEST(MessageSelection, WhatCannotGoWhileTheChatIsBusySaysSoAndKeepsTheText) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> act;
        std::string notice;
        std::optional<std::string> still_selected;
        bool edit_box = false;
    };
    const std::vector<Case> cases = {
        {"e on a message, typed, Enter",
         [](Fixture& f) {
             f.tui->selected = "u2";
             f.ch(U'e');
             f.type(" And a third?");
             f.key(Kind::Enter);
         },
         "Wait for the current response to finish before sending your edit.", "u2", true},
        {"r on a message", [](Fixture& f) { f.tui->selected = "u2"; f.ch(U'r'); },
         "Wait for the current response to finish before sending your edit.", "u2"},
        {"r on a reply", [](Fixture& f) { f.tui->selected = "r1"; f.ch(U'r'); },
         "Wait for the current response to finish before asking again.", "r1"},
        {"C on a reply", [](Fixture& f) { f.tui->selected = "r1"; f.ch(U'C'); },
         "Wait for the current response to finish before continuing.", "r1"},
        {"/regenerate", [](Fixture& f) { f.tui->run_command("regenerate", ""); },
         "Wait for the current response to finish before asking again.", std::nullopt},
        {"/continue", [](Fixture& f) { f.tui->run_command("continue", ""); },
         "Wait for the current response to finish before continuing.", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fixture f;
        two_exchanges(f);
        f.tui->app.chat.conversation.chat_id = "chat-1";
        f.tui->app.chat.conversation.find("r2")->done = false;
        f.draw(80, 40);
        ASSERT_TRUE(f.tui->app.is_busy());
        const auto before = f.tui->app.chat.conversation.messages;
        k.act(f);
        EXPECT_EQ(f.toasts(), std::vector<std::string>{k.notice});
        EXPECT_EQ(f.tui->app.chat.conversation.messages.size(), before.size()) << "something was asked for";
        EXPECT_EQ(f.tui->app.chat.conversation.current_id, "r2");
        EXPECT_TRUE(f.tui->app.chat.conversation.find("r1")->done) << "the reply was reopened";
        EXPECT_EQ(f.tui->selected, k.still_selected);
        const auto* prompt = f.tui->overlay ? std::get_if<tui::overlay::Prompt>(&*f.tui->overlay) : nullptr;
        if (k.edit_box) {
            ASSERT_TRUE(prompt) << "the edit box closed";
            EXPECT_EQ(prompt->editor.str(), "Second question And a third?");
        } else {
            EXPECT_FALSE(prompt);
        }
    }
}

TEST(MessageSelection, SelectingScrollsTheMessageIntoView) {
    Fixture f;
    std::optional<std::string> parent;
    for (int i = 0; i < 12; ++i) {
        std::string id = "m" + std::to_string(i);
        f.add(id, i % 2 ? "assistant" : "user", "line one\nline two\nline three", parent);
        parent = id;
    }
    f.draw(80, 20);
    f.key(Kind::Up, KeyModifier::Ctrl);
    for (int i = 0; i < 11; ++i) {
        f.key(Kind::Up);
        f.draw(80, 20);
    }
    EXPECT_EQ(f.tui->selected, "m0");
    // The first message's first line is the top of the view.
    ASSERT_TRUE(f.tui->transcript.scroll);
    EXPECT_EQ(*f.tui->transcript.scroll, 0u);
    EXPECT_NE(f.row(1).find("┃"), std::string::npos);
}

TEST(ChatTranscriptCache, RebuildsOnlyWhatChanged) {
    Fixture f;
    two_exchanges(f);
    f.draw(80, 40);
    auto& cache = *f.tui->transcript.chat;
    EXPECT_EQ(cache.rebuilt(), 4u);
    f.draw(80, 40);
    EXPECT_EQ(cache.rebuilt(), 0u);  // nothing changed: nothing is built again

    // A result changes one message: that one is built again and shows.
    f.tui->app.chat.conversation.find("r2")->content = "A corrected second answer";
    ++f.tui->app.revision;
    f.draw(80, 40);
    EXPECT_EQ(cache.rebuilt(), 1u);
    EXPECT_NE(f.screen().find("A corrected second answer"), std::string::npos);

    // Rating, follow-ups and a new width change the lines too.
    f.tui->app.chat.conversation.find("r2")->annotation = json::parse(R"({"rating":-1})");
    ++f.tui->app.revision;
    f.draw(80, 40);
    EXPECT_NE(f.screen().find("▼ bad"), std::string::npos);
    f.draw(60, 40);
    EXPECT_EQ(cache.rebuilt(), 4u);

    // A streaming reply is built on every frame, the finished messages are not.
    auto& reply = f.add("r3", "assistant", "", "r2");
    reply.done = false;
    f.tui->app.replies.running_replies.emplace("r3", "chat-1");
    f.draw(60, 40);
    EXPECT_NE(f.screen().find("Processing the prompt…"), std::string::npos);
    for (std::string piece : {"Streaming ", "text ", "arrives"}) {
        f.tui->app.chat.conversation.find("r3")->content += piece;
        ++f.tui->app.revision;
        f.now += 0.1;
        f.draw(60, 40);
        EXPECT_EQ(cache.rebuilt(), 1u);
    }
    EXPECT_NE(f.screen().find("Streaming text arrives"), std::string::npos);
}

// A reply being written takes the lines the cache keeps without copying them: at every frame its
// rows are the reply's, in order, each behind the marker of the selected message, also after the
// kept part grew.
TEST(ChatTranscriptCache, AStreamingReplyDrawsItsKeptLinesBehindItsMarker) {
    Fixture f;
    f.add("u1", "user", "Question", std::nullopt);
    auto& reply = f.add("r1", "assistant", "", "u1");
    reply.done = false;
    f.tui->app.replies.running_replies.emplace("r1", "chat-1");
    f.tui->app.live.socket_sid = "sid-1";
    f.tui->selected = "r1";
    const std::vector<std::string> paragraphs = {"# The answer", "First part of the answer.", "- one\n- two",
                                                 "Second part of the answer.", "Third part, still being written"};
    std::vector<std::string> written;
    for (const std::string& paragraph : paragraphs) {
        f.tui->app.chat.conversation.find("r1")->content += (written.empty() ? "" : "\n\n") + paragraph;
        ++f.tui->app.revision;
        f.now += 0.1;
        f.draw(60, 40);
        written.push_back(paragraph);

        const auto& cache = *f.tui->transcript.chat;
        const auto range = std::find_if(cache.ranges().begin(), cache.ranges().end(),
                                        [](const MessageRange& r) { return r.id == "r1"; });
        ASSERT_NE(range, cache.ranges().end());
        std::vector<std::string> body;
        for (const StyledLine& line : cache.lines(range->first, range->end)) {
            ASSERT_FALSE(line.spans.empty());
            EXPECT_EQ(line.spans.front().content, "▎ ") << paragraph;
            std::string text;
            for (std::size_t i = 1; i < line.spans.size(); ++i) text += line.spans[i].content;
            body.push_back(text);
        }
        // The header, then the Markdown as it renders whole (no line is long enough to wrap).
        std::string whole;
        for (const std::string& w : written) whole += (whole.empty() ? "" : "\n\n") + w;
        const auto rendered = markdown::render(whole, 50, f.view(60).palette, {});
        ASSERT_EQ(body.size(), rendered.lines.size() + 1) << paragraph;
        for (std::size_t i = 0; i < rendered.lines.size(); ++i) {
            std::string text;
            for (const auto& span : rendered.lines[i].spans) text += span.content;
            EXPECT_EQ(body[i + 1], text) << paragraph;
        }
    }
}

// A live event about one message of the open chat, applied as the App applies results.
void live_event(Fixture& f, const std::string& message_id, const std::string& type, json::Value data) {
    f.tui->app.handle_msg(app::msg::Socket{socket::socket_event::Event{json::Value{
        {"chat_id", "chat-1"}, {"message_id", message_id}, {"data", {{"type", type}, {"data", std::move(data)}}}}}});
}

// Each result costs the messages it changed, and only those: one that changes none looks at none,
// one about an earlier message while a reply streams rebuilds that message and the reply, and a
// chat read again is drawn again only where it differs.
TEST(ChatTranscriptCache, AResultCostsTheMessagesItChangedAndNoOthers) {
    Fixture f;
    two_exchanges(f);
    f.tui->app.chat.conversation.chat_id = "chat-1";
    f.draw(80, 40);
    auto& cache = *f.tui->transcript.chat;

    f.tui->app.handle_msg(app::msg::ShowToast{"Copied", app::ToastKind::Info});
    f.draw(80, 40);
    EXPECT_EQ(cache.checked(), 0u);
    EXPECT_EQ(cache.rebuilt(), 0u);

    f.add("u3", "user", "Third question", "r2");
    f.add("r3", "assistant", "", "u3").done = false;
    f.tui->app.replies.running_replies.emplace("r3", "chat-1");
    f.draw(80, 40);
    live_event(f, "r3", "chat:message:delta", {{"content", "Streaming"}});
    live_event(f, "r1", "source", {{"source", {{"name", "Encyclopedia"}}}});
    f.now += 0.1;
    f.draw(80, 40);
    EXPECT_EQ(cache.rebuilt(), 2u);
    EXPECT_EQ(cache.checked(), 2u);
    EXPECT_NE(f.screen().find("Streaming"), std::string::npos);
    EXPECT_NE(f.screen().find("[1] Encyclopedia"), std::string::npos) << f.screen();

    live_event(f, "r3", "chat:message", {{"content", "The whole third answer"}});
    f.tui->app.replies.running_replies.clear();
    f.tui->app.chat.conversation.find("r3")->done = true;
    f.draw(80, 40);
    chat::Conversation server = f.tui->app.chat.conversation;
    server.mark_all_changed();
    server.find("r2")->content = "Second answer as stored";
    f.tui->app.handle_msg(app::msg::ChatReloaded{std::move(server)});
    f.draw(80, 40);
    EXPECT_EQ(cache.rebuilt(), 1u);
    EXPECT_NE(f.screen().find("Second answer as stored"), std::string::npos);
    EXPECT_NE(f.screen().find("The whole third answer"), std::string::npos);
}

// A copy of the chat, kept aside while the chat changed on, then put back: the transcript shows the
// copy, though the copy's own changes are older than what the transcript saw last.
TEST(ChatTranscriptCache, AnOlderCopyOfTheChatPutBackIsDrawnAsItIs) {
    Fixture f;
    two_exchanges(f);
    f.draw(80, 40);
    chat::Conversation kept = f.tui->app.chat.conversation;
    f.tui->app.chat.conversation.find("r1")->content = "A first answer changed later";
    f.draw(80, 40);
    EXPECT_NE(f.screen().find("A first answer changed later"), std::string::npos);
    f.tui->app.chat.conversation = std::move(kept);
    f.draw(80, 40);
    EXPECT_EQ(f.screen().find("A first answer changed later"), std::string::npos);
    EXPECT_NE(f.screen().find("First answer"), std::string::npos);
}

// Runs in its own process under ctest: the chat is drawn before code can be highlighted. When it
// can, only the message with code is built again; its code block shows in colour.
TEST(ChatTranscriptCache, HighlightingBecomingReadyRebuildsOnlyTheMessagesWithCode) {
    if (highlight::ready()) GTEST_SKIP() << "definitions already loaded in this process";
    highlight::LoaderScope loading;
    Fixture f;
    velmora::testing::TempDir data;
    ::setenv("VELMORA_CONFIG", (data.folder + "/config.json").c_str(), 1);
    two_exchanges(f);
    f.add("u3", "user", "Show me code", "r2");
    f.add("r3", "assistant", "Here:\n\n```python\nfor item in items:\n    print(item)\n```\n", "u3");
    f.draw(80, 40);
    auto& cache = *f.tui->transcript.chat;
    EXPECT_EQ(cache.rebuilt(), 6u);
    // The colour of the keyword "for" in the code block.
    const auto keyword_colour = [&f] {
        for (std::uint16_t y = 0; y < f.buffer.area().height; ++y) {
            const std::string row = f.row(y);
            if (row.find("for item in items:") == std::string::npos) continue;
            for (std::uint16_t x = 0; x + 2 < f.buffer.area().width; ++x)
                if (f.buffer.at(x, y).symbol() == "f" && f.buffer.at(x + 1, y).symbol() == "o") return f.buffer.at(x, y).fg;
        }
        ADD_FAILURE() << "no code block on screen:\n" << f.screen();
        return term::Color{};
    };
    const auto plain = keyword_colour();
    highlight::wait_ready();
    ASSERT_TRUE(highlight::ready());
    f.draw(80, 40);
    EXPECT_EQ(cache.rebuilt(), 1u);
    EXPECT_NE(keyword_colour(), plain);
    f.draw(80, 40);
    EXPECT_EQ(cache.rebuilt(), 0u);
}

TEST(ChatTranscriptCache, ALongChatHoldsTheLinesNearTheScreenAndBuildsOthersWhenTheyShow) {
    auto long_chat = [](Fixture& f) {
        std::optional<std::string> parent;
        for (int i = 0; i < 2400; ++i) {
            std::string id = "m" + std::to_string(i);
            f.add(id, i % 2 ? "assistant" : "user", "Message number " + std::to_string(i) + "\n\nand a second paragraph",
                  parent);
            parent = id;
        }
    };
    Fixture f;
    long_chat(f);
    f.draw(80, 30);
    auto& cache = *f.tui->transcript.chat;
    const std::size_t total = cache.line_count();
    EXPECT_NE(f.screen().find("Message number 2399"), std::string::npos);
    EXPECT_LT(cache.held_lines(), total / 3);

    // The top of the chat was let go; scrolled to, it is built again exactly as a fresh view
    // that starts there draws it.
    f.tui->transcript.scroll = 0;
    f.draw(80, 30);
    EXPECT_EQ(cache.line_count(), total);
    Fixture fresh;
    long_chat(fresh);
    fresh.tui->transcript.scroll = 0;
    fresh.draw(80, 30);
    EXPECT_NE(f.screen().find("Message number 0"), std::string::npos);
    EXPECT_EQ(f.screen(), fresh.screen());

    f.tui->transcript.scroll.reset();
    f.draw(80, 30);
    EXPECT_NE(f.screen().find("Message number 2399"), std::string::npos);
    EXPECT_LT(cache.held_lines(), total / 3);
}

// The server's copy of the open chat after a re-read: the question under another id
// ("server-q", "Question as stored"), the reply "a" under it as `edit` leaves it. Same count,
// same current message.
void read_back_with_another_question(Fixture& f, const std::function<void(records::Message&)>& edit) {
    chat::Conversation server = f.tui->app.chat.conversation;
    server.messages.clear();
    records::Message q;
    q.id = "server-q";
    q.role = "user";
    q.content = "Question as stored";
    q.childrenIds = {"a"};
    server.insert_message(q);
    records::Message a = *f.tui->app.chat.conversation.find("a");
    a.parentId = "server-q";
    edit(a);
    server.insert_message(a);
    f.tui->app.chat.conversation = std::move(server);
    ++f.tui->app.revision;
}

TEST(ChatTranscriptCache, AChatReadBackWithOtherIdsIsDrawnAfresh) {
    Fixture f;
    f.add("local-q", "user", "Question typed here", std::nullopt);
    f.add("a", "assistant", "The answer", "local-q");
    f.draw(80, 30);
    read_back_with_another_question(f, [](records::Message&) {});
    f.draw(80, 30);
    std::string screen = f.screen();
    EXPECT_NE(screen.find("Question as stored"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Question typed here"), std::string::npos);
    EXPECT_EQ(f.tui->selectable_message_ids(), (std::vector<std::string>{"server-q", "a"}));
}

// The reply's end and the chat's re-read can be applied before the same frame.
TEST(ChatTranscriptCache, AReplyThatEndedAndTheReReadInOneFrameShowTheServersCopy) {
    Fixture f;
    f.add("local-q", "user", "Question typed here", std::nullopt);
    f.add("a", "assistant", "Streaming", "local-q").done = false;
    f.tui->app.replies.running_replies.emplace("a", "chat-1");
    f.draw(80, 30);

    f.tui->app.replies.running_replies.clear();
    read_back_with_another_question(f, [](records::Message& a) {
        a.content = "The whole answer";
        a.done = true;
    });
    f.draw(80, 30);
    std::string screen = f.screen();
    EXPECT_NE(screen.find("Question as stored"), std::string::npos) << screen;
    EXPECT_NE(screen.find("The whole answer"), std::string::npos) << screen;
}

TEST(ChatTranscriptCache, ClicksSelectMessagesAndToggleSections) {
    Fixture f;
    two_exchanges(f);
    f.draw(80, 40);
    int thought = -1;
    for (std::uint16_t y = 0; y < 40; ++y) {
        if (f.row(y).find("Thought for 2 seconds") != std::string::npos) thought = y;
    }
    ASSERT_GE(thought, 0);
    f.tui->handle_click(10, std::uint16_t(thought));
    EXPECT_TRUE(f.tui->expanded.contains("r1:0"));
    f.draw(80, 40);
    EXPECT_NE(f.screen().find("│ pondering"), std::string::npos);
    int question = -1;
    for (std::uint16_t y = 0; y < 40; ++y) {
        if (f.row(y).find("Second question") != std::string::npos) question = y;
    }
    ASSERT_GE(question, 0);
    f.tui->handle_click(10, std::uint16_t(question));
    EXPECT_EQ(f.tui->selected, "u2");
}


term::Color rgb(int r, int g, int b) { return term::Color::rgb(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)); }

TEST(ThinkingGlow, BarsAndLabelFollowTheClock) {
    using records::GlowStyle;
    // Right after the switch the flash makes the bars full: base, half way, bright.
    auto bars = draw::glow_bars(5.0f, 0.0f, GlowStyle::Magical);
    EXPECT_EQ(bars[0], rgb(124, 58, 237));
    EXPECT_EQ(bars[1], rgb(175, 129, 246));
    EXPECT_EQ(bars[2], rgb(226, 200, 255));
    for (auto style : {GlowStyle::Magical, GlowStyle::Fire, GlowStyle::Rainbow, GlowStyle::Radioactive}) {
        for (float t : {0.0f, 0.7f, 2.2f, 100.0f}) {
            auto b = draw::glow_bars(t, 10.0f, style);
            EXPECT_EQ(b[0], draw::glow_bars(t + 1.3f, 10.0f, style)[0]);  // the first bar never pulses
        }
    }
    // With no flash the intensity stays between 0.81 and 1.
    EXPECT_FLOAT_EQ(draw::glow_pulse(-3.14159265f / 4.2f), 0.62f);
    EXPECT_NEAR(draw::glow_flash_level(0.5f), 0.25f, 1e-6);
    EXPECT_EQ(draw::glow_since(4.0f, std::nullopt), 10.0f);
    EXPECT_EQ(draw::glow_since(4.0f, 5.0), 0.0f);

    const struct {
        float t;
        std::array<bool, 4> lit;  // which characters of " max" take the highlight colour
    } sweeps[] = {{0.3f, {true, false, false, false}}, {0.8f, {false, false, true, false}}, {1.9f, {true, false, false, false}}};
    for (const auto& sweep : sweeps) {
        auto spans = draw::glow_text(" max", sweep.t, 4, GlowStyle::Magical);
        ASSERT_EQ(spans.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(*spans[i].style.foreground == rgb(243, 238, 255), sweep.lit[i]);
            if (!sweep.lit[i]) {
                EXPECT_EQ(*spans[i].style.foreground, rgb(155, 107, 245));
            }
            EXPECT_TRUE(spans[i].style.add_modifier.contains(term::Modifier::Bold));
        }
    }
}

TEST(ThinkingGlow, BorderRippleSpreadsFromTheBottomLeft) {
    term::Color accent = rgb(1, 2, 3);
    term::Rect box{0, 0, 10, 4};
    auto border_colours = [&](float d) {
        term::Buffer buf(box);
        draw::glow_border(buf, box, 1.0f, d, records::GlowStyle::Fire, accent);
        return buf;
    };
    // d = 0: the ripple has not started, every border cell keeps the accent; inside cells untouched.
    auto start = border_colours(0.0f);
    for (std::uint16_t x = 0; x < 10; ++x) {
        EXPECT_EQ(start.at(x, 0).fg, accent);
        EXPECT_EQ(start.at(x, 3).fg, accent);
    }
    EXPECT_NE(start.at(4, 1).fg, accent);
    // Shortly after, the anchor (the bottom row's third cell) glows and the far top corner not yet.
    auto early = border_colours(0.15f);
    EXPECT_NE(early.at(2, 3).fg, accent);
    EXPECT_EQ(early.at(9, 0).fg, accent);
    // From 0.6 s on every cell glows.
    auto settled = border_colours(0.6f);
    for (std::uint16_t x = 0; x < 10; ++x) {
        EXPECT_NE(settled.at(x, 0).fg, accent);
        EXPECT_NE(settled.at(x, 3).fg, accent);
    }
    // A box lower than two rows is left alone.
    term::Buffer flat(term::Rect{0, 0, 10, 1});
    draw::glow_border(flat, term::Rect{0, 0, 10, 1}, 1.0f, 10.0f, records::GlowStyle::Fire, accent);
    EXPECT_NE(flat.at(0, 0).fg, accent);
}

TEST(ThinkingGlow, MaxEffortLightsTheFooterAndTheBorder) {
    Fixture f;
    f.tui->app.config.reasoning_effort = "max";
    f.tui->glow_flash = f.now;  // just switched: the flash is full
    f.draw(80, 20);
    int footer = 19;
    std::string row = f.row(std::uint16_t(footer));
    auto bars = row.find("▃▅█ max");
    ASSERT_NE(bars, std::string::npos) << row;
    // Just switched: the border is still the accent colour everywhere.
    EXPECT_EQ(f.buffer.at(0, 16).fg, f.tui->palette.accent);
    f.now += 1.0;
    f.draw(80, 20);
    EXPECT_NE(f.buffer.at(2, 18).fg, f.tui->palette.accent);
    // A selected message turns the border glow off, not the footer's.
    f.tui->selected = "x";
    f.draw(80, 20);
    EXPECT_EQ(f.buffer.at(2, 18).fg, f.tui->palette.border);
}

}  // namespace
}  // namespace velmora::view
