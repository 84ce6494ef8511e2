// The App without a terminal or a server: toasts, model choice, list results, question time-outs
// and the periodic steps of a main-loop pass, driven by an injected clock.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "app/app.hpp"
#include "app_task_support.hpp"
#include "net/channel.hpp"
#include "support/env.hpp"
#include "support/files.hpp"

namespace velmora::app {
namespace {

// The App on a clock the test sets by hand: the lambda reads `now` through `this` at each call, so
// assigning `h.now` moves the App's time at once. `now` stands before `app`, so it is initialised
// before the App's constructor could ask for the time. A copied or moved Harness would leave the
// App reading the clock of the old object. The runtime is null, so tests drive the App through
// direct calls and `handle_msg()` and feed in results themselves.
struct Harness {
    double now = 0;
    App app{nullptr, net::make_channel<AppMsg>(), records::Config{}, [this] { return now; }};
};

// An empty name is what `model_name()` answers with the id for. `hidden` goes into `info` as
// `meta.hidden`, the place where the model choice finds it; without it `info` keeps its default.
records::Model model(std::string id, std::string name = {}, bool hidden = false) {
    records::Model m;
    m.id = std::move(id);
    m.name = std::move(name);
    if (hidden) m.info = Json{{"meta", {{"hidden", true}}}};
    return m;
}

// Rows differ by id alone, which is what merging pages goes by. The shared title "t" is what the
// sign-out test expects from `chat_title()`.
records::ChatListItem row(std::string id) {
    records::ChatListItem r;
    r.id = std::move(id);
    r.title = "t";
    return r;
}

#ifndef NDEBUG
// The thread that made the App owns it: an operation from any other thread stops the program in a
// debug build instead of racing the main loop.
TEST(AppThread, AnOperationFromAnotherThreadStopsTheProgram) {
    // The threadsafe style starts the test program anew for a death statement instead of only
    // forking, which matters here because the statement itself starts a thread. The child runs
    // this test from its beginning, so the toast below is shown there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Harness h;
    h.app.show_toast(ToastKind::Info, "from the main thread");
    // The last argument is a pattern searched for in what the dying process writes to stderr. The
    // program must therefore stop on the thread check itself; a crash for some other reason would
    // not match.
    EXPECT_DEATH(std::thread([&] { h.app.show_toast(ToastKind::Info, "from a task"); }).join(), "main_thread");
    EXPECT_DEATH(std::thread([&] { h.app.handle_msg(msg::Done{}); }).join(), "main_thread");
    // The death statements ran in child processes, so the App of this process still holds just the
    // toast from its own thread.
    EXPECT_EQ(h.app.toasts.size(), 1u);
}
#endif

// Shown at 10.0, the error lasts until 16.0 and the other two until 13.0. The steps just before
// and exactly on those times fix the boundary: at 12.99 three stand, at 13.0 one, at 15.99 still
// one, at 16.0 none. The toast that came first goes last, so expiry follows the end time and not
// the order of arrival.
TEST(AppToasts, LastThreeSecondsOrSixForErrorsAndExpireInTimeOrder) {
    Harness h;
    h.now = 10.0;
    h.app.show_toast(ToastKind::Error, "bad");
    h.app.show_toast(ToastKind::Info, "fyi");
    h.app.show_toast(ToastKind::Success, "ok");
    h.now = 12.99;
    h.app.expire_toasts();
    EXPECT_EQ(h.app.toasts.size(), 3u);
    h.now = 13.0;
    h.app.expire_toasts();
    ASSERT_EQ(h.app.toasts.size(), 1u);
    EXPECT_EQ(h.app.toasts[0].text, "bad");
    h.now = 15.99;
    h.app.expire_toasts();
    EXPECT_EQ(h.app.toasts.size(), 1u);
    h.now = 16.0;
    h.app.expire_toasts();
    EXPECT_TRUE(h.app.toasts.empty());
}

// An empty text is dropped even for an error. The text "40" must come through whole: a short
// number is not taken for a status code and cut away.
TEST(AppToasts, EmptyToastShowsNothing) {
    Harness h;
    h.app.handle_msg(msg::ShowToast{"", ToastKind::Error});
    EXPECT_TRUE(h.app.toasts.empty());
    h.app.handle_msg(msg::ShowToast{"40", ToastKind::Error});
    ASSERT_EQ(h.app.toasts.size(), 1u);
    EXPECT_EQ(h.app.toasts[0].text, "40");
}

// Toasts are the same when both kind and text agree. The error shown at 0 would end at 6; its
// repeat at 2 replaces it with one ending at 2 + 6 = 8 and puts it behind "Chat forked". The same
// text as Info is another toast and is added as the third.
TEST(AppToasts, AnIdenticalToastStandsOnceAndStaysTheLonger) {
    Harness h;
    h.app.show_toast(ToastKind::Error, "You do not have permission to access this resource.");
    h.app.show_toast(ToastKind::Info, "Chat forked");
    h.now = 2;
    h.app.show_toast(ToastKind::Error, "You do not have permission to access this resource.");
    h.app.show_toast(ToastKind::Info, "You do not have permission to access this resource.");
    ASSERT_EQ(h.app.toasts.size(), 3u);
    EXPECT_EQ(h.app.toasts[0].text, "Chat forked");
    EXPECT_EQ(h.app.toasts[1].expires_at, 8.0);
    EXPECT_EQ(h.app.toasts[2].kind, ToastKind::Info);
}

// A 401 answers an expired session, but also a chat that is not there, an admin-only list and an
// account that waits for approval: its toast waits for the session check, which decides what the
// user is told.
TEST(AppToasts, ARefusalIsWordedByTheSessionCheck) {
    // The leading "401 " marks the text as a refusal to hold back. It is taken off before the text
    // is shown, as the expected texts below lack it.
    const std::string missing = "401 We could not find what you're looking for :/";
    const std::string prohibited =
        "401 You do not have permission to access this resource. Please contact your administrator for assistance.";
    // `toasts` are the messages that arrive before the check answers, `shown` what stands after
    // it. In `check` the first flag says that the session has expired and the second that the
    // account is pending, as the rows use them.
    struct Case {
        const char* name;
        std::vector<std::string> toasts;
        msg::SessionRechecked check;
        std::vector<std::string> shown;
        bool signed_in;
    };
    // An expired session and a pending account each replace what was held with one text of their
    // own, so four refusals become one toast. Otherwise the held texts are shown once each in the
    // order of first arrival: missing, prohibited, missing gives missing, prohibited. A bare "401"
    // has nothing behind the code and is kept as it is, since cutting the code would leave an
    // empty toast.
    const Case cases[] = {
        {"expired", {"401 401 Unauthorized", missing}, {true, false}, {"Session expired, please sign in again."}, false},
        {"a missing chat and a refused list", {missing, prohibited, missing}, {false, false},
         {"We could not find what you're looking for :/",
          "You do not have permission to access this resource. Please contact your administrator for assistance."},
         true},
        {"nothing after the code", {"401"}, {false, false}, {"401"}, true},
        {"pending account", {prohibited, prohibited, prohibited, prohibited}, {false, true},
         {std::string(pending_account_text)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir settings;
        // The expired case ends in a sign-out, which saves the settings. Pointing the
        // configuration at a temporary directory keeps the test away from the real file of whoever
        // runs it.
        testing::ScopedEnv config_file("VELMORA_CONFIG", (settings.root / "config.json").string());
        Harness h;
        // Holding a refusal back depends on having a session to check; the signed-out App at the
        // end of this test shows the same kind of text at once. The address is never answered
        // here, as the check's result is handed in by the test.
        h.app.account.session = api::ServerSession::create("http://127.0.0.1:9", std::string("t"));
        for (const auto& text : c.toasts) h.app.handle_msg(msg::ShowToast{text, ToastKind::Error});
        EXPECT_TRUE(h.app.toasts.empty()) << "nothing is said before the check answers";
        EXPECT_TRUE(h.app.account.rechecking);
        h.app.handle_msg(msg::SessionRechecked{c.check});
        std::vector<std::string> shown;
        for (const auto& t : h.app.toasts) shown.push_back(t.text);
        EXPECT_EQ(shown, c.shown);
        // Only the expired case may lose the session. A refusal for a missing chat or a pending
        // account leaves the user signed in.
        EXPECT_EQ(h.app.account.session.has_value(), c.signed_in);
    }
    // Signed out there is nothing to check: the text is shown as it came.
    Harness out;
    out.app.handle_msg(msg::ShowToast{missing, ToastKind::Error});
    ASSERT_EQ(out.app.toasts.size(), 1u);
    EXPECT_EQ(out.app.toasts[0].text, missing);
}

// The role that comes with the sign-in decides, without waiting for a first refusal. The "user"
// round shows that an ordinary sign-in puts up no toast at all.
TEST(AppToasts, APendingAccountIsToldItWaitsForApproval) {
    testing::TempDir settings;
    testing::ScopedEnv config_file("VELMORA_CONFIG", (settings.root / "config.json").string());
    for (std::string role : {"pending", "user"}) {
        SCOPED_TRACE(role);
        Harness h;
        records::SessionUser user;
        user.id = "u1";
        user.email = "new@example.com";
        user.role = role;
        h.app.handle_msg(msg::SignedIn{api::ServerSession::create("http://127.0.0.1:9", std::string("t")), user});
        std::vector<std::string> shown;
        for (const auto& t : h.app.toasts) shown.push_back(t.text);
        EXPECT_EQ(shown, role == "pending" ? std::vector<std::string>{std::string(pending_account_text)}
                                           : std::vector<std::string>{});
    }
}

// The sources are tried in turn, and a source counts only if something of it is offered. With user
// models a and zz and the offer a and b, zz is dropped and a remains, so the server's b is not
// asked. With the server default zz nothing survives, the hidden h is passed over and v is taken.
TEST(AppModels, DefaultsFollowUserSettingsThenServerThenFirstVisible) {
    struct Case {
        const char* name;
        Json settings;
        std::vector<std::string> server_defaults;
        std::vector<records::Model> models;
        std::vector<std::string> expected;
    };
    // A list with a wrong entry is refused as a whole: from "a" and 3 the "a" is not rescued, and
    // the server's b wins. The last two rows end with an empty result, so callers of
    // `default_models()` must be ready for no model.
    std::vector<Case> cases = {
        {"user list filtered to offered", Json{{"ui", {{"models", {"a", "zz"}}}}}, {"b"}, {model("a"), model("b")}, {"a"}},
        {"server defaults when user has none", Json{{"ui", Json::object()}}, {"b"}, {model("a"), model("b")}, {"b"}},
        {"not a list of texts counts as none", Json{{"ui", {{"models", {"a", 3}}}}}, {"b"}, {model("a"), model("b")}, {"b"}},
        {"first visible when nothing survives", Json{{"ui", Json::object()}}, {"zz"}, {model("h", "", true), model("v")}, {"v"}},
        {"every model hidden", Json{{"ui", Json::object()}}, {}, {model("h", "", true)}, {}},
        {"no models at all", Json{{"ui", {{"models", {"a"}}}}}, {"a"}, {}, {}},
    };
    for (const auto& c : cases) {
        Harness h;
        // The lists are set directly instead of through messages, so no handler has chosen a model
        // before `default_models()` is asked.
        h.app.lists.user_settings = c.settings;
        h.app.lists.server_info.default_models = c.server_defaults;
        h.app.lists.models = c.models;
        EXPECT_EQ(h.app.default_models(), c.expected) << c.name;
    }
}

// `visible_models()` gives one model id or nothing. Before the list has come the saved id is
// believed, since it cannot be compared with anything yet. Once the list is there, a saved id that
// is not offered gives way to the chat's selected model, and without one to the first model that
// is not hidden.
TEST(AppModels, CodeModelAndNames) {
    Harness h;
    h.app.config.code_model = "saved";
    EXPECT_EQ(h.app.visible_models(), "saved");  // before the list arrives
    h.app.lists.models = {model("a", "Alpha"), model("b", "")};
    EXPECT_EQ(h.app.visible_models(), "a");  // no longer offered: falls through to the first visible
    h.app.chat.selected_models = {"b"};
    EXPECT_EQ(h.app.visible_models(), "b");
    EXPECT_EQ(h.app.model_name("a"), "Alpha");
    // The id stands in for the name in two cases: the model has an empty name, or it is not in the
    // list.
    EXPECT_EQ(h.app.model_name("b"), "b");
    EXPECT_EQ(h.app.model_name("gone"), "gone");
    h.app.lists.models = {model("h", "", true)};
    h.app.chat.selected_models.clear();
    // A hidden model is no fallback: with no selection and nothing visible there is no model, and
    // the saved id, which is not offered, does not come back.
    EXPECT_EQ(h.app.visible_models(), std::nullopt);
}

// A new list leaves a selection alone while it is still offered. When a is gone and the chat has
// no messages, the default b is filled in, both in the selection and in the conversation's own
// models, which must agree. Once the chat has a message its model stays even though the list now
// offers only c.
TEST(AppModels, ModelListKeepsValidSelectionAndFillsOnlyAnEmptyChat) {
    Harness h;
    h.app.chat.selected_models = {"a"};
    h.app.handle_msg(msg::Models{{model("a"), model("b")}});
    EXPECT_EQ(h.app.chat.selected_models, std::vector<std::string>{"a"});
    h.app.handle_msg(msg::Models{{model("b")}});
    EXPECT_EQ(h.app.chat.selected_models, std::vector<std::string>{"b"});
    EXPECT_EQ(h.app.chat.conversation.models, std::vector<std::string>{"b"});
    records::Message m;
    m.id = "m1";
    m.role = "user";
    h.app.chat.conversation.insert_message(m);
    h.app.handle_msg(msg::Models{{model("c")}});
    EXPECT_EQ(h.app.chat.selected_models, std::vector<std::string>{"b"});
    // `models_present()` asks whether every wanted id is offered: an empty wish is met by an empty
    // list, while a and b against a and c fails because of b.
    EXPECT_TRUE(models_present({}, {}));
    EXPECT_FALSE(models_present({"a", "b"}, {model("a"), model("c")}));
}

// Sixty rows make a full page, and a full page means there may be more. Page 2 also has 60 rows,
// but c0 and c1 are known, so the list grows by 58 to 118. `more_chats` must still be true there:
// it goes by the rows received, not by the rows added. Page 3 with 59 rows ends the list.
TEST(AppLists, ChatPagesMergeAndSearchResultsMatchTheQuery) {
    Harness h;
    std::vector<records::ChatListItem> first;
    for (int i = 0; i < 60; ++i) first.push_back(row("c" + std::to_string(i)));
    h.app.handle_msg(msg::ChatPage{first, 1});
    EXPECT_TRUE(h.app.lists.more_chats);
    // Two rows repeat from page 1, as happens when chats move down the server's list between two
    // requests. Merging by id keeps them from standing twice.
    std::vector<records::ChatListItem> second = {row("c0"), row("c1")};
    for (int i = 60; i < 118; ++i) second.push_back(row("c" + std::to_string(i)));
    h.app.handle_msg(msg::ChatPage{second, 2});
    EXPECT_EQ(h.app.lists.chat_page.size(), 118u);
    EXPECT_TRUE(h.app.lists.more_chats);
    EXPECT_EQ(h.app.lists.chat_page_number, 2u);
    h.app.handle_msg(msg::ChatPage{std::vector<records::ChatListItem>(59, row("x")), 3});
    EXPECT_FALSE(h.app.lists.more_chats);
    // Page 1 replaces the list instead of merging into it. An empty first page must therefore
    // clear what was there, or deleted chats would stay visible.
    h.app.handle_msg(msg::ChatPage{{}, 1});
    EXPECT_TRUE(h.app.lists.chat_page.empty());

    // An answer is taken only if its query is still the one in the search field. The late answer
    // for "cat" is dropped while the field says "cats"; surrounding spaces are ignored, so "  cat
    // " accepts it. `search_results` without a value means no answer yet, which is not the same as
    // an answer with no rows.
    h.app.lists.search_query = "cats";
    h.app.handle_msg(msg::SearchResults{"cat", {row("1")}});
    EXPECT_FALSE(h.app.lists.search_results);
    h.app.lists.search_query = "  cat ";
    h.app.handle_msg(msg::SearchResults{"cat", {row("1")}});
    ASSERT_TRUE(h.app.lists.search_results);
    EXPECT_EQ(h.app.lists.search_results->size(), 1u);
}

// Every list the App keeps of the server is the signed-in account's: a sign-out leaves none of
// them to the next account. The lists are named one by one, so that a list added later does not
// compile here until this test fills it and sees the sign-out empty it.
TEST(AppLists, SigningOutEmptiesEveryListOfTheAccount) {
    testing::TempDir settings;
    testing::ScopedEnv config_file("VELMORA_CONFIG", (settings.root / "config.json").string());
    Harness h;
    // A clock away from zero makes the gates' last reload time differ from that of a fresh
    // `ServerLists`, so the comparison at the end can tell whether they were reset.
    h.now = 50;
    App& app = h.app;
    app.account.session = api::ServerSession::create("http://127.0.0.1:9", std::string("ada"));
    // The names are references into `app.lists`, so the checks after `sign_out()` read the live
    // members and not copies. They are bound by position: a field moved in `ServerLists` must be
    // moved here too, or a name stands for its neighbour.
    auto& [server_info, models, models_due, server_info_due, tools_due, prompts, tools, knowledge, folders, notes, memories, users, chat_page,
           pinned_chats, archived_chats, loaded, chat_page_number, more_chats, loading_more, search_query,
           search_results, search_due, revision, folder_chats, user_settings, settings_changed, settings_due,
           ui_changes_waiting, reload_gates] = app.lists;
    server_info.name = "Ada's lab";
    server_info.default_models = {"a"};
    server_info.enable_web_search = true;
    models = {model("a")};
    models_due = true;
    server_info_due = tools_due = true;
    prompts.emplace_back().command = "/ada";
    tools.emplace_back().id = "t1";
    knowledge.emplace_back().id = "k1";
    folders.emplace_back().id = "f1";
    notes.emplace_back().id = "n1";
    memories.emplace_back().id = "mem1";
    users.emplace_back().id = "u1";
    chat_page = {row("c1")};
    pinned_chats = {row("c2")};
    archived_chats = {row("a1"), row("a2")};
    loaded = {true, true, true, true, true};
    chat_page_number = 3;
    more_chats = false;
    loading_more = true;
    search_query = "plans";
    search_results = std::vector{row("s1")};
    search_due = 51.0;
    revision = 41;
    folder_chats["f1"] = {row("c3")};
    user_settings = Json{{"ui", {{"system", "Ada's prompt"}}}};
    settings_changed = true;
    settings_due = true;
    ui_changes_waiting = Json{{"memory", true}};
    for (auto& gate : reload_gates) gate = {h.now, true};
    // "a1" is only among the archived chats, so this shows that titles are also looked up there,
    // and that the title vanishing at the end is due to the sign-out.
    ASSERT_EQ(app.chat_title("a1"), "t");

    app.sign_out();

    // Fields whose starting value is not simply empty or false are compared with a newly made
    // `ServerLists`, so a changed default does not break the test.
    const ServerLists fresh;
    EXPECT_EQ(server_info.name, fresh.server_info.name);
    EXPECT_TRUE(server_info.default_models.empty());
    EXPECT_FALSE(server_info.enable_web_search);
    EXPECT_TRUE(models.empty());
    EXPECT_FALSE(models_due);
    EXPECT_FALSE(server_info_due);
    EXPECT_FALSE(tools_due);
    EXPECT_TRUE(prompts.empty());
    EXPECT_TRUE(tools.empty());
    EXPECT_TRUE(knowledge.empty());
    EXPECT_TRUE(folders.empty());
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(memories.empty());
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(chat_page.empty());
    EXPECT_TRUE(pinned_chats.empty());
    EXPECT_TRUE(archived_chats.empty());
    EXPECT_FALSE(loaded.server_info || loaded.prompts || loaded.tools || loaded.knowledge || loaded.user_settings);
    EXPECT_EQ(chat_page_number, fresh.chat_page_number);
    EXPECT_EQ(more_chats, fresh.more_chats);
    EXPECT_FALSE(loading_more);
    EXPECT_EQ(search_query, "");
    EXPECT_FALSE(search_results);
    EXPECT_FALSE(search_due);
    // The revision is the one field that must not return to its starting value. An open picker
    // notices new lists by a changed number, and a count begun again could reach the number it
    // already knows.
    EXPECT_GT(revision, 41u) << "an open picker must see the lists change";
    EXPECT_TRUE(folder_chats.empty());
    EXPECT_EQ(user_settings, fresh.user_settings);
    EXPECT_FALSE(settings_changed);
    EXPECT_FALSE(settings_due);
    EXPECT_TRUE(ui_changes_waiting.empty()) << "a change of the last account would be written for the next";
    for (const auto& gate : reload_gates) {
        EXPECT_FALSE(gate.waiting);
        EXPECT_EQ(gate.last, fresh.reload_gates[0].last) << "the next account's first reload would wait";
    }
    EXPECT_EQ(app.chat_title("a1"), std::nullopt);
}

// The results of background work, handed to the App as messages. What they have in common is that
// the state they end is cleared or marked, and that a failure is told in a toast.
TEST(AppResults, UpdatesAttachmentsSpeechAndDictation) {
    Harness h;
    // The result of an installation without a known update must not create one. After
    // `UpdateAvailable` the same message with its flag set marks the update as failed, and the
    // release stays known.
    h.app.handle_msg(msg::UpdateInstalled{false, "/x"});
    EXPECT_FALSE(h.app.desktop.update);
    ReleaseInfo release;
    release.version = "2.0.0";
    h.app.handle_msg(msg::UpdateAvailable{release});
    ASSERT_TRUE(h.app.desktop.update);
    h.app.handle_msg(msg::UpdateInstalled{true, "disk full"});
    EXPECT_EQ(h.app.desktop.update->phase, UpdateState::Phase::Failed);
    EXPECT_EQ(h.app.desktop.update->release.version, "2.0.0");

    h.app.chat.attachments = {{"a1", "x.txt", std::nullopt, 3, false, std::nullopt}, {"a2", "y.txt", std::nullopt, 3, false, std::nullopt}};
    // Uploads are matched by id: "a2" is answered first and fills the second entry, although "a1"
    // stands before it and is still open.
    h.app.handle_msg(msg::AttachmentReady{"a2", Json{{"type", "file"}}});
    EXPECT_TRUE(h.app.chat.attachments[1].item);
    h.app.handle_msg(msg::AttachmentFailed{"a1", "too big"});
    // The failed upload stays in the row, marked, and no longer holds a message back.
    ASSERT_EQ(h.app.chat.attachments.size(), 2u);
    EXPECT_EQ(h.app.chat.attachments[0].failure, "too big");
    EXPECT_FALSE(h.app.chat.attachments[1].failure);
    EXPECT_EQ(h.app.toasts.back().text, "Upload failed: too big");

    h.app.desktop.speaking_message = "m";
    // Speech that ends with an error clears the speaking message like any other end, so the App
    // does not go on showing it as being read out.
    h.app.handle_msg(msg::SpeechDone{"m", "no player"});
    EXPECT_FALSE(h.app.desktop.speaking_message);
    EXPECT_EQ(h.app.toasts.back().text, "no player");

    h.app.desktop.transcribing = true;
    // A transcription carries either a text or a `Failure`. An empty text is a success in which
    // nothing was heard: it ends the transcribing state, gives its own toast and adds nothing to
    // the dictated texts. That is why "world" is the sole entry at the end.
    h.app.handle_msg(msg::Transcribed{std::string()});
    EXPECT_FALSE(h.app.desktop.transcribing);
    EXPECT_EQ(h.app.toasts.back().text, "No speech was recognised.");
    h.app.handle_msg(msg::Transcribed{Failure{"offline"}});
    EXPECT_EQ(h.app.toasts.back().text, "Transcription failed: offline");
    h.app.handle_msg(msg::Transcribed{std::string("world")});
    EXPECT_EQ(h.app.desktop.dictated, std::vector<std::string>{"world"});
}

// Milliseconds become seconds, so 1500.0 gives 1.5, and a number written as text counts as a
// number. There are two ways to give no usable time: a missing or null value, or data that is no
// object, means the default of 120 seconds; a value that is present but zero, negative or not a
// number means no limit at all.
TEST(AppQuestions, TimeOutFromTimeoutMs) {
    struct Case {
        Json data;
        std::optional<double> expected;
    };
    std::vector<Case> cases = {
        {Json{{"timeout_ms", 30000}}, 30.0},    {Json{{"timeout_ms", "45000"}}, 45.0},
        {Json{{"timeout_ms", 0}}, std::nullopt}, {Json{{"timeout_ms", -5}}, std::nullopt},
        {Json{{"timeout_ms", "soon"}}, std::nullopt}, {Json{{"timeout_ms", true}}, std::nullopt},
        {Json::object(), 120.0},                 {Json{{"timeout_ms", nullptr}}, 120.0},
        {Json::array(), 120.0},                  {Json{{"timeout_ms", 1500.0}}, 1.5},
    };
    for (const auto& c : cases) {
        const auto asked = read_question("request:user_input", c.data);
        ASSERT_TRUE(asked) << c.data.dump();
        // `std::get` throws unless the event was read as a `QuestionSet`, so the kind of the
        // question is checked along with its time limit.
        EXPECT_EQ(std::get<QuestionSet>(*asked).time_limit, c.expected) << c.data.dump();
    }
}

// Two replies in the same chat need one check, and a chat id that is empty or begins with "local:"
// is not the server's to answer for. Of the four replies here one chat remains. Last checked at
// 10.0, it is left alone at 13.9 and due at exactly 14.0.
TEST(AppLoop, ServerChatsAreCheckedEveryFourSecondsOnce) {
    Harness h;
    h.app.replies.running_replies = {{"r1", "chat"}, {"r2", "chat"}, {"r3", "local:sid"}, {"r4", ""}};
    EXPECT_EQ(remote_chat_ids(h.app.replies.running_replies), std::vector<std::string>{"chat"});
    h.app.replies.last_checked["chat"] = 10.0;
    h.now = 13.9;
    // The session is set before the first poll, so the empty result at 13.9 comes from the four
    // seconds and not from being signed out.
    h.app.account.session = api::ServerSession::create("http://127.0.0.1:9", std::string("t"));
    h.app.poll_running_chats();
    EXPECT_TRUE(h.app.replies.checks_in_flight.empty());
    h.now = 14.0;
    h.app.poll_running_chats();
    EXPECT_EQ(h.app.replies.checks_in_flight, std::set<std::string>{"chat"});
}

// A finished reply on the current branch whose output holds an `ask_user` call waiting for
// approval is turned into a question. The call's arguments are JSON inside a text and are parsed
// for it. `allow_other` stands beside the questions and applies to q1, which does not set it
// itself.
TEST(AppLoop, WaitingServerToolCallBecomesAQuestion) {
    Harness h;
    auto& c = h.app.chat.conversation;
    c.chat_id = "chat1";
    records::Message user;
    user.id = "u";
    user.role = "user";
    user.done = true;
    c.insert_message(user);
    records::Message reply;
    reply.id = "a";
    reply.parentId = "u";
    reply.role = "assistant";
    reply.done = true;
    reply.output = {Json{{"type", "function_call"}, {"call_id", "k1"}, {"name", "ask_user"},
                         {"arguments", "{\"allow_other\": false, \"questions\": [{\"id\": \"q1\"}]}"},
                         {"status", "requires_approval"}}};
    c.insert_message(reply);
    c.current_id = "a";
    h.app.ask_waiting_approvals();
    ASSERT_TRUE(h.app.replies.user_input);
    SetQuestion q1;
    q1.id = "q1";
    q1.allow_other = false;
    EXPECT_EQ(h.app.replies.user_input->asked, Asked(QuestionSet{{q1}, std::nullopt}))
        << "the model waits for its answer without a time limit";
    // The origin keeps the call's id, so that the answer can be given to this call of the reply.
    EXPECT_EQ(h.app.replies.user_input->origin->call_id, "k1");

    h.app.replies.user_input.reset();
    h.app.replies.running_replies["a"] = "chat1";
    h.app.ask_waiting_approvals();
    EXPECT_FALSE(h.app.replies.user_input);  // still streaming

    // An ask_user call without questions is declined through the chat at once, never shown.
    h.app.replies.running_replies.clear();
    // The new call has its own id, k2, because calls are remembered by reply and call id together,
    // here "a:k2". A call that reused k1 would look like the one already asked.
    c.find("a")->output = {Json{{"type", "function_call"}, {"call_id", "k2"}, {"name", "ask_user"},
                                {"arguments", "{}"}, {"status", "requires_approval"}}};
    // Writing through the pointer from `find()` changes the message without the App's knowledge,
    // so the revision is raised by hand to make the change count as one.
    ++h.app.revision;
    h.app.ask_waiting_approvals();
    EXPECT_FALSE(h.app.replies.user_input);
    EXPECT_TRUE(h.app.replies.asked_approvals.contains("a:k2"));
}

// The model's defaults are wishes, cut down to what is there: of its tools only t1 is offered, so
// "unknown" is dropped, and of its features only web search is enabled by the server.
// `defaults_model` then records for which model this was done.
TEST(AppLoop, ModelDefaultsApplyOncePerModel) {
    Harness h;
    h.app.account.user = records::SessionUser{};
    records::Model m = model("a");
    m.info = Json{{"meta", {{"toolIds", {"t1", "unknown"}}, {"defaultFeatureIds", {"web_search", "code_interpreter"}}}}};
    h.app.lists.models = {m};
    records::Tool t1;
    t1.id = "t1";
    h.app.lists.tools = {t1};
    h.app.lists.server_info.enable_web_search = true;
    h.app.chat.selected_models = {"a"};
    h.app.apply_model_defaults();
    EXPECT_EQ(h.app.chat.selected_tools, std::set<std::string>{"t1"});
    EXPECT_TRUE(h.app.chat.web_search);
    EXPECT_FALSE(h.app.chat.code_interpreter);  // the server does not enable it
    EXPECT_EQ(h.app.chat.defaults_model, "a");
    // Emptying the tools stands for the user turning them off. Applying the defaults again on the
    // next pass of the main loop would undo that choice.
    h.app.chat.selected_tools.clear();
    h.app.apply_model_defaults();
    EXPECT_TRUE(h.app.chat.selected_tools.empty());  // not applied twice for the same model
}

// What the user turned while the model's defaults waited for the tool list stands over them, in
// the chat, for the model and under the account it was turned in; a new chat, another model
// picked, or the next account starts from its model's defaults alone.
TEST(AppLoop, AChoiceMadeBeforeTheDefaultsStaysWithItsChatModelAndAccount) {
    testing::TempDir settings;  // a sign-in and a sign-out save the settings
    testing::ScopedEnv config_file("VELMORA_CONFIG", (settings.root / "config.json").string());
    // `then` runs between the user's choices and the arrival of the tool list; `tools` and
    // `web_search` are what must stand afterwards. Model a brings t1, t2 and web search; with t3
    // on, t1 off and web search off the result is t2, t3 and no search. Where the choices are
    // dropped, a gives t1, t2 and b gives t2, both with search.
    const struct {
        const char* what;
        std::function<void(Harness&)> then;
        std::set<std::string> tools;
        bool web_search;
    } cases[] = {
        {"nothing else", [](Harness&) {}, {"t2", "t3"}, false},
        {"the same model picked again", [](Harness& h) { h.app.choose_chat_model("a"); }, {"t2", "t3"}, false},
        {"a second model added beside it", [](Harness& h) { h.app.toggle_chat_model("b", true); }, {"t2", "t3"}, false},
        // What a new chat and the opening of another chat begin with.
        {"a new chat", [](Harness& h) { h.app.after_sign_in(); }, {"t1", "t2"}, true},
        {"another model picked", [](Harness& h) { h.app.choose_chat_model("b"); }, {"t2"}, true},
        {"a sign-out and the next account",
         [](Harness& h) {
             h.app.sign_out();
             records::SessionUser next;
             next.id = "u2";
             h.app.handle_msg(msg::SignedIn{api::ServerSession::create("http://127.0.0.1:9", std::string("t2")), next});
         },
         {"t1", "t2"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        // The server's lists, the tool list still on its way.
        auto offer = [&] {
            records::Model a = model("a");
            a.info = Json{{"meta", {{"toolIds", {"t1", "t2"}}, {"defaultFeatureIds", {"web_search"}}}}};
            records::Model b = model("b");
            b.info = Json{{"meta", {{"toolIds", {"t2"}}, {"defaultFeatureIds", {"web_search"}}}}};
            h.app.lists.models = {a, b};
            // Clearing first lets `offer()` be called again for the next account without listing a
            // tool twice.
            h.app.lists.tools.clear();
            for (const char* id : {"t1", "t2", "t3"}) {
                h.app.lists.tools.emplace_back();
                h.app.lists.tools.back().id = id;
            }
            h.app.lists.server_info.enable_web_search = true;
            // It is this flag, and not an empty list, that holds the defaults back: the tools are
            // already filled in above, yet nothing may be applied while the list counts as due.
            h.app.lists.tools_due = true;
        };
        h.app.account.user = records::SessionUser{};
        h.app.chat.selected_models = {"a"};
        offer();
        h.app.apply_model_defaults();
        ASSERT_FALSE(h.app.chat.defaults_model) << "applied before the tool list";

        // The choices go against model a's defaults in each direction: a tool it lacks is turned
        // on, a tool and a feature it has are turned off. A mere union with the defaults would
        // bring t1 back and fail.
        h.app.toggle_chat_tool("t3", true);
        h.app.toggle_chat_tool("t1", false);
        h.app.set_chat_feature(App::Feature::WebSearch, false);
        c.then(h);
        // Signing out clears `tools_due` together with the lists, so a false flag means the case
        // took them away and they have to come again.
        if (!h.app.lists.tools_due) offer();  // the next account's lists, asked for at its sign-in
        // Called once while the list is still due and once after it has come. The first call must
        // neither apply the defaults nor use up the waiting choices, or the second would find none
        // left.
        h.app.apply_model_defaults();
        h.app.lists.tools_due = false;  // the tool list comes
        h.app.apply_model_defaults();
        EXPECT_TRUE(h.app.chat.defaults_model);
        EXPECT_EQ(h.app.chat.selected_tools, c.tools);
        EXPECT_EQ(h.app.chat.web_search, c.web_search);
    }
}

// A tool or switch turned while a chat picked from the history is still on its way stands once it
// has come, over the defaults of its own model too.
TEST(AppLoop, AChoiceMadeWhileAChatOpensStandsWhenItComes) {
    // With "a" the chat that opens has the model whose defaults were already applied, with "b"
    // another one. In the test above picking b drops the choices; here they were made for the chat
    // being opened, so its model must not drop them.
    for (const std::string opened_model : {"a", "b"}) {
        SCOPED_TRACE("the chat's model: " + opened_model);
        Harness h;
        records::Model a = model("a");
        a.info = Json{{"meta", {{"toolIds", {"t1", "t2"}}, {"defaultFeatureIds", {"web_search"}}}}};
        records::Model b = model("b");
        b.info = Json{{"meta", {{"toolIds", {"t2"}}, {"defaultFeatureIds", {"web_search"}}}}};
        h.app.lists.models = {a, b};
        for (const char* id : {"t1", "t2", "t3"}) {
            h.app.lists.tools.emplace_back();
            h.app.lists.tools.back().id = id;
        }
        h.app.lists.server_info.enable_web_search = true;
        h.app.account.user = records::SessionUser{};
        h.app.chat.selected_models = {"a"};
        // This applies a's defaults to the chat on screen first, so web search is on and
        // `defaults_model` is set before the other chat is asked for.
        h.app.apply_model_defaults();

        h.app.open_chat("c1");
        // Stands for a main-loop pass while the chat is still loading, as does the call after the
        // choices. Neither may treat the choices as settled for the old chat and forget them.
        h.app.apply_model_defaults();
        h.app.toggle_chat_tool("t3", true);
        h.app.set_chat_feature(App::Feature::WebSearch, false);
        h.app.apply_model_defaults();
        records::ChatRecord record;
        record.id = "c1";
        record.chat = Json{{"models", {opened_model}}};
        // Without a runtime no answer comes by itself, so the opened chat is handed in as the
        // message its load would have posted.
        h.app.handle_msg(msg::ChatOpened{chat::Conversation::from_record(std::move(record))});
        h.app.apply_model_defaults();
        // A second pass after the chat has come: it must find the defaults already applied and
        // leave the user's choices standing.
        h.app.apply_model_defaults();
        // Just t3 is looked for, as the rest of the set comes from the chat's model and the two
        // rounds use models with different tools.
        EXPECT_TRUE(h.app.chat.selected_tools.contains("t3"));
        EXPECT_FALSE(h.app.chat.web_search);
    }
}

}  // namespace
}  // namespace velmora::app

// The App's starters against the fixture server: signed in, one request and the refresh of the list
// it changed, on the session's own channel; signed out, nothing at all; and a sign-out drops what a
// task of the old session posts afterwards.
#include "fixture_server/fixture.hpp"
#include <set>
#include <thread>
#include "net/runtime.hpp"
#include "support/env.hpp"
#include "support/files.hpp"

namespace velmora::app {
namespace {

// Here the App has a real runtime, so its tasks reach the fixture server and post to `session_rx`.
// The server and the runtime are declared before the App and so outlive it, as does the `now` that
// its clock refers to.
TEST(AppStarters, OneRequestAndTheRefreshOfItsListOnlyWhileSignedIn) {
    testing::TempDir settings;
    testing::ScopedEnv config_file("VELMORA_CONFIG", (settings.root / "config.json").string());
    testkit::FixtureServer server;
    server.script(Json::array({Json{{"path", "/api/v1/chats/c1"}, {"status", 200}, {"json", true}},
                               Json{{"path", "/api/v1/folders/"}, {"status", 200}, {"json", Json::object()}}}));
    net::Runtime runtime;
    double now = 0;
    App app(&runtime, net::make_channel<AppMsg>(), records::Config{}, [&] { return now; });
    app.delete_chat("c1");
    app.create_folder("Work", std::nullopt);
    // Nothing can be proved absent without waiting: 300 ms give a wrongly started task time to
    // show itself. The 20 seconds further down are only an upper limit, as `recv_for()` returns as
    // soon as a message comes.
    EXPECT_FALSE(app.account.session_rx->recv_for(std::chrono::milliseconds(300)));
    EXPECT_TRUE(server.requests().empty());

    app.account.session = api::ServerSession::create(server.base_url(), std::string("tok"));
    app.delete_chat("c1");
    auto m = app.account.session_rx->recv_for(std::chrono::seconds(20));
    ASSERT_TRUE(m);
    const auto* refresh = testing::find_msg<msg::Refresh>(*m);
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->kind, RefreshKind::Folders);
    // The refresh message is examined but not given to `handle_msg()`, so the reload it asks for
    // is not started and the DELETE is the single request.
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].path, "/api/v1/chats/c1");

    // A sign-out replaces the session's channel: the old one is gone, and the new one is empty.
    app.create_folder("Work", std::nullopt);
    app.sign_out();
    // `session_rx` is read again after the sign-out and is now the new channel. Whatever the
    // folder request posts went to the old one, so a late result cannot reach the next account.
    EXPECT_FALSE(app.account.session_rx->recv_for(std::chrono::milliseconds(500)));
    EXPECT_TRUE(app.config.token == std::nullopt);
}

// 1,000 "chat:tags" events for chats that do not exist would each reload the chat lists; reloads
// asked for within a second of the last one wait for the second's end and become one.
TEST(AppStarters, AFloodOfListEventsReloadsEachListOncePerWindow) {
    // The requests are never reset in this test, so the counts add up: 3 after the flood, still 3
    // within the window, 6 once it has passed, and 6 again when nothing more was asked for.
    testkit::FixtureServer server;
    server.script(Json::array({Json{{"path", "/api/v1/chats/"}, {"json", Json::array()}},
                               Json{{"path", "/api/v1/chats/pinned"}, {"json", Json::array()}},
                               Json{{"path", "/api/v1/folders/"}, {"json", Json::array()}}}));
    net::Runtime runtime;
    double now = 10;
    App app(&runtime, net::make_channel<AppMsg>(), records::Config{}, [&] { return now; });
    app.account.session = api::ServerSession::create(server.base_url(), std::string("tok"));
    // The requests that reached the server, once nothing more comes for a while.
    auto settled = [&] {
        // Fifteen looks in a row, 20 ms apart, must see no new request, which makes at least 300
        // ms of quiet; a new one starts the count again. The paths go into a multiset because a
        // plain set would hide a list that was loaded twice.
        std::size_t seen = server.requests().size();
        for (int quiet = 0; quiet < 15;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::size_t n = server.requests().size();
            quiet = n == seen ? quiet + 1 : 0;
            seen = n;
        }
        std::multiset<std::string> paths;
        for (const auto& r : server.requests()) paths.insert(r.path);
        return paths;
    };
    const std::multiset<std::string> one_reload = {"/api/v1/chats/", "/api/v1/chats/pinned", "/api/v1/folders/"};
    for (int i = 0; i < 1000; ++i) {
        app.handle_msg(msg::Socket{socket::socket_event::Event{
            Json{{"chat_id", "made-up-" + std::to_string(i)}, {"data", {{"type", "chat:tags"}, {"data", Json::array()}}}}}});
        // Ten of the thousand rounds move the clock by 0.05, so the flood ends at about 10.5, well
        // inside the second after the first reload. Each event names another chat, so it is the
        // lists that are held back, not repeats of one chat.
        if (i % 100 == 0) now += 0.05;
        app.run_waiting_reloads();
    }
    EXPECT_EQ(settled(), one_reload);
    now = 10.9;
    app.run_waiting_reloads();
    EXPECT_EQ(settled().size(), 3u);
    // The window has passed: what was asked for meanwhile is one more reload of each list.
    now = 11.6;
    app.run_waiting_reloads();
    // The second call right after the first must find the gates no longer waiting; otherwise the
    // one reload owed would go out twice.
    app.run_waiting_reloads();
    std::multiset<std::string> twice = one_reload;
    twice.insert(one_reload.begin(), one_reload.end());
    EXPECT_EQ(settled(), twice);
    now = 20;
    app.run_waiting_reloads();
    EXPECT_EQ(settled().size(), 6u);
}

// A chat's writes go out one at a time: asked for while one is on its way, only the newest document
// waits, and it is sent once the first is answered, so an older state can never land last.
TEST(AppStarters, AChatsWritesGoOutOneAtATimeAndOnlyTheNewestSaveWaits) {
    // The first rule serves one request and holds its answer until `release("first")`; later saves
    // fall through to the second rule. The test thus decides how long the first save stays on its
    // way.
    testkit::FixtureServer server;
    server.script(Json::array({Json{{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"wait", "first"}, {"times", 1},
                                    {"json", {{"id", "c1"}}}},
                               Json{{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"json", {{"id", "c1"}}}}}));
    net::Runtime runtime;
    double now = 0;
    App app(&runtime, net::make_channel<AppMsg>(), records::Config{}, [&] { return now; });
    app.account.session = api::ServerSession::create(server.base_url(), std::string("tok"));
    app.chat.conversation.chat_id = "c1";
    auto writes = [&] {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            if (r.method != "POST" || r.path != "/api/v1/chats/c1") continue;
            // A rename carries the title; a save the parameters, never the title.
            const Json chat = Json::parse(r.body).at("chat");
            out.push_back(chat.contains("title") ? "title " + chat.at("title").get<std::string>()
                                                 : chat.at("params").at("step").get<std::string>());
        }
        return out;
    };
    // Handles messages until none has come for 400 ms. Handling is what moves the queue on: the
    // answer to one save lets the waiting one start, whose answer arrives in the same loop.
    auto apply_until_quiet = [&] {
        while (auto m = app.account.session_rx->recv_for(std::chrono::milliseconds(400))) app.handle_msg(std::move(*m));
    };
    // "one" goes out at once, "two" waits, and "three" takes its place. The server must therefore
    // see "one" and "three" but not "two", whose content the newer document already covers.
    for (const char* step : {"one", "two", "three"}) {
        app.chat.conversation.params["step"] = step;
        app.save_current_chat();
    }
    // Saves are sent by the runtime, so the first may take a moment to arrive. The loop waits for
    // it with a limit of ten seconds, and the pause after it gives a second save the chance to
    // appear too early.
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10); writes().empty();) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(writes().size(), 1u) << "the next save went before the first was answered";
    server.release("first");
    apply_until_quiet();
    EXPECT_EQ(writes(), (std::vector<std::string>{"one", "three"}));
    EXPECT_TRUE(app.chat.saving.empty());

    // A failed save says so and does not hold back the next one.
    server.reset();
    server.script(Json::array({Json{{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"status", 500}}}));
    app.save_current_chat();
    auto failed = app.account.session_rx->recv_for(std::chrono::seconds(20));
    ASSERT_TRUE(failed);
    app.handle_msg(std::move(*failed));
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text, "500 Internal Server Error");
    // This save goes out only because handling the failure freed the chat's place. Were the chat
    // still marked as saving, the document would wait for an answer that never comes and the
    // receive below would time out.
    app.save_current_chat();
    auto next = app.account.session_rx->recv_for(std::chrono::seconds(20));
    ASSERT_TRUE(next);
    EXPECT_EQ(server.requests().size(), 2u);
    // The answer is handled although nothing is checked on it, so that the chat is free again
    // before the part about renaming begins.
    app.handle_msg(std::move(*next));

    // A rename asked for while a save is on its way waits for that save's answer and goes after a
    // save asked for meanwhile.
    server.reset();
    Json record = {{"id", "c1"}, {"title", "T"}, {"chat", Json::object()}, {"updated_at", 1}, {"created_at", 1}};
    server.script(Json::array({Json{{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"delay_ms", 200}, {"json", record}}}));
    // The toasts of the failed save are removed, as the end of the test expects none.
    app.toasts.clear();
    // With 200 ms for an answer, "four" is still on its way when "five" and the rename are asked
    // for. Both wait, and the save goes before the rename: "four", "five", "title Plans". The
    // rename does not push out the waiting save, since it carries the title and not the
    // parameters.
    app.chat.conversation.params["step"] = "four";
    app.save_current_chat();
    app.chat.conversation.params["step"] = "five";
    app.save_current_chat();
    app.rename_chat("c1", "Plans");
    EXPECT_EQ(app.chat.conversation.title, "Plans") << "the open chat shows it at once";
    // The two saves and the rename are each answered by a `ChatSaved`. The message is looked at
    // before it is moved into `handle_msg()`, which in turn lets the next write go.
    for (std::size_t answered = 0; answered < 3;) {
        auto m = app.account.session_rx->recv_for(std::chrono::seconds(20));
        ASSERT_TRUE(m);
        if (testing::find_msg<msg::ChatSaved>(*m)) ++answered;
        app.handle_msg(std::move(*m));
    }
    EXPECT_EQ(writes(), (std::vector<std::string>{"four", "five", "title Plans"}));
    EXPECT_TRUE(app.chat.saving.empty());
    EXPECT_TRUE(app.toasts.empty());
}

// Stopping a chat's replies asks the server to stop its tasks; the server saves what each reply
// had when it answers. The chat is read again only then, so the re-read finds those texts instead
// of empty replies that would be marked as stopped and saved back so.
TEST(AppStarters, AStoppedChatIsReadAgainOnceTheServerAnsweredTheStop) {
    testing::TempDir settings;
    testing::ScopedEnv config_file("VELMORA_CONFIG", (settings.root / "config.json").string());
    testkit::FixtureServer server;
    // What the server holds after the stop. The first reply reads "One so" where the local copy
    // below has "One so far", so the end of the test can tell which of the two was kept. Neither
    // reply carries "done".
    Json saved = {{"id", "c1"}, {"title", "Two"}, {"chat", {{"history", {{"currentId", "r1"}, {"messages", {
        {"u1", {{"id", "u1"}, {"role", "user"}, {"content", "q"}, {"childrenIds", {"r1", "r2"}}}},
        {"r1", {{"id", "r1"}, {"parentId", "u1"}, {"role", "assistant"}, {"content", "One so"}}},
        {"r2", {{"id", "r2"}, {"parentId", "u1"}, {"role", "assistant"}, {"content", "Two so far"}}}}}}}}}};
    // The stop is answered after 300 ms, long enough for a re-read that does not wait for the
    // answer to be noticed.
    server.script(Json::array({Json{{"method", "POST"}, {"path", "/api/tasks/chat/c1/stop"}, {"delay_ms", 300},
                                    {"json", {{"status", true}}}},
                               Json{{"method", "GET"}, {"path", "/api/v1/chats/c1"}, {"json", saved}}}));
    net::Runtime runtime;
    double now = 0;
    App app(&runtime, net::make_channel<AppMsg>(), records::Config{}, [&] { return now; });
    app.account.session = api::ServerSession::create(server.base_url(), std::string("tok"));
    auto& c = app.chat.conversation;
    c.chat_id = "c1";
    Json local = {{"history", {{"currentId", "r1"}, {"messages", {
        {"u1", {{"id", "u1"}, {"role", "user"}, {"content", "q"}, {"childrenIds", {"r1", "r2"}}}},
        {"r1", {{"id", "r1"}, {"parentId", "u1"}, {"role", "assistant"}, {"content", "One so far"}, {"done", false}}},
        {"r2", {{"id", "r2"}, {"parentId", "u1"}, {"role", "assistant"}, {"content", "Two so far"}, {"done", false}}}}}}}};
    records::ChatRecord record;
    record.id = "c1";
    record.chat = local;
    // `c` is a reference, so this replaces the App's own conversation, and the later `c.find()`
    // calls see whatever the reload has put in its place.
    c = chat::Conversation::from_record(std::move(record));
    app.replies.running_replies = {{"r1", "c1"}, {"r2", "c1"}};

    app.stop_generating();
    // The App stops being busy at once, without waiting for the server, so the user can go on
    // although the stop is not yet answered.
    EXPECT_FALSE(app.is_busy());
    auto rereads = [&] {
        int n = 0;
        for (const auto& r : server.requests()) n += r.method == "GET" && r.path == "/api/v1/chats/c1";
        return n;
    };
    bool reloaded = false;
    // The limit of 20 messages ends the test with a failure if the reload never comes, instead of
    // following other messages without end.
    for (int i = 0; i < 20 && !reloaded; ++i) {
        auto m = app.account.session_rx->recv_for(std::chrono::seconds(20));
        ASSERT_TRUE(m);
        if (auto* chat_msg = std::get_if<ChatMsg>(&*m)) {
            // The count is taken before the message is handled, because handling `ChatStopped` is
            // what starts the re-read. At this point a GET could only come from a re-read begun
            // too early.
            if (std::holds_alternative<msg::ChatStopped>(*chat_msg)) EXPECT_EQ(rereads(), 0) << "read before the stop was answered";
            reloaded = std::holds_alternative<msg::ChatReloaded>(*chat_msg);
        }
        app.handle_msg(std::move(*m));
    }
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(rereads(), 1);
    EXPECT_EQ(c.find("r1")->content, "One so") << "the server's content is kept";
    // An error on a reply would mean that the reload took it for one broken off and marked it as
    // stopped, although the server had saved its text.
    for (const char* id : {"r1", "r2"}) EXPECT_FALSE(c.find(id)->error) << id;
}

}  // namespace
}  // namespace velmora::app
