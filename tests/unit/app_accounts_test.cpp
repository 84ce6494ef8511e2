// What one account did is its own: after a sign-out, the next account's lists, chats and
// bookkeeping hold nothing of it, while the account that signed out finds its waiting changes again
// when it signs in.
#include "served_app.hpp"
#include "support/list_records.hpp"

namespace velmora::app {
namespace {

using velmora::testing::chat_row;

// Every chat id, title and message text the App shows in its lists and chats.
std::vector<std::string> shown_chats(const App& app) {
    std::vector<std::string> out;
    auto rows = [&](const std::vector<records::ChatListItem>& list) {
        for (const auto& r : list) out.push_back(r.id + " " + r.title);
    };
    rows(app.lists.chat_page);
    rows(app.lists.pinned_chats);
    rows(app.lists.archived_chats);
    for (const auto& [folder, list] : app.lists.folder_chats) rows(list);
    if (app.lists.search_results) rows(*app.lists.search_results);
    auto chat = [&](const chat::Conversation& c) {
        if (c.chat_id) out.push_back(c.chat_id.value_or("") + " " + c.title);
        for (const auto& [id, m] : c.messages) out.push_back(id + " " + m.content);
    };
    chat(app.chat.conversation);
    for (const auto& c : app.chat.background_chats) chat(c);
    return out;
}

// What the App keeps of its account's chats besides what it shows: each non-empty part by name.
std::vector<std::string> chat_bookkeeping(const App& app) {
    std::vector<std::string> out;
    auto part = [&](const char* name, bool empty) {
        if (!empty) out.emplace_back(name);
    };
    part("chat lines", app.chat.saving.empty());
    part("server work", app.chat.server_working.empty());
    part("chats to read again", app.chat.read_when_done.empty());
    part("listed tasks", app.chat.last_listed.empty());
    part("outlived tasks", app.chat.outlived_tasks.empty());
    part("writes asked", app.chat.writes_asked.empty());
    part("unconfirmed messages", app.chat.unconfirmed.empty());
    part("continued replies", app.replies.continued.empty());
    part("held requests", app.replies.held_completions.empty());
    part("running replies", app.replies.running_replies.empty());
    part("writes of the session", app.account.writes.empty());
    return out;
}

// Ada archives, restores, renames, tags, searches and continues a reply whose request waits for
// the server, then signs out while all of it is still on its way; Bob signs in. Bob's lists, as his
// server gives them (empty) and with every search, and his chats hold nothing of Ada's; nothing of
// her chats' bookkeeping is his. Ada's changes land under her own token, and when she signs in
// again her archive still waiting shows where it puts the chat.
TEST(AppAccounts, TheNextAccountSeesNothingOfTheLastOne) {
    ServedChat c(4000, "Ada Server Title");
    App& app = c.app;
    c.server.script(Json::array(
        {{{"method", "POST"}, {"path", "/api/v1/chats/c2/archive"}, {"wait", "restore"}, {"json", Json::object()}}}));
    app.handle_msg(msg::ChatPage{{chat_row("c1", "Trip")}});
    app.handle_msg(msg::PinnedChats{{chat_row("c3", "Ada Pinned")}});
    app.handle_msg(msg::ArchivedChats{{chat_row("c2", "Ada Archived")}});
    app.handle_msg(msg::FolderChats{"f1", {chat_row("c4", "Ada Foldered")}});

    const std::string reply = c.first_exchange();
    app.continue_reply(reply);
    ASSERT_FALSE(app.replies.held_completions.empty()) << "the continue went at once";
    app.add_chat_tag("c1", "adatag");
    app.rename_chat("c1", "Ada Secret Title");
    app.archive_chat("c1");
    app.restore_archived_chat("c2");
    ASSERT_TRUE(within_ten_seconds([&] { return !positions_of(c.server.requests(), "POST", "/api/v1/chats/c2/archive").empty(); }));
    app.search_chats_for("Ada");
    app.handle_msg(msg::SearchResults{"Ada", {chat_row("c1", "Trip"), chat_row("c5", "Ada Found")}});
    ASSERT_FALSE(chat_bookkeeping(app).empty());

    app.sign_out();
    sign_in_as(app, c.server, "bob");
    app.handle_msg(msg::ChatPage{{}});
    app.handle_msg(msg::PinnedChats{{}});
    app.handle_msg(msg::ArchivedChats{{}});
    app.handle_msg(msg::FolderChats{"f1", {}});
    app.search_chats_for("Ada");
    app.handle_msg(msg::SearchResults{"Ada", {}});
    EXPECT_EQ(shown_chats(app), std::vector<std::string>{}) << "Bob's lists and chats";
    EXPECT_EQ(chat_bookkeeping(app), std::vector<std::string>{}) << "what Bob's chats keep";
    EXPECT_EQ(app.quoted_chat_title("c1"), "a chat");
    EXPECT_EQ(app.session_wait()->for_server, std::vector<std::string>{}) << "Ada's writes named to Bob";
    EXPECT_GT(app.session_wait()->unnamed_for_server, 0u);
    app.end_chat_search();

    // Ada's restore lands under her token while Bob is signed in; her other changes still wait for
    // the server's work on her chat.
    c.server.release("restore");
    // They go once the server's work on the continued reply is over: up to twice its four seconds.
    auto landed = [&] {
        for (const auto& [title, token] : chat_writes(c.server, "c1")) EXPECT_EQ(token, "ada") << title;
        return !chat_writes(c.server, "c1").empty();
    };
    ASSERT_TRUE(within_ten_seconds(landed) || within_ten_seconds(landed));
    app.handle_msg(msg::ArchivedChats{{}});
    EXPECT_EQ(shown_chats(app), std::vector<std::string>{}) << "Bob's archived chats once Ada's changes landed";

    app.sign_out();
    sign_in_as(app, c.server, "ada");
    app.handle_msg(msg::ChatPage{{}});
    app.handle_msg(msg::ArchivedChats{{}});
    if (!app.chat.saving.empty()) {
        // Her archive still on its way: her lists show the chat archived, under her title.
        ASSERT_EQ(app.lists.archived_chats.size(), 1u);
        EXPECT_EQ(app.lists.archived_chats[0].id, "c1");
        EXPECT_EQ(app.lists.archived_chats[0].title, "Ada Secret Title");
    }
    ASSERT_TRUE(within_ten_seconds([&] { return !positions_of(c.server.requests(), "POST", "/api/v1/chats/c1/archive").empty(); }))
        << "Ada's archive never landed";
    const auto requests = c.server.requests();
    const auto completions = positions_of(requests, "POST", "/api/chat/completions");
    ASSERT_EQ(completions.size(), 2u) << "Ada's continue went out once";
    EXPECT_LT(completions[1], positions_of(requests, "POST", "/api/v1/chats/c1/archive").at(0));
    EXPECT_EQ(c.server.kept_chats().at("c1").at("title"), "Ada Secret Title");
}

}  // namespace
}  // namespace velmora::app
