// The message box's Enter in Chat mode without a terminal: '@path' mentions and the uploads a
// message waits for, refusals that keep the text in the box, and follow-up suggestions, which are
// sent as the text of a message whatever they begin with, in Code mode to the session on screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "../fixture_server/fixture.hpp"
#include "net/runtime.hpp"
#include "support/files.hpp"
#include "app/code_mode/session_files.hpp"
#include "support/tui_harness.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

using Kind = term::KeyCode::Kind;
namespace fs = std::filesystem;

// The process works in a scratch folder (mentions are looked up in the current directory) and the
// Tui is signed in, in a saved chat with the live connection up, so that a sent message runs at once.
struct Harness : velmora::testing::TuiHarness {
    velmora::testing::TempDir dir;
    fs::path back = fs::current_path();

    Harness() {
        fs::current_path(dir.root);
        sign_in();
        auto& app = tui->app;
        app.lists.models = {records::Model{}};
        app.lists.models[0].id = "m1";
        app.chat.selected_models = {"m1"};
        app.chat.conversation.chat_id = "c1";
        app.live.socket_sid = "sid";
    }
    ~Harness() { fs::current_path(back); }
    // The text of every user message of the chat.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& id : tui->app.current_thread()) {
            const auto* m = tui->app.chat.conversation.find(id);
            if (m && m->role == "user") out.push_back(m->content);
        }
        return out;
    }
    // An upload task's answer, as the main loop applies it, then the loop's step after results.
    void upload_ends(std::size_t index, std::optional<std::string> error = std::nullopt) {
        std::string id = tui->app.chat.attachments.at(index).id;
        if (error) {
            tui->app.handle_msg(app::msg::AttachmentFailed{id, *error});
        } else {
            tui->app.handle_msg(app::msg::AttachmentReady{id, nlohmann::json{{"type", "file"}, {"id", "f-" + id}}});
        }
        tui->send_waiting_message();
    }
};

TEST(ChatSubmit, AMentionedFileIsUploadedOnceAndTheMessageGoesOutWhenItIsThere) {
    Harness h;
    velmora::testing::write(h.dir.root / "notes.pdf", "%PDF");
    // The mention is not the word being typed: the file list completing it (read in the background,
    // ready at some later key) never takes the Enter that sends.
    h.type("tell me about @notes.pdf please");
    h.key(Kind::Enter);
    ASSERT_EQ(h.tui->app.chat.attachments.size(), 1u);
    EXPECT_EQ(h.tui->input.str(), "");  // Enter took it; it waits for the upload
    EXPECT_TRUE(h.sent().empty());
    EXPECT_TRUE(h.tui->app.toasts.empty());

    // What is typed meanwhile is the next message: Enter on it waits, nothing is attached twice,
    // and it never joins the message that waits.
    h.type(" and @notes.pdf too");
    h.key(Kind::Enter);
    EXPECT_EQ(h.tui->app.chat.attachments.size(), 1u);
    EXPECT_EQ(h.last_toast(), "Please wait for uploads to finish.");
    h.type(" SECOND THOUGHTS");

    h.upload_ends(0);
    EXPECT_EQ(h.sent(), std::vector<std::string>{"tell me about @notes.pdf please"});
    EXPECT_EQ(h.tui->input.str(), " and @notes.pdf too SECOND THOUGHTS");
    EXPECT_TRUE(h.tui->app.chat.attachments.empty());
    const auto* user = h.tui->app.chat.conversation.find(h.tui->app.current_thread().front());
    ASSERT_EQ(user->files.size(), 1u);
    EXPECT_EQ(user->files[0]["type"], "file");
    EXPECT_FALSE(h.tui->waiting_message);
}

TEST(ChatSubmit, AFailedUploadKeepsTheMessageInTheBoxAndTheNextEnterUploadsOnce) {
    Harness h;
    velmora::testing::write(h.dir.root / "a.txt", "a");
    velmora::testing::write(h.dir.root / "b.txt", "b");
    h.type("compare @a.txt and @b.txt side by side");
    h.key(Kind::Enter);
    ASSERT_EQ(h.tui->app.chat.attachments.size(), 2u);
    h.upload_ends(0);
    EXPECT_TRUE(h.sent().empty());  // still waits for the second
    h.type("typed meanwhile");
    h.upload_ends(1, "413 Payload Too Large");
    EXPECT_EQ(h.last_toast(), "Upload failed: 413 Payload Too Large");
    EXPECT_TRUE(h.sent().empty());
    EXPECT_EQ(h.tui->input.str(), "compare @a.txt and @b.txt side by side\ntyped meanwhile")
        << "the message comes back ahead of what was typed since";
    EXPECT_TRUE(h.tui->app.chat.attachments.empty()) << "what the message attached goes with it";

    h.tui->input.set_text("compare @a.txt and @b.txt side by side");
    h.key(Kind::Enter);
    EXPECT_EQ(h.tui->app.chat.attachments.size(), 2u);
    h.upload_ends(0);
    h.upload_ends(1);
    EXPECT_EQ(h.sent(), std::vector<std::string>{"compare @a.txt and @b.txt side by side"});
    EXPECT_EQ(h.tui->input.str(), "");
}

// A message waiting for its uploads is on screen above the box. Signing out cancels it: its files
// are dropped, a notice says it was not sent, and the next account finds nothing of it, in its box
// or in what it sends.
TEST(ChatSubmit, SigningOutCancelsAMessageWaitingForItsUploads) {
    Harness h;
    velmora::testing::write(h.dir.root / "notes.txt", "private notes");
    h.type("text @notes.txt ");
    h.key(Kind::Enter);
    ASSERT_TRUE(h.tui->waiting_message);
    h.tui->app.account.user = records::SessionUser{};  // the main screen names the user
    h.draw(100, 24);
    EXPECT_GE(h.find("Not sent yet, waiting for its uploads: text @notes.txt"), 0) << h.screen();

    h.tui->app.sign_out();
    h.tui->send_waiting_message();  // the main loop's step after the sign-out
    EXPECT_FALSE(h.tui->waiting_message);
    EXPECT_TRUE(h.tui->app.chat.attachments.empty());
    EXPECT_EQ(h.last_toast(), "Signed out before the message went out: it was not sent.");

    records::SessionUser user;
    user.id = "u2";
    h.tui->app.handle_msg(app::msg::SignedIn{api::ServerSession::create("http://127.0.0.1:9", std::string("t2")), user});
    h.tui->send_waiting_message();
    EXPECT_EQ(h.tui->input.str(), "");
    h.type("second account");
    h.key(Kind::Enter);
    EXPECT_EQ(h.sent(), std::vector<std::string>{"second account"});
    EXPECT_TRUE(h.tui->app.chat.attachments.empty());
    h.draw(100, 24);
    EXPECT_LT(h.find("Not sent yet"), 0);
}

// Sent right after signing in, before the model list arrived: the message waits for the list and
// then goes to the model it names, or, when the list has no model or could not be read, comes back
// into the box with the refusal.
TEST(ChatSubmit, AMessageSentBeforeTheModelListArrivesWaitsForIt) {
    enum class List { Names, Empty, Fails };
    for (List list : {List::Names, List::Empty, List::Fails}) {
        SCOPED_TRACE(list == List::Names ? "the list names a model" : list == List::Empty ? "the list is empty" : "it fails");
        Harness h;
        auto& app = h.tui->app;
        app.lists.models.clear();
        app.chat.selected_models.clear();
        app.lists.models_due = true;  // asked for at the sign-in, not here yet
        app.account.user = records::SessionUser{};
        h.type("hello");
        h.key(Kind::Enter);
        EXPECT_TRUE(h.sent().empty());
        EXPECT_EQ(h.tui->input.str(), "");
        for (const auto& t : h.toasts()) EXPECT_NE(t, "Select a model first.");
        h.draw(100, 24);
        EXPECT_GE(h.find("Not sent yet, waiting for the model list: hello"), 0) << h.screen();
        h.tui->send_waiting_message();
        EXPECT_TRUE(h.sent().empty()) << "still no list";

        app::msg::Models arrived;
        if (list == List::Names) {
            arrived.models.emplace_back();
            arrived.models[0].id = "llama3.1:8b";
        }
        if (list == List::Fails) arrived.failure = "502 Bad Gateway";
        app.handle_msg(std::move(arrived));
        h.tui->send_waiting_message();
        EXPECT_FALSE(h.tui->waiting_message);
        EXPECT_FALSE(app.lists.models_due);
        if (list == List::Names) {
            EXPECT_EQ(h.sent(), std::vector<std::string>{"hello"});
            const auto* user = app.chat.conversation.find(app.current_thread().front());
            EXPECT_EQ(user->models, std::vector<std::string>{"llama3.1:8b"});
            EXPECT_EQ(h.tui->input.str(), "");
        } else {
            EXPECT_TRUE(h.sent().empty());
            EXPECT_EQ(h.last_toast(), "Select a model first.");
            EXPECT_EQ(h.tui->input.str(), "hello");
        }
        if (list == List::Fails) EXPECT_EQ(h.toasts().front(), "502 Bad Gateway");
    }
}

// Signed out and in again, the model choice is settled against the new account's own model list,
// and a message sent before that list arrives waits for it. On another server nothing of the last
// one is left: not its models, not its switches or tools (the features picker opens empty). The
// same account on the same server finds the model it chose, whatever its default says.
TEST(ChatSubmit, TheNextAccountSettlesTheModelChoiceAgainstItsOwnList) {
    const struct {
        const char* who;
        const char* server;
        const char* user_id;
        std::vector<std::string> next_models;
        std::string expected;
    } cases[] = {
        {"another account on another server", "http://127.0.0.2:9", "ub", {"b1"}, "b1"},
        {"the same account again", "http://127.0.0.1:9", "ua", {"a0", "a1"}, "a1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        Harness h;
        auto& app = h.tui->app;
        records::SessionUser user;
        user.id = "ua";
        app.account.user = user;
        app.lists.models = {records::Model{}, records::Model{}};
        app.lists.models[0].id = "a0";
        app.lists.models[1].id = "a1";
        app.lists.server_info.enable_web_search = true;
        app.lists.loaded.server_info = true;
        app.lists.tools = {records::Tool{}};
        app.lists.tools[0].id = "t-a";
        app.choose_chat_model("a1");
        app.toggle_chat_tool("t-a", true);
        app.set_chat_feature(app::App::Feature::WebSearch, true);
        ASSERT_FALSE(h.tui->list_rows(PickerKind::Features)->empty());

        app.sign_out();
        user.id = c.user_id;
        app.handle_msg(app::msg::SignedIn{api::ServerSession::create(c.server, std::string("t2")), user});
        app.lists.models_due = true;  // asked for at the sign-in, not here yet
        EXPECT_TRUE(h.tui->list_rows(PickerKind::Features)->empty()) << "the last server's switches";
        h.type("hello");
        h.key(Kind::Enter);
        EXPECT_TRUE(h.sent().empty()) << "went out before the model list";

        app::msg::Models arrived;
        for (const auto& id : c.next_models) {
            arrived.models.emplace_back();
            arrived.models.back().id = id;
        }
        app.handle_msg(std::move(arrived));
        // The account's own default, arriving after the list, does not override a choice.
        app.handle_msg(app::msg::UserSettings{nlohmann::json{{"ui", {{"models", nlohmann::json::array({c.next_models.front()})}}}}});
        app.apply_model_defaults();  // the main loop's steps after results
        h.tui->send_waiting_message();
        ASSERT_EQ(h.sent(), std::vector<std::string>{"hello"});
        const auto* sent = app.chat.conversation.find(app.current_thread().front());
        EXPECT_EQ(sent->models, std::vector<std::string>{c.expected});
        EXPECT_FALSE(app.chat.web_search);
        EXPECT_TRUE(app.chat.selected_tools.empty());
    }
}

// The model's default tools and web search are worked out from the server's configuration and its
// tool list, which load beside the model list at sign-in and may come after it. A message sent once
// the models are there waits for both and goes out with the model's defaults; a load that fails
// counts as come with nothing in it, so the message still goes, with what the other one gave.
TEST(ChatSubmit, AMessageWaitsForTheConfigurationAndToolsAndGoesOutWithTheModelsDefaults) {
    using namespace std::chrono_literals;
    const struct {
        const char* what;
        bool config_fails;
        bool tools_fail;
        nlohmann::json tool_ids;  // of the completion body; null: none sent
        bool web_search;
    } cases[] = {
        {"both come", false, false, {"t1"}, true},
        {"the configuration fails", true, false, {"t1"}, false},
        {"the tool list fails", false, true, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::FixtureServer server;
        net::Runtime runtime;
        records::Config saved;
        saved.server_url = server.base_url();
        saved.token = "tok";
        velmora::testing::TuiHarness h(saved, &runtime);
        auto& app = h.tui->app;
        const nlohmann::json config = {{"name", "Fixture"}, {"version", "0.11.0"}, {"features", {{"enable_web_search", true}}}};
        const nlohmann::json model = {{"id", "m1"}, {"name", "Model One"},
                                      {"info", {{"meta", {{"toolIds", {"t1"}}, {"defaultFeatureIds", {"web_search"}}}}}}};
        const nlohmann::json created = {{"id", "c9"}, {"title", "New Chat"}, {"chat", nlohmann::json::object()},
                                        {"updated_at", 1}, {"created_at", 1}};
        // Held at the server's door until the test lets it in.
        auto held = [](std::string path, std::string name, bool fails, const nlohmann::json& body) {
            nlohmann::json rule = {{"method", "GET"}, {"path", std::move(path)}, {"wait", std::move(name)}};
            if (fails) {
                rule["status"] = 500;
                rule["json"] = {{"detail", "down for now"}};
            } else {
                rule["json"] = body;
            }
            return rule;
        };
        const nlohmann::json tools = nlohmann::json::array({{{"id", "t1"}, {"name", "Weather"}}});
        const nlohmann::json user = {{"id", "u1"}, {"email", "ann@example.com"}, {"name", "Ann"}, {"role", "user"}};
        // The saved session is checked (the account, then the server's version) before the loads
        // of the sign-in, which then go side by side on the connection the check opened.
        server.script(nlohmann::json::array({
            {{"method", "GET"}, {"path", "/api/v1/auths/"}, {"json", user}},
            {{"method", "GET"}, {"path", "/api/config"}, {"times", 1}, {"json", config}},
            held("/api/config", "config", c.config_fails, config),
            held("/api/v1/tools/", "tools", c.tools_fail, tools),
            {{"method", "GET"}, {"path", "/api/models"}, {"json", {{"data", {model}}}}},
            {{"method", "POST"}, {"path", "/api/v1/chats/new"}, {"json", created}},
            {{"method", "POST"}, {"path", "/api/chat/completions"}, {"json", {{"status", true}}}},
        }));
        // The main loop's steps that matter here: every result, then the model's defaults and the
        // message that waited.
        auto pass = [&] {
            for (auto& m : app.msg_rx->drain()) app.handle_msg(std::move(m));
            auto session_rx = app.account.session_rx;
            for (auto& m : session_rx->drain()) app.handle_msg(std::move(m));
            app.apply_model_defaults();
            h.tui->send_waiting_message();
        };
        auto requests = [&](std::string_view path) {
            std::vector<testkit::RecordedRequest> out;
            for (auto& r : server.requests()) {
                if (r.path == path) out.push_back(std::move(r));
            }
            return out;
        };
        auto pass_until = [&](const std::function<bool()>& done) {
            for (auto give_up = std::chrono::steady_clock::now() + 20s; !done();) {
                if (std::chrono::steady_clock::now() > give_up) return false;
                pass();
                std::this_thread::sleep_for(10ms);
            }
            return true;
        };

        app.restore_session();
        ASSERT_TRUE(pass_until([&] {
            return !app.lists.models.empty() && requests("/api/config").size() == 2 && !requests("/api/v1/tools/").empty();
        }));
        h.type("hello");
        h.key(Kind::Enter);
        EXPECT_TRUE(h.tui->waiting_message) << "went out before the configuration and the tools";
        h.draw(100, 24);
        EXPECT_GE(h.find("Not sent yet, waiting for the tools and features: hello"), 0) << h.screen();
        // The tool list comes (or fails) first: the message still waits for the configuration.
        server.release("tools");
        const auto told = [&] {
            const auto toasts = h.toasts();
            return std::find(toasts.begin(), toasts.end(), "500 down for now") != toasts.end();
        };
        ASSERT_TRUE(pass_until([&] { return !app.lists.tools.empty() || told(); }));
        for (int i = 0; i < 20; ++i) {
            pass();
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(h.tui->waiting_message);
        EXPECT_TRUE(requests("/api/chat/completions").empty());

        server.release("config");
        ASSERT_TRUE(pass_until([&] { return !requests("/api/chat/completions").empty(); }));
        EXPECT_FALSE(h.tui->waiting_message);
        const auto sent = requests("/api/chat/completions");
        ASSERT_EQ(sent.size(), 1u);
        const auto body = nlohmann::json::parse(sent[0].body);
        EXPECT_EQ(body["model"], "m1");
        EXPECT_EQ(body.value("tool_ids", nlohmann::json()), c.tool_ids);
        EXPECT_EQ(body["features"].value("web_search", false), c.web_search);
        EXPECT_EQ(told(), c.config_fails || c.tools_fail) << "a failed load says so";
    }
}

// The user may turn a tool or a switch once the configuration is there and before the tool list
// is: the model's defaults, worked out when the list comes, fill in only what the user left alone,
// and the message goes out with the user's choice.
TEST(ChatSubmit, WhatTheUserTurnedBeforeTheToolListCameStandsOverTheModelsDefaults) {
    using namespace std::chrono_literals;
    using Feature = app::App::Feature;
    const struct {
        const char* what;
        std::function<void(app::App&)> turn;
        std::set<std::string> tools;  // of the chat, and the completion body's tool ids
        bool web_search;
        bool image_generation;
    } cases[] = {
        {"a tool turned on", [](app::App& a) { a.toggle_chat_tool("t2", true); }, {"t1", "t2"}, true, false},
        {"the default tool turned off", [](app::App& a) { a.toggle_chat_tool("t1", false); }, {}, true, false},
        {"the default web search turned off", [](app::App& a) { a.set_chat_feature(Feature::WebSearch, false); },
         {"t1"}, false, false},
        {"image generation turned on", [](app::App& a) { a.set_chat_feature(Feature::ImageGeneration, true); },
         {"t1"}, true, true},
        {"a tool turned on and off again",
         [](app::App& a) {
             a.toggle_chat_tool("t2", true);
             a.toggle_chat_tool("t2", false);
         },
         {"t1"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::FixtureServer server;
        net::Runtime runtime;
        records::Config saved;
        saved.server_url = server.base_url();
        saved.token = "tok";
        velmora::testing::TuiHarness h(saved, &runtime);
        auto& app = h.tui->app;
        const nlohmann::json config = {{"name", "Fixture"}, {"version", "0.11.0"},
                                       {"features", {{"enable_web_search", true}, {"enable_image_generation", true}}}};
        const nlohmann::json model = {{"id", "m1"}, {"name", "Model One"},
                                      {"info", {{"meta", {{"toolIds", {"t1"}}, {"defaultFeatureIds", {"web_search"}}}}}}};
        const nlohmann::json tools = nlohmann::json::array({{{"id", "t1"}, {"name", "Weather"}}, {{"id", "t2"}, {"name", "Maps"}}});
        const nlohmann::json user = {{"id", "u1"}, {"email", "ann@example.com"}, {"name", "Ann"}, {"role", "user"}};
        const nlohmann::json created = {{"id", "c9"}, {"title", "New Chat"}, {"chat", nlohmann::json::object()},
                                        {"updated_at", 1}, {"created_at", 1}};
        server.script(nlohmann::json::array({
            {{"method", "GET"}, {"path", "/api/v1/auths/"}, {"json", user}},
            {{"method", "GET"}, {"path", "/api/config"}, {"json", config}},
            {{"method", "GET"}, {"path", "/api/v1/tools/"}, {"wait", "tools"}, {"json", tools}},
            {{"method", "GET"}, {"path", "/api/models"}, {"json", {{"data", {model}}}}},
            {{"method", "POST"}, {"path", "/api/v1/chats/new"}, {"json", created}},
            {{"method", "POST"}, {"path", "/api/chat/completions"}, {"json", {{"status", true}}}},
        }));
        // The main loop's steps that matter here: every result, then the model's defaults and the
        // message that waited.
        auto pass = [&] {
            for (auto& m : app.msg_rx->drain()) app.handle_msg(std::move(m));
            auto session_rx = app.account.session_rx;
            for (auto& m : session_rx->drain()) app.handle_msg(std::move(m));
            app.apply_model_defaults();
            h.tui->send_waiting_message();
        };
        auto completions = [&] {
            std::vector<testkit::RecordedRequest> out;
            for (auto& r : server.requests()) {
                if (r.path == "/api/chat/completions") out.push_back(std::move(r));
            }
            return out;
        };
        auto pass_until = [&](const std::function<bool()>& done) {
            for (auto give_up = std::chrono::steady_clock::now() + 20s; !done();) {
                if (std::chrono::steady_clock::now() > give_up) return false;
                pass();
                std::this_thread::sleep_for(10ms);
            }
            return true;
        };

        app.restore_session();
        ASSERT_TRUE(pass_until([&] { return !app.lists.models.empty() && app.lists.loaded.server_info; }));
        ASSERT_TRUE(app.lists.tools_due);
        ASSERT_FALSE(h.tui->list_rows(PickerKind::Features)->empty()) << "the configuration's switches";
        c.turn(app);
        server.release("tools");
        ASSERT_TRUE(pass_until([&] { return !app.lists.tools_due; }));
        pass();
        ASSERT_EQ(app.chat.defaults_model, "m1") << "the defaults were applied";
        EXPECT_EQ(app.chat.selected_tools, c.tools);
        EXPECT_EQ(app.chat.web_search, c.web_search);
        EXPECT_EQ(app.chat.image_generation, c.image_generation);

        h.type("hello");
        h.key(Kind::Enter);
        ASSERT_TRUE(pass_until([&] { return !completions().empty(); }));
        const auto body = nlohmann::json::parse(completions()[0].body);
        const nlohmann::json tool_ids = c.tools.empty() ? nlohmann::json() : nlohmann::json(c.tools);
        EXPECT_EQ(body.value("tool_ids", nlohmann::json()), tool_ids);
        EXPECT_EQ(body["features"].value("web_search", false), c.web_search);
        EXPECT_EQ(body["features"].value("image_generation", false), c.image_generation);
    }
}

TEST(ChatSubmit, RefusedMessagesStayInTheBox) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> setup;
        std::string toast;
    };
    const std::vector<Case> cases = {
        {"an upload of /attach runs",
         [](Harness& h) { h.tui->app.chat.attachments.push_back(app::Attachment{"a", "f.txt", std::nullopt, 3, false}); },
         "Please wait for uploads to finish."},
        {"no model", [](Harness& h) { h.tui->app.chat.selected_models.clear(); }, "Select a model first."},
        {"a reply runs",
         [](Harness& h) { h.tui->app.replies.pending_requests[h.tui->app.chat.conversation.key] = {}; },
         "Still working — press esc to stop first."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Harness h;
        k.setup(h);
        h.type("keep me");
        h.key(Kind::Enter);
        EXPECT_EQ(h.tui->input.str(), "keep me");
        EXPECT_EQ(h.last_toast(), k.toast);
        EXPECT_TRUE(h.sent().empty());
    }
}

TEST(FollowUps, ASuggestionIsSentAsTextWhateverItBeginsWith) {
    velmora::testing::TempDir outside;
    velmora::testing::write(outside.root / "secret.txt", "s");
    const std::vector<std::string> suggestions = {
        "!touch x", "/quit", "/logout", "/export ~/.bashrc", "@" + (outside.root / "secret.txt").string(),
        "What about day two?",
    };
    // Through the picker and through the digit keys of message selection.
    for (bool picker : {true, false}) {
        for (const auto& s : suggestions) {
            SCOPED_TRACE(s);
            Harness h;
            h.type("half a thought");
            if (picker) {
                Picker p("Follow up", {}, PickerKind::FollowUps);
                EXPECT_FALSE(h.tui->apply_picker_choice(p, PickerRow(s, s)));
            } else {
                records::Message reply;
                reply.id = "r0";
                reply.role = "assistant";
                reply.done = true;
                reply.followUps = {"first", s};
                h.tui->app.chat.conversation.insert_message(reply);
                h.tui->transcript.ranges = {view::MessageRange{"r0", 0, 3, false}};
                h.tui->selected = "r0";
                h.ch(U'2');
                EXPECT_FALSE(h.tui->selected);
            }
            EXPECT_EQ(h.sent(), std::vector<std::string>{s});
            EXPECT_EQ(h.tui->input.str(), "");
            EXPECT_FALSE(h.tui->pending_shell);
            EXPECT_FALSE(h.tui->quit);
            EXPECT_FALSE(h.tui->overlay);
            EXPECT_TRUE(h.tui->app.account.session);
            EXPECT_TRUE(h.tui->app.chat.attachments.empty());
            EXPECT_FALSE(fs::exists(h.dir.root / "x"));
        }
    }
}

// In Code mode the chat is not on screen: ctrl+f and Enter give the suggestion to the session on
// screen as its next prompt, with a prompt's refusal while that session works, and the chat gets
// nothing.
TEST(FollowUps, InCodeModeTheSuggestionGoesToTheSessionOnScreen) {
    Harness h;
    auto& app = h.tui->app;
    records::Message reply;
    reply.id = "r0";
    reply.role = "assistant";
    reply.done = true;
    reply.followUps = {"Now add tests for @a.txt", "Why?"};
    app.chat.conversation.insert_message(reply);
    app.chat.conversation.current_id = "r0";
    velmora::testing::write(h.dir.root / "a.txt", "a");
    auto session = code_mode::new_session("task", h.dir.folder, "m1", 1'700'000'000);
    const std::string id = session.id;
    app.code.sessions.push_back(std::move(session));
    app.code.selected = id;
    h.tui->mode = AppMode::Code;
    const auto prompts = [&] {
        std::vector<std::string> out;
        for (const auto& item : app.code.session(id)->items) {
            if (const auto* user = std::get_if<records::Item::User>(&item.v)) out.push_back(user->text);
        }
        return out;
    };
    const auto choose_first = [&] {
        h.ch(U'f', {term::KeyModifier::Ctrl});
        ASSERT_TRUE(h.tui->overlay);
        h.key(Kind::Enter);
    };

    h.type("half a thought");
    choose_first();
    // A turn runs with the suggestion as typed: the mention it names is not read into it.
    EXPECT_EQ(prompts(), std::vector<std::string>{"Now add tests for @a.txt"});
    EXPECT_TRUE(app.code.is_busy(id));
    EXPECT_EQ(h.tui->input.str(), "");
    EXPECT_FALSE(h.tui->overlay);
    EXPECT_TRUE(h.sent().empty());
    EXPECT_TRUE(app.replies.pending_requests.empty());

    // While that turn runs, the next suggestion is refused and the box keeps what was typed.
    h.type("second thought");
    choose_first();
    EXPECT_EQ(h.last_toast(), "Still working — press esc to stop first.");
    EXPECT_EQ(h.tui->input.str(), "second thought");
    EXPECT_EQ(prompts().size(), 1u);
    EXPECT_TRUE(h.sent().empty());
}

// A suggestion that is refused leaves the box as it was, what was typed there and the cursor in
// it, whatever refused it and whether it came through the picker or a digit key.
TEST(FollowUps, ARefusedSuggestionLeavesTheBoxAsItWas) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> setup;
        std::string toast;
    };
    const std::vector<Case> cases = {
        {"a reply runs",
         [](Harness& h) { h.tui->app.replies.pending_requests[h.tui->app.chat.conversation.key] = {}; },
         "Still working — press esc to stop first."},
        {"an upload of /attach runs",
         [](Harness& h) { h.tui->app.chat.attachments.push_back(app::Attachment{"a", "f.txt", std::nullopt, 3, false}); },
         "Please wait for uploads to finish."},
        {"no model", [](Harness& h) { h.tui->app.chat.selected_models.clear(); }, "Select a model first."},
    };
    for (const auto& k : cases) {
        for (bool picker : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (picker ? ", through the picker" : ", through a digit key"));
            Harness h;
            records::Message reply;
            reply.id = "r0";
            reply.role = "assistant";
            reply.done = true;
            reply.followUps = {"/quit", "Tell me more"};
            h.tui->app.chat.conversation.insert_message(reply);
            h.tui->app.chat.conversation.current_id = "r0";
            k.setup(h);
            h.type("half a thought");
            h.key(Kind::Left);
            const auto cursor = h.tui->input.cursor;
            if (picker) {
                Picker p("Follow up", {}, PickerKind::FollowUps);
                h.tui->apply_picker_choice(p, PickerRow("Tell me more", "Tell me more"));
            } else {
                h.tui->transcript.ranges = {view::MessageRange{"r0", 0, 3, false}};
                h.tui->selected = "r0";
                h.ch(U'2');
            }
            EXPECT_EQ(h.tui->input.str(), "half a thought");
            EXPECT_EQ(h.tui->input.cursor, cursor);
            EXPECT_EQ(h.last_toast(), k.toast);
            EXPECT_TRUE(h.sent().empty());
            EXPECT_FALSE(h.tui->quit);
        }
    }
}

}  // namespace
}  // namespace velmora::tui
