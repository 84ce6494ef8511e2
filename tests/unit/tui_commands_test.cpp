// The command table and its dispatcher, the chat commands that need no dialog, /param values, the
// thinking level, the scroll-speed steps and /status, on a Tui without a terminal or a server.
#include <gtest/gtest.h>

#include <cmath>

#include "net/channel.hpp"
#include "tui/shell/command_table.hpp"
#include "tui/shell/commands.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

struct Harness {
    double now = 0;
    std::unique_ptr<Tui> tui;
    Harness() {
        ::setenv("VELMORA_CONFIG", "/nonexistent/velterm-test/config.json", 1);
        tui = std::make_unique<Tui>(app::App(nullptr, net::make_channel<app::AppMsg>(), records::Config{}, [this] { return now; }));
        tui->app.account.session = api::ServerSession::create("http://127.0.0.1:9", std::string("t"));
    }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const auto& t : tui->app.toasts) out.push_back(t.text);
        return out;
    }
    std::string last_toast() const { return tui->app.toasts.empty() ? "" : tui->app.toasts.back().text; }
};

std::vector<std::string> names_of(const std::vector<CommandCandidate>& c) {
    std::vector<std::string> out;
    for (const auto& x : c) out.push_back(x.text);
    return out;
}

TEST(CommandTable, NamesMatchExactlyAndOnlyTwoAliasesMap) {
    struct Case {
        std::string_view typed;
        std::string_view runs;  // empty: not a command
    };
    const Case cases[] = {
        {"copy", "copy"}, {"Copy", ""},         {"q", "quit"},     {"thinking", "effort"}, {"Quit", ""},
        {"exit", "exit"}, {"model", ""},        {"regenerate", "regenerate"},             {"", ""},
        {"cd", "cd"},     {"thinkingx", ""},
    };
    for (const auto& c : cases) {
        const CommandRow* row = find_command(command_alias(c.typed));
        EXPECT_EQ(row ? row->name : std::string_view(), c.runs) << c.typed;
    }
}

TEST(CommandTable, EveryRowHasAHandlerAndNothingElseDoes) {
    for (const auto& row : COMMANDS) EXPECT_NE(command_handler(row.name), nullptr) << row.name;
    EXPECT_EQ(command_handler("q"), command_handler("quit"));
    EXPECT_EQ(command_handler("thinking"), command_handler("effort"));
    EXPECT_EQ(command_handler("Copy"), nullptr);
    EXPECT_EQ(command_handler("models "), nullptr);
}

TEST(CommandTable, OfferedRowsFollowTheModeInTableOrder) {
    EXPECT_EQ(names_of(command_completions("c", records::AppMode::Chat)),
              (std::vector<std::string>{"/chats", "/code", "/copy [all]", "/continue", "/clone", "/cd <path>"}));
    EXPECT_EQ(names_of(command_completions("c", records::AppMode::Code)),
              (std::vector<std::string>{"/chat", "/copy [all]", "/cd <path>", "/compact"}));
    // The palette: every Both row plus the rows of the mode, never the other mode's.
    auto chat = command_rows_for(records::AppMode::Chat);
    auto code = command_rows_for(records::AppMode::Code);
    EXPECT_EQ(chat.size(), 47u);
    EXPECT_EQ(code.size(), 32u);
    for (const auto* r : chat) EXPECT_NE(r->mode, CommandMode::Code) << r->name;
    for (const auto* r : code) EXPECT_NE(r->mode, CommandMode::Chat) << r->name;
    EXPECT_EQ(command_label(*find_command("param"), false), "param <name> <value>");
    EXPECT_TRUE(needs_argument(*find_command("tag")));
    EXPECT_FALSE(needs_argument(*find_command("copy")));
    EXPECT_FALSE(needs_argument(*find_command("rename")));
}

TEST(CommandDispatch, UnknownNamesAreReportedAndTypedLinesMapAliases) {
    Harness h;
    h.tui->run_command("Copy", "");
    EXPECT_EQ(h.last_toast(), "Unknown command /Copy");
    EXPECT_EQ(h.tui->app.toasts.back().kind, app::ToastKind::Error);

    h.tui->input.set_text("/Quit");
    EXPECT_FALSE(h.tui->run_command_line(h.tui->input.str()));
    EXPECT_EQ(h.tui->input.str(), "/Quit");  // left for the sending path
    EXPECT_FALSE(h.tui->quit);

    h.tui->input.set_text("/thinking   high ");
    EXPECT_TRUE(h.tui->run_command_line(h.tui->input.str()));
    EXPECT_EQ(h.tui->app.config.reasoning_effort, "high");
    EXPECT_TRUE(h.tui->input.empty());
    EXPECT_EQ(h.tui->input.history.back(), "/thinking   high ");

    h.tui->input.set_text("/q");
    EXPECT_TRUE(h.tui->run_command_line(h.tui->input.str()));
    EXPECT_TRUE(h.tui->quit);
}

TEST(CommandDispatch, ChatModeRowsStillRunInCodeMode) {
    Harness h;
    h.tui->mode = AppMode::Code;
    h.tui->run_command("temporary", "");
    EXPECT_TRUE(h.tui->app.chat.conversation.temporary);
}

TEST(ParamValue, TypedTextBecomesIntegerNumberNullOrString) {
    struct Case {
        std::string_view text;
        nlohmann::json want;
    };
    const Case cases[] = {
        {"0.7", 0.7},
        {"42", 42},
        {"-5", -5},
        {"+3", 3},
        {"1e3", 1000.0},
        {"-0.5", -0.5},
        {"###", "###"},
        {"inf", nullptr},
        {"-inf", nullptr},
        {"nan", nullptr},
        {"1e999", nullptr},
        {"99999999999999999999", 1e20},  // past the 64-bit range: a float
        {"0x10", "0x10"},
        {"12abc", "12abc"},
        {"+-1", "+-1"},
        {"default value", "default value"},
    };
    for (const auto& c : cases) {
        nlohmann::json got = param_value(c.text);
        EXPECT_EQ(got.type(), c.want.type()) << c.text;
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(ParamCommand, SetsListsAndClearsWithoutTheSystemPrompt) {
    Harness h;
    auto& params = h.tui->app.chat.conversation.params;
    params["system"] = "be brief";
    h.tui->run_command("param", "");
    EXPECT_EQ(h.last_toast(), "No parameters set. Example: /param temperature 0.7");
    h.tui->run_command("param", "temperature 0.7");
    EXPECT_EQ(h.last_toast(), "temperature = 0.7");
    h.tui->run_command("param", "  stop   ### ");
    EXPECT_EQ(params["stop"], "###");
    h.tui->run_command("param", "top_p inf");
    EXPECT_TRUE(params["top_p"].is_null());
    h.tui->run_command("param", "seed 42");
    EXPECT_TRUE(params["seed"].is_number_integer());
    h.tui->run_command("param", "");
    EXPECT_EQ(h.last_toast(),
              "seed=42, stop=\"###\", temperature=0.7, top_p=null (clear one with /param <name> default)");
    h.tui->run_command("param", "temperature default");
    EXPECT_EQ(h.last_toast(), "temperature = default");
    EXPECT_FALSE(params.contains("temperature"));
    EXPECT_EQ(params["system"], "be brief");
}

TEST(ChatCommands, TemporaryOnlyInAnEmptyChatAndPinNeedsAnId) {
    Harness h;
    h.tui->run_command("temporary", "");
    EXPECT_TRUE(h.tui->app.chat.conversation.temporary);
    EXPECT_EQ(h.last_toast(), "Temporary chat: it won't be saved");
    h.tui->run_command("temporary", "");
    EXPECT_EQ(h.last_toast(), "Chats are saved again");

    records::Message m;
    m.id = "m1";
    m.role = "user";
    h.tui->app.chat.conversation.insert_message(m);
    h.tui->run_command("temporary", "");
    EXPECT_EQ(h.last_toast(), "Start a new chat first (ctrl+n), then make it temporary.");
    EXPECT_FALSE(h.tui->app.chat.conversation.temporary);

    std::size_t before = h.tui->app.toasts.size();
    h.tui->run_command("pin", "");  // never sent: nothing happens
    h.tui->run_command("clone", "");
    EXPECT_EQ(h.tui->app.toasts.size(), before);
    EXPECT_FALSE(h.tui->app.chat.conversation.pinned);
}

TEST(EffortArgument, LevelsAliasesAndUnknownText) {
    using K = EffortArgument::Kind;
    struct Case {
        std::string_view text;
        K kind;
        std::optional<std::string> level;
        std::string unknown;
    };
    const Case cases[] = {
        {"", K::OpenPicker, std::nullopt, ""},     {"  ", K::OpenPicker, std::nullopt, ""},
        {"OFF", K::Set, "none", ""},                {"none", K::Set, "none", ""},
        {" High ", K::Set, "high", ""},             {"max", K::Set, "max", ""},
        {"Default", K::Set, std::nullopt, ""},      {"auto", K::Set, std::nullopt, ""},
        {"medium", K::Unknown, std::nullopt, "medium"}, {"MEDIUM", K::Unknown, std::nullopt, "medium"},
    };
    for (const auto& c : cases) {
        auto a = parse_effort_argument(c.text);
        EXPECT_EQ(a.kind, c.kind) << c.text;
        EXPECT_EQ(a.level, c.level) << c.text;
        EXPECT_EQ(a.text, c.unknown) << c.text;
    }
    Harness h;
    h.tui->run_command("effort", "medium");
    EXPECT_EQ(h.last_toast(), "Unknown thinking level \"medium\": use off, low, high, max or default");
    EXPECT_EQ(h.tui->app.config.reasoning_effort, std::nullopt);
}

TEST(Effort, NewLevelReplacesTheOldNoticeAndMaxTwiceSaysNothing) {
    Harness h;
    h.tui->app.notify(app::ToastKind::Info, "unrelated");
    h.tui->cycle_effort();  // absent -> none
    h.tui->cycle_effort();  // -> low
    EXPECT_EQ(h.toasts(), (std::vector<std::string>{"unrelated", "Thinking: Low"}));
    h.tui->set_effort("max");
    EXPECT_EQ(h.toasts(), (std::vector<std::string>{"unrelated", "✦ Max thinking: the model thinks as long as it needs"}));
    EXPECT_TRUE(h.tui->glow_flash.has_value());
    h.now = 5;
    h.tui->set_effort("max");
    EXPECT_EQ(h.toasts(), (std::vector<std::string>{"unrelated"}));
    EXPECT_EQ(h.tui->glow_flash, 0.0);
    h.tui->cycle_effort();  // max -> default
    EXPECT_EQ(h.last_toast(), "Thinking: Default");
    EXPECT_FALSE(h.tui->glow_flash.has_value());
}

TEST(ScrollSpeed, StepsWrapAndBetweenValuesMoveUp) {
    const std::pair<float, float> cases[] = {{5.f, 0.5f}, {4.995f, 0.5f}, {1.2f, 1.5f}, {0.745f, 1.f},
                                             {1.f, 1.5f}, {0.5f, 0.75f},  {9.f, 0.5f},  {0.1f, 0.5f}};
    for (auto [from, to] : cases) EXPECT_EQ(next_scroll_speed(from), to) << from;
    EXPECT_EQ(scroll_speed_text(1.f), "1×");
    EXPECT_EQ(scroll_speed_text(0.75f), "0.75×");
    EXPECT_EQ(scroll_speed_text(2.5f), "2.5×");
}

TEST(StatusCommand, LinesFollowTheModeAndWhatIsKnown) {
    Harness h;
    h.tui->app.config.server_url = "http://example.org";
    h.tui->mode = AppMode::Code;
    h.tui->run_command("status", "");
    EXPECT_EQ(h.last_toast(),
              "Server: http://example.org (connecting…)\nSigned in as \nFolder: none\nModel: \n"
              "Mode: Build · permissions: Ask\nThinking: Default");

    h.tui->mode = AppMode::Chat;
    h.tui->app.live.socket_sid = "sid";
    h.tui->app.config.reasoning_effort = "none";
    h.tui->run_command("status", "");
    EXPECT_EQ(h.last_toast(), "Server: http://example.org (connected)\nSigned in as \nModels: \nThinking: Off");

    auto& c = h.tui->app.chat.conversation;
    records::Message user;
    user.id = "u";
    user.role = "user";
    records::Message reply;
    reply.id = "r";
    reply.role = "assistant";
    reply.parentId = "u";
    reply.usage = nlohmann::json{{"total_tokens", 1234}};
    c.insert_message(user);
    c.insert_message(reply);
    c.current_id = "r";
    h.tui->run_command("status", "");
    EXPECT_NE(h.last_toast().find("\nContext: 1234 tokens\n"), std::string::npos) << h.last_toast();
}

}  // namespace
}  // namespace velmora::tui
