// The user's changes of a chat that wait in its line while the server is still at work on it after
// a reply: what each carries when it goes, how a chat opened again meanwhile shows them, and what a
// stale copy of the chat read back may do. Against the fixture server, which after a reply goes on
// writing the follow-ups and the chat's title as the real server does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "served_app.hpp"

namespace velmora::app {
namespace {

records::ChatListItem row(const std::string& id, const std::string& title) {
    records::ChatListItem r;
    r.id = id;
    r.title = title;
    return r;
}

// The ids of the rows, in list order.
std::vector<std::string> ids(const std::vector<records::ChatListItem>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

// The chat list and the archived chats read again from the server, as the archived-chats picker
// asks for them, and taken in.
void read_lists_again(ServedApp& served) {
    served.now += 2;  // past the window of the last reload
    served.app.reload(RefreshKind::Archived);
    bool page = false;
    bool archived = false;
    while (!(page && archived)) {
        auto m = served.app.account.session_rx->recv_for(std::chrono::seconds(20));
        ASSERT_TRUE(m) << "a list did not come";
        page = page || testing::find_msg<msg::ChatPage>(*m);
        archived = archived || testing::find_msg<msg::ArchivedChats>(*m);
        served.app.handle_msg(std::move(*m));
    }
}

// Whether a toast saying so is shown.
bool told(const App& app, const std::string& start) {
    return std::any_of(app.toasts.begin(), app.toasts.end(), [&](const Toast& t) { return t.text.starts_with(start); });
}

// A change asked for right after a reply goes once the server is done, and carries only itself:
// the chat's generated title and the reply's follow-ups, written meanwhile, stay on the server, and
// the screen shows them with the change.
TEST(AppChatLine, AChangeRightAfterAReplyKeepsWhatTheServerWroteMeanwhile) {
    struct Case {
        const char* name;
        std::function<void(App&, const std::string&)> change;
        std::function<void(const Json&, const std::string&)> stored;
    };
    const std::vector<Case> cases = {
        {"a system prompt", [](App& app, const std::string&) { app.set_system_prompt("Be terse"); },
         [](const Json& chat, const std::string&) { EXPECT_EQ(chat.at("params").value("system", ""), "Be terse"); }},
        {"a parameter", [](App& app, const std::string&) { app.set_chat_param("temperature", 0.3); },
         [](const Json& chat, const std::string&) { EXPECT_EQ(chat.at("params").value("temperature", 0.0), 0.3); }},
        {"a rating", [](App& app, const std::string& reply) { app.rate_message(reply, 1); },
         [](const Json& chat, const std::string& reply) {
             EXPECT_EQ(chat.at("history").at("messages").at(reply).at("annotation").value("rating", 0), 1);
         }},
        {"the reply rewritten", [](App& app, const std::string& reply) { app.rewrite_reply(reply, "Lisbon, surely."); },
         [](const Json& chat, const std::string& reply) {
             EXPECT_EQ(chat.at("history").at("messages").at(reply).at("content"), "Lisbon, surely.");
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ServedChat c(1200, "Trip to Lisbon");
        App& app = c.app;
        const std::string r1 = c.first_exchange();
        k.change(app, r1);
        ASSERT_TRUE(drained_until(c, [&] { return app.chat.saving.empty(); }));
        const Json kept = c.server.kept_chats().at("c1");
        EXPECT_EQ(kept.at("title"), "Trip to Lisbon") << "the save took the server's title back";
        EXPECT_EQ(kept.at("history").at("messages").at(r1).value("followUps", Json::array()), Json::array({"Tell me more?"}))
            << "the save took the server's follow-ups back";
        EXPECT_EQ(kept.at("history").at("currentId"), r1);
        k.stored(kept, r1);
        // The screen shows the server's writes too, once it is done with the chat.
        ASSERT_TRUE(drained_until(c, [&] { return app.chat.conversation.title == "Trip to Lisbon"; }))
            << app.chat.conversation.title;
        EXPECT_EQ(app.chat.conversation.find(r1)->followUps, std::vector<std::string>{"Tell me more?"});
    }
}

// A chat opened again while the user's changes of it wait in its line (the first held by the
// server, the rest behind it) shows at once, with them laid over the server's copy; it is read again
// in place once they landed, and a save made from it keeps them. The lists and their search show the
// new title meanwhile. The same after a sign-out and a sign-in of the same account in between.
TEST(AppSaving, AChatOpenedAgainWhileItsChangesWaitShowsThemAtOnce) {
    for (const bool signs_in_again : {false, true}) {
        SCOPED_TRACE(signs_in_again ? "signed out and in again" : "the same session");
        testkit::FixtureServer server;
        server.chats({{"chats", {{"c1", kept_chat("Trip", "where to?")}}}});
        server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"wait", "save"}, {"pass_on", true}, {"times", 1}}}));
        ServedApp served(server);
        App& app = served.app;
        sign_in_as(app, server, "ada");
        app.open_chat("c1");
        ASSERT_TRUE(served.apply_until<msg::ChatOpened>(1));
        app.set_system_prompt("SYS-ONE");
        ASSERT_TRUE(within_ten_seconds([&] { return chat_writes(server, "c1").size() == 1; }));
        app.set_chat_param("temperature", 0.7);
        app.rename_chat("c1", "Mine Title");
        app.add_chat_tag("c1", "mytag");
        app.after_sign_in();  // a new chat
        if (signs_in_again) {
            app.sign_out();
            sign_in_as(app, server, "ada");
        }
        app.handle_msg(msg::ChatPage{{row("c1", "Trip"), row("c2", "Other")}});
        EXPECT_EQ(app.lists.chat_page.at(0).title, "Mine Title");
        app.search_chats_for("mine tit");
        app.handle_msg(msg::SearchResults{"mine tit", {}});
        ASSERT_TRUE(app.lists.search_results);
        ASSERT_EQ(app.lists.search_results->size(), 1u);
        EXPECT_EQ(app.lists.search_results->at(0).title, "Mine Title");
        app.end_chat_search();

        app.open_chat("c1");
        ASSERT_TRUE(served.apply_until<msg::ChatOpened>(1, std::chrono::seconds(3))) << "the chat waited for the writes";
        EXPECT_EQ(chat_writes(server, "c1").size(), 1u) << "the first save was let go";
        const chat::Conversation& shown = app.chat.conversation;
        EXPECT_EQ(shown.chat_id, "c1");
        EXPECT_EQ(shown.title, "Mine Title");
        EXPECT_EQ(shown.params.value("system", ""), "SYS-ONE") << shown.params.dump();
        EXPECT_EQ(shown.params.value("temperature", 0.0), 0.7) << shown.params.dump();
        app.handle_msg(msg::ChatTags{"c1", {"other"}});
        EXPECT_EQ(app.chat.conversation.tags, (std::vector<std::string>{"other", "mytag"}));

        server.release("save");
        ASSERT_TRUE(served.apply_until<msg::ChatReloaded>(1));
        EXPECT_EQ(app.chat.conversation.title, "Mine Title");
        app.set_chat_param("seed", 42);
        ASSERT_TRUE(within_ten_seconds([&] { return server.kept_chats().at("c1").value("params", Json::object()).contains("seed"); }));
        EXPECT_EQ(server.kept_chats().at("c1").at("params"), (Json{{"seed", 42}, {"system", "SYS-ONE"}, {"temperature", 0.7}}));
        EXPECT_EQ(server.kept_chats().at("c1").at("title"), "Mine Title");
    }
}

// A chat that comes after the user moved on to a new one does not take the screen, and the message
// the user writes meanwhile goes into the new chat.
TEST(AppSaving, AChatThatComesAfterTheUserMovedOnIsNotShown) {
    testkit::FixtureServer server;
    server.chats({{"chats", {{"c1", kept_chat("Trip", "where to?")}}}});
    server.script(Json::array({{{"method", "GET"}, {"path", "/api/v1/chats/c1"}, {"wait", "open"}, {"pass_on", true}, {"times", 1}}}));
    ServedApp served(server);
    App& app = served.app;
    sign_in_as(app, server, "ada");
    app.chat.selected_models = {"m1"};
    app.open_chat("c1");
    ASSERT_TRUE(within_ten_seconds([&] { return !positions_of(server.requests(), "GET", "/api/v1/chats/c1").empty(); }));
    app.after_sign_in();  // a new chat
    ASSERT_TRUE(app.send_message("Fresh start"));
    server.release("open");
    ASSERT_TRUE(served.apply_until<msg::ChatOpened>(1));
    EXPECT_NE(app.chat.conversation.chat_id, "c1") << "the late chat took the screen";
    const auto positions = positions_of(server.requests(), "POST", "/api/v1/chats/new");
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_NE(server.requests().at(positions[0]).body.find("Fresh start"), std::string::npos);
    EXPECT_EQ(server.kept_chats().at("c1").at("history").at("messages").size(), 1u);
}

// A stale copy of the chat read back: it lacks the exchange just sent here, which no copy showed
// yet, and what is shown stays; the save that puts it back adds only what the server still lacks,
// so the follow-ups it wrote meanwhile stay. An exchange a copy showed before and this one lacks was
// deleted elsewhere: it goes here too, and nothing brings it back.
TEST(AppChatLine, AStaleCopyReadBackNeitherUndoesTheServersWritesNorBringsBackADeletion) {
    ServedChat c(300);
    App& app = c.app;
    const std::string r1 = c.first_exchange();
    const std::string u1 = *app.chat.conversation.find(r1)->parentId;
    // Read as the server had the chat before the exchange, and newer than the read the reply's end
    // asked for, still on its way.
    c.read_back_first_copy();
    EXPECT_TRUE(app.chat.conversation.find(u1)) << "the exchange sent here left the screen";
    ASSERT_TRUE(drained_until(c, [&] { return app.chat.saving.empty(); }));
    EXPECT_EQ(c.stored().at("messages").at(r1).value("followUps", Json::array()), Json::array({"Tell me more?"}));
    EXPECT_EQ(c.stored().at("currentId"), r1);

    // Deleted elsewhere, once a copy had shown it.
    app.refresh_chat("c1");
    ASSERT_TRUE(drained_until(c, [&] { return app.chat.unconfirmed.empty(); }));
    const std::size_t saves = positions_of(c.server.requests(), "POST", "/api/v1/chats/c1").size();
    c.server.chats({{"chats", {{"c1", kept_chat("Trip", "where to?")}}}});
    app.refresh_chat("c1");
    EXPECT_TRUE(drained_until(c, [&] { return !app.chat.conversation.find(u1); }))
        << "the exchange deleted elsewhere stayed on screen";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.drain();
    EXPECT_EQ(positions_of(c.server.requests(), "POST", "/api/v1/chats/c1").size(), saves) << "it was saved back";
    EXPECT_FALSE(c.stored().at("messages").contains(u1));
}

// A message sent right after a reply waits in the chat's line while the server is still at work on
// the chat; the archive asked for next goes behind it: the message goes to the model, and its reply
// is in the chat before the chat is archived.
TEST(AppChatLine, AnArchiveRightAfterAMessageLandsAfterItsReply) {
    ServedChat c(1200);
    App& app = c.app;
    c.first_exchange();
    c.server.chats({{"replies", {{"m2", {{"pieces", {"Por", "to."}}, {"interval_ms", 400}}}}}});
    const std::string r2 = c.send("m2", "And after that?");
    app.after_sign_in();  // the archive command leaves the chat for a new one
    app.archive_chat("c1");
    Json stored_then;
    ASSERT_TRUE(drained_until(c, [&] {
        if (positions_of(c.server.requests(), "POST", "/api/v1/chats/c1/archive").empty()) return false;
        stored_then = c.stored();
        return true;
    }));
    const auto requests = c.server.requests();
    const auto sent = positions_of(requests, "POST", "/api/chat/completions");
    ASSERT_EQ(sent.size(), 2u) << "the message did not go";
    EXPECT_LT(sent[1], positions_of(requests, "POST", "/api/v1/chats/c1/archive").at(0));
    EXPECT_EQ(stored_then.at("messages").at(r2).value("content", ""), "Porto.") << "the chat was archived before the reply";
}

// A chat renamed and then archived while the server is still at work on it after a reply: both
// wait, and its row in the archived chats, as the switch lays it and as a list read meanwhile shows
// it, has the new title, though the chat list had not listed the chat yet.
TEST(AppChatLine, AChatWhoseRenameAndArchiveWaitShowsItsNewTitleInTheArchivedChats) {
    // The server stays at work on the chat for four seconds after the reply.
    ServedChat c(4000);
    App& app = c.app;
    c.first_exchange();
    app.rename_chat("c1", "Porto walk");
    app.lists.chat_page.clear();  // not listed yet: a chat created moments ago
    app.after_sign_in();
    app.archive_chat("c1");
    auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& r : app.lists.archived_chats) out.push_back(r.id + " " + r.title);
        return out;
    };
    EXPECT_EQ(titles(), std::vector<std::string>{"c1 Porto walk"}) << "as the archive laid it";
    app.handle_msg(msg::ArchivedChats{{}});
    EXPECT_EQ(titles(), std::vector<std::string>{"c1 Porto walk"}) << "read from the server meanwhile";
    app.handle_msg(msg::ArchivedChats{{row("c1", "Trip")}});
    EXPECT_EQ(titles(), std::vector<std::string>{"c1 Porto walk"}) << "listed by the server with its old title";
    EXPECT_TRUE(positions_of(c.server.requests(), "POST", "/api/v1/chats/c1/archive").empty()) << "the archive did not wait";
    ASSERT_TRUE(drained_until(c, [&] { return app.chat.saving.empty(); }));
}

// A chat archived while its reply runs keeps its archive waiting until the reply ended; the lists
// read from the server meanwhile show it archived: out of the chat list and its search, in the
// archived chats. A restore asked for behind it shows the chat back in the chat list, and out of
// the archived chats, until it too landed.
TEST(AppChatLine, AChatWhoseArchiveWaitsShowsInTheArchivedChats) {
    ServedChat c(0);
    App& app = c.app;
    read_lists_again(c.served);
    ASSERT_EQ(ids(app.lists.chat_page), std::vector<std::string>{"c1"});
    ASSERT_TRUE(app.lists.archived_chats.empty());
    // The restore, the second switch, is held by the server once the archive went through.
    c.server.script(Json::array({{{"method", "GET"}, {"path", "/api/v1/chats/c1/tags"}, {"json", Json::array()}},
                                 {{"method", "POST"}, {"path", "/api/v1/chats/c1/archive"}, {"pass_on", true}, {"times", 1}},
                                 {{"method", "POST"}, {"path", "/api/v1/chats/c1/archive"}, {"pass_on", true}, {"wait", "restore"}}}));
    // The reply runs on the server for three seconds.
    c.server.chats({{"replies", {{"m2", {{"pieces", {"Por", "to."}}, {"interval_ms", 1500}}}}}});
    const std::string r2 = c.send("m2", "And after that?");
    ASSERT_TRUE(within_ten_seconds([&] { return c.completions() == 1; }));
    app.after_sign_in();  // the archive command leaves the chat for a new one
    app.archive_chat("c1");
    EXPECT_TRUE(app.lists.chat_page.empty()) << "the chat stayed in the chat list";
    EXPECT_EQ(ids(app.lists.archived_chats), std::vector<std::string>{"c1"});

    read_lists_again(c.served);
    EXPECT_TRUE(positions_of(c.server.requests(), "POST", "/api/v1/chats/c1/archive").empty()) << "the archive did not wait";
    EXPECT_TRUE(app.lists.chat_page.empty()) << "the chat list read meanwhile shows the chat";
    ASSERT_EQ(ids(app.lists.archived_chats), std::vector<std::string>{"c1"}) << "the archived chats read meanwhile lack it";
    EXPECT_EQ(app.lists.archived_chats[0].title, "Trip");
    app.search_chats_for("trip");
    app.handle_msg(msg::SearchResults{"trip", {row("c1", "Trip"), row("c2", "Trip back")}});
    ASSERT_TRUE(app.lists.search_results);
    EXPECT_EQ(ids(*app.lists.search_results), std::vector<std::string>{"c2"});
    app.end_chat_search();

    app.restore_archived_chat("c1");
    EXPECT_EQ(ids(app.lists.chat_page), std::vector<std::string>{"c1"});
    EXPECT_TRUE(app.lists.archived_chats.empty());
    c.finish(r2, "Porto.");
    ASSERT_TRUE(within_ten_seconds([&] {
        return positions_of(c.server.requests(), "POST", "/api/v1/chats/c1/archive").size() == 2;
    })) << "the archive did not go once the reply ended";
    read_lists_again(c.served);
    EXPECT_EQ(ids(app.lists.chat_page), std::vector<std::string>{"c1"}) << "the chat list read meanwhile lacks the chat";
    EXPECT_TRUE(app.lists.archived_chats.empty()) << "the archived chats read meanwhile show it";

    c.server.release("restore");
    ASSERT_TRUE(drained_until(c, [&] { return app.chat.saving.empty(); }));
    read_lists_again(c.served);
    EXPECT_EQ(ids(app.lists.chat_page), std::vector<std::string>{"c1"});
    EXPECT_TRUE(app.lists.archived_chats.empty());
}

// The tags of a chat opened again come after a message the user sent in it: the message stays the
// one shown, though a branch shown earlier is still on its way to the server, and the tag added
// meanwhile stands over the server's tags.
TEST(AppSaving, TheTagsOfAChatOpenedAgainLeaveAMessageSentMeanwhileShown) {
    testkit::FixtureServer server;
    Json chat = kept_chat("Trip", "where to?");
    Json& messages = chat["history"]["messages"];
    messages["u1"]["childrenIds"] = {"a1", "a2"};
    for (const char* id : {"a1", "a2"})
        messages[id] = {{"id", id}, {"parentId", "u1"}, {"role", "assistant"}, {"content", std::string("Reply ") + id},
                        {"done", true}, {"childrenIds", Json::array()}};
    chat["history"]["currentId"] = "a2";
    server.chats({{"chats", {{"c1", chat}}}});
    const Json tags = Json::array({Json{{"id", "trip"}, {"name", "trip"}, {"user_id", "ada"}}});
    server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"wait", "save"}, {"pass_on", true}, {"times", 1}},
                               {{"method", "GET"}, {"path", "/api/v1/chats/c1/tags"}, {"json", tags}, {"times", 1}},
                               {{"method", "GET"}, {"path", "/api/v1/chats/c1/tags"}, {"json", tags}, {"wait", "tags"}}}));
    ServedApp served(server);
    App& app = served.app;
    sign_in_as(app, server, "ada");
    app.lists.models = {model("m1")};
    app.live.socket_sid = "s";
    app.open_chat("c1");
    ASSERT_TRUE(served.apply_until<msg::ChatTags>(1));
    app.show_branch("a1");
    ASSERT_TRUE(within_ten_seconds([&] { return chat_writes(server, "c1").size() == 1; }));
    app.add_chat_tag("c1", "mine");
    app.after_sign_in();  // a new chat

    app.open_chat("c1");
    ASSERT_TRUE(served.apply_until<msg::ChatOpened>(1));
    EXPECT_EQ(app.chat.conversation.current_id, "a1") << "the branch shown on its way is not shown";
    app.chat.selected_models = {"m1"};
    ASSERT_TRUE(app.send_message("And then?"));
    const auto sent = app.chat.conversation.current_id;
    server.release("tags");
    ASSERT_TRUE(served.apply_until<msg::ChatTags>(1));
    EXPECT_EQ(app.chat.conversation.current_id, sent) << "the tags threw the message sent back to the branch before";
    EXPECT_EQ(app.chat.conversation.tags, (std::vector<std::string>{"trip", "mine"}));
    server.release("save");
}

// A chat load that fails says so while the user waits for it; once they moved on to another chat,
// or to a new one, it says nothing.
TEST(AppSaving, AFailedLoadTheUserLeftSaysNothing) {
    struct Case {
        const char* name;
        std::function<void(App&)> then;
        bool says;
    };
    const std::vector<Case> cases = {
        {"waited for", [](App&) {}, true},
        {"left for a new chat", [](App& app) { app.after_sign_in(); }, false},
        {"left for another chat", [](App& app) { app.open_chat("c2"); }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        testkit::FixtureServer server;
        server.chats({{"chats", {{"c2", kept_chat("Other", "hi")}}}});
        server.script(Json::array({{{"method", "GET"}, {"path", "/api/v1/chats/c1"}, {"wait", "open"}, {"status", 500},
                                    {"json", {{"detail", "the database is busy"}}}},
                                   {{"method", "GET"}, {"path", "/api/v1/chats/c2/tags"}, {"json", Json::array()}}}));
        ServedApp served(server);
        App& app = served.app;
        sign_in_as(app, server, "ada");
        app.open_chat("c1");
        ASSERT_TRUE(within_ten_seconds([&] { return !positions_of(server.requests(), "GET", "/api/v1/chats/c1").empty(); }));
        k.then(app);
        server.release("open");
        ASSERT_TRUE(served.apply_until<msg::ChatOpenFailed>(1));
        EXPECT_EQ(told(app, "Could not open the chat: "), k.says);
    }
}

}  // namespace
}  // namespace velmora::app
