#include "base/clock.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "chat/conversation.hpp"
#include "chat/new_message.hpp"
#include "support/files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

namespace json = velmora::json;
namespace chat = velmora::chat;
using chat::Conversation;
using velmora::records::ChatRecord;
using velmora::records::Message;
using Ids = std::vector<std::string>;

namespace {

json::Value fixture(const std::string& name) {
    return json::parse(velmora::testing::slurp(VELMORA_SOURCE_DIR "/tests/data/chat/" + name));
}

ChatRecord record(json::Value chat, std::string id = "c1", std::string title = "") {
    ChatRecord r;
    r.id = std::move(id);
    r.title = std::move(title);
    r.chat = std::move(chat);
    r.created_at = 1700000000;
    return r;
}

Conversation from_chat(std::string_view chat_json) { return Conversation::from_record(record(json::parse(chat_json))); }

Message msg(std::string id, std::optional<std::string> parent, std::string role = "assistant") {
    auto m = chat::new_message(std::move(role), "x", std::move(parent), 0);
    m.id = std::move(id);
    return m;
}

}  // namespace

TEST(ChatConversation, FromRecordHistoryForm) {
    ChatRecord r = record(fixture("chat_history.json"), "srv-1");
    r.folder_id = "f";
    r.share_id = "s";
    r.pinned = true;
    r.archived = true;
    r.tasks = std::vector<json::Value>{json::Value("t")};
    const auto c = Conversation::from_record(r);
    EXPECT_EQ(c.key, "srv-1");
    EXPECT_EQ(c.chat_id, "srv-1");
    EXPECT_EQ(c.title, "From the document");
    EXPECT_EQ(c.models, (Ids{"m1", "m2"}));
    EXPECT_EQ(c.tags, (Ids{"plain", "named"}));
    EXPECT_EQ(json::to_compact(c.params), R"({"system":"Be brief.","temperature":0.5})");
    EXPECT_EQ(c.files.size(), 1u);
    EXPECT_EQ(c.timestamp, 1700000000123);
    EXPECT_EQ(json::to_compact(c.extra), R"({"custom":{"a":2,"b":1}})");
    EXPECT_EQ(c.folder_id, "f");
    EXPECT_EQ(c.share_id, "s");
    EXPECT_TRUE(c.pinned && c.archived && !c.temporary);
    EXPECT_EQ(c.tasks.size(), 1u);
    // History wins over the flat list; an entry without id takes its key; an unreadable entry
    // is skipped and the rest of the tree stays.
    EXPECT_EQ(c.messages.size(), 4u);
    EXPECT_EQ(c.messages.at("u1").id, "u1");
    EXPECT_FALSE(c.messages.contains("bad"));
    EXPECT_EQ(c.current_id, "a2");
    EXPECT_EQ(c.thread_path(c.current_id), (Ids{"u1", "a2"}));
    EXPECT_EQ(c.system_prompt(), "Be brief.");
}

TEST(ChatConversation, FromRecordFallbacks) {
    const struct {
        std::string_view chat;
        std::size_t messages;
        std::optional<std::string> current;
    } cases[] = {
        // A history object, even one without messages (a chat emptied by deletions), is the
        // chat: the flat list beside it may still hold what was deleted, and is not read.
        {R"({"history":{"messages":{},"currentId":"zz"},"messages":[{"id":"a"},{"id":"b","parentId":"q"},7,{"id":"c"}]})", 0, std::nullopt},
        {R"({"history":{"messages":[]},"messages":[{"id":"a"}]})", 0, std::nullopt},
        {R"({"history":{},"messages":[{"id":"a"}]})", 0, std::nullopt},
        // No history: the flat list is one thread.
        {R"({"messages":[{"id":"a"},{"id":"b","parentId":"q"},7,{"id":"c"}]})", 3, "c"},
        {R"({"history":null,"messages":[{"id":"a"}]})", 1, "a"},
        {R"({"history":"broken","messages":[{"id":"a"},{"id":"b"}]})", 2, "b"},
        // A current id naming no message is cleared; "messages" that is not a list keeps step 1's id.
        {R"({"history":{"messages":{"m":{"id":"m"}},"currentId":"gone"}})", 1, std::nullopt},
        {R"({"history":{"messages":{},"currentId":"gone"},"messages":{}})", 0, std::nullopt},
        {R"({"history":{"messages":{"m":{}},"currentId":"m"},"messages":"x"})", 1, "m"},
        {R"([1,2])", 0, std::nullopt},
        {R"(null)", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto conv = from_chat(c.chat);
        EXPECT_EQ(conv.messages.size(), c.messages) << c.chat;
        EXPECT_EQ(conv.current_id, c.current) << c.chat;
    }
    // The flat chain: new ids for messages without one, each linked under the one before.
    const auto conv = from_chat(R"({"messages":[{"content":"1"},{"content":"2","parentId":"elsewhere"},{"content":"3"}]})");
    ASSERT_TRUE(conv.current_id);
    const auto path = conv.thread_path(conv.current_id);
    ASSERT_EQ(path.size(), 3u);
    EXPECT_TRUE(std::regex_match(path[0], std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_FALSE(conv.messages.at(path[0]).parentId);
    EXPECT_EQ(conv.messages.at(path[0]).childrenIds, Ids{path[1]});
    EXPECT_EQ(conv.messages.at(path[1]).parentId, path[0]);
    EXPECT_EQ(conv.messages.at(path[1]).childrenIds, Ids{path[2]});
    EXPECT_EQ(conv.messages.at(path[2]).content, "3");
}

TEST(ChatConversation, FromRecordFields) {
    const struct {
        std::string_view chat;
        std::string record_title, title;
        std::int64_t timestamp;
        Ids models, tags;
    } cases[] = {
        {R"({"title":"doc","timestamp":-5})", "", "doc", -5, {}, {}},
        {R"({"title":"doc","timestamp":1.5})", "rec", "rec", 1700000000000, {}, {}},
        {R"({"title":7,"timestamp":9223372036854775808})", "", "", 1700000000000, {}, {}},
        {R"({"models":["a",1],"tags":["t",{"name":"n"},{"x":1},3,{"name":2}]})", "", "", 1700000000000, {}, {"t", "n"}},
        {R"({"models":"a","tags":{"name":"n"},"params":[1]})", "", "", 1700000000000, {}, {}},
    };
    for (const auto& c : cases) {
        const auto conv = Conversation::from_record(record(json::parse(c.chat), "id", c.record_title));
        EXPECT_EQ(conv.title, c.title) << c.chat;
        EXPECT_EQ(conv.timestamp, c.timestamp) << c.chat;
        EXPECT_EQ(conv.models, c.models) << c.chat;
        EXPECT_EQ(conv.tags, c.tags) << c.chat;
        EXPECT_TRUE(conv.params.is_object()) << c.chat;
    }
    // A record stamped in a unit far beyond seconds does not overflow into nonsense.
    ChatRecord huge = record(json::Value::object());
    huge.created_at = INT64_MAX / 10;
    EXPECT_EQ(Conversation::from_record(huge).timestamp, INT64_MAX);
    huge.created_at = INT64_MIN / 10;
    EXPECT_EQ(Conversation::from_record(huge).timestamp, INT64_MIN);
}

TEST(ChatConversation, ServerJson) {
    auto fresh = Conversation::new_chat({"m"}, 1700000000999);
    EXPECT_TRUE(std::regex_match(fresh.key, std::regex("[0-9a-f-]{36}")));
    {
        // Stamped from the program's clock, in milliseconds.
        velmora::clock::ManualTime time(1'700'000'111'222);
        EXPECT_EQ(Conversation::new_chat({"m"}).timestamp, 1'700'000'111'222);
    }
    EXPECT_EQ(json::to_compact(fresh.to_server_json()),
              R"({"files":[],"history":{"currentId":null,"messages":{}},"id":"","messages":[],"models":["m"],)"
              R"("params":{},"tags":[],"timestamp":1700000000999,"title":"New Chat"})");
    // A chat read and written back keeps its extra keys and lists the current thread.
    const auto c = Conversation::from_record(record(fixture("chat_history.json"), "srv-1"));
    const json::Value out = c.to_server_json();
    EXPECT_EQ(out.at("id"), "srv-1");
    EXPECT_EQ(out.at("custom"), json::parse(R"({"a":2,"b":1})"));
    EXPECT_EQ(out.at("history").at("currentId"), "a2");
    EXPECT_EQ(out.at("history").at("messages").size(), 4u);
    EXPECT_EQ(out.at("history").at("messages").at("u1"), c.messages.at("u1").to_value());
    ASSERT_EQ(out.at("messages").size(), 2u);
    EXPECT_EQ(out.at("messages")[1].at("id"), "a2");
    EXPECT_EQ(out.at("timestamp"), 1700000000123);
    // Read back, the document gives the same chat.
    const auto again = Conversation::from_record(record(out, "srv-1"));
    EXPECT_EQ(again.to_server_json(), out);

    // The text a save sends is the same document, also when kept keys collide with the chat's own
    // fields (those win) and when files, tags and odd text are present.
    auto odd = c;
    odd.extra["title"] = "stale";
    odd.extra["messages"] = 5;
    odd.extra["zeta"] = json::parse(R"([1.5,null,{"k":"v"}])");
    odd.tags = {"t\"1", "ü"};
    odd.files = {json::parse(R"({"type":"file","id":"f1"})")};
    odd.messages.at("u1").content = "line\n\ttab \u0001 \"q\" 🎄";
    odd.current_id.reset();
    for (const Conversation* conv : {&std::as_const(fresh), &c, &std::as_const(odd)}) {
        std::string text = "[";  // appended, not replaced
        conv->write_server_json(text);
        ASSERT_EQ(text.front(), '[');
        EXPECT_EQ(json::parse(std::string_view(text).substr(1)), conv->to_server_json()) << text;
    }
}

TEST(ChatConversation, InsertAndNavigate) {
    Conversation c = Conversation::new_chat({}, 0);
    auto root2 = msg("r2", std::nullopt, "user");
    root2.timestamp = 5;
    auto root1 = msg("r1", std::nullopt, "user");
    root1.timestamp = 9;
    c.insert_message(root1);
    c.insert_message(root2);
    EXPECT_EQ(c.insert_message(msg("a", "r1")), "a");
    c.insert_message(msg("a", "r1"));  // twice: listed once
    c.insert_message(msg("b", "r1"));
    c.insert_message(msg("b1", "b"));
    c.insert_message(msg("orphan", "missing"));
    EXPECT_EQ(c.messages.at("r1").childrenIds, (Ids{"a", "b"}));
    EXPECT_EQ(c.thread_path("b1"), (Ids{"r1", "b", "b1"}));
    EXPECT_EQ(c.thread_path("orphan"), (Ids{"orphan"}));
    EXPECT_EQ(c.thread_path("nope"), Ids{});
    EXPECT_EQ(c.thread_path(std::nullopt), Ids{});
    EXPECT_EQ(c.siblings("a"), (Ids{"a", "b"}));
    EXPECT_EQ(c.siblings("r1"), (Ids{"r2", "r1"}));
    EXPECT_EQ(c.siblings("orphan"), (Ids{"r2", "r1"}));
    EXPECT_EQ(c.siblings("nope"), (Ids{"r2", "r1"}));
    EXPECT_EQ(c.newest_leaf("r1"), "b1");
    EXPECT_EQ(c.newest_leaf("nope"), "nope");
    // A last child that is not in the map stops the descent, even with an earlier child present.
    c.messages.at("b").childrenIds.push_back("ghost");
    EXPECT_EQ(c.newest_leaf("r1"), "b");
    // Roots with equal time stamps come in id order.
    auto r0 = msg("r0", std::nullopt, "user");
    r0.timestamp = 9;
    c.insert_message(r0);
    EXPECT_EQ(c.siblings("r1"), (Ids{"r2", "r0", "r1"}));
    c.messages.erase("r0");
    c.select_newest_below("r2");
    EXPECT_EQ(c.current_id, "r2");
    // Replacing a message keeps the replacement's own children.
    c.insert_message(msg("b", "r1"));
    EXPECT_EQ(c.messages.at("b").childrenIds, Ids{});
}

TEST(ChatConversation, WalksStopAtTheFirstMessageMetTwice) {
    // x and y are each other's parent and child, s is its own; a climbs into the loop b-c-d; r
    // descends into the loop c1-c2; p lists its children more than once.
    Conversation c = from_chat(R"({"history":{"messages":{
        "x":{"parentId":"y","childrenIds":["y"]},
        "y":{"parentId":"x","childrenIds":["x"]},
        "s":{"parentId":"s","childrenIds":["s"]},
        "a":{"parentId":"b"}, "b":{"parentId":"c"}, "c":{"parentId":"d"}, "d":{"parentId":"b"},
        "r":{"childrenIds":["c1"]}, "c1":{"parentId":"r","childrenIds":["c2"]}, "c2":{"parentId":"c1","childrenIds":["c1"]},
        "p":{"childrenIds":["k1","k2","k1","k2","k1"]}, "k1":{"parentId":"p"}, "k2":{"parentId":"p"}},
        "currentId":"x"}})");
    const struct {
        std::string id;
        Ids thread;
        std::string leaf;
    } cases[] = {
        {"x", {"y", "x"}, "y"},
        {"y", {"x", "y"}, "x"},
        {"s", {"s"}, "s"},
        {"a", {"d", "c", "b", "a"}, "a"},
        {"r", {"r"}, "c2"},
        {"c2", {"r", "c1", "c2"}, "c1"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(c.thread_path(k.id), k.thread) << k.id;
        EXPECT_EQ(c.newest_leaf(k.id), k.leaf) << k.id;
    }
    EXPECT_EQ(c.siblings("x"), (Ids{"x"}));
    EXPECT_EQ(c.siblings("k2"), (Ids{"k1", "k2"}));
    // What is built on the walks holds each message once.
    EXPECT_EQ(c.to_server_json().at("messages").size(), 2u);
}

TEST(ChatConversation, TwoMessagesInALoopGiveATwoMessageThread) {
    const std::string x(1000, 'x'), y(1000, 'y');
    Conversation c = from_chat(fmt::format(R"({{"history":{{"messages":{{
        "x":{{"parentId":"y","childrenIds":["y"],"role":"user","content":"{}"}},
        "y":{{"parentId":"x","childrenIds":["x"],"role":"user","content":"{}"}}}},
        "currentId":"x"}}}})",
                                           x, y));
    EXPECT_EQ(c.thread_text(), "### USER\n" + y + "\n\n### USER\n" + x);
}

TEST(ChatConversation, BranchPositions) {
    const struct {
        std::vector<std::optional<std::uint64_t>> idx;
        std::optional<Ids> expected;
    } cases[] = {
        {{0, 0, 1}, Ids{"c1", "c2"}},
        {{1, 0, 1, 0}, Ids{"c3", "c2"}},
        {{0, 0, 0}, std::nullopt},
        {{std::nullopt, std::nullopt}, std::nullopt},
        {{2, std::nullopt, 0}, Ids{"c2", "c0"}},
    };
    for (const auto& k : cases) {
        Conversation c = Conversation::new_chat({}, 0);
        c.insert_message(msg("p", std::nullopt, "user"));
        for (std::size_t i = 0; i < k.idx.size(); ++i) {
            auto m = msg("c" + std::to_string(i), "p");
            m.modelIdx = k.idx[i];
            c.insert_message(m);
        }
        c.messages.at("p").childrenIds.push_back("absent");
        EXPECT_EQ(c.branch_positions("p"), k.expected);
    }
    EXPECT_EQ(Conversation::new_chat({}, 0).branch_positions("p"), std::nullopt);
}

TEST(ChatConversation, InterruptedRepliesAndText) {
    Conversation c = from_chat(R"({"history":{"currentId":"a","messages":{
        "u":{"role":"user","content":""},
        "a":{"role":"assistant","parentId":"u","content":"<think>r</think>\n Answer "},
        "empty":{"role":"assistant","content":" \n"},
        "running":{"role":"assistant","done":false},
        "files":{"role":"assistant","files":[{}]},
        "output":{"role":"assistant","output":[{}]},
        "error":{"role":"assistant","error":"e"},
        "sys":{"role":"system"}}}})");
    c.mark_interrupted_replies();
    auto marked = [&](const char* id) { return c.messages.at(id).error && c.messages.at(id).error->is_object(); };
    EXPECT_TRUE(marked("empty"));
    EXPECT_TRUE(marked("sys"));
    EXPECT_FALSE(marked("u") || marked("a") || marked("running") || marked("files") || marked("output") || marked("error"));
    EXPECT_EQ(json::to_compact(*c.messages.at("empty").error),
              R"({"content":"This reply is empty — it was interrupted before it finished (the connection or the )"
              R"(server dropped it). Regenerate to try again."})");
    EXPECT_EQ(c.thread_text(), "### USER\n\n\n### ASSISTANT\nAnswer");
    EXPECT_TRUE(chat::reply_still_running(c.messages.at("running")));
    EXPECT_FALSE(chat::reply_still_running(c.messages.at("a")));
    auto waiting = c.messages.at("running");
    waiting.output = json::parse(R"([{"type":"function_call","status":"pending","call_id":"k"}])").get<std::vector<json::Value>>();
    EXPECT_FALSE(chat::reply_still_running(waiting));
    waiting.role = "user";
    waiting.output.clear();
    EXPECT_FALSE(chat::reply_still_running(waiting));
}

TEST(ChatConversation, SystemPrompt) {
    EXPECT_EQ(from_chat(R"({"params":{"system":"  keep  "}})").system_prompt(), "  keep  ");
    EXPECT_EQ(from_chat(R"({"params":{"system":" \n "}})").system_prompt(), std::nullopt);
    EXPECT_EQ(from_chat(R"({"params":{"system":5}})").system_prompt(), std::nullopt);
}
