// The live connection's chat events as they arrive, read into what they say, and what applying
// one does to the chat's messages and their change stamps.
#include "base/json_read.hpp"
#include "chat/live_event.hpp"
#include "chat/new_message.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

namespace velmora::chat {
namespace {

using json::Value;

// A wire event about message "a1" of chat "c1".
std::string wire(std::string_view type, std::string_view data) {
    // Both arguments are pasted in, type between quotes and data as raw JSON. A text payload
    // therefore needs its own quotes, as in the "Trip plans" case.
    return R"({"chat_id":"c1","message_id":"a1","data":{"type":")" + std::string(type) + R"(","data":)" +
           std::string(data) + "}}";
}

// The ids here repeat the ones fixed in wire, so the two have to change together.
LiveEvent on_a1(live::Change change) { return LiveEvent{"c1", live::MessageEvent{"a1", std::move(change)}}; }
// For events that concern the chat as a whole, and for Nothing: when a payload is dropped, the
// expected value keeps the chat id but loses the message id that wire sent.
LiveEvent about_c1(live::Event event) { return LiveEvent{"c1", std::move(event)}; }

// Starts from a default Completion, so a case names only the fields it expects, and the comparison
// also proves that the others stayed at their defaults.
live::Completion completion(std::function<void(live::Completion&)> fill) {
    live::Completion c;
    fill(c);
    return c;
}

// Badly typed payloads do not all end the same way, and the table pins down which is which. A
// delta whose content is 5, or tasks that are not a list, become Nothing. A replace without
// content still replaces with an empty text, one non-text follow-up empties the whole list, and a
// numeric title still reports a title change without a title. For chat:active only a real false
// ends the task; true and "no" say nothing.
TEST(LiveEvent, DecodesEachTypeOnce) {
    const std::vector<std::pair<std::string, LiveEvent>> cases = {
        {wire("chat:message:delta", R"({"content":"cd"})"), on_a1(live::AppendText{"cd"})},
        {wire("message", R"({"content":"e"})"), on_a1(live::AppendText{"e"})},
        {wire("chat:message:delta", R"({"content":5})"), about_c1(live::Nothing{})},
        {wire("chat:message", R"({"content":"new"})"), on_a1(live::ReplaceText{"new"})},
        {wire("replace", R"({"x":1})"), on_a1(live::ReplaceText{""})},
        {wire("chat:message:files", R"({"files":[{"type":"image"}]})"),
         on_a1(live::SetFiles{{Value{{"type", "image"}}}})},
        {wire("files", R"({"files":"a.png"})"), about_c1(live::Nothing{})},
        {wire("status", R"({"description":"Searching","done":false,"extra":[1]})"),
         on_a1(live::AddStatus{json::parse(R"({"description":"Searching","done":false,"extra":[1]})")})},
        {R"({"chat_id":"c1","message_id":"a1","data":{"type":"status"}})", on_a1(live::AddStatus{nullptr})},
        {wire("source", R"({"n":1})"), on_a1(live::AddSource{Value{{"n", 1}}})},
        {wire("citation", "[2]"), on_a1(live::AddSource{Value::array({2})})},
        {wire("chat:message:error", R"({"error":"boom"})"), on_a1(live::SetError{Value("boom")})},
        {wire("chat:message:error", R"({"error":null})"), on_a1(live::SetError{})},
        {wire("chat:message:error", "{}"), on_a1(live::SetError{})},
        {wire("chat:message:tasks", R"({"tasks":["t1"]})"), on_a1(live::SetTasks{{Value("t1")}})},
        {wire("chat:message:tasks", R"({"tasks":{}})"), about_c1(live::Nothing{})},
        {wire("chat:message:follow_ups", R"({"follow_ups":["a","b"]})"), on_a1(live::SetFollowUps{{"a", "b"}})},
        {wire("chat:message:follow_ups", R"({"follow_ups":["a",3]})"), on_a1(live::SetFollowUps{})},
        {wire("chat:tasks:cancel", "{}"), on_a1(live::CancelTask{})},
        {wire("chat:completion", R"({"content":"ab","choices":[{"delta":{"content":"cd"}}]})"),
         on_a1(completion([](auto& c) {
             // Whole text and added text are kept apart: content fills one field and the choice's
             // delta the other, and both survive when they arrive together.
             c.text = "ab";
             c.appended = "cd";
         }))},
        // A reply that sends "output" carries its whole text there, even when it is not a list.
        {wire("chat:completion", R"({"output":null,"content":"ab","choices":[{"delta":{"content":"cd"}}]})"),
         on_a1(completion([](auto& c) { c.text = "ab"; }))},
        {wire("chat:completion", R"({"output":[{"type":"message"}],"content":"ignored"})"),
         on_a1(completion([](auto& c) { c.output = std::vector<Value>{Value{{"type", "message"}}}; }))},
        {wire("chat:completion",
              R"({"error":"rate limited","sources":[{"n":1}],"usage":{"total_tokens":3},"title":"T","done":true})"),
         on_a1(completion([](auto& c) {
             // An error sent as bare text is wrapped in an object under "content". One that is
             // already an object, as in the "detail" case below, passes through unchanged, and a
             // null one leaves the field unset.
             c.error = Value{{"content", "rate limited"}};
             c.sources = std::vector<Value>{Value{{"n", 1}}};
             c.usage = Value{{"total_tokens", 3}};
             c.title = "T";
             // Only a real true sets this; the next case sends "yes" and expects the default.
             c.done = true;
         }))},
        {wire("chat:completion", R"({"error":null,"usage":null,"done":"yes","sources":{},"title":4})"),
         on_a1(live::Completion{})},
        {wire("chat:completion", R"({"error":{"detail":"x"}})"),
         on_a1(completion([](auto& c) { c.error = Value{{"detail", "x"}}; }))},
        {wire("response:completion", R"({"type":"response.output_text.delta","delta":"hi"})"),
         on_a1(live::ResponseEvent{json::parse(R"({"type":"response.output_text.delta","delta":"hi"})")})},
        {wire("chat:tags", "{}"), about_c1(live::TagsChanged{})},
        {wire("chat:title", R"("Trip plans")"), about_c1(live::TitleChanged{"Trip plans"})},
        {wire("chat:title", "7"), about_c1(live::TitleChanged{})},
        {wire("chat:active", R"({"active":false})"), about_c1(live::TaskEnded{})},
        {wire("chat:active", R"({"active":true})"), about_c1(live::Nothing{})},
        {wire("chat:active", R"({"active":"no"})"), about_c1(live::Nothing{})},
        {wire("chat:unheard:of", R"({"content":"x"})"), about_c1(live::Nothing{})},
        // A Code session's chat: only its status lines count.
        {R"({"chat_id":"code:s1","data":{"type":"status","data":{"description":"Reading"}}})",
         LiveEvent{"code:s1", live::CodeStatus{"s1", false, "Reading"}}},
        {R"({"chat_id":"code:s1","data":{"type":"status","data":{"done":true}}})",
         LiveEvent{"code:s1", live::CodeStatus{"s1", true, std::nullopt}}},
        {R"({"chat_id":"code:s1","data":{"type":"chat:message:delta","data":{"content":"x"}}})",
         LiveEvent{"code:s1", live::Nothing{}}},
        {R"({"chat_id":"code:s1","data":{"type":"status","data":"Reading"}})", LiveEvent{"code:s1", live::Nothing{}}},
        // Malformed: nothing is said, and a chat is named only by a text.
        {"null", LiveEvent{}},
        {R"("text")", LiveEvent{}},
        {R"({"chat_id":5,"message_id":"a1","data":{"type":"chat:message","data":{}}})",
         LiveEvent{"", live::MessageEvent{"a1", live::ReplaceText{""}}}},
        {R"({"chat_id":"c1","data":"x"})", about_c1(live::Nothing{})},
        {R"({"chat_id":"c1","message_id":"a1","data":{"type":3}})", about_c1(live::Nothing{})},
        {R"({"chat_id":"c1","data":{"type":"chat:message:delta","data":{"content":"x"}}})",
         LiveEvent{"c1", live::MessageEvent{"", live::AppendText{"x"}}}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // Comparing with == inside EXPECT_TRUE prints neither side on failure, so the trace above
        // is what identifies the failing case.
        EXPECT_TRUE(decode_live_event(json::parse(text)) == expected);
    }
}

// Builds one user message "u1" with two sibling replies, "a1" and "a2", so a test can change one
// reply and check that the other messages are left alone.
Conversation two_replies() {
    Conversation c = Conversation::new_chat({"m"}, 0);
    auto user = new_message("user", "hi", std::nullopt, 0);
    // The id is set before inserting because messages are looked up by it and both replies name
    // "u1" as their parent.
    user.id = "u1";
    c.insert_message(user);
    for (const char* id : {"a1", "a2"}) {
        auto reply = new_message("assistant", "", std::string("u1"), 0);
        reply.id = id;
        // Leaves the replies unfinished, as they are while text is still arriving.
        reply.done = false;
        c.insert_message(reply);
    }
    return c;
}

// Copies the stamps out by message id, so a snapshot keeps its values while the conversation goes
// on changing.
std::map<std::string, std::uint64_t> stamps(const Conversation& c) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& [id, m] : c.messages) out[id] = m.stamp;
    return out;
}

// The return value tells whether the event ended a reply: false for added text, true for a cancel
// or a completion with done set.
TEST(LiveEvent, ApplyingChangesOnlyItsMessagesStampAndListsIt) {
    Conversation c = two_replies();
    const auto before = stamps(c);
    const auto newest = c.changes.newest;
    // std::get throws if the decoder yields any other kind of event, so a decoding error stops the
    // test here rather than showing up as a wrong stamp.
    auto event = std::get<live::MessageEvent>(decode_live_event(json::parse(wire("chat:message:delta", R"({"content":"x"})"))).event);
    EXPECT_FALSE(apply_message_event(c, event));
    // Reads through a const view, so that this check itself is not what moves a stamp before the
    // comparison below.
    EXPECT_EQ(std::as_const(c).find("a1")->content, "x");
    auto after = stamps(c);
    EXPECT_GT(after["a1"], before.at("a1"));
    EXPECT_EQ(after["a2"], before.at("a2"));
    EXPECT_EQ(after["u1"], before.at("u1"));
    EXPECT_GT(c.changes.newest, newest);
    ASSERT_FALSE(c.changes.recent.empty());
    // Entries pair a stamp with a message id, the latest at the back. The stamp listed has to be
    // the one the message now carries.
    EXPECT_EQ(c.changes.recent.back(), std::pair(after["a1"], std::string("a1")));

    // An event about a message the chat does not hold changes nothing, stamps included.
    const auto log = c.changes.recent;
    // A cancel returns true for a message the chat holds, as shown below, but false here because
    // nothing was found to end.
    EXPECT_FALSE(apply_message_event(c, live::MessageEvent{"gone", live::CancelTask{}}));
    EXPECT_EQ(stamps(c), after);
    EXPECT_EQ(c.changes.recent, log);

    // The end of a reply is said by the event; applying it is still a change of that message.
    EXPECT_TRUE(apply_message_event(c, live::MessageEvent{"a2", live::CancelTask{}}));
    EXPECT_TRUE(apply_message_event(c, live::MessageEvent{"a2", completion([](auto& e) { e.done = true; })}));
    // The snapshot in after predates both events on "a2", so it serves as the baseline for the two
    // together.
    EXPECT_GT(stamps(c)["a2"], after["a2"]);
}

// Repeated changes to the message at the back of the list update that entry instead of adding one.
// Without this, a long stream would push every other message's change out of the list.
TEST(LiveEvent, AStreamingReplyStaysOneEntryAndAnOverflowSaysSomeWentUnlisted) {
    Conversation c = two_replies();
    for (int i = 0; i < 100; ++i) apply_message_event(c, live::MessageEvent{"a1", live::AppendText{"x"}});
    // u1, a1 and a2 as they were inserted, then a1 once however often it changed.
    EXPECT_EQ(c.changes.recent.size(), 4u);
    const auto unlisted = c.changes.unlisted;
    // Alternating the replies defeats that merging. The last entry is for "a1" and i = 0 picks
    // "a2", so each pass adds an entry, and kept + 1 passes overflow the list whatever its limit
    // is.
    for (std::size_t i = 0; i <= ChangeLog::kept; ++i)
        apply_message_event(c, live::MessageEvent{i % 2 ? "a1" : "a2", live::AppendText{"y"}});
    // Only a difference is required: a reader that remembers the old value can tell that entries
    // were dropped and the list no longer covers everything since.
    EXPECT_NE(c.changes.unlisted, unlisted);
    EXPECT_EQ(c.changes.recent.size(), ChangeLog::kept);
}

// Stamps are carried over per message by comparing what the two copies hold, so reading a chat
// again does not make unchanged messages look new.
TEST(LiveEvent, AChatReadAgainKeepsTheStampsOfWhatItHoldsUnchanged) {
    Conversation here = two_replies();
    for (const char* id : {"a1", "a2"}) here.find(id)->done = true;
    // Copying makes the two conversations equal, stamps included, so any later difference comes
    // from the steps below.
    Conversation server = here;
    server.mark_all_changed();  // as a chat read from the server is
    server.find("a2")->content = "The answer as stored";
    // Has to follow the edit to "a2", since the messages are compared as they stand at this call.
    server.keep_stamps_of(here);
    const auto read = stamps(server);
    const auto held = stamps(here);
    EXPECT_EQ(read.at("u1"), held.at("u1"));
    EXPECT_EQ(read.at("a1"), held.at("a1"));
    // The edited reply must not take the held stamp back, or its new text would pass for something
    // already seen.
    EXPECT_NE(read.at("a2"), held.at("a2"));
}

}  // namespace
}  // namespace velmora::chat
