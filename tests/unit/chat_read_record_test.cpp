// A chat reply body read straight into a conversation gives the same chat as the parsed record,
// in every form the server stores, and fails where the record reader fails.
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/json_write.hpp"
#include "chat/conversation.hpp"
#include "records/chat_record.hpp"

namespace velmora::chat {
namespace {

std::string dump(const Conversation& c) {
    json::Value v = c.to_server_json();
    v["key"] = c.key;
    v["current"] = c.current_id ? json::Value(*c.current_id) : json::Value(nullptr);
    v["count"] = c.messages.size();
    v["pinned"] = c.pinned;
    v["folder"] = c.folder_id ? json::Value(*c.folder_id) : json::Value(nullptr);
    return json::to_compact(v);
}

TEST(ChatReadRecord, SameChatAsTheParsedRecord) {
    const std::string bodies[] = {
        // The tree with the flat list after it, as the server stores a chat.
        R"({"id":"c1","title":"T","chat":{"title":"inner","models":["m"],"params":{"system":"be brief"},
            "history":{"messages":{"a":{"id":"a","role":"user","content":"hi","childrenIds":["b"]},
                                   "b":{"id":"b","parentId":"a","role":"assistant","content":"yo","model":"m"},
                                   "bad":{"id":"bad","role":7}},
                       "currentId":"b"},
            "messages":[{"id":"a","role":"user","content":"hi"}],"tags":["x",{"name":"y"}],"timestamp":5,"custom":{"k":1}},
            "updated_at":1,"created_at":2,"pinned":true,"folder_id":"f","archived":false,"share_id":null})",
        // The flat list before the tree: the tree still wins.
        R"({"id":"c2","title":"","chat":{"messages":[{"id":"z","role":"user","content":"old"}],
            "history":{"currentId":"a","messages":{"a":{"id":"a","role":"user","content":"new"}}}},
            "updated_at":1,"created_at":2})",
        // Only the flat list: one thread in order.
        R"({"id":"c3","title":"flat","chat":{"messages":[{"id":"p","role":"user","content":"q"},
            {"id":"r","role":"assistant","content":"a"}]},"updated_at":1,"created_at":2})",
        // No document, and a document that is not an object.
        R"({"id":"c4","title":"none","chat":null,"updated_at":1,"created_at":2})",
        R"({"id":"c5","title":"odd","chat":[1,2],"updated_at":1,"created_at":2,"unknown":{"deep":[1]}})",
        // Messages the reader refuses part way through, amid good ones: a wrong type before nested
        // values, a key given twice (the later wins), unknown keys kept.
        R"({"id":"c7","title":"t","chat":{"history":{"currentId":"c","messages":{
            "a":{"id":"a","role":"user","content":"one","childrenIds":["b"],"x":{"deep":[1,{"k":[2]}]}},
            "b":{"id":"b","parentId":"a","role":"assistant","done":"yes","sources":[{"s":[1,2]}],"content":"two"},
            "c":{"id":"c","parentId":"a","role":"assistant","content":"first","content":"second","model":"m"},
            "d":{"id":"d","role":"user","content":"four","timestamp":12}}}},"updated_at":1,"created_at":2})",
        // Keys given twice: the later wins, also when it cannot be read or holds no tree; a later
        // history without messages is still a history, and the flat list beside it is not read.
        R"({"id":"c8","title":"t","chat":{"history":{"messages":{"a":{"id":"a","role":"user","content":"x"},"a":{"role":7}}}},
            "updated_at":1,"created_at":2})",
        R"({"id":"c9","title":"t","chat":{"history":{"messages":{"a":{"id":"a","role":"user","content":"x"}},"currentId":"a"},
            "messages":[{"id":"f","role":"user","content":"flat"}],"history":{"currentId":"a"}},"updated_at":1,"created_at":2})",
        R"({"id":"c10","title":"t","chat":{"history":{"messages":{"a":{"id":"a","role":"user","content":"x"}},"messages":3}},
            "updated_at":1,"created_at":2})",
        // A current id that names no message, and an id taken from its key.
        R"({"id":"c6","title":"t","chat":{"history":{"currentId":"gone","messages":{"k":{"role":"user","content":"c"}}}},
            "updated_at":1,"created_at":2})",
        // A chat emptied by deletions: its history is empty, the flat list it was made with is not.
        R"({"id":"c11","title":"t","chat":{"history":{"messages":{},"currentId":null},
            "messages":[{"id":"u","role":"user","content":"deleted"},{"id":"r","role":"assistant","content":""}]},
            "updated_at":1,"created_at":2})",
        // A history that is no object is none: the flat list is read.
        R"({"id":"c12","title":"t","chat":{"history":null,"messages":[{"id":"u","role":"user","content":"old"}]},
            "updated_at":1,"created_at":2})",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        Conversation direct = Conversation::read_record(body);
        Conversation parsed = Conversation::from_record(records::ChatRecord::deserialize(body));
        EXPECT_EQ(dump(direct), dump(parsed));
    }
    Conversation first = Conversation::read_record(bodies[0]);
    EXPECT_EQ(first.messages.size(), 2u);  // the unreadable message is left out
    EXPECT_EQ(first.title, "T");
    EXPECT_EQ(first.extra, json::parse(R"({"custom":{"k":1}})"));
    EXPECT_EQ(Conversation::read_record(bodies[1]).messages.at("a").content, "new");
    Conversation refused = Conversation::read_record(bodies[5]);
    EXPECT_EQ(refused.messages.size(), 3u);  // "b" is left out, the messages after it are read
    EXPECT_FALSE(refused.messages.contains("b"));
    EXPECT_EQ(refused.messages.at("c").content, "second");
    EXPECT_EQ(refused.messages.at("d").timestamp, 12);
    EXPECT_EQ(refused.messages.at("a").extra.at("x"), json::parse(R"({"deep":[1,{"k":[2]}]})"));
    EXPECT_TRUE(Conversation::read_record(bodies[6]).messages.empty());
    EXPECT_TRUE(Conversation::read_record(bodies[7]).messages.empty());
    EXPECT_TRUE(Conversation::read_record(bodies[8]).messages.empty());
    Conversation emptied = Conversation::read_record(bodies[10]);
    EXPECT_TRUE(emptied.messages.empty()) << "the flat list brought back what was deleted";
    EXPECT_FALSE(emptied.current_id);
    EXPECT_EQ(Conversation::read_record(bodies[11]).messages.at("u").content, "old");
}

TEST(ChatReadRecord, FailsWhereTheRecordReaderFails) {
    const std::string bodies[] = {
        R"({"id":"c1","title":"T","chat":{},"chat":{},"updated_at":1,"created_at":2})",
        R"({"id":"c1","title":"T","chat":{"history":{"messages":{"a":{]}}}},"updated_at":1,"created_at":2})",
        R"({"id":5,"title":"T","chat":{},"updated_at":1,"created_at":2})",
        R"({"id":"c1","title":"T","chat":{}} trailing)",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        std::string parsed_error;
        try {
            records::ChatRecord::deserialize(body);
        } catch (const Error& e) {
            parsed_error = e.one_line();
        }
        EXPECT_FALSE(parsed_error.empty());
        EXPECT_THROW(Conversation::read_record(body), Error);
    }
}

}  // namespace
}  // namespace velmora::chat
