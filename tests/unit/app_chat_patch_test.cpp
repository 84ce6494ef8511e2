// What one save of a server chat sends (ChatPatch), and what two changes merged into one save send:
// a deletion asked for between them stays a deletion, whichever order the restores and deletions
// of a message came in, and a deletion's save writes the flat thread list as the history holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chat/chat_patch.hpp"

namespace velmora::app {
namespace {

using Json = nlohmann::json;

records::Message message(const std::string& id, std::optional<std::string> parent, const std::string& role) {
    records::Message m;
    m.id = id;
    m.parentId = std::move(parent);
    m.role = role;
    m.content = "text of " + id;
    return m;
}

// The server's copy: u1 -> a1 -> u2 -> a2, current at a2.
chat::Conversation server_copy() {
    chat::Conversation c;
    c.insert_message(message("u1", std::nullopt, "user"));
    c.insert_message(message("a1", "u1", "assistant"));
    c.insert_message(message("u2", "a1", "user"));
    c.insert_message(message("a2", "u2", "assistant"));
    c.current_id = "a2";
    return c;
}

ChatPatch restoring(const std::string& id, const std::string& parent) {
    ChatPatch p;
    p.restored[id] = message(id, parent, "user").to_value();
    p.sets_current = true;
    p.current_id = id;
    return p;
}

ChatPatch deleting(const std::string& id, std::optional<std::string> shown) {
    ChatPatch p;
    p.deleted.insert(id);
    p.sets_current = true;
    p.current_id = std::move(shown);
    p.writes_thread = true;
    return p;
}

ChatPatch rating(const std::string& id) {
    ChatPatch p;
    p.fields[id] = Json{{"annotation", {{"rating", 1}}}};
    return p;
}

std::vector<std::string> sent_ids(const Json& document) {
    std::vector<std::string> out;
    if (document.contains("history"))
        for (const auto& [id, m] : document.at("history").at("messages").items()) out.push_back(id);
    return out;
}

std::vector<std::string> thread_ids(const Json& document) {
    std::vector<std::string> out;
    for (const auto& m : document.at("messages")) out.push_back(m.at("id").get<std::string>());
    return out;
}

// Changes merged into the save that waits its turn, oldest first; the merged save goes after the
// deletions asked for in between, when the server no longer has "x".
TEST(ChatPatch, AMergedSaveKeepsTheOrderOfRestoresAndDeletions) {
    const struct {
        const char* name;
        std::vector<ChatPatch> changes;
        bool x_sent;
    } cases[] = {
        {"restored, then deleted", {restoring("x", "a2"), deleting("x", "a2")}, false},
        {"deleted, then restored", {deleting("x", "a2"), restoring("x", "a2")}, true},
        {"deleted, restored, deleted again", {deleting("x", "a2"), restoring("x", "a2"), deleting("x", "a2")}, false},
        {"restored and rated, then deleted", {restoring("x", "a2"), rating("x"), deleting("x", "a2")}, false},
        {"rated, then deleted", {rating("x"), deleting("x", "a2")}, false},
    };
    const chat::Conversation server = server_copy();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ChatPatch merged = k.changes.front();
        for (std::size_t i = 1; i < k.changes.size(); ++i) merged.take(k.changes[i]);
        const Json document = merged.document(&server);
        EXPECT_EQ(sent_ids(document), k.x_sent ? std::vector<std::string>{"x"} : std::vector<std::string>{});
        const std::vector<std::string> thread = k.x_sent ? std::vector<std::string>{"u1", "a1", "u2", "a2", "x"}
                                                         : std::vector<std::string>{"u1", "a1", "u2", "a2"};
        EXPECT_EQ(thread_ids(document), thread);
        EXPECT_EQ(document.at("history").at("currentId"), k.x_sent ? "x" : "a2");

        // A copy read before they landed shows them so: with "x" only when it was restored last.
        chat::Conversation before = server_copy();
        before.insert_message(message("x", "a2", "user"));
        chat::Conversation without = server_copy();
        for (chat::Conversation* copy : {&before, &without}) {
            merged.lay_over(*copy);
            EXPECT_EQ(copy->find("x") != nullptr, k.x_sent);
            EXPECT_EQ(copy->find("a2")->childrenIds, k.x_sent ? std::vector<std::string>{"x"} : std::vector<std::string>{});
            EXPECT_EQ(copy->current_id, k.x_sent ? "x" : "a2");
        }
    }
}

// A deletion's save writes the flat thread list as the history will hold it: the thread of the
// message shown through the server's messages and those the save sends; none at all once the
// history is empty. A save that deletes nothing leaves the list alone.
TEST(ChatPatch, ADeletionWritesTheFlatThreadListAsTheHistoryHoldsIt) {
    const chat::Conversation server = server_copy();
    // The message shown moved up the thread.
    EXPECT_EQ(thread_ids(deleting("u2", "a1").document(&server)), (std::vector<std::string>{"u1", "a1"}));
    // Shown where the server has no message: the server keeps its own current one.
    EXPECT_EQ(thread_ids(deleting("u2", "gone").document(&server)), (std::vector<std::string>{"u1", "a1", "u2", "a2"}));
    const Json first = server.find("u1")->to_value();
    EXPECT_EQ(deleting("u2", "a1").document(&server).at("messages").at(0), first);

    chat::Conversation emptied;
    const Json none = deleting("u1", std::nullopt).document(&emptied);
    EXPECT_EQ(none.at("messages"), Json::array());
    EXPECT_EQ(none.at("history"), (Json{{"messages", Json::object()}, {"currentId", nullptr}}));

    EXPECT_FALSE(rating("a2").document(&server).contains("messages"));
    EXPECT_FALSE(restoring("x", "a2").document(&server).contains("messages"));
    // Merged with a deletion, a save writes the list too.
    ChatPatch merged = rating("a1");
    merged.take(deleting("u2", "a1"));
    EXPECT_TRUE(merged.needs_server_copy());
    const Json both = merged.document(&server);
    EXPECT_EQ(thread_ids(both), (std::vector<std::string>{"u1", "a1"}));
    EXPECT_EQ(both.at("messages").at(1).at("annotation"), (Json{{"rating", 1}}));
}

}  // namespace
}  // namespace velmora::app
