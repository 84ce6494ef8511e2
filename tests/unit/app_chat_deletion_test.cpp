// Deleting messages of a server chat, against the fixture server, which deletes a message from a
// chat's history as the real server does and leaves the rest of the stored chat (its flat
// "messages" list among it) as it was: what was deleted stays deleted, on the server and on screen,
// also when the chat is opened again, and also when a save still waiting its turn would have
// brought it back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "served_app.hpp"

namespace velmora::app {
namespace {

// A chat created here by its first message, whose reply ended: the chat document the server keeps
// still holds the flat "messages" list the chat was created with.
TEST(AppChatDeletion, AChatEmptiedByDeletionsStaysEmpty) {
    testkit::FixtureServer server;
    server.chats({{"replies", {{"m1", {{"pieces", {"Lisbon."}}, {"interval_ms", 10}}}}}});
    server.script(Json::array({{{"method", "GET"}, {"path", "/api/v1/chats/chat-1/tags"}, {"json", Json::array()}}}));
    ServedApp served(server);
    App& app = served.app;
    sign_in_as(app, server, "ada");
    app.lists.models = {model("m1")};
    app.live.socket_sid = "s";
    app.chat.selected_models = {"m1"};
    auto drain = [&] {
        while (auto m = app.account.session_rx->recv_for(std::chrono::milliseconds(0))) app.handle_msg(std::move(*m));
    };
    ASSERT_TRUE(app.send_message("Where to?"));
    const std::string reply = *app.chat.conversation.current_id;
    const std::string question = *app.chat.conversation.find(reply)->parentId;
    auto stored = [&] { return server.kept_chats().at("chat-1"); };
    ASSERT_TRUE(within_ten_seconds([&] {
        drain();
        if (!server.kept_chats().contains("chat-1")) return false;
        const Json messages = stored().at("history").value("messages", Json::object());
        return messages.contains(reply) && messages[reply].value("done", false);
    }));
    ASSERT_FALSE(stored().value("messages", Json::array()).empty()) << "the chat was created without its flat list";
    app.handle_msg(msg::Socket{socket::socket_event::Event{Json{
        {"chat_id", "chat-1"}, {"message_id", reply}, {"data", {{"type", "chat:completion"}, {"data", {{"done", true}, {"content", "Lisbon."}}}}}}}});
    ASSERT_FALSE(app.is_busy());
    ASSERT_TRUE(within_ten_seconds([&] {
        drain();
        return app.chat.saving.empty() && !app.chat.conversation.messages.empty();
    }));

    app.delete_message(question);
    EXPECT_TRUE(app.chat.conversation.messages.empty());
    ASSERT_TRUE(within_ten_seconds([&] {
        drain();
        return app.chat.saving.empty();
    }));
    const Json kept = stored();
    EXPECT_EQ(kept.at("history").at("messages"), Json::object());
    EXPECT_EQ(kept.value("messages", Json()), Json::array()) << "the flat list still holds what was deleted";

    // Opened again, from the server's copy.
    app.after_sign_in();
    app.open_chat("chat-1");
    ASSERT_TRUE(served.apply_until<msg::ChatOpened>(1));
    EXPECT_EQ(app.chat.conversation.chat_id, "chat-1");
    EXPECT_TRUE(app.chat.conversation.messages.empty()) << "the deleted message came back";
    EXPECT_FALSE(app.chat.conversation.current_id);
}

// A save that waits for the server to be done with the chat puts back an exchange a stale copy
// lacked; the user deletes that exchange meanwhile. The save the deletion makes goes with the
// waiting one, after the deletion's own requests: the exchange stays deleted on the server and on
// screen.
TEST(AppChatDeletion, ARestoreStillWaitingDoesNotUndoADeletionAskedForAfterIt) {
    ServedChat c(1500);
    App& app = c.app;
    const std::string r1 = c.first_exchange();
    const std::string question = *app.chat.conversation.find(r1)->parentId;
    c.read_back_first_copy();
    ASSERT_TRUE(app.chat.conversation.find(question));
    ASSERT_TRUE(app.chat.saving.contains("c1") && app.chat.saving.at("c1").waiting_save) << "nothing waits";

    app.delete_message(question);
    EXPECT_FALSE(app.chat.conversation.find(question));
    ASSERT_TRUE(drained_until(c, [&] { return app.chat.saving.empty(); }));
    const Json history = c.stored();
    EXPECT_FALSE(history.at("messages").contains(question)) << "the deleted message came back";
    EXPECT_FALSE(history.at("messages").contains(r1)) << "the deleted reply came back";
    EXPECT_EQ(history.at("currentId"), "u1");
    Json thread = Json::array();
    for (const auto& m : c.server.kept_chats().at("c1").value("messages", Json::array())) thread.push_back(m.value("id", ""));
    EXPECT_EQ(thread, Json::array({"u1"}));

    app.refresh_chat("c1");
    ASSERT_TRUE(c.served.apply_until<msg::ChatReloaded>(1));
    EXPECT_FALSE(app.chat.conversation.find(question)) << "the deleted message is back on screen";
    EXPECT_EQ(app.chat.conversation.current_id, "u1");
}

}  // namespace
}  // namespace velmora::app
