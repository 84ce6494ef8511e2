// Live chat events applied to the chats in memory, and how a reply ends: every event type on one
// reply, the finish rules, temporary chats, background chats and the Code-mode status lines.
#include <gtest/gtest.h>

#include <functional>

#include "app/app.hpp"
#include "chat/new_message.hpp"
#include "net/channel.hpp"

namespace velmora::app {
namespace {

// Holds one app in memory with a single open chat, so a test feeds in socket events and then reads
// the state directly. The first constructor argument of the app is null, and a test that needs a
// server session sets one itself.
struct Harness {
    double now = 0;
    // The clock lambda reads `now` through `this`, so a test moves the app's time by assigning
    // `now`. A copied harness would still read the first one's clock, so it has to stay where it
    // was built.
    App app{nullptr, net::make_channel<AppMsg>(), records::Config{}, [this] { return now; }};

    // A server chat "c1" with a user message and a running reply "a1".
    Harness() {
        auto& c = app.chat.conversation;
        c.chat_id = "c1";
        auto user = chat::new_message("user", "hi", std::nullopt);
        user.id = "u1";
        c.insert_message(user);
        auto reply = chat::new_message("assistant", "", std::string("u1"));
        reply.id = "a1";
        // The reply must start unfinished, because the tests tell an ended reply from a running
        // one by this flag.
        reply.done = false;
        c.insert_message(reply);
        c.current_id = "a1";
        // Maps the reply's message id to its chat id. The value has to match the chat id that
        // events carry, so the temporary chat tests overwrite it with their "local:" id.
        app.replies.running_replies["a1"] = "c1";
    }
    // Looks the reply up again on each call, so it shows the state after the latest event. It
    // dereferences without a check and searches the open chat alone: once a test has moved the
    // chat to the background, it must use that chat's own find instead.
    const records::Message& reply() { return *app.chat.conversation.find("a1"); }
    // Wraps a type and payload in the envelope of a socket event and sends it through the app's
    // general message handler. By default it addresses reply "a1" in chat "c1". The change is
    // applied before the call returns, so checks can follow at once.
    void event(const std::string& type, Json payload, std::string chat_id = "c1", std::string message_id = "a1") {
        app.handle_msg(msg::Socket{socket::socket_event::Event{
            Json{{"chat_id", chat_id}, {"message_id", message_id}, {"data", {{"type", type}, {"data", payload}}}}}});
    }
};

// One row of the table below. The check gets the chat as well as the reply, since some events,
// such as tasks and the title, write to the chat and not to the message.
struct EventCase {
    const char* name;
    std::string content_before;
    // Applied in the order listed. The rows that clear an error depend on it: the first event sets
    // "x", the second has to remove it.
    std::vector<std::pair<std::string, Json>> events;
    std::function<void(const records::Message&, const chat::Conversation&)> check;
};

TEST(AppChatEvents, EachTypeChangesTheReply) {
    const std::vector<EventCase> cases = {
        {"delta appends", "ab", {{"chat:message:delta", {{"content", "cd"}}}, {"message", {{"content", "e"}}}},
         [](auto& m, auto&) { EXPECT_EQ(m.content, "abcde"); }},
        {"delta of a number appends nothing", "ab", {{"chat:message:delta", {{"content", 5}}}},
         [](auto& m, auto&) { EXPECT_EQ(m.content, "ab"); }},
        {"replace", "ab", {{"chat:message", {{"content", "new"}}}}, [](auto& m, auto&) { EXPECT_EQ(m.content, "new"); }},
        {"replace without text empties", "ab", {{"replace", {{"x", 1}}}}, [](auto& m, auto&) { EXPECT_EQ(m.content, ""); }},
        {"files", "", {{"chat:message:files", {{"files", {{{"type", "image"}}}}}}},
         [](auto& m, auto&) { EXPECT_EQ(m.files, (std::vector<Json>{Json{{"type", "image"}}})); }},
        {"status kept whole", "", {{"status", {{"description", "Searching"}, {"done", false}}}},
         [](auto& m, auto&) {
             // Stops the check here if the history is empty, because the next line indexes its
             // first entry.
             ASSERT_EQ(m.statusHistory.size(), 1u);
             EXPECT_EQ(m.statusHistory[0]["description"], "Searching");
         }},
        {"sources and citations", "", {{"source", {{"n", 1}}}, {"citation", {{"n", 2}}}},
         [](auto& m, auto&) { EXPECT_EQ(m.sources, (std::vector<Json>{Json{{"n", 1}}, Json{{"n", 2}}})); }},
        {"message error keeps the value", "", {{"chat:message:error", {{"error", "boom"}}}},
         [](auto& m, auto&) { EXPECT_EQ(m.error, Json("boom")); }},
        {"message error absent clears", "", {{"chat:message:error", {{"error", "x"}}}, {"chat:message:error", Json::object()}},
         [](auto& m, auto&) { EXPECT_FALSE(m.error); }},
        {"message error null clears", "", {{"chat:message:error", {{"error", "x"}}}, {"chat:message:error", {{"error", nullptr}}}},
         [](auto& m, auto&) { EXPECT_FALSE(m.error); }},
        {"tasks go to the chat", "", {{"chat:message:tasks", {{"tasks", {"t1"}}}}},
         [](auto&, auto& c) { EXPECT_EQ(c.tasks, std::vector<Json>{Json("t1")}); }},
        {"follow-ups", "", {{"chat:message:follow_ups", {{"follow_ups", {"a", "b"}}}}},
         [](auto& m, auto&) { EXPECT_EQ(m.followUps, (std::vector<std::string>{"a", "b"})); }},
        {"follow-ups with a number give none", "", {{"chat:message:follow_ups", {{"follow_ups", {"a", 3}}}}},
         [](auto& m, auto&) { EXPECT_TRUE(m.followUps.empty()); }},
        {"completion content then choices delta", "x",
         {{"chat:completion", {{"content", "ab"}, {"choices", {{{"delta", {{"content", "cd"}}}}}}}}},
         [](auto& m, auto&) { EXPECT_EQ(m.content, "abcd"); }},
        {"completion with an output key takes nothing from choices", "x",
         {{"chat:completion", {{"output", nullptr}, {"content", "ab"}, {"choices", {{{"delta", {{"content", "cd"}}}}}}}}},
         [](auto& m, auto&) { EXPECT_EQ(m.content, "ab"); }},
        {"completion with an empty output empties", "x", {{"chat:completion", {{"output", Json::array()}}}},
         [](auto& m, auto&) { EXPECT_EQ(m.content, ""); }},
        {"completion error text becomes an object", "", {{"chat:completion", {{"error", "bad"}}}},
         [](auto& m, auto&) { EXPECT_EQ(m.error, Json({{"content", "bad"}})); }},
        {"completion sources only once", "",
         {{"chat:completion", {{"sources", {1}}}}, {"chat:completion", {{"sources", {2}}}}},
         [](auto& m, auto&) { EXPECT_EQ(m.sources, std::vector<Json>{Json(1)}); }},
        {"completion usage and title", "", {{"chat:completion", {{"usage", {{"total", 3}}}, {"title", "Plans"}}}},
         [](auto& m, auto& c) {
             // One completion payload feeds two places: the usage goes to the reply, the title to
             // the chat.
             EXPECT_EQ(m.usage, Json({{"total", 3}}));
             EXPECT_EQ(c.title, "Plans");
         }},
        {"responses text delta", "", {{"response:completion", {{"type", "response.output_text.delta"}, {"delta", "hi"}}}},
         [](auto& m, auto&) {
             EXPECT_EQ(m.content, "hi");
             // The same delta that extends the visible text also has to open one output item.
             ASSERT_EQ(m.output.size(), 1u);
         }},
        {"responses summary done with no text keeps content", "kept",
         {{"response:completion", {{"type", "response.reasoning_summary_text.done"}}}},
         [](auto& m, auto&) { EXPECT_EQ(m.content, "kept"); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A new harness for each row, so that no content, error or source from an earlier row
        // leaks into the next.
        Harness h;
        h.app.chat.conversation.find("a1")->content = k.content_before;
        for (const auto& [type, payload] : k.events) h.event(type, payload);
        k.check(h.reply(), h.app.chat.conversation);
        // Checked after every row, including the status whose own "done" is false.
        EXPECT_FALSE(h.reply().done) << "no event of the table ends the reply";
    }
}

// Two replies to the same question run in one chat. Ending the first must leave the second
// running, and the map of running replies empties when the second ends too.
TEST(AppChatEvents, DoneFinishesOnceAndOnlyTheLastReplyOfAChatRereadsIt) {
    Harness h;
    auto& c = h.app.chat.conversation;
    auto second = chat::new_message("assistant", "", std::string("u1"));
    second.id = "a2";
    second.done = false;
    c.insert_message(second);
    h.app.replies.running_replies["a2"] = "c1";

    // The payload carries text and the end together, so the reply has to take "one" and also be
    // marked done.
    h.event("chat:completion", {{"done", true}, {"content", "one"}});
    EXPECT_TRUE(h.reply().done);
    EXPECT_FALSE(h.app.replies.running_replies.contains("a1"));
    EXPECT_FALSE(c.find("a2")->done);

    // A cancel carries no payload. The message id of the envelope alone picks the reply that ends,
    // here "a2".
    h.event("chat:tasks:cancel", Json::object(), "c1", "a2");
    EXPECT_TRUE(c.find("a2")->done);
    EXPECT_TRUE(h.app.replies.running_replies.empty());

    // Not running any more: the message changes, nothing finishes twice.
    h.event("chat:completion", {{"done", true}, {"content", "again"}});
    // The late completion replaces "one" with "again", although the reply has already left the map
    // of running replies.
    EXPECT_EQ(h.reply().content, "again");
}

// What a frame asks of the open chat is kept between frames; every applied result can change it.
TEST(AppChatEvents, TheOpenChatsThreadBusyStateAndUsageFollowEveryResult) {
    Harness h;
    EXPECT_TRUE(h.app.is_busy());
    EXPECT_EQ(h.app.current_thread(), (std::vector<std::string>{"u1", "a1"}));
    // Null stands for no usage on the thread yet, so callers have to test the pointer before they
    // read it.
    EXPECT_EQ(h.app.last_usage_message(), nullptr);

    h.event("chat:completion", {{"usage", {{"total_tokens", 42}}}});
    ASSERT_NE(h.app.last_usage_message(), nullptr);
    EXPECT_EQ(h.app.last_usage_message()->id, "a1");
    // Usage alone does not end the reply: the chat stays busy until an event says done.
    EXPECT_TRUE(h.app.is_busy());

    h.event("chat:completion", {{"done", true}, {"content", "one"}});
    EXPECT_FALSE(h.app.is_busy());

    // Read back with the same messages and the same current one, but the reply no longer below
    // the question: the thread is the new one.
    Json doc = {{"history",
                 {{"currentId", "a1"},
                  {"messages",
                   {{"u1", {{"id", "u1"}, {"role", "user"}, {"content", "hello"}, {"childrenIds", Json::array()}}},
                    {"a1", {{"id", "a1"}, {"role", "assistant"}, {"content", "one"}}}}}}}};
    // In this copy "u1" lists no children and "a1" names no parent, so the thread that ends at
    // "a1" holds nothing else. The copy has no usage either, which is why the 42 taken before must
    // be gone afterwards.
    records::ChatRecord record;
    record.id = "c1";
    record.chat = doc;
    h.app.handle_msg(msg::ChatReloaded{chat::Conversation::from_record(std::move(record))});
    EXPECT_EQ(h.app.current_thread(), (std::vector<std::string>{"a1"}));
    EXPECT_EQ(h.app.last_usage_message(), nullptr);
}

// The server says a chat is no longer active when each model's task ends: a server chat asks its
// task list then, and its replies end when no task runs, background chats' included; a temporary
// chat has no task list and ends its replies at once.
TEST(AppChatEvents, ActiveFalseEndsRepliesOnlyWhenTheChatsTaskListIsEmpty) {
    Harness h;
    h.app.account.session = api::ServerSession::create("http://127.0.0.1:9", std::string("t"));
    // Puts a new empty chat on screen and moves the old one, with its running reply, into the
    // background list. Later lookups therefore go through `background_chats[0]`.
    h.app.chat.background_chats.push_back(std::exchange(h.app.chat.conversation, chat::Conversation::new_chat({})));
    h.event("chat:active", {{"active", true}});
    EXPECT_TRUE(h.app.replies.checks_in_flight.empty());
    h.event("chat:active", {{"active", false}});
    // The event only notes that a check is under way. The reply goes on until the answer about the
    // tasks arrives.
    EXPECT_EQ(h.app.replies.checks_in_flight, std::set<std::string>{"c1"});
    EXPECT_TRUE(h.app.replies.running_replies.contains("a1"));
    EXPECT_FALSE(h.app.chat.background_chats[0].find("a1")->done);

    // The answer is handed in directly instead of being awaited. The copy passed along still has
    // the reply unfinished, so it is the idle state that ends it.
    h.app.handle_msg(msg::ChatTasks{"c1", h.app.chat.background_chats[0], api::ChatTaskState::Idle});
    EXPECT_TRUE(h.app.replies.running_replies.empty());
    EXPECT_TRUE(h.app.chat.background_chats[0].find("a1")->done);

    Harness local;
    // A temporary chat has no chat id of its own. The "local:" id in the running replies is what
    // ties the event to it.
    local.app.chat.conversation.chat_id.reset();
    local.app.chat.conversation.temporary = true;
    local.app.replies.running_replies["a1"] = "local:sid9";
    local.event("chat:active", {{"active", false}}, "local:sid9");
    EXPECT_TRUE(local.reply().done);
    EXPECT_TRUE(local.app.replies.checks_in_flight.empty());
}

TEST(AppChatEvents, EventsKeepTheChatsCheckAwayAndReachBackgroundChats) {
    Harness h;
    // A nonzero time, so that a recorded check time can be told from a default zero.
    h.now = 7;
    h.app.chat.background_chats.push_back(std::exchange(h.app.chat.conversation, chat::Conversation::new_chat({})));
    h.event("chat:message:delta", {{"content", "bg"}});
    EXPECT_EQ(h.app.chat.background_chats[0].find("a1")->content, "bg");
    EXPECT_EQ(h.app.replies.last_checked["c1"], 7);
    // Another chat's event touches neither.
    h.now = 9;
    // Sent at time 9 under the same message id but for another chat. Had it been matched by
    // message id alone, the text would read "bgx"; had it counted for "c1", the time would be 9
    // instead of 7.
    h.event("chat:message:delta", {{"content", "x"}}, "other");
    EXPECT_EQ(h.app.chat.background_chats[0].find("a1")->content, "bg");
    EXPECT_EQ(h.app.replies.last_checked["c1"], 7);
}

TEST(AppChatEvents, TemporaryChatEventsFindTheirMessageById) {
    Harness h;
    auto& c = h.app.chat.conversation;
    c.chat_id.reset();
    c.temporary = true;
    h.app.replies.running_replies["a1"] = "local:sid9";
    // The open chat has no id to compare with, so the reply has to be found by its message id.
    h.event("chat:message:delta", {{"content", "temp"}}, "local:sid9");
    EXPECT_EQ(h.reply().content, "temp");
    h.event("chat:completion", {{"done", true}}, "local:sid9");
    EXPECT_TRUE(h.reply().done);
}

TEST(AppChatEvents, TitleEventRenamesTheNamedChatOnly) {
    Harness h;
    h.event("chat:title", "Trip notes");
    EXPECT_EQ(h.app.chat.conversation.title, "Trip notes");
    // Names chat "c2", which is not open, so the open chat keeps the title from the event before.
    h.event("chat:title", "Other", "c2");
    EXPECT_EQ(h.app.chat.conversation.title, "Trip notes");
}

TEST(AppChatEvents, CodeStatusEventsNeverTouchChatMessages) {
    Harness h;
    h.app.code.notices["s1"] = "Reading";
    // The message id is still "a1", which exists in the open chat, so the "code:" prefix of the
    // chat id must be enough to keep the text out of it.
    h.event("chat:message:delta", {{"content", "x"}}, "code:s1");
    EXPECT_EQ(h.reply().content, "");
    // No Code turn runs here, so a new status line is not kept; "done" clears the old one.
    h.event("status", {{"description", "Thinking"}}, "code:s1");
    EXPECT_EQ(h.app.code.notices["s1"], "Reading");
    // The notice is stored under "s1", the part of the chat id after "code:".
    h.event("status", {{"done", true}}, "code:s1");
    EXPECT_FALSE(h.app.code.notices.contains("s1"));
}

// What the transcript draws again follows the chat's change log: an event changes its own
// message's stamp only, and a result that changes no message leaves the log as it was.
TEST(AppChatEvents, AnEventStampsOnlyItsMessageAndOtherResultsStampNone) {
    Harness h;
    auto& c = h.app.chat.conversation;
    // Reads through the const find, so that looking at a stamp does not go through the access
    // meant for changing a message.
    const auto stamp = [&](const char* id) { return std::as_const(c).find(id)->stamp; };
    const auto user = stamp("u1");
    const auto reply = stamp("a1");
    h.event("chat:message:delta", {{"content", "x"}});
    // Stamps grow with each change, so a later one compares greater than the value kept before the
    // event.
    EXPECT_GT(stamp("a1"), reply);
    EXPECT_EQ(stamp("u1"), user);

    // Taken after the first delta, so whatever the results below stamped would show as a newer
    // value.
    const auto newest = c.changes.newest;
    h.app.handle_msg(msg::ShowToast{"Saved", ToastKind::Info});
    h.app.handle_msg(msg::CompletionTaken{"a1"});
    h.app.handle_msg(msg::ChatSaved{"c1", std::nullopt});
    h.app.handle_msg(msg::Copied{});
    h.event("chat:message:delta", {{"content", "x"}}, "another-chat");
    // Addresses the right message, but a number is no text to append. An event that leaves the
    // content alone must not stamp the message either.
    h.event("chat:message:delta", {{"content", 5}});
    h.event("chat:tags", Json::object());
    h.event("status", {{"description", "Reading"}}, "code:s1");
    EXPECT_EQ(c.changes.newest, newest);
    EXPECT_EQ(h.reply().content, "x");
}

TEST(AppChatEvents, MalformedEventsChangeNothing) {
    Harness h;
    // Each value breaks at a different depth: no object at all, a chat id that is a number, data
    // that is a string, and last a correct address with a type that is a number.
    for (Json e : {Json(nullptr), Json("text"), Json{{"chat_id", 5}}, Json{{"chat_id", "c1"}, {"data", "x"}},
                   Json{{"chat_id", "c1"}, {"message_id", "a1"}, {"data", {{"type", 3}}}}}) {
        // Built by hand, because the harness helper takes the type as a string and always makes a
        // complete envelope.
        h.app.handle_msg(msg::Socket{socket::socket_event::Event{e}});
    }
    EXPECT_EQ(h.reply().content, "");
    EXPECT_FALSE(h.reply().done);
}

}  // namespace
}  // namespace velmora::app
