// The command table and its dispatcher, the chat commands that need no dialog, /param values, the
// thinking level, the scroll-speed steps and /status, on a Tui without a terminal or a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "support/env.hpp"
#include "support/files.hpp"
#include "support/tui_harness.hpp"
#include "tui/shell/chat_commands.hpp"
#include "tui/shell/commands.hpp"
#include "tui/shell/settings_commands.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

struct Harness : testing::TuiHarness {
    Harness() { sign_in(); }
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
        const Command* row = command_named(c.typed);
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

// The table is written by hand: a name given twice, an alias that another command also claims, a
// record without a handler or a name that typing cannot reach would each lose a command unseen.
TEST(CommandTable, EveryNameAndAliasReachesOneCommandThatRuns) {
    std::map<std::string_view, std::string_view> claimed;  // name or alias -> the command's name
    for (const auto& command : COMMANDS) {
        EXPECT_NE(command.run, nullptr) << command.name;
        std::vector<std::string_view> names{command.name};
        for (std::string_view alias : command.aliases) {
            if (!alias.empty()) names.push_back(alias);
        }
        for (std::string_view name : names) {
            // Typed names end at white space and the completion list asks in lower case.
            EXPECT_TRUE(!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
                << "\"" << name << "\"";
            const auto [owner, first] = claimed.emplace(name, command.name);
            EXPECT_TRUE(first) << name << " is claimed by /" << owner->second << " and /" << command.name;
            EXPECT_EQ(command_named(name), &command) << name;
        }
        const std::string_view hint = command.arguments;
        EXPECT_TRUE(hint.empty() || (hint.front() == '<' && hint.back() == '>') || (hint.front() == '[' && hint.back() == ']'))
            << command.name << " " << hint;
    }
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

    auto enter = [&](std::string_view typed) {
        h.tui->input.set_text(typed);
        h.tui->handle_key(term::KeyEvent{term::KeyCode::of(term::KeyCode::Kind::Enter), {}});
    };
    enter("/thinking   high ");
    EXPECT_EQ(h.tui->app.config.reasoning_effort, "high");
    EXPECT_TRUE(h.tui->input.empty());
    EXPECT_EQ(h.tui->input.history.back(), "/thinking   high ");

    enter("/q");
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

TEST(Effort, NewLevelReplacesTheOldToastAndMaxTwiceSaysNothing) {
    Harness h;
    h.tui->app.show_toast(app::ToastKind::Info, "unrelated");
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

namespace velmora::tui {
namespace {

const Picker& open_picker_of(const Tui& tui) { return std::get<Picker>(*tui.overlay); }

std::vector<std::string> labels(const std::vector<PickerRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.label);
    return out;
}

TEST(Palette, RowsOfTheModeAndWhatChoosingDoes) {
    Harness h;
    h.tui->handle_key(term::KeyEvent{term::KeyCode::ch(U'p'), term::KeyModifier::Ctrl});
    ASSERT_TRUE(h.tui->overlay);
    const Picker& p = open_picker_of(*h.tui);
    EXPECT_EQ(p.title, "Commands");
    EXPECT_EQ(p.kind, PickerKind::Commands);
    EXPECT_EQ(p.footer, "enter run · esc close · type / in the message box for the same commands");
    ASSERT_EQ(p.rows.size(), 47u);
    EXPECT_EQ(p.rows[5].label, "copy [all]");  // after new, chats, models, code and stop
    EXPECT_EQ(p.rows[5].id, "copy");
    EXPECT_EQ(p.rows[5].detail, "Copy the last reply (all: the whole chat)");
    EXPECT_EQ(p.rows[0].value, "ctrl+n");
    h.tui->mode = AppMode::Code;
    EXPECT_EQ(command_rows(AppMode::Code).size(), 32u);

    // A required argument goes into the box; anything else runs.
    h.tui->overlay.reset();
    h.tui->choose_command(PickerRow("tag <tag>", "tag"));
    EXPECT_EQ(h.tui->input.str(), "/tag ");
    h.tui->input.clear();
    h.tui->choose_command(PickerRow("sidebar", "sidebar"));
    EXPECT_FALSE(h.tui->sidebar);
}

TEST(SettingsCommands, RowsStepsAndPickers) {
    Harness h;
    h.tui->app.config.scroll_speed = 1.0f;
    h.tui->app.lists.user_settings = nlohmann::json{{"ui", {{"memory", "yes"}}}};
    h.tui->run_command("settings", "");
    Picker p = open_picker_of(*h.tui);
    EXPECT_EQ(p.title, "Settings");
    EXPECT_EQ(p.footer, "enter/space change · esc close");
    EXPECT_EQ(labels(p.rows),
              (std::vector<std::string>{"Theme", "Code permissions", "Thinking", "Check for updates", "Seasonal touches",
                                        "Max effort glow", "Scroll speed", "Generate chat titles", "Follow-up suggestions",
                                        "Show token usage", "Notify when done", "Keep awake during Code",
                                        "Memory (personalization)", "Sidebar"}));
    EXPECT_EQ(p.rows[0].value, "system");
    EXPECT_EQ(p.rows[1].value, "Ask");
    EXPECT_EQ(p.rows[2].value, "Default");
    EXPECT_EQ(p.rows[6].value, "1×");
    EXPECT_EQ(p.rows[12].checkbox, Checkbox::Unchecked);  // a text at /ui/memory is not "on"
    EXPECT_EQ(p.rows[3].checkbox, Checkbox::Checked);

    // Enter on the scroll speed and the glow steps them and rewrites the row.
    p.selected = 6;
    EXPECT_TRUE(h.tui->choose_setting(p, p.rows[6]));
    EXPECT_EQ(h.tui->app.config.scroll_speed, 1.5f);
    EXPECT_EQ(p.rows[6].value, "1.5×");
    p.selected = 5;
    EXPECT_TRUE(h.tui->choose_setting(p, p.rows[5]));
    EXPECT_EQ(h.tui->app.config.max_glow, records::GlowStyle::Fire);
    EXPECT_EQ(p.rows[5].value, "Fire");
    // Theme, Thinking and permissions open their own pickers.
    EXPECT_FALSE(h.tui->choose_setting(p, p.rows[2]));
    const Picker& thinking = open_picker_of(*h.tui);
    EXPECT_EQ(thinking.title, "Thinking");
    EXPECT_EQ(labels(thinking.rows), (std::vector<std::string>{"Default", "Off", "Low", "High", "Max"}));
    EXPECT_EQ(thinking.rows[3].value, "▃▅·");
    EXPECT_EQ(thinking.footer, "enter choose · ctrl+t cycles from the message box");

    h.tui->app.config.reasoning_effort = "low";
    h.tui->run_command("thinking", "");
    EXPECT_EQ(open_picker_of(*h.tui).selected_row()->id, "low");
    h.tui->choose_effort(PickerRow("Max", "max"));
    EXPECT_EQ(h.tui->app.config.reasoning_effort, "max");

    h.tui->theme = Theme::Dark;
    h.tui->run_command("theme", "");
    EXPECT_EQ(open_picker_of(*h.tui).selected_row()->id, "dark");
    h.tui->run_command("permission", "");
    EXPECT_EQ(open_picker_of(*h.tui).title, "Permissions");
    h.tui->choose_permission(PickerRow("Auto", "auto"));
    EXPECT_EQ(h.tui->app.config.code_permission, records::PermissionMode::Auto);

    // Flipping the memory row writes the user's server setting.
    PickerRow memory("Memory (personalization)", "memory");
    memory.checkbox = Checkbox::Checked;
    h.tui->toggle_setting(memory);
    EXPECT_EQ(h.tui->app.lists.user_settings["ui"]["memory"], true);
}

// A Settings picker opened while the account's settings are on their way shows the account's
// memory switch once they are in.
TEST(SettingsCommands, AnOpenPickerShowsTheMemorySwitchOnceTheSettingsArrive) {
    Harness h;
    h.tui->run_command("settings", "");
    ASSERT_EQ(open_picker_of(*h.tui).rows[12].checkbox, Checkbox::Unchecked);
    h.tui->app.handle_msg(app::msg::UserSettings{nlohmann::json{{"ui", {{"memory", true}}}}, std::nullopt});
    h.tui->refill_picker();
    EXPECT_EQ(open_picker_of(*h.tui).rows[12].checkbox, Checkbox::Checked);
}

TEST(ChatCommands, DialogsAndTheirRefusals) {
    Harness h;
    // The server's lists have arrived, all of them empty.
    h.tui->app.handle_msg(app::msg::ServerInfo{});
    h.tui->app.handle_msg(app::msg::Tools{});
    h.tui->app.handle_msg(app::msg::Knowledge{});
    h.tui->app.handle_msg(app::msg::Prompts{});
    struct Case {
        std::string_view name, args;
        std::string toast;  // empty: an overlay opens instead
    };
    const Case refusals[] = {
        {"tag", "", "Send a message first."},
        {"move", "", "Send a message first."},
        {"rename", "", "Nothing to rename yet."},
        {"tags", "", "This chat has no tags. Add one with /tag <name>."},
        {"features", "", "Your server has none of these features enabled."},
        {"tools", "", "No tools on your server."},
        {"knowledge", "", "No knowledge collections on your server."},
        {"prompts", "", "You have no saved prompts."},
    };
    for (const auto& c : refusals) {
        h.tui->overlay.reset();
        h.tui->run_command(c.name, c.args);
        EXPECT_EQ(h.last_toast(), c.toast) << c.name;
        EXPECT_FALSE(h.tui->overlay) << c.name;
    }
    h.tui->mode = AppMode::Code;
    h.tui->run_command("rename", "");
    EXPECT_EQ(h.last_toast(), "Nothing to rename yet.");
    h.tui->mode = AppMode::Chat;

    h.tui->run_command("param", "temperature");
    const auto& prompt = std::get<overlay::Prompt>(*h.tui->overlay);
    EXPECT_EQ(prompt.title, "Set temperature");
    EXPECT_EQ(prompt.hint, "A number, or \"default\" to clear it.");
    EXPECT_EQ(std::get<prompt::Param>(prompt.kind).name, "temperature");

    h.tui->app.lists.server_info.enable_image_generation = true;
    h.tui->run_command("features", "");
    EXPECT_EQ(labels(open_picker_of(*h.tui).rows), std::vector<std::string>{"Image generation"});

    h.tui->app.chat.conversation.chat_id = "c1";
    h.tui->app.chat.conversation.title = "Plans";
    h.tui->run_command("rename", "");
    const auto& rename = std::get<overlay::Prompt>(*h.tui->overlay);
    EXPECT_EQ(rename.title, "Rename");
    EXPECT_EQ(rename.editor.str(), "Plans");
    h.tui->run_command("rename", "Trips");  // applied as the prompt's answer: at once on screen
    EXPECT_EQ(h.tui->app.chat.conversation.title, "Trips");
    h.tui->run_command("tag", "work");
    EXPECT_EQ(h.tui->app.chat.conversation.tags, std::vector<std::string>{"work"});
    h.tui->run_command("delete", "");
    const auto& confirm = std::get<overlay::Confirm>(*h.tui->overlay);
    EXPECT_EQ(confirm.title, "Delete?");
    EXPECT_EQ(confirm.message, "This deletes \"Trips\".");
    h.tui->run_command("move", "");
    const Picker& move = open_picker_of(*h.tui);
    EXPECT_EQ(move.title, "Move to folder");
    EXPECT_EQ(move.rows.front().label, "No folder");
    EXPECT_EQ(move.rows.front().id, "");
}

// Right after the sign-in the server's lists are still on their way: a command on one of them opens
// its picker, which lists what arrives. Only a list that has arrived empty is refused, and the next
// account's lists are unknown again until they arrive.
TEST(ChatCommands, ListPickersOpenWhileTheirListLoadsAndRefuseOnlyAnArrivedEmptyList) {
    api::ServerInfo features;
    features.enable_web_search = true;
    features.enable_code_interpreter = true;
    records::Tool tool;
    tool.id = "t1";
    tool.name = "Web";
    records::Knowledge docs;
    docs.id = "k1";
    docs.name = "Docs";
    records::Prompt prompt;
    prompt.command = "/hi";
    prompt.content = "Say hi";
    struct Case {
        std::string_view command;
        std::string title;
        std::function<app::AppMsg()> full, empty;
        std::vector<std::string> labels;  // listed once the full list has arrived
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"features", "Features", [&] { return app::AppMsg(app::msg::ServerInfo{features}); },
         [] { return app::AppMsg(app::msg::ServerInfo{}); }, {"Web search", "Code interpreter"},
         "Your server has none of these features enabled."},
        {"tools", "Tools", [&] { return app::AppMsg(app::msg::Tools{{tool}}); },
         [] { return app::AppMsg(app::msg::Tools{}); }, {"Web"}, "No tools on your server."},
        {"knowledge", "Attach knowledge", [&] { return app::AppMsg(app::msg::Knowledge{{docs}}); },
         [] { return app::AppMsg(app::msg::Knowledge{}); }, {"Docs"}, "No knowledge collections on your server."},
        {"prompts", "Prompts", [&] { return app::AppMsg(app::msg::Prompts{{prompt}}); },
         [] { return app::AppMsg(app::msg::Prompts{}); }, {"/hi "}, "You have no saved prompts."},
    };
    // Opened before the list arrives, the picker lists it once it is in.
    auto while_loading = [](const Case& c) {
        Harness h;
        h.tui->run_command(c.command, "");
        ASSERT_TRUE(h.tui->overlay) << h.last_toast();
        EXPECT_EQ(h.last_toast(), "");
        EXPECT_EQ(open_picker_of(*h.tui).title, c.title);
        EXPECT_TRUE(open_picker_of(*h.tui).rows.empty());
        h.tui->app.handle_msg(c.full());
        h.tui->refill_picker();
        ASSERT_TRUE(h.tui->overlay);
        EXPECT_EQ(labels(open_picker_of(*h.tui).rows), c.labels);
    };
    // Arrived empty, it is refused; signed out and in again, the next account's list is on its way.
    auto arrived_empty = [](const Case& c) {
        Harness h;
        h.tui->app.handle_msg(c.empty());
        h.tui->run_command(c.command, "");
        EXPECT_EQ(h.last_toast(), c.refusal);
        EXPECT_FALSE(h.tui->overlay);
        h.tui->app.sign_out();
        h.sign_in();
        h.tui->app.toasts.clear();
        h.tui->run_command(c.command, "");
        EXPECT_TRUE(h.tui->overlay) << h.last_toast();
        EXPECT_EQ(h.last_toast(), "");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        while_loading(c);
        arrived_empty(c);
    }

    // Nor does the next account see the last one's list while its own is on its way.
    Harness h;
    h.tui->app.handle_msg(app::msg::Tools{{tool}});
    h.tui->app.sign_out();
    h.sign_in();
    h.tui->run_command("tools", "");
    ASSERT_TRUE(h.tui->overlay);
    EXPECT_TRUE(open_picker_of(*h.tui).rows.empty());
}

}  // namespace
}  // namespace velmora::tui

// The commands whose lists and settings are the account's, against the fixture server: what the
// last account listed never shows for the next one, and a settings switch turned before the
// account's settings arrived is written merged into them, never in their place.
#include <chrono>
#include <thread>

#include "app_task_support.hpp"
#include "support/served_tui_harness.hpp"

namespace velmora::tui {
namespace {

using Json = nlohmann::json;

// A Tui whose App sends its requests to the fixture server.
struct ServedShell : testing::ServedTuiHarness {
    void sign_in_with(std::string token) {
        app().account.session = api::ServerSession::create(server.base_url(), std::move(token));
    }
    // Applies what the session's tasks post until one of them was an M that `wanted` takes; false
    // when none comes.
    template <class M>
    bool apply_until(const std::function<bool(const M&)>& wanted = {}) {
        for (;;) {
            auto m = app().account.session_rx->recv_for(std::chrono::seconds(20));
            if (!m) return false;
            const M* payload = testing::find_msg<M>(*m);
            const bool found = payload && (!wanted || wanted(*payload));
            app().handle_msg(std::move(*m));
            if (found) return true;
        }
    }
    // The requests of `method` to `path` that reached the server, once nothing more has come for
    // a while.
    std::vector<testkit::RecordedRequest> settled(const std::string& method, const std::string& path) const {
        for (std::size_t seen = server.requests().size(), quiet = 0; quiet < 15;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::size_t n = server.requests().size();
            quiet = n == seen ? quiet + 1 : 0;
            seen = n;
        }
        return sent(method, path);
    }
    // Those that reached it so far.
    std::vector<testkit::RecordedRequest> sent(const std::string& method, const std::string& path) const {
        std::vector<testkit::RecordedRequest> out;
        for (auto& r : server.requests()) {
            if (r.method == method && r.path == path) out.push_back(std::move(r));
        }
        return out;
    }
    bool within(const std::function<bool()>& done) const {
        for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10); !done();) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // /settings, the Memory row found by typing, and space, as the user turns the switch.
    void turn_memory() {
        tui->run_command("settings", "");
        type("memory");
        ch(U' ');
    }
    // The memory row of the open Settings picker.
    const PickerRow& memory_row() const {
        for (const auto& row : open_picker_of(*tui).rows) {
            if (row.id == "memory") return row;
        }
        throw std::runtime_error("no memory row");
    }
};

Json chat_rows(std::vector<std::pair<std::string, std::string>> chats) {
    Json rows = Json::array();
    for (auto& [id, title] : chats) rows.push_back({{"id", id}, {"title", title}, {"updated_at", 2}, {"created_at", 1}});
    return rows;
}

const std::string archived_path = "/api/v1/chats/archived";
const std::string settings_path = "/api/v1/users/user/settings";
const std::string settings_update_path = "/api/v1/users/user/settings/update";

// Ada lists her archived chats and signs out; Bob signs in and opens /archived while his own list
// is still on its way: none of Ada's titles show, and Enter restores none of her chats under his
// token. His list fills the picker once it arrives.
TEST(ChatCommands, TheNextAccountsArchivedChatsShowNoneOfTheLastOnes) {
    ServedShell s;
    s.server.script(Json::array(
        {{{"method", "GET"}, {"path", archived_path}, {"times", 1},
          {"json", chat_rows({{"a1", "Ada's budget"}, {"a2", "Ada's letters"}, {"a3", "Ada's trip"}})}},
         {{"method", "GET"}, {"path", archived_path}, {"wait", "bob"}, {"json", chat_rows({{"b1", "Bob's recipes"}})}}}));
    s.sign_in_with("ada-token");
    s.tui->run_command("archived", "");
    ASSERT_TRUE(s.apply_until<app::msg::ArchivedChats>());
    s.tui->refill_picker();
    ASSERT_EQ(labels(open_picker_of(*s.tui).rows),
              (std::vector<std::string>{"Ada's budget", "Ada's letters", "Ada's trip"}));

    s.app().sign_out();
    s.tui->overlay.reset();  // as the main loop closes it once signed out
    s.now += 5;
    s.sign_in_with("bob-token");
    s.tui->run_command("archived", "");
    ASSERT_TRUE(s.within([&] { return s.sent("GET", archived_path).size() == 2; })) << "Bob's list was not asked for";
    ASSERT_TRUE(s.tui->overlay);
    EXPECT_TRUE(open_picker_of(*s.tui).rows.empty()) << "Ada's archived chats on Bob's screen";
    for (const char* id : {"a1", "a2", "a3"}) EXPECT_EQ(s.app().chat_title(id), std::nullopt) << id;
    s.key(term::KeyCode::Kind::Enter);
    for (const auto& toast : s.toasts()) EXPECT_EQ(toast.find("Restored"), std::string::npos) << toast;

    s.server.release("bob");
    ASSERT_TRUE(s.apply_until<app::msg::ArchivedChats>());
    s.tui->run_command("archived", "");
    EXPECT_EQ(labels(open_picker_of(*s.tui).rows), (std::vector<std::string>{"Bob's recipes"}));
    for (const char* id : {"a1", "a2", "a3"}) {
        EXPECT_TRUE(s.settled("POST", "/api/v1/chats/" + std::string(id) + "/archive").empty()) << id << " restored";
    }
}

// Ada's settings take their time after the sign-in; meanwhile she turns Memory on. The change waits
// for them and goes out once, laid over what the server holds: her system prompt, model choice and
// every other key stay. A change that leaves them as they were writes nothing, and one made before
// a sign-out is never written for the next account.
TEST(SettingsCommands, AMemorySwitchTurnedBeforeTheSettingsArriveIsWrittenMergedIntoThem) {
    const Json server_ui = {{"system", "Answer in French"}, {"models", {"m2"}}, {"params", {{"temperature", 0.2}}}};
    struct Case {
        std::string name;
        Json held_memory;  // what the server's settings hold at /ui/memory
        bool signs_out;    // Ada signs out before her settings come, and Bob signs in
        bool written;
    };
    const std::vector<Case> cases = {
        {"merged", false, false, true},
        {"already on", true, false, false},
        {"signed out first", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServedShell s;
        Json held = {{"ui", server_ui}, {"version", 3}};
        held["ui"]["memory"] = c.held_memory;
        s.server.script(Json::array({{{"method", "GET"}, {"path", settings_path}, {"wait", "settings"}, {"json", held}},
                                     {{"method", "POST"}, {"path", settings_update_path}, {"json", Json::object()}}}));
        s.sign_in_with("ada-token");
        s.app().start_sign_in_loads();
        ASSERT_TRUE(s.within([&] { return !s.sent("GET", settings_path).empty(); }));
        s.turn_memory();
        EXPECT_EQ(s.memory_row().checkbox, Checkbox::Checked);
        if (c.signs_out) {
            s.app().sign_out();
            // Ada is told her change was not written.
            auto ended = s.app().msg_rx->recv_for(std::chrono::seconds(5));
            ASSERT_TRUE(ended);
            s.app().handle_msg(std::move(*ended));
            ASSERT_FALSE(s.app().toasts.empty());
            EXPECT_EQ(s.app().toasts.back().text,
                      "Not saved before the sign-out: the settings (your settings had not been read from the server yet).");
            s.tui->overlay.reset();
            s.sign_in_with("bob-token");
            s.app().start_sign_in_loads();
            ASSERT_TRUE(s.within([&] { return s.sent("GET", settings_path).size() == 2; }));
            s.tui->run_command("settings", "");
        }
        s.server.release("settings");
        ASSERT_TRUE(s.apply_until<app::msg::UserSettings>());
        if (c.written) ASSERT_TRUE(s.within([&] { return !s.sent("POST", settings_update_path).empty(); }));

        const auto writes = s.settled("POST", settings_update_path);
        ASSERT_EQ(writes.size(), c.written ? 1u : 0u);
        if (c.written) {
            Json want = held;
            want["ui"]["memory"] = true;
            EXPECT_EQ(Json::parse(writes[0].body), want);
            EXPECT_EQ(writes[0].header("Authorization"), "Bearer ada-token");
        }
        // What is shown is the server's settings with the switch as turned; Bob sees his own.
        const bool on = !c.signs_out || c.held_memory == true;
        EXPECT_EQ(s.app().lists.user_settings["ui"]["system"], "Answer in French");
        EXPECT_EQ(s.app().lists.user_settings["ui"]["memory"], on);
        s.tui->refill_picker();
        EXPECT_EQ(s.memory_row().checkbox, on ? Checkbox::Checked : Checkbox::Unchecked);
    }
}

// Settings that could not be read are never replaced by the switch alone: the user is told the
// change waits, and the next /settings asks for them again; once they come the change goes out
// merged into them.
TEST(SettingsCommands, ASwitchTurnedWhileTheSettingsFailWaitsAndGoesOutWhenTheyAreRead) {
    ServedShell s;
    const Json held = {{"ui", {{"system", "Answer in French"}, {"models", {"m2"}}}}};
    s.server.script(Json::array({{{"method", "GET"}, {"path", settings_path}, {"times", 1}, {"wait", "settings"},
                                  {"status", 500}, {"json", {{"detail", "db down"}}}},
                                 {{"method", "GET"}, {"path", settings_path}, {"json", held}},
                                 {{"method", "POST"}, {"path", settings_update_path}, {"json", Json::object()}}}));
    s.sign_in_with("ada-token");
    s.app().start_sign_in_loads();
    ASSERT_TRUE(s.within([&] { return !s.sent("GET", settings_path).empty(); }));
    s.turn_memory();
    s.server.release("settings");
    EXPECT_TRUE(s.settled("POST", settings_update_path).empty()) << "the switch alone replaced the settings";
    ASSERT_TRUE(s.apply_until<app::msg::UserSettings>());
    const auto toasts = s.toasts();
    EXPECT_NE(std::find(toasts.begin(), toasts.end(), "500 db down"), toasts.end());
    EXPECT_EQ(s.last_toast(), app::settings_change_waits_text);
    EXPECT_EQ(s.sent("GET", settings_path).size(), 1u);
    EXPECT_EQ(s.memory_row().checkbox, Checkbox::Checked) << "the change is kept";

    s.tui->overlay.reset();
    s.tui->run_command("settings", "");
    EXPECT_EQ(s.memory_row().checkbox, Checkbox::Checked);
    ASSERT_TRUE(s.apply_until<app::msg::UserSettings>());
    ASSERT_TRUE(s.within([&] { return !s.sent("POST", settings_update_path).empty(); }));
    const auto writes = s.settled("POST", settings_update_path);
    ASSERT_EQ(writes.size(), 1u);
    Json want = held;
    want["ui"]["memory"] = true;
    EXPECT_EQ(Json::parse(writes[0].body), want);
    EXPECT_TRUE(s.apply_until<app::msg::ShowToast>([](const auto& t) { return t.text == "Settings saved"; }));
}

}  // namespace
}  // namespace velmora::tui
