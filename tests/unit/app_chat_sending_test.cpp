// Sending, the stages a completion request waits in (the chat's creation, the live connection's
// session id), what the chat results do to the chats in memory, stopping, attachments and ratings.
// The App runs without a runtime here: it decides and keeps its state, no request leaves; where
// what reaches the server is the point, it runs with one against the fixture server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "../fixture_server/fixture.hpp"
#include <fmt/format.h>

#include "api/attachment.hpp"
#include "app/app.hpp"
#include "app_task_support.hpp"
#include "served_app.hpp"
#include "base/text.hpp"
#include "chat/new_message.hpp"
#include "net/channel.hpp"
#include "net/runtime.hpp"
#include "support/env.hpp"
#include "support/files.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

struct Harness {
    double now = 0;
    App app{nullptr, net::make_channel<AppMsg>(), records::Config{}, [this] { return now; }};
    Harness() {
        app.account.session = api::ServerSession::create("http://127.0.0.1:9", std::string("t"));
        app.lists.models = {model("m1"), model("m2")};
        app.chat.selected_models = {"m1"};
    }
    void connect(std::string sid) { app.handle_msg(msg::Socket{socket::socket_event::Connected{std::move(sid)}}); }
    void disconnect() { app.handle_msg(msg::Socket{socket::socket_event::Disconnected{}}); }
    void send(std::string text) {
        app.chat.outgoing_text = std::move(text);
        app.send_message();
    }
    // In a saved chat with the live connection up, the reply runs at once; its id.
    std::string send_running(std::string text) {
        app.chat.conversation.chat_id = "c1";
        connect("s");
        send(std::move(text));
        return *app.chat.conversation.current_id;
    }
    records::ChatRecord record(std::string id, Json chat = Json::object()) {
        records::ChatRecord r;
        r.id = std::move(id);
        r.chat = std::move(chat);
        return r;
    }
    // A server chat as the request tasks hand it over, read into memory.
    chat::Conversation server_chat(std::string id, Json chat = Json::object()) {
        return chat::Conversation::from_record(record(std::move(id), std::move(chat)));
    }
    std::vector<std::string> toasts() {
        std::vector<std::string> out;
        for (const auto& t : app.toasts) out.push_back(t.text);
        return out;
    }
    std::vector<const records::Message*> replies_of(const std::string& user_id) {
        std::vector<const records::Message*> out;
        const auto* u = app.chat.conversation.find(user_id);
        for (const auto& id : u->childrenIds) out.push_back(app.chat.conversation.find(id));
        return out;
    }
    std::string only_user_id() {
        for (const auto& [id, m] : app.chat.conversation.messages) {
            if (m.role == "user") return id;
        }
        return {};
    }
};

TEST(AppSending, RefusalsKeepTheTextAndSaySoOnlyWhereTheyShould) {
    struct Case {
        const char* name;
        std::string text;
        bool uploading;
        bool busy;
        bool models;
        std::vector<std::string> toasts;
    };
    const std::vector<Case> cases = {
        {"blank", " \n\t", false, false, true, {}},
        {"uploading", "hi", true, false, true, {"Please wait for uploads to finish."}},
        {"busy", "hi", false, true, true, {}},
        {"no model", "hi", false, false, false, {"Select a model first."}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Harness h;
        if (k.uploading) h.app.chat.attachments.push_back(Attachment{"a", "f.txt", std::nullopt, 3, false, std::nullopt});
        if (k.busy) h.app.replies.pending_requests[h.app.chat.conversation.key] = {};
        if (!k.models) h.app.chat.selected_models.clear();
        h.send(k.text);
        EXPECT_EQ(h.app.chat.outgoing_text, k.text);
        EXPECT_EQ(h.app.chat.attachments.size(), k.uploading ? 1u : 0u);
        EXPECT_EQ(h.toasts(), k.toasts);
        EXPECT_EQ(h.app.chat.conversation.messages.size(), 0u);
    }
}

TEST(AppSending, NewChatIsCreatedThenRequestsWaitForTheSessionIdAndStartInOrder) {
    Harness h;
    h.app.chat.selected_models = {"m1", "m2"};
    h.send("  hello  ");
    auto& c = h.app.chat.conversation;
    std::string user_id = h.only_user_id();
    EXPECT_EQ(c.find(user_id)->content, "hello");
    auto replies = h.replies_of(user_id);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]->modelIdx, 0u);
    EXPECT_EQ(replies[1]->modelIdx, 1u);
    EXPECT_EQ(replies[1]->modelName, "Model m2");
    EXPECT_EQ(c.current_id, replies[0]->id);
    EXPECT_TRUE(h.app.is_busy());

    // Parked for the chat's creation: only the first request asks for a title and tags.
    ASSERT_EQ(h.app.replies.pending_requests[c.key].size(), 2u);
    const Json& first = h.app.replies.pending_requests[c.key][0].body;
    const Json& second = h.app.replies.pending_requests[c.key][1].body;
    EXPECT_TRUE(first["background_tasks"].contains("title_generation"));
    EXPECT_FALSE(second["background_tasks"].contains("title_generation"));
    EXPECT_EQ(first["model"], "m1");
    EXPECT_EQ(second["model"], "m2");

    // Created: the first request waits for the session id, the second behind the first.
    h.app.handle_msg(msg::ChatCreated{c.key, h.record("chat-9")});
    EXPECT_EQ(c.chat_id, "chat-9");
    EXPECT_TRUE(h.app.replies.pending_requests.empty());
    ASSERT_EQ(h.app.replies.waiting_for_sid.size(), 1u);
    EXPECT_EQ(h.app.replies.waiting_for_sid[0].message_id, replies[0]->id);
    ASSERT_EQ(h.app.replies.queued_behind[replies[0]->id].size(), 1u);
    EXPECT_EQ(h.app.replies.queued_behind[replies[0]->id][0].body["chat_id"], "chat-9");
    EXPECT_TRUE(h.app.replies.running_replies.empty());

    h.connect("");  // an empty id is no id
    EXPECT_FALSE(h.app.live.socket_sid);
    EXPECT_EQ(h.app.replies.waiting_for_sid.size(), 1u);

    h.now = 5;
    h.connect("sid-1");
    EXPECT_TRUE(h.app.replies.waiting_for_sid.empty());
    EXPECT_EQ(h.app.replies.running_replies, (std::map<std::string, std::string>{{replies[0]->id, "chat-9"}}));
    EXPECT_EQ(h.app.replies.last_checked["chat-9"], 5);
    EXPECT_TRUE(replies[0]->local.reply_start);
    EXPECT_FALSE(replies[1]->local.reply_start);

    // The server answered the first: the second goes.
    h.app.handle_msg(msg::CompletionTaken{replies[0]->id});
    EXPECT_TRUE(h.app.replies.queued_behind.empty());
    EXPECT_EQ(h.app.replies.running_replies,
              (std::map<std::string, std::string>{{replies[0]->id, "chat-9"}, {replies[1]->id, "chat-9"}}));
    EXPECT_TRUE(replies[1]->local.reply_start);
    std::lock_guard lock(h.app.code.shared_sid->mutex);
    EXPECT_EQ(h.app.code.shared_sid->sid, "sid-1");
}

// The server stores the user's message of each completion body it takes, children and all, and
// keeps the last one it stored: a body that names fewer replies than the send made drops the
// others from the stored chat. Every body of one send names every reply of it, in order.
TEST(AppSending, EveryBodyOfASendToSeveralModelsNamesAllItsReplies) {
    testkit::FixtureServer server;
    for (std::size_t count : {2u, 3u}) {
        SCOPED_TRACE(count);
        server.reset();
        const Json created = {{"id", "c9"}, {"title", "New Chat"}, {"chat", Json::object()}, {"updated_at", 1}, {"created_at", 1}};
        server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/chats/new"}, {"json", created}},
                                   {{"method", "POST"}, {"path", "/api/chat/completions"}, {"json", {{"status", true}}}}}));
        ServedApp served(server);
        App& app = served.app;
        app.lists.models = {model("m1"), model("m2"), model("m3")};
        app.chat.selected_models = {"m1", "m2", "m3"};
        app.chat.selected_models.resize(count);
        app.handle_msg(msg::Socket{socket::socket_event::Connected{"sid-1"}});
        app.chat.outgoing_text = "compare";
        ASSERT_TRUE(app.send_message());
        ASSERT_TRUE(served.apply_until<msg::CompletionTaken>(count));

        const auto& c = app.chat.conversation;
        std::string user_id;
        for (const auto& [id, m] : c.messages)
            if (m.role == "user") user_id = id;
        const std::vector<std::string> replies = c.find(user_id)->childrenIds;
        ASSERT_EQ(replies.size(), count);
        std::vector<Json> sent;
        for (const auto& r : server.requests())
            if (r.path == "/api/chat/completions") sent.push_back(Json::parse(r.body));
        ASSERT_EQ(sent.size(), count);
        std::set<std::string> answered;
        for (const auto& body : sent) {
            answered.insert(body.at("id").get<std::string>());
            EXPECT_EQ(body.at("user_message").at("id"), user_id);
            EXPECT_EQ(body.at("user_message").at("childrenIds").get<std::vector<std::string>>(), replies)
                << "the body for " << body.at("model");
        }
        EXPECT_EQ(answered, std::set<std::string>(replies.begin(), replies.end()));
    }
}

// The server saves the whole chat for each completion request it takes; two taken at once can
// lose one's placeholder. The requests of one send go one after another: each only once the
// server answered the one before, whether it took it or refused it; a stop drops the rest.
TEST(AppSending, TheRequestsOfOneSendGoOutOneAfterAnother) {
    testkit::FixtureServer server;
    // A completion answer, held back until the test releases `hold` (each name is let go once).
    auto completion = [](std::optional<std::string> hold, int status = 200) {
        Json rule = {{"method", "POST"}, {"path", "/api/chat/completions"}, {"times", 1}, {"status", status},
                     {"headers", {{"Content-Type", "application/json"}}}};
        Json answer = {{"data", R"({"status": true, "task_ids": ["t"], "chat_id": "c1"})"}};
        if (hold) answer["hold"] = *hold;
        rule["chunks"] = Json::array({answer});
        return rule;
    };
    const Json stop = {{"method", "POST"}, {"path", "/api/tasks/chat/c1/stop"}, {"json", {{"status", true}}}};
    const Json open = {{"method", "GET"}, {"path", "/api/v1/chats/c1"},
                       {"json", {{"id", "c1"}, {"title", "Colours"}, {"chat", Json::object()}, {"updated_at", 1}, {"created_at", 1}}}};
    struct Served {
        ServedApp served;
        std::vector<std::string> replies;
        // Opens the server's chat c1 and sends one message in it to `count` models, with the live
        // connection up. (The open makes the client know the server, as it does for any send but a
        // session's very first: it then opens a connection per request at once.)
        Served(const testkit::FixtureServer& server, std::size_t count) : served(server) {
            App& app = served.app;
            app.open_chat("c1");
            EXPECT_TRUE(served.apply_until<msg::ChatOpened>(1));
            app.lists.models = {model("m1"), model("m2"), model("m3")};
            app.chat.selected_models = {"m1", "m2", "m3"};
            app.chat.selected_models.resize(count);
            app.handle_msg(msg::Socket{socket::socket_event::Connected{"sid-1"}});
            app.send_message("compare");
            for (const auto& [id, m] : app.chat.conversation.messages)
                if (m.role == "user") replies = m.childrenIds;
        }
    };
    // The reply ids of the completion requests that reached the server, in the order they came.
    auto posted = [&] {
        std::vector<std::string> ids;
        for (const auto& r : server.requests())
            if (r.path == "/api/chat/completions") ids.push_back(Json::parse(r.body).at("id"));
        return ids;
    };
    // Waits up to `seconds` for `count` requests; what has come then.
    auto posted_when = [&](std::size_t count, double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (posted().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return posted();
    };
    using Ids = std::vector<std::string>;

    {
        SCOPED_TRACE("each answer lets the next go");
        server.script(Json::array({open, completion("first"), completion("second"), completion(std::nullopt)}));
        Served s(server, 3);
        const Ids& r = s.replies;
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(posted_when(2, 0.5), Ids{r[0]}) << "the second waits while the first is unanswered";
        server.release("first");
        ASSERT_TRUE(s.served.apply_until<msg::CompletionTaken>(1));
        EXPECT_EQ(posted_when(3, 0.5), (Ids{r[0], r[1]}));
        server.release("second");
        ASSERT_TRUE(s.served.apply_until<msg::CompletionTaken>(2));
        EXPECT_EQ(posted(), (Ids{r[0], r[1], r[2]}));
        EXPECT_TRUE(s.served.app.replies.queued_behind.empty());
        EXPECT_EQ(s.served.app.replies.running_replies.size(), 3u);
    }
    {
        SCOPED_TRACE("a refusal marks its own reply and lets the next go");
        server.reset();
        server.script(Json::array({open, completion(std::nullopt, 500), completion(std::nullopt)}));
        Served s(server, 2);
        const Ids& r = s.replies;
        ASSERT_TRUE(s.served.apply_until<msg::CompletionFailed>(1));
        ASSERT_TRUE(s.served.apply_until<msg::CompletionTaken>(1));
        EXPECT_EQ(posted(), (Ids{r[0], r[1]}));
        const auto& c = s.served.app.chat.conversation;
        EXPECT_TRUE(c.find(r[0])->done);
        EXPECT_TRUE(c.find(r[0])->error);
        EXPECT_FALSE(c.find(r[1])->done);
        EXPECT_FALSE(c.find(r[1])->error);
        EXPECT_EQ(s.served.app.replies.running_replies.count(r[1]), 1u);
    }
    {
        SCOPED_TRACE("a stop while the first is unanswered sends nothing more");
        server.reset();
        server.script(Json::array({open, completion("held"), completion(std::nullopt), stop}));
        Served s(server, 2);
        const Ids& r = s.replies;
        ASSERT_EQ(posted_when(1, 10), Ids{r[0]});
        s.served.app.stop_generating();
        server.release("held");
        ASSERT_TRUE(s.served.apply_until<msg::CompletionTaken>(1));
        EXPECT_EQ(posted_when(2, 0.5), Ids{r[0]});
        EXPECT_TRUE(s.served.app.chat.conversation.find(r[1])->done);
        EXPECT_FALSE(s.served.app.is_busy());
        EXPECT_TRUE(s.served.app.replies.queued_behind.empty());
    }
}

// A chat renamed while it streams in the background keeps the name when it comes back into view,
// and its next save leaves the name be.
TEST(AppSaving, ARenamedBackgroundChatSavesItsNewTitle) {
    testkit::FixtureServer server;
    const Json record = {{"id", "c1"}, {"title", "Plans"}, {"chat", Json::object()}, {"updated_at", 1}, {"created_at", 1}};
    server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"json", record}}}));
    ServedApp served(server);
    App& app = served.app;
    Json chat = {{"title", "Draft"}, {"history", {{"currentId", "r1"}, {"messages", {
        {"u1", {{"id", "u1"}, {"role", "user"}, {"content", "q"}, {"childrenIds", {"r1"}}}},
        {"r1", {{"id", "r1"}, {"parentId", "u1"}, {"role", "assistant"}, {"content", "so far"}, {"done", false}}}}}}}};
    records::ChatRecord streaming;
    streaming.id = "c1";
    streaming.title = "Draft";
    streaming.chat = chat;
    app.chat.background_chats.push_back(chat::Conversation::from_record(std::move(streaming)));
    app.replies.running_replies = {{"r1", "c1"}};

    app.rename_chat("c1", "Plans");
    ASSERT_TRUE(served.apply_until<msg::ChatSaved>(1));
    app.open_chat("c1");
    ASSERT_EQ(app.chat.conversation.chat_id, "c1");
    EXPECT_EQ(app.chat.conversation.title, "Plans");
    app.save_current_chat();
    ASSERT_TRUE(served.apply_until<msg::ChatSaved>(1));

    // The save after it carries no title to undo the rename with.
    std::vector<std::string> titles;
    for (const auto& r : server.requests())
        if (r.method == "POST" && r.path == "/api/v1/chats/c1") titles.push_back(Json::parse(r.body).at("chat").value("title", ""));
    EXPECT_EQ(titles, (std::vector<std::string>{"Plans", ""})) << "the rename, then the save";
}

TEST(AppSending, ARequestForOneMessageWaitsOnceAndASecondMessageNeverAsksForATitle) {
    Harness h;
    h.app.chat.conversation.chat_id = "c1";
    h.send("one");
    ASSERT_EQ(h.app.replies.waiting_for_sid.size(), 1u);
    auto waiting = h.app.replies.waiting_for_sid[0];
    h.app.start_completion(waiting.message_id, waiting.body);
    EXPECT_EQ(h.app.replies.waiting_for_sid.size(), 1u);
    EXPECT_TRUE(waiting.body["background_tasks"].contains("title_generation"));

    h.connect("s");
    h.app.handle_msg(msg::Socket{socket::socket_event::Event{
        Json{{"chat_id", "c1"}, {"message_id", waiting.message_id}, {"data", {{"type", "chat:completion"}, {"data", {{"done", true}}}}}}}});
    h.send("two");
    EXPECT_TRUE(h.app.replies.waiting_for_sid.empty());
    EXPECT_EQ(h.app.replies.running_replies.size(), 1u);
}

TEST(AppSending, TemporaryChatIsNeverCreatedAndRunsUnderTheLocalName) {
    Harness h;
    h.app.chat.conversation.temporary = true;
    h.connect("sid-7");
    h.send("secret");
    EXPECT_TRUE(h.app.replies.pending_requests.empty());
    ASSERT_EQ(h.app.replies.running_replies.size(), 1u);
    EXPECT_EQ(h.app.replies.running_replies.begin()->second, "local:sid-7");
}

TEST(AppSending, CreatedChatPostsItsRequestsUnderTheNewIdAfterTheUserMovedOn) {
    Harness h;
    h.connect("s");
    h.send("first");
    std::string key = h.app.chat.conversation.key;
    std::string reply = *h.app.chat.conversation.current_id;
    // The user opens another chat: the busy one goes to the background.
    h.app.chat.pending_open = "other";
    h.app.handle_msg(msg::ChatOpened{h.server_chat("other")});
    ASSERT_EQ(h.app.chat.background_chats.size(), 1u);
    h.app.handle_msg(msg::ChatCreated{key, h.record("new-1")});
    EXPECT_EQ(h.app.chat.background_chats[0].chat_id, "new-1");
    EXPECT_EQ(h.app.replies.running_replies[reply], "new-1");

    // Gone from memory altogether: the request still goes out under the record's id.
    Harness g;
    g.connect("s");
    g.send("first");
    std::string key2 = g.app.chat.conversation.key;
    std::string reply2 = *g.app.chat.conversation.current_id;
    g.app.chat.conversation = chat::Conversation::new_chat({});
    g.app.handle_msg(msg::ChatCreated{key2, g.record("new-2")});
    EXPECT_EQ(g.app.replies.running_replies[reply2], "new-2");
}

TEST(AppSending, FailedCreationEndsTheWaitingRepliesWithTheError) {
    Harness h;
    h.send("first");
    std::string reply = *h.app.chat.conversation.current_id;
    h.app.handle_msg(msg::ChatCreateFailed{h.app.chat.conversation.key, "500 Internal Server Error"});
    EXPECT_TRUE(h.app.replies.pending_requests.empty());
    const auto* m = h.app.chat.conversation.find(reply);
    EXPECT_TRUE(m->done);
    EXPECT_EQ(m->error, Json({{"content", "Could not create chat: 500 Internal Server Error"}}));
    EXPECT_FALSE(h.app.is_busy());
    EXPECT_EQ(h.toasts(), std::vector<std::string>{"Could not create chat: 500 Internal Server Error"});
}

TEST(AppSending, RegenerateAddsASiblingWithTheOldIndexAndContinueReopensInPlace) {
    Harness h;
    std::string first = h.send_running("q");
    auto* old = h.app.chat.conversation.find(first);
    old->model.reset();
    old->modelIdx = 3;
    old->content = "<details type=\"reasoning\" done=\"true\">\n<summary>x</summary>\n> r\n</details>\nold answer";
    h.app.finish_reply(first, false);

    h.app.chat.selected_models = {"m2"};
    h.app.regenerate(first);
    std::string second = *h.app.chat.conversation.current_id;
    EXPECT_NE(second, first);
    const auto* fresh = h.app.chat.conversation.find(second);
    EXPECT_EQ(fresh->parentId, old->parentId);
    EXPECT_EQ(fresh->model, "m2");
    EXPECT_EQ(fresh->modelIdx, 3u);
    EXPECT_EQ(h.app.chat.conversation.siblings(second).size(), 2u);
    h.app.finish_reply(second, false);

    h.app.continue_reply(first);
    EXPECT_EQ(h.app.chat.conversation.current_id, second) << "continuing does not move the current message";
    EXPECT_FALSE(old->done);
    EXPECT_EQ(old->local.stream_text, "old answer");
    EXPECT_EQ(h.app.replies.running_replies[first], "c1");
}

TEST(AppSending, EditingAUserMessageMakesANewBranchWithItsFiles) {
    Harness h;
    h.app.chat.conversation.chat_id = "c1";
    h.app.chat.attachments.push_back(Attachment{"a", "n.txt", Json{{"type", "file"}, {"id", "f1"}}, 1, false, std::nullopt});
    h.send("q");
    std::string user = h.only_user_id();
    h.app.finish_reply(*h.app.chat.conversation.current_id, false);
    h.app.chat.conversation.find(*h.app.chat.conversation.current_id)->done = true;
    h.app.edit_message(user, "q2");
    const auto* current = h.app.chat.conversation.find(*h.app.chat.conversation.current_id);
    const auto* edited = h.app.chat.conversation.find(*current->parentId);
    EXPECT_EQ(edited->content, "q2");
    EXPECT_EQ(edited->files, h.app.chat.conversation.find(user)->files);
    EXPECT_EQ(h.app.chat.conversation.siblings(edited->id).size(), 2u);
}

TEST(AppSending, AFailedUploadHoldsNothingBackAndIsNotSent) {
    Harness h;
    h.app.chat.conversation.chat_id = "c1";
    Json file = {{"type", "file"}, {"id", "f1"}};
    h.app.chat.attachments.push_back(Attachment{"a", "big.bin", std::nullopt, 9, false, "too big"});
    h.app.chat.attachments.push_back(Attachment{"b", "n.txt", file, 1, false, std::nullopt});
    h.send("with the file that made it");
    EXPECT_TRUE(h.toasts().empty());
    EXPECT_TRUE(h.app.chat.attachments.empty());
    EXPECT_EQ(h.app.chat.conversation.find(h.only_user_id())->files, std::vector<Json>{file});
}

TEST(AppSending, InlinedImagesStayOutOfTheChatFileListAndUploadedFilesGoInOnce) {
    Harness h;
    h.app.chat.conversation.chat_id = "c1";
    Json file = {{"type", "file"}, {"id", "f1"}};
    Json image = {{"type", "image"}, {"url", "data:image/png;base64,AA=="}};
    // A picture uploaded as a file is a file of the chat like any other.
    Json picture = {{"type", "file"}, {"id", "f2"}, {"file", {{"meta", {{"content_type", "image/png"}}}}}};
    for (int i = 0; i < 2; ++i) {
        h.app.chat.attachments.push_back(Attachment{"a", "n.txt", file, 1, false, std::nullopt});
        h.app.chat.attachments.push_back(Attachment{"b", "p.png", image, 1, true, std::nullopt});
        h.app.chat.attachments.push_back(Attachment{"c", "big.png", picture, 1, true, std::nullopt});
        h.send("look");
        h.app.chat.conversation.find(*h.app.chat.conversation.current_id)->done = true;
        h.app.replies.running_replies.clear();
    }
    EXPECT_EQ(h.app.chat.conversation.files, (std::vector<Json>{file, picture}));
}

TEST(AppStopping, EveryStageOfTheOpenChatStopsAndOtherChatsKeepTheirs) {
    // While the chat is being created: the parked requests vanish; a late creation posts nothing.
    Harness h;
    h.send("first");
    std::string reply = *h.app.chat.conversation.current_id;
    h.app.stop_generating();
    EXPECT_TRUE(h.app.replies.pending_requests.empty());
    EXPECT_TRUE(h.app.chat.conversation.find(reply)->done);
    EXPECT_EQ(h.app.chat.conversation.find(reply)->content, "");
    h.connect("s");
    h.app.handle_msg(msg::ChatCreated{h.app.chat.conversation.key, h.record("c9")});
    EXPECT_TRUE(h.app.replies.running_replies.empty());
    EXPECT_TRUE(h.app.replies.waiting_for_sid.empty());

    // Without a session id: this chat's queued requests go, another chat's stay.
    Harness w;
    w.app.replies.waiting_for_sid.push_back(PendingRequest{"elsewhere", Json::object()});
    w.app.chat.conversation.chat_id = "c1";
    w.send("q");
    ASSERT_EQ(w.app.replies.waiting_for_sid.size(), 2u);
    w.app.stop_generating();
    ASSERT_EQ(w.app.replies.waiting_for_sid.size(), 1u);
    EXPECT_EQ(w.app.replies.waiting_for_sid[0].message_id, "elsewhere");

    // Running on the server: both replies of two models finish.
    Harness r;
    r.app.chat.conversation.chat_id = "c1";
    r.app.chat.selected_models = {"m1", "m2"};
    r.connect("s");
    r.send("q");
    r.app.handle_msg(msg::CompletionTaken{*r.app.chat.conversation.current_id});
    EXPECT_EQ(r.app.replies.running_replies.size(), 2u);
    r.app.stop_generating();
    EXPECT_TRUE(r.app.replies.running_replies.empty());
    EXPECT_FALSE(r.app.is_busy());
}

TEST(AppStopping, ClosingInPlaceQuotesTheReasoningAndKeepsWhatAContinuedReplyHad) {
    const auto start = clock::now();
    struct Case {
        const char* name;
        std::string stream_text;
        std::string content;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"answer only", "just the answer", "", "just the answer"},
        {"reasoning and answer", "<think>step one\n\nstep two\r\n</think>\n  the answer\nmore", "",
         "<details type=\"reasoning\" done=\"true\" duration=\"4\">\n<summary>Thought for 4 seconds</summary>\n"
         "> step one\n>\n> step two\n</details>\nthe answer\nmore"},
        {"continued reply keeps its sections", "<think>r</think>a",
         "<details type=\"tool_calls\" done=\"true\">\n<summary>t</summary>\n</details>\npartial",
         "<details type=\"tool_calls\" done=\"true\">\n<summary>t</summary>\n</details>\npartial"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        records::Message m;
        m.done = false;
        m.content = k.content;
        m.local.stream_text = k.stream_text;
        m.local.reply_start = start;
        close_reply_in_place(m, start + std::chrono::milliseconds(4500));
        EXPECT_TRUE(m.done);
        EXPECT_EQ(m.content, k.expected);
    }
}

TEST(AppChatResults, OpeningParksABusyChatAndTakesItsRunningReplies) {
    Harness h;
    h.app.chat.conversation.chat_id = "c1";
    h.send("q");  // waits for a session id: busy
    h.app.chat.pending_open = "c2";
    Json doc = {{"title", "T"},
                {"models", {"gone", "m2"}},
                {"history",
                 {{"currentId", "r1"},
                  {"messages",
                   {{"u1", {{"id", "u1"}, {"role", "user"}, {"content", "q"}, {"childrenIds", {"r1"}}}},
                    {"r1", {{"id", "r1"}, {"parentId", "u1"}, {"role", "assistant"}, {"content", ""}, {"done", false}}}}}}}};
    h.app.handle_msg(msg::ChatOpened{h.server_chat("c1-other", doc)});
    EXPECT_EQ(h.app.chat.conversation.chat_id, "c1") << "a record for another chat than the one asked for is dropped";
    h.app.handle_msg(msg::ChatOpened{h.server_chat("c2", doc)});
    EXPECT_EQ(h.app.chat.conversation.chat_id, "c2");
    ASSERT_EQ(h.app.chat.background_chats.size(), 1u);
    EXPECT_EQ(h.app.chat.background_chats[0].chat_id, "c1");
    EXPECT_EQ(h.app.chat.selected_models, std::vector<std::string>{"m2"});
    EXPECT_EQ(h.app.replies.running_replies["r1"], "c2");
}

TEST(AppChatResults, OpeningAnotherChatKeepsWhatIsAttachedToTheMessageBeingWritten) {
    Harness h;
    h.app.chat.conversation.chat_id = "c1";
    h.app.chat.attachments.push_back(Attachment{"a", "notes.pdf", std::nullopt, 3, false});
    h.app.chat.attachments.push_back(Attachment{"b", "Docs", Json{{"type", "collection"}}, 0, false});
    h.app.open_chat("c2");
    EXPECT_EQ(h.app.chat.pending_open, "c2");
    ASSERT_EQ(h.app.chat.attachments.size(), 2u);
    EXPECT_EQ(h.app.chat.attachments[0].id, "a");
    h.app.handle_msg(msg::AttachmentReady{"a", Json{{"type", "file"}, {"id", "f1"}}});
    EXPECT_TRUE(h.app.chat.attachments[0].item);  // the upload still lands where it belongs
    h.app.after_sign_in();                         // a new chat starts without them
    EXPECT_TRUE(h.app.chat.attachments.empty());
}

TEST(AppChatResults, ChecksCopyTheServersTextWithinSixtyFourBytesAndFinishWhenNoTaskRuns) {
    for (std::size_t server_len : {100u, 136u}) {
        SCOPED_TRACE(server_len);
        Harness h;
        auto& c = h.app.chat.conversation;
        c.chat_id = "c1";
        auto r = chat::new_message("assistant", std::string(200, 'l'), std::nullopt);
        r.id = "r1";
        r.done = false;
        c.insert_message(r);
        h.app.replies.running_replies["r1"] = "c1";
        Json doc = {{"title", "New Chat"},
                    {"history",
                     {{"messages",
                       {{"r1", {{"id", "r1"}, {"role", "assistant"}, {"content", std::string(server_len, 's')}}}}}}}};
        h.app.handle_msg(msg::ChatTasks{"c1", h.server_chat("c1", doc), api::ChatTaskState::Running});
        EXPECT_EQ(c.find("r1")->content.size(), server_len == 136 ? 136u : 200u);
        EXPECT_FALSE(c.find("r1")->done);
        h.app.handle_msg(msg::ChatTasks{"c1", h.server_chat("c1", doc), api::ChatTaskState::Idle});
        EXPECT_TRUE(c.find("r1")->done);
        EXPECT_TRUE(h.app.replies.running_replies.empty());
    }
}

// Two models answer one message; each model's task ends with its own "chat:active" false. The
// faster one's end must not end the slower reply while the server still streams it, nor mark it
// as stopped in the chat that is saved back.
TEST(AppChatResults, OneModelsTaskEndingLeavesTheOtherReplyRunning) {
    Harness h;
    h.app.chat.conversation.chat_id = "c1";
    h.app.chat.selected_models = {"m1", "m2"};
    h.connect("s");
    h.send("compare");
    std::string user = h.only_user_id();
    auto replies = h.replies_of(user);
    ASSERT_EQ(replies.size(), 2u);
    const std::string fast = replies[0]->id, slow = replies[1]->id;
    for (const auto& id : {fast, slow}) h.app.handle_msg(msg::CompletionTaken{id});
    auto event = [&](const std::string& id, std::string type, Json data) {
        h.app.handle_msg(msg::Socket{socket::socket_event::Event{
            Json{{"chat_id", "c1"}, {"message_id", id}, {"data", {{"type", std::move(type)}, {"data", std::move(data)}}}}}});
    };
    // The server's copy while the slow reply runs: the fast one saved, the slow one not yet.
    auto server_copy = [&](std::string slow_content) {
        Json messages = {{user, {{"id", user}, {"role", "user"}, {"content", "compare"}, {"childrenIds", {fast, slow}}}},
                         {fast, {{"id", fast}, {"parentId", user}, {"role", "assistant"}, {"content", "Fast answer"}}},
                         {slow, {{"id", slow}, {"parentId", user}, {"role", "assistant"}, {"content", slow_content}}}};
        return h.server_chat("c1", Json{{"history", {{"currentId", fast}, {"messages", messages}}}});
    };

    event(fast, "chat:completion", {{"content", "Fast answer"}, {"done", true}});
    event(slow, "chat:message:delta", {{"content", "Slow begin"}});
    event(fast, "chat:active", {{"active", false}});
    EXPECT_TRUE(h.app.replies.running_replies.contains(slow));
    EXPECT_FALSE(h.app.chat.conversation.find(slow)->done);
    EXPECT_TRUE(h.app.is_busy()) << "esc stop stays offered";

    // The check that "chat:active" asked for finds the slow model's task still listed.
    h.app.handle_msg(msg::ChatTasks{"c1", server_copy(""), api::ChatTaskState::Running});
    EXPECT_FALSE(h.app.chat.conversation.find(slow)->done);
    EXPECT_EQ(h.app.chat.conversation.find(slow)->content, "Slow begin");

    event(slow, "chat:completion", {{"content", "Slow begin, slow end"}, {"done", true}});
    event(slow, "chat:active", {{"active", false}});
    EXPECT_TRUE(h.app.replies.running_replies.empty());
    h.app.handle_msg(msg::ChatReloaded{server_copy("Slow begin, slow end")});
    for (const auto& id : {fast, slow}) {
        EXPECT_TRUE(h.app.chat.conversation.find(id)->done);
        EXPECT_FALSE(h.app.chat.conversation.find(id)->error) << id;
    }
    EXPECT_TRUE(h.app.chat.saving.empty()) << "nothing to write back";
}

// The server answers the completion request slowly: until it does, the chat has no task for the
// reply, and a check must neither be made nor end the reply (which would re-read the chat before
// the server holds the new message).
TEST(AppChatResults, AReplyIsNotCheckedBeforeItsRequestIsAnswered) {
    Harness h;
    std::string reply = h.send_running("slow please");
    std::string user = h.only_user_id();
    h.now = 4.5;
    h.app.poll_running_chats();
    EXPECT_TRUE(h.app.replies.checks_in_flight.empty());

    // A check already under way (asked for by another reply's end) finds no task: not over.
    Json earlier = {{"history", {{"messages", Json::object()}}}};
    h.app.handle_msg(msg::ChatTasks{"c1", h.server_chat("c1", earlier), api::ChatTaskState::Idle});
    EXPECT_TRUE(h.app.replies.running_replies.contains(reply));
    EXPECT_FALSE(h.app.chat.conversation.find(reply)->done);
    EXPECT_TRUE(h.app.chat.conversation.find(user));

    h.now = 5.0;
    h.app.handle_msg(msg::CompletionTaken{reply});
    h.now = 8.9;
    h.app.poll_running_chats();
    EXPECT_TRUE(h.app.replies.checks_in_flight.empty());
    h.now = 9.0;
    h.app.poll_running_chats();
    EXPECT_EQ(h.app.replies.checks_in_flight, std::set<std::string>{"c1"});
}

// A chat deleted elsewhere while its reply ran: the check says the server has no such chat, and
// the reply ends where it stands with a toast instead of being polled for ever.
TEST(AppChatResults, ACheckThatFindsTheChatGoneEndsItsRepliesAndStopsPolling) {
    Harness h;
    std::string reply = h.send_running("anyone there?");
    h.app.handle_msg(msg::CompletionTaken{reply});
    h.app.handle_msg(msg::Socket{socket::socket_event::Event{Json{
        {"chat_id", "c1"}, {"message_id", reply}, {"data", {{"type", "chat:message:delta"}, {"data", {{"content", "Par"}}}}}}}});
    h.now = 10;
    h.app.poll_running_chats();
    ASSERT_EQ(h.app.replies.checks_in_flight, std::set<std::string>{"c1"});
    msg::ChatTasks gone{"c1", std::nullopt, api::ChatTaskState::Idle};
    gone.missing = true;
    h.app.handle_msg(std::move(gone));
    const auto* m = h.app.chat.conversation.find(reply);
    EXPECT_TRUE(m->done);
    EXPECT_EQ(m->content, "Par");
    EXPECT_TRUE(h.app.replies.running_replies.empty());
    EXPECT_EQ(h.toasts(), std::vector<std::string>{"This chat is no longer on the server; its replies were ended."});
    h.now = 30;
    h.app.poll_running_chats();
    EXPECT_TRUE(h.app.replies.checks_in_flight.empty());
}

TEST(AppChatResults, ARereadKeepsTextThatArrivedLiveWhenTheServersCopyIsEmpty) {
    Harness h;
    auto& c = h.app.chat.conversation;
    c.chat_id = "c1";
    c.tags = {"kept"};
    auto r = chat::new_message("assistant", "live text", std::nullopt);
    r.id = "r1";
    c.insert_message(r);
    Json doc = {{"history", {{"messages", {{"r1", {{"id", "r1"}, {"role", "assistant"}, {"content", " "}}}}}}}};
    std::string key = c.key;
    h.app.handle_msg(msg::ChatReloaded{h.server_chat("c1", doc)});
    const auto* m = h.app.chat.conversation.find("r1");
    EXPECT_EQ(m->content, "live text");
    ASSERT_TRUE(m->error);
    EXPECT_TRUE((*m->error)["content"].get<std::string>().starts_with("This reply stopped before it finished"));
    EXPECT_EQ(h.app.chat.conversation.key, key);
    EXPECT_EQ(h.app.chat.conversation.tags, std::vector<std::string>{"kept"});

    // While the server is still at work on the chat after its replies it may not have written the
    // reply yet: the text stays, and the reply is not called stopped.
    h.app.chat.conversation.find("r1")->error.reset();
    h.app.chat.server_working["c1"] = clock::now();
    h.app.handle_msg(msg::ChatReloaded{h.server_chat("c1", doc)});
    EXPECT_EQ(h.app.chat.conversation.find("r1")->content, "live text");
    EXPECT_FALSE(h.app.chat.conversation.find("r1")->error);
    h.app.chat.server_working.clear();

    // While a reply of the chat still runs, a re-read changes nothing.
    h.app.replies.running_replies["other"] = "c1";
    Json empty = {{"history", {{"messages", Json::object()}}}};
    h.app.handle_msg(msg::ChatReloaded{h.server_chat("c1", empty)});
    EXPECT_TRUE(h.app.chat.conversation.find("r1"));
}

// The server unpins a chat it moves into a folder: the open chat, shown pinned, says so too once
// the server answered the move.
TEST(AppChatResults, AMovedChatTakesThePinTheServerLeftIt) {
    testkit::FixtureServer server;
    server.chats({{"chats", {{"c1", {{"title", "Trip"}, {"history", {{"messages", Json::object()}}}}}}},
                  {"flags", {{"c1", {{"pinned", true}}}}}});
    ServedApp served(server);
    App& app = served.app;
    app.open_chat("c1");
    ASSERT_TRUE(served.apply_until<msg::ChatOpened>(1));
    ASSERT_TRUE(app.chat.conversation.pinned);
    app.move_chat_to_folder("c1", "f1");
    EXPECT_EQ(app.chat.conversation.folder_id, "f1") << "shown at once";
    ASSERT_TRUE(served.apply_until<msg::ChatMoved>(1));
    EXPECT_FALSE(app.chat.conversation.pinned);
    EXPECT_EQ(app.chat.conversation.folder_id, "f1");
}

TEST(AppChatResults, RefusedCompletionShowsOnTheReplyOnly) {
    Harness h;
    std::string reply = h.send_running("q");
    h.app.handle_msg(msg::CompletionFailed{reply, "400 Bad Request: model not found"});
    const auto* m = h.app.chat.conversation.find(reply);
    EXPECT_TRUE(m->done);
    EXPECT_EQ(m->error, Json({{"content", "400 Bad Request: model not found"}}));
    EXPECT_TRUE(h.app.replies.running_replies.empty());
    EXPECT_TRUE(h.app.toasts.empty());
}

TEST(AppAttachments, NamesTypesVisionToastAndTheSizeLimit) {
    velmora::testing::TempDir dir;
    auto write = [&](const std::string& name, std::size_t size) {
        std::string path = (dir.root / name).string();
        std::ofstream(path) << std::string(size, 'x');
        return path;
    };
    Harness h;
    h.app.lists.models = {model("m1", false), model("m2", false), model("m3")};
    h.app.chat.selected_models = {"m1", "m2", "m3", "unlisted"};
    h.app.account.session.reset();  // nothing uploads; the attachments wait

    h.app.attach_file(write("scan.png", 10));
    h.app.attach_file(write("README", 5));
    h.app.attach_file((dir.root / "sub" / "..").string());
    ASSERT_EQ(h.app.chat.attachments.size(), 3u);
    EXPECT_TRUE(h.app.chat.attachments[0].is_image);
    EXPECT_EQ(h.app.chat.attachments[0].size, 10u);
    EXPECT_FALSE(h.app.chat.attachments[1].is_image);
    EXPECT_EQ(h.app.chat.attachments[1].name, "README");
    EXPECT_EQ(h.app.chat.attachments[2].name, "file");
    EXPECT_EQ(h.toasts(), std::vector<std::string>{"Model m1, Model m2 may not support images"});

    // A file over the limit is refused before anything reads it (a sparse file: no disk used).
    std::string big = (dir.root / "huge.bin").string();
    { std::ofstream(big) << ""; }
    fs::resize_file(big, api::max_attachment_bytes + 1);
    h.app.attach_file(big);
    EXPECT_EQ(h.app.chat.attachments.size(), 3u);
    EXPECT_EQ(h.toasts().back(), "huge.bin is larger than 64 MB and was not attached.");

    records::Knowledge k{"k1", "Docs", "All the docs"};
    h.app.attach_knowledge(k);
    h.app.attach_knowledge(k);
    ASSERT_EQ(h.app.chat.attachments.size(), 5u);
    EXPECT_NE(h.app.chat.attachments[3].id, h.app.chat.attachments[4].id);
    EXPECT_EQ(h.app.chat.attachments[3].item, (Json{{"type", "collection"}, {"id", "k1"}, {"name", "Docs"},
                                                     {"description", "All the docs"}, {"status", "processed"}}));
    EXPECT_EQ(h.app.chat.attachments[3].item, h.app.chat.attachments[4].item);
}

// Signing out while a file uploads: the upload's connection is closed while the server still
// holds it, the sign-out goes out meanwhile rather than after it, and once the server would have
// taken the upload nothing more of the old session arrives.
TEST(AppAttachments, SigningOutEndsAnUploadOnItsWayAndTheSignOutGoesAtOnce) {
    testkit::FixtureServer server;
    velmora::testing::TempDir dir;
    const std::string path = (dir.root / "notes.txt").string();
    std::ofstream(path) << "private notes";
    server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/files/"}, {"wait", "upload"},
                                {"json", {{"id", "f1"}, {"filename", "notes.txt"}}}}}));
    ServedApp served(server);
    App& app = served.app;
    app.attach_file(path);
    const auto recorded = [&](const char* method, const char* at) -> std::optional<testkit::RecordedRequest> {
        for (auto& r : server.requests()) {
            if (r.method == method && r.path == at) return r;
        }
        return std::nullopt;
    };
    const auto within = [](const std::function<bool()>& done) {
        for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10); !done();) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    ASSERT_TRUE(within([&] { return recorded("POST", "/api/v1/files/").has_value(); }));

    app.sign_out();
    EXPECT_TRUE(within([&] { return recorded("POST", "/api/v1/auths/signout").has_value(); }))
        << "the sign-out waited behind the upload";
    EXPECT_TRUE(within([&] { return recorded("POST", "/api/v1/files/")->client_closed; }))
        << "the upload went on under the old token";
    const std::size_t seen = server.requests().size();
    server.release("upload");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.requests().size(), seen);
    EXPECT_FALSE(app.account.session_rx->try_recv());
    EXPECT_FALSE(app.finish_before_quit(std::chrono::seconds(3)).sign_out_unconfirmed);
}

// What the session reads or sends on the user's behalf (a list, a chat, an upload, a reply's
// request) is ended by a sign-out while the server still holds it: the sign-out goes out at once,
// not behind it, and nothing of it goes on under the old token.
TEST(AppSessionReads, SigningOutEndsEachReadAndSendOnItsWay) {
    velmora::testing::TempDir dir;
    const std::string file = (dir.root / "notes.txt").string();
    std::ofstream(file) << "private notes";
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        std::function<void(App&)> ask;
    };
    const std::vector<Case> cases = {
        {"the chat list", "GET", "/api/v1/chats/", [](App& app) { app.reload_lists(); }},
        {"the folders", "GET", "/api/v1/folders/", [](App& app) { app.load_folders(); }},
        {"a chat", "GET", "/api/v1/chats/c1", [](App& app) { app.open_chat("c1"); }},
        {"an upload", "POST", "/api/v1/files/", [&](App& app) { app.attach_file(file); }},
        {"a reply", "POST", "/api/chat/completions",
         [](App& app) {
             app.chat.conversation.chat_id = "c1";
             app.chat.selected_models = {"m1"};
             app.live.socket_sid = "sid-1";
             ASSERT_TRUE(app.send_message("Plan a trip"));
         }},
        {"reading a reply aloud", "POST", "/api/v1/audio/speech",
         [](App& app) {
             app.lists.server_info.tts_engine = "openai";
             app.speak("r1", "Lisbon in May");
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        testkit::FixtureServer server;
        server.script(Json::array({{{"method", k.method}, {"path", k.path}, {"wait", "held"}, {"json", Json::array()}}}));
        ServedApp served(server);
        App& app = served.app;
        k.ask(app);
        ASSERT_TRUE(within_ten_seconds([&] { return !positions_of(server.requests(), k.method, k.path).empty(); }));
        app.sign_out();
        EXPECT_TRUE(within_ten_seconds([&] { return !positions_of(server.requests(), "POST", "/api/v1/auths/signout").empty(); }))
            << "the sign-out waited behind it";
        EXPECT_TRUE(within_ten_seconds([&] {
            return server.requests().at(positions_of(server.requests(), k.method, k.path).at(0)).client_closed;
        })) << "it went on under the old token";
        const std::size_t seen = server.requests().size();
        server.release("held");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(server.requests().size(), seen);
    }
}

// Signing out while the server still holds a rename and a save, with a newer save of that chat
// queued behind the held one: all three reach the server under the old token, and only then the
// sign-out, so the server keeps the new title and the newest text.
TEST(AppSaving, SigningOutLetsTheWritesOnTheirWayAndQueuedLandFirst) {
    testkit::FixtureServer server;
    server.chats({{"chats", {{"c1", kept_chat("Trip", "where to?")}, {"c2", kept_chat("Notes", "draft")}}}});
    server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"wait", "rename"}, {"pass_on", true}, {"times", 1}}}));
    ServedApp served(server);
    App& app = served.app;
    records::ChatRecord record;
    record.id = "c2";
    record.title = "Notes";
    record.chat = kept_chat("Notes", "first edit");
    auto notes = chat::Conversation::from_record(record);
    app.rename_chat("c1", "New-Title");
    ASSERT_TRUE(within_ten_seconds([&] { return !request_positions(server.requests(), "/api/v1/chats/c1").empty(); }));
    // The save goes out behind the held rename; the newer one waits for it.
    ChatPatch edit;
    edit.fields["u1"] = {{"content", "first edit"}};
    app.save_chat(notes, edit);
    edit.fields["u1"] = {{"content", "second edit"}};
    app.save_chat(notes, edit);

    app.sign_out();
    EXPECT_FALSE(app.account.session) << "the sign-in form shows at once";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(request_positions(server.requests(), "/api/v1/auths/signout").empty()) << "the sign-out went before the writes";
    server.release("rename");
    ASSERT_TRUE(within_ten_seconds([&] { return !request_positions(server.requests(), "/api/v1/auths/signout").empty(); }));

    const auto requests = server.requests();
    const auto renames = request_positions(requests, "/api/v1/chats/c1");
    const auto saves = request_positions(requests, "/api/v1/chats/c2");
    const auto sign_out = request_positions(requests, "/api/v1/auths/signout").at(0);
    ASSERT_EQ(saves.size(), 2u) << "the queued save was dropped";
    EXPECT_LT(renames.back(), sign_out);
    EXPECT_LT(saves.back(), sign_out);
    const Json kept = server.kept_chats();
    EXPECT_EQ(kept.at("c1").at("title"), "New-Title");
    EXPECT_EQ(kept.at("c2").at("history").at("messages").at("u1").at("content"), "second edit");
    auto ended = app.msg_rx->recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(ended);
    app.handle_msg(std::move(*ended));
    for (const auto& t : app.toasts) EXPECT_NE(t.kind, ToastKind::Error) << t.text;
    const QuitReport left = app.finish_before_quit(std::chrono::seconds(3));
    EXPECT_TRUE(left.unsaved_before_sign_out.empty());
    EXPECT_FALSE(left.sign_out_unconfirmed);
}

// A write that fails or gets no answer in time is named: in a notice after a sign-out (which goes
// out anyway once the time is up), and in what quitting reports when the program ends first.
TEST(AppSaving, AWriteThatDoesNotLandAtTheEndOfTheSessionIsNamed) {
    struct Case {
        const char* name;
        bool refused;     // the server answers the rename with 500, else it holds it past the grace
        bool signs_out;   // else the program quits while signed in
        bool answered;    // the refusal is in before the sign-out, not yet applied
    };
    for (const Case& k : {Case{"refused, then signed out", true, true, false}, Case{"held, then signed out", false, true, false},
                          Case{"held, then quit", false, false, false},
                          Case{"refused and answered, not yet shown, then signed out", true, true, true}}) {
        SCOPED_TRACE(k.name);
        testkit::FixtureServer server;
        Json rule = {{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"wait", "rename"}};
        if (k.refused) rule.update({{"status", 500}, {"json", {{"detail", "disk full"}}}});
        server.script(Json::array({rule}));
        ServedApp served(server);
        App& app = served.app;
        // A quit says what it waits for once it has waited half a second: its grace lasts past that.
        app.accounts.write_grace = std::chrono::milliseconds(k.signs_out ? 400 : 1500);
        app.rename_chat("c1", "New-Title");
        ASSERT_TRUE(within_ten_seconds([&] { return !request_positions(server.requests(), "/api/v1/chats/c1").empty(); }));
        if (k.refused) server.release("rename");
        if (k.answered) ASSERT_TRUE(within_ten_seconds([&] { return app.account.writes.at(0)->finished(); }));
        const std::string why = k.refused ? "500" : "no answer in time";
        if (!k.signs_out) {
            std::vector<std::size_t> said;
            const QuitReport left = app.finish_before_quit(std::chrono::seconds(3), [&](std::size_t n) { said.push_back(n); });
            ASSERT_EQ(left.unsaved_before_quit.size(), 1u);
            EXPECT_EQ(left.unsaved_before_quit[0], "the rename to “New-Title” (no answer in time)");
            EXPECT_EQ(said, std::vector<std::size_t>{1}) << "the wait said once what it waits for";
            continue;
        }
        app.sign_out();
        auto ended = app.msg_rx->recv_for(std::chrono::seconds(5));
        ASSERT_TRUE(ended);
        app.handle_msg(std::move(*ended));
        ASSERT_FALSE(app.toasts.empty());
        const std::string& notice = app.toasts.back().text;
        EXPECT_TRUE(notice.starts_with("Not saved before the sign-out: the rename to “New-Title” (")) << notice;
        EXPECT_NE(notice.find(why), std::string::npos) << notice;
        EXPECT_FALSE(request_positions(server.requests(), "/api/v1/auths/signout").empty()) << "the sign-out waited for ever";
        const QuitReport left = app.finish_before_quit(std::chrono::seconds(3));
        EXPECT_TRUE(left.unsaved_before_sign_out.empty()) << "the notice was shown already";
    }
}

// A chat's changes land in the order they were made across a sign-out and the next sign-in of the
// same account: the next session's rename waits behind the last session's held one, and the rename
// that waited behind that one is dropped (it would only be overwritten). The line is the account's:
// another account signed in next is held by nothing of it, while the last account's renames still
// go under its own token.
TEST(AppSaving, TheNextSessionsChangeOfAChatLandsAfterTheLastSessionsOnes) {
    using Sent = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::string next_user;
        std::size_t sent_while_held;
        Sent sent;
        const char* last_title;
    };
    const std::vector<Case> cases = {
        {"the same account again", "ada", 1, {{"Title-One", "ada"}, {"Title-Three", "ada"}}, "Title-Three"},
        {"another account", "bob", 2, {{"Title-One", "ada"}, {"Title-Three", "bob"}, {"Title-Two", "ada"}}, "Title-Two"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        testkit::FixtureServer server;
        server.chats({{"chats", {{"c1", kept_chat("Trip", "where to?")}}}});
        server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"wait", "rename"}, {"pass_on", true}, {"times", 1}}}));
        ServedApp served(server);
        App& app = served.app;
        sign_in_as(app, server, "ada");
        app.rename_chat("c1", "Title-One");
        ASSERT_TRUE(within_ten_seconds([&] { return chat_writes(server, "c1").size() == 1; }));
        app.rename_chat("c1", "Title-Two");
        app.sign_out();
        sign_in_as(app, server, k.next_user);
        app.rename_chat("c1", "Title-Three");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(chat_writes(server, "c1").size(), k.sent_while_held) << "the held rename decided when the next one went";

        server.release("rename");
        ASSERT_TRUE(within_ten_seconds([&] { return chat_writes(server, "c1").size() == k.sent.size(); }));
        ASSERT_TRUE(within_ten_seconds([&] { return !request_positions(server.requests(), "/api/v1/auths/signout").empty(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(chat_writes(server, "c1"), k.sent);
        EXPECT_EQ(server.kept_chats().at("c1").at("title"), k.last_title);
        auto ended = app.msg_rx->recv_for(std::chrono::seconds(5));
        ASSERT_TRUE(ended);
        app.handle_msg(std::move(*ended));
        for (const auto& t : app.toasts) EXPECT_NE(t.kind, ToastKind::Error) << t.text;
    }
}

// Every kind of the user's writes, asked for just before a sign-out: each lands under the old token
// before the sign-out goes (a new chat, holding the user's message, among them; its reply is not
// asked for then), and one the server refuses is named in the notice.
TEST(AppSaving, EachKindOfWriteAskedJustBeforeASignOutLandsFirst) {
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        Json answer;  // the held request's answer; none: the kept chats answer it
        std::function<void(App&)> ask;
        std::string named;  // what the notice names, when the server refuses it
    };
    auto open_trip = [](App& app) {
        records::ChatRecord record;
        record.id = "c1";
        record.title = "Trip";
        record.chat = kept_chat("Trip", "where to?");
        app.chat.conversation = chat::Conversation::from_record(record);
    };
    const Json trip_record = {{"id", "c2"}, {"title", "Trip"}, {"chat", kept_chat("Trip", "where to?")},
                              {"updated_at", 1}, {"created_at", 1}, {"share_id", "s1"}};
    const std::vector<Case> cases = {
        {"a new chat", "POST", "/api/v1/chats/new", nullptr,
         [](App& app) {
             app.chat.selected_models = {"m1"};
             ASSERT_TRUE(app.send_message("Plan a trip to Lisbon"));
         },
         "the new chat of “Plan a trip to Lisbon”"},
        {"a save", "POST", "/api/v1/chats/c1", nullptr, [&](App& app) { open_trip(app); app.save_current_chat(); },
         "the save of “Trip”"},
        {"a rename", "POST", "/api/v1/chats/c1", nullptr, [](App& app) { app.rename_chat("c1", "Lisbon"); },
         "the rename to “Lisbon”"},
        {"a fork", "POST", "/api/v1/chats/c1/fork", trip_record, [&](App& app) { open_trip(app); app.fork_chat("u1"); },
         "the fork of “Trip”"},
        {"a share link", "POST", "/api/v1/chats/c1/share", trip_record, [&](App& app) { open_trip(app); app.share_chat("c1"); },
         "the share link of “Trip”"},
        {"a copy", "POST", "/api/v1/chats/c1/clone", trip_record, [](App& app) { app.clone_chat("c1", "Trip 2"); },
         "the copy of a chat"},
        {"a pin", "POST", "/api/v1/chats/c1/pin", nullptr, [](App& app) { app.toggle_pin_chat("c1"); },
         "the pin switch of a chat"},
        {"an archive", "POST", "/api/v1/chats/c1/archive", trip_record, [](App& app) { app.archive_chat("c1"); },
         "the archive switch of a chat"},
        {"a move", "POST", "/api/v1/chats/c1/folder", nullptr, [](App& app) { app.move_chat_to_folder("c1", "f1"); },
         "the move of a chat into a folder"},
        {"a tag", "POST", "/api/v1/chats/c1/tags", Json::array(), [](App& app) { app.add_chat_tag("c1", "travel"); },
         "the tag “travel” on a chat"},
        {"a deletion", "DELETE", "/api/v1/chats/c1", true, [](App& app) { app.delete_chat("c1"); },
         "the deletion of a chat"},
        {"a new folder", "POST", "/api/v1/folders/", Json{{"id", "f1"}}, [](App& app) { app.create_folder("Work", std::nullopt); },
         "the new folder “Work”"},
        {"a rating", "POST", "/api/v1/evaluations/feedback", Json{{"id", "fb1"}},
         [&](App& app) {
             open_trip(app);
             records::Message reply = chat::new_message("assistant", "Lisbon", std::string("u1"));
             reply.id = "r1";
             reply.model = "m1";
             app.chat.conversation.insert_message(reply);
             app.rate_message("r1", 1);
         },
         "the rating of a reply"},
        {"the settings", "POST", "/api/v1/users/user/settings/update", Json::object(),
         [](App& app) {
             app.lists.loaded.user_settings = true;
             app.ui_setting("memory", true);
             app.save_user_settings();
         },
         "the settings"},
    };
    for (const Case& k : cases) {
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (refused ? ", refused" : ""));
            testkit::FixtureServer server;
            server.chats({{"chats", {{"c1", kept_chat("Trip", "where to?")}}}});
            Json rule = {{"method", k.method}, {"path", k.path}, {"wait", "write"}, {"times", 1}};
            if (refused) rule.update({{"status", 500}, {"json", {{"detail", "disk full"}}}});
            else if (k.answer.is_null()) rule["pass_on"] = true;
            else rule["json"] = k.answer;
            server.script(Json::array({rule}));
            ServedApp served(server);
            App& app = served.app;
            sign_in_as(app, server, "ada");
            k.ask(app);
            ASSERT_TRUE(within_ten_seconds([&] { return !positions_of(server.requests(), k.method, k.path).empty(); }));
            app.sign_out();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(request_positions(server.requests(), "/api/v1/auths/signout").empty()) << "the sign-out went first";
            server.release("write");
            ASSERT_TRUE(within_ten_seconds([&] { return !request_positions(server.requests(), "/api/v1/auths/signout").empty(); }));
            const auto requests = server.requests();
            const std::size_t write = positions_of(requests, k.method, k.path).at(0);
            EXPECT_FALSE(requests[write].client_closed) << "the write was given up at the sign-out";
            EXPECT_TRUE(request_positions(requests, "/api/chat/completions").empty()) << "a reply was asked for after the sign-out";
            if (!refused && k.path == "/api/v1/chats/new") {
                bool kept = false;
                const Json chats = server.kept_chats();
                for (const auto& [id, c] : chats.items()) kept = kept || c.dump().find("Plan a trip to Lisbon") != std::string::npos;
                EXPECT_TRUE(kept) << "the new chat is not on the server";
            }
            auto ended = app.msg_rx->recv_for(std::chrono::seconds(5));
            ASSERT_TRUE(ended);
            app.handle_msg(std::move(*ended));
            std::string notice;
            for (const auto& t : app.toasts)
                if (t.kind == ToastKind::Error) notice = t.text;
            if (refused) {
                EXPECT_TRUE(notice.starts_with("Not saved before the sign-out: " + k.named + " (500")) << notice;
            } else {
                EXPECT_EQ(notice, "");
            }
        }
    }
}

// What did not land before a sign-out is named to its own account only: another account signed in
// by then learns how many of the last one's changes were lost, never its chats' titles, on screen
// or in what quitting prints.
TEST(AppSaving, TheSignOutNoticeNamesTheLastAccountsChatsOnlyToIt) {
    struct Case {
        const char* name;
        std::optional<std::string> next_user;
        bool quits;  // the program quits before the notice shows
        std::string said;
        bool bob_after = false;  // Bob signs in while the notice is still on screen
        bool next_signs_out = false;  // the next account signs out again before the notice
    };
    const std::string named = "the rename to “Ada-Secret-Title” (500";
    const std::string counted = "1 change of the account that signed out";
    const std::vector<Case> cases = {
        {"nobody signed in", std::nullopt, false, named},
        {"the same account again", "ada", false, named},
        {"another account", "bob", false, counted},
        {"another account, then quit", "bob", true, counted},
        {"nobody signed in, then another account while it shows", std::nullopt, false, counted, true},
        {"another account signed in and out again", "bob", false, counted, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        testkit::FixtureServer server;
        server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"wait", "rename"}, {"status", 500}}}));
        ServedApp served(server);
        App& app = served.app;
        sign_in_as(app, server, "ada");
        app.rename_chat("c1", "Ada-Secret-Title");
        ASSERT_TRUE(within_ten_seconds([&] { return !request_positions(server.requests(), "/api/v1/chats/c1").empty(); }));
        app.sign_out();
        if (k.next_user) {
            sign_in_as(app, server, *k.next_user);
            app.keep_session_end_notices_to_their_accounts();  // as at a sign-in's result
        }
        if (k.next_signs_out) app.sign_out();
        server.release("rename");
        std::vector<std::string> said;
        if (k.quits) {
            ASSERT_TRUE(within_ten_seconds([&] { return app.accounts.session_ends.at(0)->finished.is_set(); }));
            said = app.finish_before_quit(std::chrono::seconds(3)).unsaved_before_sign_out;
        } else {
            while (!app.accounts.session_ends.at(0)->reported) {
                auto ended = app.msg_rx->recv_for(std::chrono::seconds(5));
                ASSERT_TRUE(ended);
                app.handle_msg(std::move(*ended));
            }
            if (k.bob_after) {
                records::SessionUser bob;
                bob.id = bob.name = "bob";
                app.handle_msg(msg::SignedIn{api::ServerSession::create(server.base_url(), std::string("bob-token")), bob});
            }
            for (const auto& t : app.toasts) said.push_back(t.text);
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(k.said), std::string::npos) << said[0];
        if (k.said == counted) EXPECT_EQ(said[0].find("Ada-Secret"), std::string::npos) << said[0];
    }
}

// Every change of a chat goes in the chat's line, behind the one asked for before it, within a
// session and across a sign-out and the next sign-in: the second of two changes reaches the server
// only once the first, held there, was answered, so the chat ends as the second leaves it.
TEST(AppSaving, EachChangeOfAChatWaitsForTheOneBeforeIt) {
    struct Case {
        const char* name;
        std::string first_method, first_path;  // held at the server
        std::function<void(App&)> first;
        std::string second_method, second_path;
        std::function<void(App&)> second;
    };
    const std::vector<Case> cases = {
        {"a move, then another", "POST", "/api/v1/chats/c1/folder", [](App& app) { app.move_chat_to_folder("c1", "f1"); },
         "POST", "/api/v1/chats/c1/folder", [](App& app) { app.move_chat_to_folder("c1", "f2"); }},
        {"a rename, then a tag", "POST", "/api/v1/chats/c1", [](App& app) { app.rename_chat("c1", "Lisbon"); },
         "POST", "/api/v1/chats/c1/tags", [](App& app) { app.add_chat_tag("c1", "travel"); }},
        {"a tag, then its removal", "POST", "/api/v1/chats/c1/tags", [](App& app) { app.add_chat_tag("c1", "travel"); },
         "DELETE", "/api/v1/chats/c1/tags", [](App& app) { app.remove_chat_tag("c1", "travel"); }},
        {"a pin, then the deletion", "POST", "/api/v1/chats/c1/pin", [](App& app) { app.toggle_pin_chat("c1"); },
         "DELETE", "/api/v1/chats/c1", [](App& app) { app.delete_chat("c1"); }},
    };
    for (const Case& k : cases) {
        for (const bool signs_in_again : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (signs_in_again ? ", across a sign-in" : ""));
            testkit::FixtureServer server;
            server.chats({{"chats", {{"c1", kept_chat("Trip", "where to?")}}}});
            server.script(Json::array({{{"method", k.first_method}, {"path", k.first_path}, {"wait", "first"},
                                        {"json", Json::object()}, {"times", 1}},
                                       {{"method", k.second_method}, {"path", k.second_path}, {"json", Json::object()}}}));
            ServedApp served(server);
            App& app = served.app;
            sign_in_as(app, server, "ada");
            k.first(app);
            ASSERT_TRUE(within_ten_seconds([&] { return !positions_of(server.requests(), k.first_method, k.first_path).empty(); }));
            if (signs_in_again) {
                app.sign_out();
                sign_in_as(app, server, "ada");
            }
            k.second(app);
            const bool same = k.first_method == k.second_method && k.first_path == k.second_path;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(positions_of(server.requests(), k.second_method, k.second_path).size(), same ? 1u : 0u)
                << "the second change went out while the first was still on its way";
            server.release("first");
            ASSERT_TRUE(within_ten_seconds(
                [&] { return positions_of(server.requests(), k.second_method, k.second_path).size() == (same ? 2u : 1u); }));
            const auto requests = server.requests();
            EXPECT_LT(positions_of(requests, k.first_method, k.first_path).front(),
                      positions_of(requests, k.second_method, k.second_path).back());
            if (same) EXPECT_EQ(Json::parse(requests[positions_of(requests, "POST", k.second_path).back()].body).at("folder_id"), "f2");
        }
    }
}

// A write refused with 401 is shown once the session check finds the session good; it is not named
// again in the sign-out's notice, nor in what quitting prints.
TEST(AppSaving, ARefusalShownAfterTheSessionCheckIsNotNamedAgain) {
    testkit::FixtureServer server;
    const Json user = {{"id", "ada"}, {"email", "ada@example.com"}, {"token", "t"}, {"role", "user"}};
    server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"status", 401},
                                {"json", {{"detail", "We could not find what you're looking for :/"}}}},
                               {{"path", "/api/v1/auths/"}, {"json", user}}}));
    ServedApp served(server);
    App& app = served.app;
    sign_in_as(app, server, "ada");
    app.rename_chat("c1", "Ada-Title");
    ASSERT_TRUE(served.apply_until<msg::SessionRechecked>(1));
    std::vector<std::string> shown;
    for (const auto& t : app.toasts) shown.push_back(t.text);
    EXPECT_EQ(shown, std::vector<std::string>{"We could not find what you're looking for :/"});
    app.sign_out();
    auto ended = app.msg_rx->recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(ended);
    app.handle_msg(std::move(*ended));
    for (const auto& t : app.toasts) EXPECT_EQ(t.text.find("Not saved"), std::string::npos) << t.text;
    const QuitReport left = app.finish_before_quit(std::chrono::seconds(3));
    EXPECT_TRUE(left.unsaved_before_sign_out.empty()) << left.unsaved_before_sign_out.at(0);
    EXPECT_TRUE(left.unsaved_before_quit.empty()) << left.unsaved_before_quit.at(0);
}

// The user's next message right after a reply waits while the server is still at work on the chat
// (here its follow-ups of that reply, whose write points the stored chat back at the reply), so
// the stored chat ends on the new reply; once a check found the server done, a message goes at
// once.
TEST(AppChatLine, AMessageRightAfterAReplyWaitsUntilTheServerIsDoneWithTheChat) {
    ServedChat c(1500);
    App& app = c.app;
    const std::string r1 = c.first_exchange();

    const std::string r2 = c.send("m2", "And after that?");
    const std::string u2 = *app.chat.conversation.find(r2)->parentId;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(c.completions(), 1u) << "the message went out while the server was still at work on the chat";
    ASSERT_TRUE(within_ten_seconds([&] { c.drain(); return c.completions() == 2; }));
    c.finish(r2, "Porto.");
    // Read once the server's own write after the first reply is in.
    ASSERT_TRUE(within_ten_seconds([&] { return c.stored().at("messages").at(r1).contains("followUps"); }));
    const Json history = c.stored();
    EXPECT_EQ(history.at("currentId"), r2) << "the stored chat points back at an earlier reply";
    EXPECT_EQ(history.at("messages").at(u2).at("parentId"), r1);
    EXPECT_EQ(history.at("messages").at(r2).at("parentId"), u2);

    // A check finds the server done with the chat: the next message goes without a wait.
    ASSERT_TRUE(within_ten_seconds([&] {
        c.served.now += 2;
        app.poll_running_chats();
        c.drain();
        return app.chat.server_working.empty();
    }));
    const std::string r3 = c.send("m2", "And then?");
    EXPECT_TRUE(app.replies.held_completions.empty()) << "the message waited in the chat's line";
    ASSERT_TRUE(within_ten_seconds([&] { return c.completions() == 3; }));

    // So does the server's word that the chat's last task ended.
    c.finish(r3, "Porto.");
    ASSERT_FALSE(app.chat.server_working.empty());
    c.event(r3, "chat:active", {{"active", false}});
    c.send("m2", "Last one?");
    EXPECT_TRUE(app.replies.held_completions.empty()) << "the message waited in the chat's line";
    ASSERT_TRUE(within_ten_seconds([&] { return c.completions() == 4; }));
}

// Stopping a reply whose request still waits for the server keeps the request from going out, and
// asks the server to stop nothing: its work after the last reply goes on. The message never
// reached the server, and leaves the chat here too: its text goes back to the user, and the next
// message is sent, and stored, without it.
TEST(AppChatLine, StoppingAReplyWhoseRequestWaitsSendsNothing) {
    ServedChat c(1500);
    App& app = c.app;
    const std::string r1 = c.first_exchange();
    const std::string r2 = c.send("m2", "And after that?");
    const std::string u2 = *app.chat.conversation.find(r2)->parentId;
    ASSERT_TRUE(app.is_busy());
    EXPECT_EQ(app.stop_generating(), std::vector<std::string>{"And after that?"});
    EXPECT_FALSE(app.is_busy());
    EXPECT_FALSE(app.chat.conversation.find(r2));
    EXPECT_FALSE(app.chat.conversation.find(u2));
    EXPECT_EQ(app.chat.conversation.current_id, r1);
    EXPECT_TRUE(app.chat.conversation.find(r1)->childrenIds.empty());
    ASSERT_TRUE(within_ten_seconds([&] { return c.stored().at("messages").at(r1).contains("followUps"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(c.completions(), 1u) << "the stopped reply's request went out";
    EXPECT_TRUE(positions_of(c.server.requests(), "POST", "/api/tasks/chat/c1/stop").empty());

    const std::string r3 = c.send("m2", "Then where?");
    ASSERT_TRUE(within_ten_seconds([&] { c.drain(); return c.completions() == 2; }));
    c.finish(r3, "Porto.");
    const Json stored = c.stored();
    EXPECT_FALSE(stored.at("messages").contains(u2)) << "the stopped message was stored after all";
    EXPECT_FALSE(stored.at("messages").contains(r2));
    EXPECT_EQ(stored.at("messages").at(*app.chat.conversation.find(r3)->parentId).at("parentId"), r1);
}

// Stopping a continuation, an ask-again or an edit whose request still waits for the server takes
// back only what the request added: the reply the server has and its message stay, shown and done
// as they were; an edited copy leaves the chat and its text goes back to the user.
TEST(AppChatLine, StoppingAWaitingRequestForAReplyTheServerHasKeepsTheReply) {
    struct Case {
        const char* name;
        std::function<void(App&, const std::string& reply, const std::string& message)> ask;
        std::vector<std::string> given_back;
    };
    const std::vector<Case> cases = {
        {"continue", [](App& app, const std::string& reply, const std::string&) { app.continue_reply(reply); }, {}},
        {"ask again", [](App& app, const std::string& reply, const std::string&) { app.regenerate(reply); }, {}},
        {"edit", [](App& app, const std::string&, const std::string& message) { app.edit_message(message, "Where else?"); },
         {"Where else?"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ServedChat c(1500);
        App& app = c.app;
        const std::string r1 = c.first_exchange();
        const std::string u1 = *app.chat.conversation.find(r1)->parentId;
        const std::size_t shown = app.chat.conversation.messages.size();
        k.ask(app, r1, u1);
        ASSERT_TRUE(app.is_busy());
        ASSERT_FALSE(app.replies.held_completions.empty()) << "the request went at once";
        EXPECT_EQ(app.stop_generating(), k.given_back);
        EXPECT_FALSE(app.is_busy());
        const chat::Conversation& chat = app.chat.conversation;
        ASSERT_TRUE(chat.find(u1)) << "the message the server has left the chat";
        ASSERT_TRUE(chat.find(r1)) << "the reply the server has left the chat";
        EXPECT_TRUE(chat.find(r1)->done);
        EXPECT_EQ(chat.find(r1)->content, "Lisbon.");
        EXPECT_FALSE(chat.find(r1)->error);
        EXPECT_EQ(chat.find(u1)->childrenIds, std::vector<std::string>{r1});
        EXPECT_EQ(chat.messages.size(), shown);
        EXPECT_EQ(chat.current_id, r1);

        ASSERT_TRUE(within_ten_seconds([&] { return c.stored().at("messages").at(r1).contains("followUps"); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        c.drain();
        EXPECT_EQ(c.completions(), 1u) << "the stopped request went out";
        const Json stored = c.stored();
        EXPECT_EQ(stored.at("messages").size(), shown);
        EXPECT_EQ(stored.at("messages").at(r1).value("content", ""), "Lisbon.");
        EXPECT_EQ(app.chat.conversation.current_id, r1);
    }
}

// A sign-out while a message waits for the server is a write like the others: the message goes
// out once the server is done and before the sign-out, or, when the user stops waiting for it at
// the sign-in form, it is named.
TEST(AppChatLine, AMessageWaitingForTheServerAtASignOutLandsOrIsNamed) {
    for (const bool in_time : {true, false}) {
        SCOPED_TRACE(in_time ? "the server is done in time" : "the user stops waiting");
        ServedChat c(1500);
        App& app = c.app;
        c.first_exchange();
        c.send("m2", "And after that?");
        app.sign_out();
        ASSERT_TRUE(app.session_wait());
        EXPECT_EQ(app.session_wait()->for_server, std::vector<std::string>{"the message “And after that?” in “Trip”"});
        if (!in_time) app.stop_waiting_for_session_ends();
        ASSERT_TRUE(within_ten_seconds([&] { return !request_positions(c.server.requests(), "/api/v1/auths/signout").empty(); }));
        const auto requests = c.server.requests();
        const auto sign_out = request_positions(requests, "/api/v1/auths/signout").at(0);
        const auto sent = request_positions(requests, "/api/chat/completions");
        auto ended = app.msg_rx->recv_for(std::chrono::seconds(5));
        ASSERT_TRUE(ended);
        app.handle_msg(std::move(*ended));
        std::string notice;
        for (const auto& t : app.toasts)
            if (t.text.starts_with("Not saved")) notice = t.text;
        if (in_time) {
            ASSERT_EQ(sent.size(), 2u) << "the message was dropped";
            EXPECT_LT(sent[1], sign_out);
            EXPECT_EQ(notice, "");
        } else {
            EXPECT_EQ(sent.size(), 1u) << "the message went out after the user stopped waiting";
            EXPECT_EQ(notice,
                      "Not saved before the sign-out: the message “And after that?” in “Trip” (not sent: you stopped waiting).");
        }
    }
}

TEST(AppRating, SameRatingClearsAndTheRecordNamesChatMessageAndModel) {
    Harness h;
    auto& c = h.app.chat.conversation;
    auto r = chat::new_message("assistant", "a", std::string("u0"));
    r.id = "r1";
    c.insert_message(r);
    h.app.rate_message("r1", 1);
    EXPECT_FALSE(c.find("r1")->annotation) << "an unsaved chat is not rated";

    c.chat_id = "c1";
    c.find("r1")->annotation = Json{{"reason", "kept"}};
    struct Step {
        std::int8_t asked;
        std::int64_t stored;
    };
    for (auto [asked, stored] : {Step{1, 1}, Step{1, 0}, Step{-1, -1}, Step{1, 1}}) {
        h.app.rate_message("r1", asked);
        EXPECT_EQ(c.find("r1")->annotation, (Json{{"reason", "kept"}, {"rating", stored}}));
    }
    Json record = feedback_record(c, *c.find("r1"), -1, "u9");
    EXPECT_EQ(record, Json::parse(R"({"type":"rating","data":{"rating":-1,"model_id":"","sibling_model_ids":null,
        "reason":"","comment":""},"meta":{"chat_id":"c1","message_id":"r1","message_index":"u0","arena":false},
        "snapshot":{"chat":{"id":"c1"}},"user_id":"u9"})"));

    c.find("r1")->annotation = Json("odd");
    h.app.rate_message("r1", -1);
    EXPECT_EQ(c.find("r1")->annotation, Json({{"rating", -1}}));
}

}  // namespace
}  // namespace velmora::app
