// The wait of a chat's writes for the server to be done with it after a reply, against the fixture
// server: how long it lasts, what a held message names when it goes, whose it is across a sign-out,
// a server that cannot say, a sign-out or a quit while it lasts, a write behind a held message, a
// task that outlives it, a server stopped and started again meanwhile, and a stop while it lasts.
#include "served_app.hpp"

#include <atomic>

namespace velmora::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The fixture's rules of ServedChat with the chat's task list answered by `tasks` instead.
void answer_task_list(testkit::FixtureServer& server, Json tasks) {
    Json rule = {{"method", "GET"}, {"path", "/api/tasks/chat/c1"}};
    rule.update(tasks);
    server.script(Json::array({{{"method", "GET"}, {"path", "/api/v1/chats/c1/tags"}, {"json", Json::array()}}, rule}));
}

// A task the server lists for good: another client's reply that does not end, or one a crashed
// worker left behind.
const Json task_never_unlisted = {{"json", {{"task_ids", {"task-left-behind"}}}}};

std::size_t task_checks(const ServedChat& c) { return positions_of(c.server.requests(), "GET", "/api/tasks/chat/c1").size(); }

// A task the server never unlists holds the message only for the server's time after the reply:
// then it goes, and the user is told. The change queued behind it waits for that message's reply,
// but not for the task that outlived the server's time once more.
TEST(AppChatServerWait, AMessageHeldByATaskThatNeverEndsGoesOnceTheServerHadItsTime) {
    ServedChat c(0);
    App& app = c.app;
    answer_task_list(c.server, task_never_unlisted);
    app.accounts.server_wait = milliseconds(2000);
    c.first_exchange();
    const std::string r2 = c.send("m2", "And after that?");
    ASSERT_TRUE(app.replies.held_completions.contains(r2));
    auto saves = [&] { return positions_of(c.server.requests(), "POST", "/api/v1/chats/c1").size(); };
    const std::size_t saved_before = saves();
    app.set_system_prompt("Be brief.");
    auto step = [&] {
        app.poll_running_chats();
        c.drain();
    };
    std::this_thread::sleep_for(milliseconds(500));
    step();
    EXPECT_EQ(c.completions(), 1u) << "the message went out while the server was at work on the chat";

    ASSERT_TRUE(within_ten_seconds([&] { step(); return c.completions() == 2; })) << "the message is held for good";
    c.finish(r2, "Porto.");
    const auto ended = steady_clock::now();
    ASSERT_TRUE(within_ten_seconds([&] { step(); return saves() > saved_before; })) << "the change is held for good";
    EXPECT_LT(steady_clock::now() - ended, milliseconds(1500)) << "the change waited the server's time again";
    std::vector<std::string> told;
    for (const auto& t : app.toasts)
        if (t.text.find("still at work") != std::string::npos) told.push_back(t.text);
    EXPECT_EQ(told, std::vector<std::string>{
                        "“Trip”: the server was still at work on this chat after 2 seconds; what you asked for went anyway."});
}

// Once the server has had its time with a chat whose task never ends, the chat is checked no more,
// and the next message goes at once.
TEST(AppChatServerWait, AChatWhoseTaskNeverEndsIsCheckedOnlyForTheServersTime) {
    ServedChat c(0);
    App& app = c.app;
    answer_task_list(c.server, task_never_unlisted);
    app.accounts.server_wait = milliseconds(1000);
    c.first_exchange();
    auto step = [&] {
        c.served.now += 2;
        app.poll_running_chats();
        c.drain();
    };
    for (const auto until = steady_clock::now() + milliseconds(1300); steady_clock::now() < until;) {
        step();
        std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_TRUE(within_ten_seconds([&] { c.drain(); return app.replies.checks_in_flight.empty(); }));
    const std::size_t checked = task_checks(c);
    EXPECT_GT(checked, 0u) << "the chat was not checked while the server had its time";
    for (int i = 0; i < 5; ++i) {
        step();
        std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_TRUE(within_ten_seconds([&] { c.drain(); return app.replies.checks_in_flight.empty(); }));
    EXPECT_EQ(task_checks(c), checked) << "the chat is still checked after the server's time";
    const std::string r2 = c.send("m2", "And after that?");
    EXPECT_FALSE(app.replies.held_completions.contains(r2)) << "the message waited in the chat's line";
    // After the next reply the task that outlived the server's time holds nothing again.
    ASSERT_TRUE(within_ten_seconds([&] { c.drain(); return c.completions() == 2; }));
    c.finish(r2, "Porto.");
    const auto ended = steady_clock::now();
    const std::string r3 = c.send("m2", "And then?");
    ASSERT_TRUE(within_ten_seconds([&] { step(); return c.completions() == 3; }));
    EXPECT_LT(steady_clock::now() - ended, milliseconds(700)) << "the next message waited for the task left behind";
    EXPECT_FALSE(app.chat.conversation.find(r3)->error);
}

// A message held for the server names the live connection open when it goes, not the one it was
// held under; with none open then, it goes at once naming that one.
TEST(AppChatServerWait, AHeldMessageNamesTheConnectionOpenWhenItGoes) {
    struct Case {
        const char* name;
        std::optional<std::string> reconnected_as;
        std::string named;
    };
    for (const Case& k : {Case{"reconnected", "s2", "s2"}, Case{"no connection", std::nullopt, "s"}}) {
        SCOPED_TRACE(k.name);
        ServedChat c(1000);
        App& app = c.app;
        c.first_exchange();
        const std::string r2 = c.send("m2", "And after that?");
        ASSERT_TRUE(app.replies.held_completions.contains(r2));
        app.handle_msg(msg::Socket{socket::socket_event::Disconnected{}});
        if (k.reconnected_as) app.handle_msg(msg::Socket{socket::socket_event::Connected{*k.reconnected_as}});
        ASSERT_TRUE(within_ten_seconds([&] { c.drain(); return c.completions() == 2; }));
        const auto requests = c.server.requests();
        const Json body = Json::parse(requests.at(positions_of(requests, "POST", "/api/chat/completions").at(1)).body);
        EXPECT_EQ(body.value("session_id", ""), k.named);
    }
}

// Signing out and in again as the same account keeps what it knew of the server's work on a chat:
// a message sent at once still waits for it. Another account signing in neither waits for that
// chat nor checks it.
TEST(AppChatServerWait, SigningInAgainKeepsTheServersWorkToItsAccount) {
    for (const std::string next : {"ada", "bob"}) {
        SCOPED_TRACE("signed in again as " + next);
        ServedChat c(3000);
        App& app = c.app;
        c.first_exchange();
        app.sign_out();
        records::SessionUser user;
        user.id = user.name = next;
        user.role = "user";
        app.handle_msg(msg::SignedIn{api::ServerSession::create(c.server.base_url(), next + "-token-again"), user});
        const std::size_t checked = task_checks(c);
        app.lists.models = {model("m1"), model("m2")};
        app.open_chat("c1");
        ASSERT_TRUE(c.served.apply_until<msg::ChatOpened>(1));
        app.live.socket_sid = "s";
        c.served.now += 2;
        app.poll_running_chats();
        const std::string r2 = c.send("m2", "And after that?");
        if (next == "ada") {
            std::this_thread::sleep_for(milliseconds(500));
            c.drain();
            EXPECT_EQ(c.completions(), 1u) << "the message went out while the server was still at work on the chat";
        } else {
            EXPECT_FALSE(app.replies.held_completions.contains(r2)) << "the message waited for the last account's chat";
            ASSERT_TRUE(within_ten_seconds([&] { c.drain(); return c.completions() == 2; }));
            EXPECT_EQ(task_checks(c), checked) << "the last account's chat was checked";
        }
        ASSERT_TRUE(within_ten_seconds([&] { c.drain(); return c.completions() == 2; }));
    }
}

// A server that cannot list a chat's tasks (an older one answers 404) is not waited for: the held
// message goes at once.
TEST(AppChatServerWait, ATaskListTheServerCannotGiveLetsTheHeldMessageGoAtOnce) {
    ServedChat c(3000);
    App& app = c.app;
    answer_task_list(c.server, {{"status", 404}, {"json", {{"detail", "Not Found"}}}});
    c.first_exchange();
    const auto asked = steady_clock::now();
    const std::string r2 = c.send("m2", "And after that?");
    ASSERT_TRUE(app.replies.held_completions.contains(r2));
    ASSERT_TRUE(within_ten_seconds([&] { c.drain(); return c.completions() == 2; }));
    EXPECT_LT(steady_clock::now() - asked, milliseconds(1500)) << "the message waited for a server that cannot say";
}

// A message held for the server's work right after the first exchange, then a sign-out; the
// message's reply id.
std::string held_then_signed_out(ServedChat& c) {
    c.first_exchange();
    const std::string reply = c.send("m2", "And after that?");
    EXPECT_TRUE(c.app.replies.held_completions.contains(reply));
    c.app.sign_out();
    return reply;
}

// A sign-in's result as the account `id` of the fixture server, with a token of its own.
void signed_in_again_as(App& app, const testkit::FixtureServer& server, const std::string& id) {
    records::SessionUser user;
    user.id = user.name = id;
    user.role = "user";
    app.handle_msg(msg::SignedIn{api::ServerSession::create(server.base_url(), id + "-token-again"), user});
}

// The end of the session a sign-out or a quit starts, once it is through.
bool session_end_through(App& app) {
    return within_ten_seconds([&] {
        while (auto m = app.msg_rx->recv_for(milliseconds(0))) app.handle_msg(std::move(*m));
        return !app.accounts.session_ends.empty() && app.accounts.session_ends.back()->finished.is_set();
    });
}

// A message held for the server's work outlasting the network's grace is not given up by a
// sign-out or a quit: it goes once the server is done, with the change behind it, and the sign-out
// after both. Stopping the wait gives up what has not landed, named by the chat's title as it is now.
TEST(AppChatServerWait, ASignOutOrAQuitWaitsForAMessageHeldForTheServer) {
    enum class End { SignOut, Quit, QuitStoppingTheWait };
    for (End how : {End::SignOut, End::Quit, End::QuitStoppingTheWait}) {
        SCOPED_TRACE(static_cast<int>(how));
        ServedChat c(2500);
        App& app = c.app;
        app.accounts.write_grace = milliseconds(500);
        c.first_exchange();
        const std::string r2 = c.send("m2", "And after that?");
        ASSERT_TRUE(app.replies.held_completions.contains(r2));
        app.rename_chat("c1", "Quit Name");
        // What the server titled the chat meanwhile, as the live connection told it.
        app.chat.conversation.title = "Lisbon weekend";
        QuitReport left;
        if (how == End::SignOut) {
            app.sign_out();
            ASSERT_TRUE(session_end_through(app));
            left.unsaved_before_sign_out = app.accounts.session_ends.back()->unsaved();
        } else {
            std::optional<net::Signal> stop;
            if (how == End::QuitStoppingTheWait) stop.emplace().set();
            left = app.finish_before_quit(std::chrono::seconds(3), {}, stop);
        }
        const auto requests = c.server.requests();
        const auto completions = positions_of(requests, "POST", "/api/chat/completions");
        const auto renames = positions_of(requests, "POST", "/api/v1/chats/c1");
        if (how == End::QuitStoppingTheWait) {
            EXPECT_EQ(completions.size(), 1u) << "the message went after the user stopped waiting";
            EXPECT_EQ(left.unsaved_before_quit,
                      (std::vector<std::string>{"the message “And after that?” in “Lisbon weekend” (not sent: you stopped waiting)",
                                                "the rename to “Quit Name” (not sent: you stopped waiting)"}));
            continue;
        }
        EXPECT_TRUE(left.unsaved_before_sign_out.empty() && left.unsaved_before_quit.empty())
            << fmt::format("{}", fmt::join(left.unsaved_before_sign_out, "; ")) << fmt::format("{}", fmt::join(left.unsaved_before_quit, "; "));
        ASSERT_EQ(completions.size(), 2u) << "the held message was given up";
        ASSERT_FALSE(renames.empty()) << "the rename behind it was given up";
        EXPECT_LT(completions[1], renames.back()) << "the rename went before the message it was asked after";
        if (how == End::SignOut) {
            const auto sign_outs = positions_of(requests, "POST", "/api/v1/auths/signout");
            ASSERT_FALSE(sign_outs.empty());
            EXPECT_GT(sign_outs[0], renames.back()) << "the token was revoked before the writes went";
        }
    }
}

// Stopping the wait at a sign-out (Esc on the sign-in form) or at a quit (ctrl+c) ends it at once,
// though a rename is still on its way to a server that does not answer: that rename is named as
// one that got no answer, the held message as not sent, and a quit gives the message's whole
// text. A sign-out still revokes the token.
TEST(AppChatServerWait, StoppingTheWaitEndsItAtOnceWithAWriteOnItsWay) {
    enum class End { SignOut, Quit };
    const std::string asked = "And after that, which of the towns along the coast is worth a second day?";
    // The rename asked before the message as well as after it: the wait that hears the stop may be
    // the one for the write on its way.
    for (const bool rename_first : {false, true})
    for (End how : {End::SignOut, End::Quit}) {
        SCOPED_TRACE(fmt::format("{}, the rename asked {}", how == End::SignOut ? "sign-out" : "quit",
                                 rename_first ? "first" : "second"));
        ServedChat c(8000);
        App& app = c.app;
        c.server.script(Json::array({{{"method", "GET"}, {"path", "/api/v1/chats/c1/tags"}, {"json", Json::array()}},
                                     {{"method", "POST"}, {"path", "/api/v1/chats/c2"}, {"wait", "rename"}}}));
        app.accounts.write_grace = milliseconds(5000);
        c.first_exchange();
        auto rename = [&] {
            app.rename_chat("c2", "Far Name");
            ASSERT_TRUE(within_ten_seconds([&] { return !positions_of(c.server.requests(), "POST", "/api/v1/chats/c2").empty(); }));
        };
        if (rename_first) rename();
        const std::string r2 = c.send("m2", asked);
        ASSERT_TRUE(app.replies.held_completions.contains(r2));
        if (!rename_first) rename();

        std::vector<std::string> unsaved;
        steady_clock::time_point stopped_at;
        if (how == End::SignOut) {
            app.sign_out();
            std::this_thread::sleep_for(milliseconds(500));
            ASSERT_TRUE(app.session_wait());
            stopped_at = steady_clock::now();
            app.stop_waiting_for_session_ends();
            ASSERT_TRUE(session_end_through(app));
            EXPECT_LT(steady_clock::now() - stopped_at, milliseconds(1500)) << "the sign-out went on waiting";
            unsaved = app.accounts.session_ends.back()->unsaved();
            ASSERT_FALSE(app.toasts.empty());
            EXPECT_EQ(app.toasts.back().text, fmt::format("Not saved before the sign-out: {}.", fmt::join(unsaved, "; ")));
            EXPECT_FALSE(positions_of(c.server.requests(), "POST", "/api/v1/auths/signout").empty()) << "the token was not revoked";
        } else {
            net::Signal stop;
            std::thread user([&] {
                std::this_thread::sleep_for(milliseconds(1000));
                stopped_at = steady_clock::now();
                stop.set();
            });
            const QuitReport left = app.finish_before_quit(std::chrono::seconds(3), {}, stop);
            const auto ended = steady_clock::now();
            user.join();
            EXPECT_LT(ended - stopped_at, milliseconds(1500)) << "the quit went on waiting";
            unsaved = left.unsaved_before_quit;
            ASSERT_EQ(left.unsent_messages.size(), 1u);
            EXPECT_EQ(left.unsent_messages[0].text, asked);
            EXPECT_EQ(left.unsent_messages[0].why, "not sent: you stopped waiting");
        }
        std::vector<std::string> expected{"the message “And after that, which of the towns along…” in “Trip” (not sent: you stopped waiting)",
                                          "the rename to “Far Name” (no answer when you stopped waiting)"};
        if (rename_first) std::swap(expected[0], expected[1]);
        EXPECT_EQ(unsaved, expected);
        EXPECT_EQ(c.completions(), 1u) << "the message went after the user stopped waiting";
        c.server.release("rename");
    }
}

// The chat of ServedChat(1000) with m2 answering as `m2` says.
void serve_second_reply(ServedChat& c, Json m2) {
    c.server.chats({{"chats", {{"c1", kept_chat("Trip", "where to?")}}},
                    {"replies", {{"m1", {{"pieces", {"Lisbon."}}, {"interval_ms", 10}, {"after_ms", 1000}}}, {"m2", std::move(m2)}}}});
}

// m2's reply streams for about three seconds on the server.
const Json long_second_reply = {{"pieces", Json(std::vector<std::string>(30, "Porto. "))}, {"interval_ms", 100}};

// A write asked behind a held message waits for the reply that message starts, however long it
// streams, and not only for the server's time counted from the reply before.
TEST(AppChatServerWait, AnArchiveBehindAHeldMessageWaitsForItsReply) {
    ServedChat c(1000);
    App& app = c.app;
    app.accounts.server_wait = milliseconds(1500);
    // m2's reply streams for about three seconds, past the end of that time.
    serve_second_reply(c, long_second_reply);
    c.first_exchange();
    const std::string r2 = c.send("m2", "And after that?");
    ASSERT_TRUE(app.replies.held_completions.contains(r2));
    app.archive_chat("c1");
    auto archived = [&] { return !positions_of(c.server.requests(), "POST", "/api/v1/chats/c1/archive").empty(); };
    auto step = [&] {
        app.poll_running_chats();
        c.drain();
    };
    bool reply_done = false;
    ASSERT_TRUE(within_ten_seconds([&] {
        step();
        const Json history = c.stored();
        reply_done = history.at("messages").contains(r2) && history["messages"][r2].value("done", false);
        return reply_done || archived();
    }));
    ASSERT_FALSE(archived() && !reply_done) << "the archive went while the reply it was asked after still streamed";
    c.finish(r2, std::string(30 * 7, 'x'));
    EXPECT_TRUE(within_ten_seconds([&] { step(); return archived(); })) << "the archive never went";
}

// Runs the app for `time` while the held reply `r2` cannot reach its server: it shows no failure.
void keeps_waiting_unfailed(ServedChat& c, const std::string& r2, milliseconds time) {
    for (const auto until = steady_clock::now() + time; steady_clock::now() < until;) {
        c.app.poll_running_chats();
        c.drain();
        std::this_thread::sleep_for(milliseconds(50));
    }
    const records::Message* reply = c.app.chat.conversation.find(r2);
    ASSERT_NE(reply, nullptr);
    EXPECT_FALSE(reply->error) << reply->error->dump();
}

// The chat's server stops for long enough that its time after the reply ends and the held message
// `r2` has a few tries refused at the door, shown as no failure; its port, for starting it again.
int stop_for_a_few_tries(ServedChat& c, const std::string& r2) {
    const int port = c.server.port();
    c.stop_server();
    keeps_waiting_unfailed(c, r2, milliseconds(2500));
    return port;
}

// A sign-out or a quit while a rename waits behind a held message: the rename goes only once the
// reply that message starts is done on the server, though that reply streams past the server's
// time and the network's grace, and the end waits for it rather than giving it up.
TEST(AppChatServerWait, AtASessionEndAWriteBehindAHeldMessageWaitsForItsReplyOnTheServer) {
    for (const bool quits : {false, true}) {
        SCOPED_TRACE(quits ? "quit" : "sign-out");
        ServedChat c(1000);
        App& app = c.app;
        app.accounts.server_wait = milliseconds(1500);
        app.accounts.write_grace = milliseconds(500);
        serve_second_reply(c, long_second_reply);
        c.first_exchange();
        const std::string r2 = c.send("m2", "And after that?");
        ASSERT_TRUE(app.replies.held_completions.contains(r2));
        app.rename_chat("c1", "Porto days");
        auto renamed = [&] { return !positions_of(c.server.requests(), "POST", "/api/v1/chats/c1").empty(); };
        // Watches the server while the end runs: whether the rename went while the reply streamed.
        std::atomic<bool> watching = true, early = false;
        std::thread watcher([&] {
            while (watching) {
                const bool went = renamed();
                const Json history = c.stored();
                if (history.at("messages").contains(r2) && history["messages"][r2].value("done", false)) return;
                if (went) early = true;
                std::this_thread::sleep_for(milliseconds(20));
            }
        });
        std::vector<std::string> unsaved;
        if (quits) {
            unsaved = app.finish_before_quit(std::chrono::seconds(3), {}, std::nullopt).unsaved_before_quit;
        } else {
            app.sign_out();
            ASSERT_TRUE(session_end_through(app));
            unsaved = app.accounts.session_ends.back()->unsaved();
        }
        watching = false;
        watcher.join();
        EXPECT_FALSE(early) << "the rename went while the reply it was asked after still streamed";
        EXPECT_TRUE(unsaved.empty()) << fmt::format("{}", fmt::join(unsaved, "; "));
        EXPECT_TRUE(renamed()) << "the rename never went";
    }
}

// Signed out while a message waits for the server, and signed in again at once as the same account:
// a rename asked then waits in the chat's line behind that message, and once its reply is done on
// the server it waits only the server's time for the work the server goes on with.
TEST(AppChatServerWait, AWriteBehindTheLastSessionsHeldMessageGetsItsOwnBound) {
    ServedChat c(1000);
    App& app = c.app;
    // After m2's reply the server stays at work on the chat for far longer than the server's time.
    serve_second_reply(c, {{"pieces", {"Porto."}}, {"interval_ms", 10}, {"after_ms", 30000}});
    app.accounts.server_wait = milliseconds(1000);
    const std::string r2 = held_then_signed_out(c);
    signed_in_again_as(app, c.server, "ada");
    app.lists.models = {model("m1"), model("m2")};
    app.open_chat("c1");
    ASSERT_TRUE(c.served.apply_until<msg::ChatOpened>(1));
    app.rename_chat("c1", "Porto days");
    auto renames = [&] { return positions_of(c.server.requests(), "POST", "/api/v1/chats/c1"); };
    ASSERT_TRUE(within_ten_seconds([&] {
        app.poll_running_chats();
        c.drain();
        return !renames().empty();
    })) << "the rename is held for good";
    const auto requests = c.server.requests();
    const auto completions = positions_of(requests, "POST", "/api/chat/completions");
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_LT(completions[1], renames().front()) << "the rename went before the message it was asked after";
    EXPECT_TRUE(session_end_through(app));
}

// A held message whose server stopped goes once a server answers on its address again: once, and
// without showing a failure meanwhile.
TEST(AppChatServerWait, AHeldMessageGoesOnceTheServerIsBack) {
    ServedChat c(1500);
    App& app = c.app;
    c.first_exchange();
    const std::string r2 = c.send("m2", "And after that?");
    ASSERT_TRUE(app.replies.held_completions.contains(r2));
    const int port = stop_for_a_few_tries(c, r2);
    c.start_again(port);
    ASSERT_TRUE(within_ten_seconds([&] { app.poll_running_chats(); c.drain(); return c.completions() == 1; }))
        << "the message was not sent again once the server was back";
    std::this_thread::sleep_for(milliseconds(1500));
    c.drain();
    EXPECT_EQ(c.completions(), 1u);
    EXPECT_FALSE(app.chat.conversation.find(r2)->error);
}

// A held message that cannot reach its server because the proxy's name does not resolve waits as
// for a stopped server: nothing of it left the machine, so it is asked again rather than shown as
// failed. (The transport's own words for that case are none of a stopped server's.)
TEST(AppChatServerWait, AHeldMessageWhoseProxyCannotBeFoundWaitsAsForAStoppedServer) {
    ServedChat c(500);
    App& app = c.app;
    c.first_exchange();
    net::ClientEnv through_lost_proxy;
    through_lost_proxy.http_proxy = "http://velterm-proxy.invalid:3128";
    app.account.session = api::ServerSession::create(c.server.base_url(), app.account.session->token(), through_lost_proxy);
    const std::string r2 = c.send("m2", "And after that?");
    ASSERT_TRUE(app.replies.held_completions.contains(r2));
    keeps_waiting_unfailed(c, r2, milliseconds(3000));
    EXPECT_TRUE(app.replies.held_completions.contains(r2)) << "the message stopped waiting for its server";
    EXPECT_EQ(c.completions(), 1u);
}

// A held message stopped while its server is down, each try refused before reaching it: the server
// never had it, so it leaves the chat and its text goes back to the user. Nothing of it reaches the
// server once that is back, and the next message answers the last reply the server has.
TEST(AppChatServerWait, AHeldMessageStoppedWhileItsServerIsDownIsTakenBackAsUnsent) {
    ServedChat c(1500);
    App& app = c.app;
    const std::string r1 = c.first_exchange();
    const std::string r2 = c.send("m2", "And after that?");
    const std::string u2 = *app.chat.conversation.find(r2)->parentId;
    ASSERT_TRUE(app.replies.held_completions.contains(r2));
    const int port = stop_for_a_few_tries(c, r2);
    EXPECT_EQ(app.stop_generating(), std::vector<std::string>{"And after that?"});
    const chat::Conversation& chat = app.chat.conversation;
    EXPECT_FALSE(chat.find(r2)) << "the stopped reply stays as if sent";
    EXPECT_FALSE(chat.find(u2)) << "the stopped message stays as if sent";
    EXPECT_EQ(chat.current_id, r1);
    EXPECT_TRUE(chat.find(r1)->childrenIds.empty());
    EXPECT_FALSE(app.is_busy());

    c.start_again(port);
    std::this_thread::sleep_for(milliseconds(1500));
    c.drain();
    EXPECT_EQ(c.completions(), 0u) << "the message taken back went out once the server was back";
    const std::string r3 = c.send("m2", "Then where?");
    const std::string u3 = *app.chat.conversation.find(r3)->parentId;
    EXPECT_EQ(app.chat.conversation.find(u3)->parentId, r1);
    ASSERT_TRUE(drained_until(c, [&] { app.poll_running_chats(); return c.completions() == 1; }));
    c.finish(r3, "Porto.");
    const Json stored = c.stored();
    EXPECT_FALSE(stored.at("messages").contains(u2)) << "the message taken back was stored after all";
    EXPECT_FALSE(stored.at("messages").contains(r2));
    EXPECT_EQ(stored.at("messages").at(u3).value("parentId", ""), r1);
}

// A held message whose try is on its way when the user stops may be stored by the server: it stays
// in the chat, closed, nothing comes back into the box, and it is not tried again.
TEST(AppChatServerWait, AHeldMessageStoppedWhileItsTryIsOnItsWayStays) {
    ServedChat c(1500);
    App& app = c.app;
    const std::string r1 = c.first_exchange();
    c.server.script(Json::array({{{"method", "GET"}, {"path", "/api/v1/chats/c1/tags"}, {"json", Json::array()}},
                                 {{"method", "POST"}, {"path", "/api/chat/completions"}, {"delay_ms", 3000}, {"pass_on", true}}}));
    const std::string r2 = c.send("m2", "And after that?");
    const std::string u2 = *app.chat.conversation.find(r2)->parentId;
    ASSERT_TRUE(app.replies.held_completions.contains(r2));
    ASSERT_TRUE(drained_until(c, [&] { app.poll_running_chats(); return c.completions() == 2; }))
        << "the held message never went";
    EXPECT_TRUE(app.stop_generating().empty()) << "a message the server may store came back into the box";
    const chat::Conversation& chat = app.chat.conversation;
    ASSERT_TRUE(chat.find(r2));
    ASSERT_TRUE(chat.find(u2));
    EXPECT_TRUE(chat.find(r2)->done);
    EXPECT_FALSE(app.is_busy());
    ASSERT_TRUE(within_ten_seconds([&] { return c.stored().at("messages").contains(u2); }))
        << "the server never took the message this test stopped on its way";
    std::this_thread::sleep_for(milliseconds(1500));
    c.drain();
    EXPECT_EQ(c.completions(), 2u) << "the stopped message was tried again";
    EXPECT_EQ(c.stored().at("messages").at(u2).value("parentId", ""), r1);
}

// Signed out while a message waits for the server, and signed in again at once as the same account:
// the chat opened meanwhile shows that message and its reply once they landed, as the thread shown,
// and the server's copy keeps them current.
TEST(AppChatServerWait, AChatOpenedAfterSigningInAgainShowsTheMessageThatLandedMeanwhile) {
    ServedChat c(1500);
    App& app = c.app;
    const std::string r2 = held_then_signed_out(c);
    signed_in_again_as(app, c.server, "ada");
    app.lists.models = {model("m1"), model("m2")};
    app.open_chat("c1");
    ASSERT_TRUE(c.served.apply_until<msg::ChatOpened>(1));
    app.live.socket_sid = "s2";
    ASSERT_TRUE(session_end_through(app));
    auto shown = [&]() -> const records::Message* {
        const auto& conversation = app.chat.conversation;
        return conversation.current_id ? conversation.find(*conversation.current_id) : nullptr;
    };
    const bool landed = within_ten_seconds([&] {
        c.served.now += 2;
        app.poll_running_chats();
        c.drain();
        return shown() && shown()->id == r2 && shown()->content == "Porto.";
    });
    EXPECT_TRUE(landed) << "the chat shows " << (shown() ? shown()->content : "nothing");
    EXPECT_EQ(c.stored().value("currentId", ""), r2) << "the server's copy was pointed back at the first reply";
}

// A message of one account held while another signs in goes without naming the next account's
// live connection: what the server asks during the reply must not reach that account.
TEST(AppChatServerWait, AHeldMessageNeverNamesTheNextAccountsConnection) {
    ServedChat c(1500);
    App& app = c.app;
    held_then_signed_out(c);
    signed_in_again_as(app, c.server, "bob");
    app.handle_msg(msg::Socket{socket::socket_event::Connected{"bob-connection"}});
    ASSERT_TRUE(within_ten_seconds([&] { return c.completions() == 2; }));
    const auto requests = c.server.requests();
    const Json body = Json::parse(requests.at(positions_of(requests, "POST", "/api/chat/completions").at(1)).body);
    EXPECT_NE(body.value("session_id", ""), "bob-connection");
}

}  // namespace
}  // namespace velmora::app
