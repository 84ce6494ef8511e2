// Whole-chat operations of the App without a server: opening (background chats come back),
// forking's refusals, deleting a message subtree and the user's interface settings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app.hpp"
#include "net/channel.hpp"

namespace velmora::app {
namespace {

// The tests here put chats, list rows or settings straight into an App's state, call one operation
// and compare the state it leaves behind. They start from make_app, which sets VELMORA_CONFIG to a
// path that does not exist before the App is built, gives it a clock that stands still at 5.0 and
// a session on a loopback address. Because the clock is fixed, a recorded time can be compared
// exactly. The msg and tree helpers supply finished messages, and a test that needs a busy chat
// clears `done` on one of them.
App make_app() {
    ::setenv("VELMORA_CONFIG", "/nonexistent/velterm-test/config.json", 1);
    App app(nullptr, net::make_channel<AppMsg>(), {}, [] { return 5.0; });
    app.account.session = api::ServerSession::create("http://127.0.0.1:9", std::string("t"));
    return app;
}

records::Message msg(std::string id, std::optional<std::string> parent, std::int64_t ts = 0) {
    records::Message m;
    m.id = std::move(id);
    m.parentId = std::move(parent);
    m.role = "user";
    m.done = true;
    m.timestamp = ts;
    return m;
}

// root a -> b -> {c, d}; d -> e; a second root z (older).
chat::Conversation tree() {
    chat::Conversation c;
    c.insert_message(msg("z", std::nullopt, 1));
    c.insert_message(msg("a", std::nullopt, 2));
    // msg fills in only parentId. insert_message adds the child to its parent's childrenIds, which
    // the check on b after deleting d depends on. Parents go in before their children here.
    c.insert_message(msg("b", "a"));
    c.insert_message(msg("c", "b"));
    c.insert_message(msg("d", "b"));
    c.insert_message(msg("e", "d"));
    return c;
}

TEST(DeleteMessage, RemovesTheSubtreeAndMovesTheCurrentMessage) {
    struct Case {
        std::string removed;
        std::optional<std::string> current;
        std::vector<std::string> gone;
        std::optional<std::string> want_current;
    };
    std::vector<Case> cases{
        {"d", "e", {"d", "e"}, "c"},             // the newest leaf below the parent
        {"c", "e", {"c"}, "e"},                  // off the current thread: unchanged
        {"a", "e", {"a", "b", "c", "d", "e"}, "z"},  // no parent: the newest remaining root
        {"missing", "e", {}, "e"},
    };
    for (const auto& c : cases) {
        App app = make_app();
        app.chat.conversation = tree();
        app.chat.conversation.current_id = c.current;
        app.delete_message(c.removed);
        const auto& conv = app.chat.conversation;
        for (const auto& id : c.gone) EXPECT_FALSE(conv.messages.contains(id)) << c.removed << " " << id;
        // The tree has six messages, so deleting d leaves 6 - 2 = 4. Together with the ids checked
        // above, this shows that nothing outside the subtree was removed; an unknown id leaves all
        // six.
        EXPECT_EQ(conv.messages.size(), 6 - c.gone.size()) << c.removed;
        EXPECT_EQ(conv.current_id, c.want_current) << c.removed;
        // The parent must forget the deleted child as well, or its childrenIds would name a
        // message that no longer exists.
        if (c.removed == "d") EXPECT_EQ(conv.find("b")->childrenIds, std::vector<std::string>{"c"});
    }
    // With the last message deleted there is no sibling and no other root to move to, so
    // current_id ends up unset rather than naming the removed message.
    App app = make_app();
    app.chat.conversation.insert_message(msg("only", std::nullopt));
    app.chat.conversation.current_id = "only";
    app.delete_message("only");
    EXPECT_TRUE(app.chat.conversation.messages.empty());
    EXPECT_FALSE(app.chat.conversation.current_id);
}

TEST(OpenChat, BackgroundChatsComeBackWithTheirModelsAndNoRequest) {
    App app = make_app();
    chat::Conversation streaming = chat::Conversation::new_chat({"m1", "m2"});
    streaming.chat_id = "bg";
    // An unfinished assistant message makes this chat busy, which matters at the end of the test,
    // when another chat is opened over it.
    auto running = msg("r", std::nullopt);
    running.role = "assistant";
    running.done = false;
    streaming.insert_message(running);
    app.chat.background_chats.push_back(streaming);
    app.chat.conversation.chat_id = "open";
    app.open_chat("bg");
    EXPECT_EQ(app.chat.conversation.chat_id, "bg");
    // The idle chat "open" is not kept in the background when "bg" takes its place.
    EXPECT_TRUE(app.chat.background_chats.empty());
    EXPECT_EQ(app.chat.selected_models, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_FALSE(app.chat.pending_open);

    // Opening the chat on screen does nothing but drop a tool-call question.
    app.replies.user_input = UserInputRequest{};
    app.replies.user_input->origin = ToolCallOrigin{"bg", "r", "call"};
    app.open_chat("bg");
    EXPECT_FALSE(app.replies.user_input);
    EXPECT_EQ(app.chat.conversation.chat_id, "bg");

    // "other" is not among the background chats, so its id is held in pending_open until its
    // content arrives.
    app.open_chat("other");
    EXPECT_EQ(app.chat.pending_open, "other");
    // The busy chat went to the background while the other one loads.
    ASSERT_EQ(app.chat.background_chats.size(), 1u);
    EXPECT_EQ(app.chat.background_chats[0].chat_id, "bg");
}

// The date comes from VELMORA_TODAY, so the result does not depend on the day the test runs.
TEST(OpenChat, AFrozenChatIsGreetedOnceADay) {
    ::setenv("VELMORA_SEASON", "winter", 1);
    ::setenv("VELMORA_TODAY", "2026-01-02", 1);
    App app = make_app();
    records::ChatListItem row;
    row.id = "old";
    row.updated_at = 1'764'547'200'000;  // 2025-12-01, in milliseconds
    app.lists.chat_page = {row};
    row.id = "fresh";
    // This value is in seconds while the row above uses milliseconds, and both must be understood.
    // Read as milliseconds it would fall in January 1970, and the chat would look old enough to be
    // greeted.
    row.updated_at = 1'767'312'000 + 3600;  // 2026-01-02
    app.lists.chat_page.push_back(row);
    app.open_chat("fresh");
    EXPECT_FALSE(app.chat.opened_chat);
    app.open_chat("old");
    ASSERT_TRUE(app.chat.opened_chat);
    EXPECT_EQ(app.chat.opened_chat->chat_id, "old");
    EXPECT_EQ(app.chat.opened_chat->at, 5.0);
    EXPECT_EQ(app.config.greeted, std::vector<std::string>{"old@2026-01-02"});
    // Cleared by hand, so that a value found after the next open could only come from a second
    // greeting.
    app.chat.opened_chat.reset();
    app.open_chat("old");  // already greeted today
    EXPECT_FALSE(app.chat.opened_chat);
    ::setenv("VELMORA_SEASON", "off", 1);
    ::unsetenv("VELMORA_TODAY");
}

TEST(ForkChat, RefusesUnsavedTemporaryAndBusyChats) {
    struct Case {
        std::optional<std::string> chat_id;
        bool temporary;
        bool busy;
        std::string toast;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, false, false, "Only saved chats can be forked."},
                                           {"c1", true, false, "Only saved chats can be forked."},
                                           {"c1", false, true, "Wait for the current response to finish before forking."},
                                           {"c1", false, false, ""}}) {
        App app = make_app();
        app.chat.conversation.chat_id = c.chat_id;
        app.chat.conversation.temporary = c.temporary;
        if (c.busy) {
            auto r = msg("r", std::nullopt);
            r.done = false;
            app.chat.conversation.insert_message(r);
        }
        app.fork_chat("m");
        // back() on an empty list is undefined, so no toast is compared as "". That is the last
        // case: a saved, idle chat is not refused.
        EXPECT_EQ(app.toasts.empty() ? "" : app.toasts.back().text, c.toast);
    }
}

TEST(UiSetting, ReplacesANonObjectUiAndMarksTheChange) {
    for (auto start : {Json{{"ui", "text"}}, Json::object(), Json{{"ui", {{"keep", 1}}}}, Json("not an object")}) {
        App app = make_app();
        app.lists.user_settings = start;
        // Cleared first, so that the flag checked below can only have been set by ui_setting.
        app.lists.settings_changed = false;
        app.ui_setting("memory", true);
        EXPECT_TRUE(app.lists.settings_changed);
        EXPECT_EQ(app.lists.user_settings["ui"]["memory"], true) << start.dump();
        // The order of the tests matters: indexing a JSON string by key throws, so is_object comes
        // first. Only {"ui": {"keep": 1}} makes this true; {"ui": "text"} becomes {"ui":
        // {"memory": true}}.
        bool kept = start.is_object() && start.contains("ui") && start["ui"].is_object();
        EXPECT_EQ(app.lists.user_settings["ui"].contains("keep"), kept) << start.dump();
    }
}

}  // namespace
}  // namespace velmora::app
