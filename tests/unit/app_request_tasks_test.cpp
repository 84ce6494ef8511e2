// The App's request tasks against the fixture server: each sends its one request (or two for the
// task check) and posts exactly one message, with the texts the user sees and the list to reload.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../fixture_server/fixture.hpp"
#include "api/mime_type.hpp"
#include "app/account/session_tasks.hpp"
#include "app/lists/chat_changes.hpp"
#include "app/chat/chat_tasks.hpp"
#include "app/lists/list_tasks.hpp"
#include "app_task_support.hpp"
#include "base/error.hpp"

using namespace velmora;
using Json = nlohmann::json;
using testkit::FixtureServer;
using testkit::RecordedRequest;
using velmora::testing::as;
using velmora::testing::find_msg;
using velmora::testing::post_one;
namespace msg = app::msg;
using Task = std::function<net::Awaitable<app::AppMsg>(api::ServerSession)>;
using Check = std::function<void(const app::AppMsg&)>;

namespace {

// The error toast a task posted. The failures of the model list, the tool list and the
// configuration come in their own messages (a message sent meanwhile waits for them), which the App
// shows as that same toast.
std::string error_text(const app::AppMsg& m) {
    // The three messages are tried in turn and a toast is the last resort. For a list message the
    // rows must be empty as well, so a task that reports a failure and still hands over rows fails
    // here. A message without a failure gives an empty text, which then misses whatever text the
    // caller expects.
    if (const auto* models = find_msg<msg::Models>(m)) {
        EXPECT_TRUE(models->models.empty());
        return models->failure.value_or("");
    }
    if (const auto* tools = find_msg<msg::Tools>(m)) {
        EXPECT_TRUE(tools->tools.empty());
        return tools->failure.value_or("");
    }
    // The configuration message has no list to check, so only its failure text is taken.
    if (const auto* info = find_msg<msg::ServerInfo>(m)) return info->failure.value_or("");
    const auto& n = as<msg::ShowToast>(m);
    EXPECT_EQ(n.kind, app::ToastKind::Error);
    return n.text;
}

// Builds the check for tasks whose whole answer is "reload this list". The kind is captured by
// value, so the returned function can sit in a case table, or be called at once as
// `refresh(kind)(m)`.
Check refresh(app::RefreshKind kind) {
    return [kind](const app::AppMsg& m) { EXPECT_EQ(as<msg::Refresh>(m).kind, kind); };
}

// What the tests share: a server, a runtime and two sessions. The order of the members matters:
// `session` takes its address from `server.base_url()`, so the server has to be built first, and
// it is also destroyed last, after the sessions and the runtime that used it.
struct Served {
    FixtureServer server;
    net::Runtime rt;
    // The token given here is what the header checks further down expect as "Bearer tok".
    api::ServerSession session = api::ServerSession::create(server.base_url(), "tok", net::ClientEnv{});
    // Nothing listens there: every request fails in the transport.
    api::ServerSession nowhere = api::ServerSession::create("http://127.0.0.1:1", "tok", net::ClientEnv{});

    // Runs `task` against `reply` for `path` and returns the message and the one request sent.
    std::pair<app::AppMsg, RecordedRequest> run(const Task& task, Json rule) {
        // The reset drops what earlier runs in the same test recorded. Without it the count below
        // would include their requests, and `front()` would return the oldest one instead of this
        // run's.
        server.reset();
        server.script(Json::array({std::move(rule)}));
        // The recorded requests are read only after the task's message has arrived, so the
        // exchange is over by then.
        app::AppMsg m = post_one(rt, task(session));
        auto recorded = server.requests();
        // A wrong count is only noted, but an empty list has to stop the test, because `front()`
        // on an empty vector is undefined. An ASSERT cannot do that here: it returns without a
        // value, which a function returning a pair does not allow. The exception takes its place.
        EXPECT_EQ(recorded.size(), 1u);
        if (recorded.empty()) throw std::runtime_error("no request reached the server");
        return {std::move(m), recorded.front()};
    }
};

// One entry of a chat list, such as id "c1" with title "T c1". Lists are built from these, while a
// task that reads back a single chat is answered with `chat_record`.
Json row(const char* id) { return {{"id", id}, {"title", std::string("T ") + id}, {"updated_at", 2}, {"created_at", 1}}; }
// A whole chat as the server returns it: the list fields plus the nested "chat" document. It has
// no "pinned" key; the move cases add one themselves.
Json chat_record(const char* id) { return {{"id", id}, {"title", "T"}, {"chat", {{"title", "T"}}}, {"updated_at", 1}, {"created_at", 1}}; }

}  // namespace

// An id is user or server data and must stay one path segment. The checks look at `raw_path`, the
// path as sent, since the decoded path can no longer tell an escaped slash from a real one.
TEST(AppRequestTasks, HostileIdsReachOnlyTheirOwnEndpoint) {
    Served s;
    // Unescaped, "../folders/x" would be resolved into DELETE /api/v1/folders/x.
    auto [m, req] = s.run([](auto session) { return app::delete_chat_task(session, "../folders/x"); },
                          {{"path", "/api/v1/chats/../folders/x"}, {"status", 200}});
    // The slashes inside the id become %2F while its dots stay as they are: "../folders/x" is sent
    // as "..%2Ffolders%2Fx", which is one segment and so cannot climb out of the chats endpoint.
    EXPECT_EQ(req.method, "DELETE");
    EXPECT_EQ(req.raw_path, "/api/v1/chats/..%2Ffolders%2Fx");
    refresh(app::RefreshKind::Folders)(m);
    // A segment that is nothing but dots would be resolved away even without a slash, so here the
    // dots themselves must be escaped. Only the sent path matters in this loop; the posted message
    // is not looked at.
    for (const char* id : {"..", "."}) {
        auto [m2, req2] = s.run([id](auto session) { return app::open_chat_task(session, id); },
                                {{"path", "/nothing"}, {"status", 404}});
        // `id[1]` is the second dot of ".." and the terminating zero of ".", so it picks two
        // escaped dots for the first id and one for the second.
        EXPECT_EQ(req2.raw_path, std::string("/api/v1/chats/") + (id[1] ? "%2E%2E" : "%2E"));
    }
    // An empty id would name the whole collection; nothing is sent.
    s.server.reset();
    // The refusal still arrives as an ordinary posted message, so a caller waiting for the task's
    // one message is not left hanging.
    EXPECT_EQ(error_text(post_one(s.rt, app::delete_chat_task(s.session, ""))), "empty id in a request path");
    EXPECT_TRUE(s.server.requests().empty());
}

// Each case pairs a loading task with the request it must send and the message it must post. Tasks
// that take an argument are wrapped in a lambda, so that all of them fit the one `Task` signature,
// which takes just a session.
TEST(AppRequestTasks, EachReadAsksForItsPathAndPostsItsList) {
    Served s;
    Json rows = Json::array({row("c1"), row("c2")});
    Json folder = {{"id", "f1"}, {"name", "Work"}};
    Json note = {{"id", "n1"}, {"title", "N"}};
    Json tool = {{"id", "t1"}, {"name", "Calc"}};
    Json memory = {{"id", "m1"}, {"content", "likes tea"}};
    Json prompt = {{"command", "/hi"}, {"title", "Hi"}, {"content", "hello"}};
    Json model = {{"id", "llama"}, {"name", "Llama"}};
    Json user = {{"id", "u1"}, {"name", "Ann"}, {"email", "a@x"}, {"role", "user"}};
    Json collection = {{"id", "k1"}, {"name", "Docs"}};
    // Looking at the second row proves that the list kept the server's order as well as its
    // length. The ASSERT leaves only this lambda, but that is enough to keep `r[1]` from reading
    // past a short list.
    auto chats = [](const std::vector<records::ChatListItem>& r) {
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].id, "c2");
    };
    struct Case {
        const char* name;
        Task task;
        // Used twice: as the path the server answers on and as the path the request must have had.
        const char* path;
        // Compared with the query as sent, so the escaping is part of the expectation; an empty
        // string means no query at all.
        const char* query;
        Json reply;
        Check check;
    };
    // Several pairs fix a choice. Models and knowledge are accepted as a bare array or wrapped in
    // an object, under "data" and "items". An empty user search leaves the parameter out, but a
    // single space is a real search and goes out as "query=+". Adding a read means adding a row
    // here; the loop below needs no change.
    const Case cases[] = {
        {"tags", [](auto se) { return app::load_chat_tags_task(se, "c1"); }, "/api/v1/chats/c1/tags", "",
         Json::array({{{"name", "work"}}, "bare", {{"name", 5}}, {{"id", 1}}, {{"name", ""}}}),
         [](auto& m) {
             auto& t = as<msg::ChatTags>(m);
             EXPECT_EQ(t.chat_id, "c1");
             // Of the five entries only those whose "name" is a string count: "work" and the empty
             // name stay, while the bare string, the numeric name and the entry without a name are
             // skipped without failing the list.
             EXPECT_EQ(t.tags, (std::vector<std::string>{"work", ""}));
         }},
        {"search", [](auto se) { return app::search_chats_task(se, "a b&c"); }, "/api/v1/chats/search", "text=a+b%26c&page=1",
         rows,
         [&](auto& m) {
             // The message carries the search text as it was typed, "a b&c", although the request
             // had it escaped as "a+b%26c". The two forms must not be mixed up when results are
             // matched to a query.
             EXPECT_EQ(as<msg::SearchResults>(m).query, "a b&c");
             chats(as<msg::SearchResults>(m).rows);
         }},
        {"page", app::load_chat_page, "/api/v1/chats/", "page=1", rows,
         [&](auto& m) {
             EXPECT_EQ(as<msg::ChatPage>(m).page, 1);
             chats(as<msg::ChatPage>(m).rows);
         }},
        {"pinned", app::load_pinned_chats, "/api/v1/chats/pinned", "", rows,
         [&](auto& m) { chats(as<msg::PinnedChats>(m).rows); }},
        {"folder chats", [](auto se) { return app::load_folder_chats_task(se, "f1"); }, "/api/v1/chats/folder/f1/list",
         "page=1", rows,
         [&](auto& m) {
             // The rows alone do not say which folder was asked for, so the message has to repeat
             // the id.
             EXPECT_EQ(as<msg::FolderChats>(m).folder_id, "f1");
             chats(as<msg::FolderChats>(m).rows);
         }},
        {"archived", app::load_archived_chats_task, "/api/v1/chats/archived", "", rows,
         [&](auto& m) { chats(as<msg::ArchivedChats>(m).rows); }},
        {"notes", app::load_notes, "/api/v1/notes/", "", Json::array({note}),
         [](auto& m) { EXPECT_EQ(as<msg::Notes>(m).notes.at(0).id, "n1"); }},
        {"tools", app::load_tools, "/api/v1/tools/", "", Json::array({tool}),
         [](auto& m) { EXPECT_EQ(as<msg::Tools>(m).tools.at(0).id, "t1"); }},
        {"models wrapped", app::load_models, "/api/models", "", {{"data", Json::array({model})}},
         [](auto& m) { EXPECT_EQ(as<msg::Models>(m).models.at(0).id, "llama"); }},
        {"models bare", app::load_models, "/api/models", "", Json::array({model, model}),
         [](auto& m) { EXPECT_EQ(as<msg::Models>(m).models.size(), 2u); }},
        {"folders", app::load_folders_task, "/api/v1/folders/", "", Json::array({folder}),
         [](auto& m) { EXPECT_EQ(as<msg::Folders>(m).folders.at(0).name, "Work"); }},
        {"memories", app::load_memories, "/api/v1/memories/", "", Json::array({memory}),
         [](auto& m) { EXPECT_EQ(as<msg::Memories>(m).memories.at(0).id, "m1"); }},
        {"prompts", app::load_prompts, "/api/v1/prompts/", "", Json::array({prompt}),
         [](auto& m) { EXPECT_EQ(as<msg::Prompts>(m).prompts.at(0).command, "/hi"); }},
        {"no prompts", app::load_prompts, "/api/v1/prompts/", "", Json::array(),
         [](auto& m) { EXPECT_TRUE(as<msg::Prompts>(m).prompts.empty()); }},
        {"users, no search", [](auto se) { return app::load_users(se, ""); }, "/api/v1/users/", "page=1",
         {{"users", Json::array({user})}, {"total", 1}},
         [](auto& m) { EXPECT_EQ(as<msg::Users>(m).users.at(0).id, "u1"); }},
        {"users, search", [](auto se) { return app::load_users(se, "dev team"); }, "/api/v1/users/",
         "page=1&query=dev+team", Json::array({user}),
         [](auto& m) { EXPECT_EQ(as<msg::Users>(m).users.size(), 1u); }},
        {"users, one space", [](auto se) { return app::load_users(se, " "); }, "/api/v1/users/", "page=1&query=+",
         Json::array(), [](auto& m) { EXPECT_TRUE(as<msg::Users>(m).users.empty()); }},
        {"knowledge", app::load_knowledge, "/api/v1/knowledge/", "", {{"items", Json::array({collection})}},
         [](auto& m) { EXPECT_EQ(as<msg::Knowledge>(m).knowledge.at(0).id, "k1"); }},
        {"knowledge, bare list", app::load_knowledge, "/api/v1/knowledge/", "", Json::array({collection}),
         [](auto& m) { EXPECT_EQ(as<msg::Knowledge>(m).knowledge.size(), 1u); }},
        {"reload", [](auto se) { return app::reload_chat(se, "c1"); }, "/api/v1/chats/c1", "", chat_record("c1"),
         [](auto& m) { EXPECT_EQ(as<msg::ChatReloaded>(m).chat.chat_id, "c1"); }},
        {"empty tags", [](auto se) { return app::load_chat_tags_task(se, "c1"); }, "/api/v1/chats/c1/tags", "", Json::array(),
         [](auto& m) { EXPECT_TRUE(as<msg::ChatTags>(m).tags.empty()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [m, req] = s.run(c.task, {{"path", c.path}, {"json", c.reply}});
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.path, c.path);
        // The raw query is compared, not a decoded one: decoding would hide a "&" that was sent
        // unescaped and split the search text into two parameters.
        EXPECT_EQ(req.raw_query, c.query);
        EXPECT_EQ(req.header("Authorization"), "Bearer tok");
        // The read's own check runs last, after the request itself has been verified to be a plain
        // GET without a body.
        EXPECT_TRUE(req.body.empty());
        c.check(m);
    }
}

// A save reports success and failure through the same `ChatSaved` message, never through a toast,
// so the chat id is there in both outcomes.
TEST(AppRequestTasks, SaveChatPostsTheDocumentAndWantsAnObjectBack) {
    Served s;
    app::ChatPatch patch;
    // The braces build JSON: "models" becomes the array ["m"] and "params" the object {"seed":1}.
    // The task is expected to wrap the whole in a "chat" object.
    patch.top = {{"models", {"m"}}, {"params", {{"seed", 1}}}};
    // The patch is copied into the lambda, so the same task can be run again for every reply
    // below.
    Task save = [patch](auto se) { return app::save_chat_task(se, "c1", patch); };
    auto [m, req] = s.run(save, {{"path", "/api/v1/chats/c1"}, {"json", chat_record("c1")}});
    EXPECT_EQ(as<msg::ChatSaved>(m).chat_id, "c1");
    EXPECT_EQ(as<msg::ChatSaved>(m).failure, std::nullopt);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    // An exact text comparison works because this JSON type keeps object keys sorted and writes
    // them without spaces; the order in which the patch was filled does not matter.
    EXPECT_EQ(req.body, R"({"chat":{"models":["m"],"params":{"seed":1}}})");
    // Four ways for a 200 reply to be no object: not JSON, JSON of the wrong kind, an object cut
    // off in the middle, and an empty body. A save must not count any of them as done, whatever
    // the status says.
    for (const char* reply : {"<html>", "[1,2]", "{\"id\": \"c1\"", ""}) {
        SCOPED_TRACE(reply);
        auto [bad, _] = s.run(save, {{"path", "/api/v1/chats/c1"}, {"body", reply}});
        // Without a failure this gives an empty text, so a save that wrongly succeeded shows up as
        // a failed check instead of an exception.
        const std::string text = as<msg::ChatSaved>(bad).failure.value_or("");
        EXPECT_TRUE(text.starts_with("unexpected response from /api/v1/chats/c1: ")) << text;
    }
    // The reply has no body to take a reason from, so the text falls back to the status code and
    // its standard phrase.
    auto [refused, _] = s.run(save, {{"path", "/api/v1/chats/c1"}, {"status", 500}});
    EXPECT_EQ(as<msg::ChatSaved>(refused).failure, "500 Internal Server Error");
    // A request that never got an answer has no status, hence the different prefix. It still ends
    // in `ChatSaved`, so code that waits for the save needs only this one message.
    EXPECT_TRUE(as<msg::ChatSaved>(post_one(s.rt, save(s.nowhere))).failure.value_or("").starts_with("network error: "));
}

TEST(AppRequestTasks, FailuresBecomeOneErrorToast) {
    Served s;
    struct Case {
        const char* name;
        Task task;
        Json rule;
        std::string text;  // the toast text, or its beginning when it ends in "..."
    };
    // The wording depends on who decodes the reply: some errors name the path, others pass on the
    // reader's text alone. A "detail" in an error reply replaces the standard phrase, giving "401
    // Not authenticated". One bad row rejects the whole pinned list, even though row "a" before it
    // is fine. A null "data" is not treated like a missing one: the first is refused as null, the
    // second makes the reader refuse the whole map.
    const Case cases[] = {
        {"refused token", app::load_notes, {{"path", "/api/v1/notes/"}, {"status", 401}, {"json", {{"detail", "Not authenticated"}}}},
         "401 Not authenticated"},
        {"error status", app::load_chat_page, {{"path", "/api/v1/chats/"}, {"status", 500}}, "500 Internal Server Error"},
        {"not JSON", app::load_folders_task, {{"path", "/api/v1/folders/"}, {"body", "oops"}}, "unexpected response from /api/v1/folders/: ..."},
        {"a bad row", app::load_pinned_chats, {{"path", "/api/v1/chats/pinned"}, {"json", Json::array({row("a"), {{"id", 5}}})}},
         "unexpected response from /api/v1/chats/pinned: invalid type: integer `5`, expected a string..."},
        {"tags not an array", [](auto se) { return app::load_chat_tags_task(se, "c1"); },
         {{"path", "/api/v1/chats/c1/tags"}, {"json", {{"name", "x"}}}}, "unexpected response from /api/v1/chats/c1/tags: ..."},
        // The search and the user list decode the body themselves and add nothing.
        {"search not JSON", [](auto se) { return app::search_chats_task(se, "x"); }, {{"path", "/api/v1/chats/search"}, {"body", "oops"}},
         "expected..."},
        {"users refused by the reader", [](auto se) { return app::load_users(se, ""); }, {{"path", "/api/v1/users/"}, {"json", {{"total", 0}}}},
         "invalid type: map, expected a sequence..."},
        {"models without data", app::load_models, {{"path", "/api/models"}, {"json", {{"models", Json::array()}}}},
         "invalid type: map, expected a sequence..."},
        {"models with null data", app::load_models, {{"path", "/api/models"}, {"json", {{"data", nullptr}}}},
         "invalid type: null, expected a sequence..."},
        {"configuration refused", app::load_server_info, {{"path", "/api/config"}, {"status", 502}}, "502 Bad Gateway"},
        {"tools refused", app::load_tools, {{"path", "/api/v1/tools/"}, {"status", 500}}, "500 Internal Server Error"},
        {"knowledge refused", app::load_knowledge, {{"path", "/api/v1/knowledge/"}, {"json", {{"items", 3}}}},
         "invalid type: integer `3`, expected a sequence..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [m, req] = s.run(c.task, c.rule);
        // `error_text` evens out the two ways a failure arrives, as a toast or inside the models,
        // tools or server information message, so the table can mix both.
        std::string text = error_text(m);
        // The closing "..." marks an expectation that is only a beginning, so those three
        // characters are cut off first: "expected..." accepts any text starting with "expected".
        // Everything else must match in full.
        if (c.text.ends_with("..."))
            EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 3))) << text;
        else
            EXPECT_EQ(text, c.text);
    }
    // One task of each sort: the tool list reports its failure in its own message, the search in a
    // toast.
    for (Task t : {Task(app::load_tools), Task([](auto se) { return app::search_chats_task(se, "x"); })})
        EXPECT_TRUE(error_text(post_one(s.rt, t(s.nowhere))).starts_with("network error: "));
}

// Each change must reach the right endpoint with the exact body and then say what the App has to
// do next, either by naming a list to reload or by a message with the ids involved.
TEST(AppRequestTasks, EachChangeSendsItsOneRequest) {
    Served s;
    using app::RefreshKind;
    // Given with "type" first, but expected in the body with "data" first, since object keys are
    // written in sorted order.
    Json feedback = {{"type", "rating"}, {"data", {{"rating", 1}}}};
    // The server unpins a chat it moves and answers with the chat's record.
    Json moved_record = chat_record("c1");
    moved_record["pinned"] = false;
    struct Case {
        const char* name;
        Task task;
        const char* method;
        const char* path;
        // The difference between no body and "{}" is kept on purpose: pin and archive send an
        // empty object, while stop and most of the deletes send nothing.
        std::optional<std::string> body;  // none: no body and no Content-Type at all
        Json reply;                       // null: an empty 200 reply
        Check check;
    };
    // Details that are easy to break: a new top-level folder leaves "parent_id" out, while moving
    // a chat out of its folder must send an explicit null. Removing a tag is a DELETE that does
    // have a body. Deleting a chat reloads the folders, while tagging, pinning or archiving one
    // reloads the chats. A fork or feedback reply without a usable string id gives an empty id,
    // not an error.
    const Case cases[] = {
        {"fork", [](auto se) { return app::fork_chat_task(se, "c1", "m1"); }, "POST", "/api/v1/chats/c1/fork",
         R"({"message_id":"m1"})", chat_record("c9"), [](auto& m) { EXPECT_EQ(as<msg::Forked>(m).chat_id, "c9"); }},
        {"fork, record without id", [](auto se) { return app::fork_chat_task(se, "c1", "m1"); }, "POST", "/api/v1/chats/c1/fork",
         R"({"message_id":"m1"})", Json::object(), [](auto& m) { EXPECT_EQ(as<msg::Forked>(m).chat_id, ""); }},
        {"rename", [](auto se) { return app::rename_chat_task(se, "c1", "New \"name\""); }, "POST", "/api/v1/chats/c1",
         R"({"chat":{"title":"New \"name\""}})", chat_record("c1"),
         [](auto& m) {
             // A rename posts the same message as a saved document, and `renamed` is what marks
             // it.
             EXPECT_EQ(as<msg::ChatSaved>(m).chat_id, "c1");
             EXPECT_TRUE(as<msg::ChatSaved>(m).renamed);
             EXPECT_EQ(as<msg::ChatSaved>(m).failure, std::nullopt);
         }},
        {"clone", [](auto se) { return app::clone_chat_task(se, "c1", "Clone of T"); }, "POST", "/api/v1/chats/c1/clone",
         R"({"title":"Clone of T"})", chat_record("c2"), refresh(RefreshKind::Chats)},
        {"create feedback", [&](auto se) { return app::create_feedback_task(se, "m1", feedback); }, "POST",
         "/api/v1/evaluations/feedback", R"({"data":{"rating":1},"type":"rating"})", {{"id", "fb1"}},
         [](auto& m) {
             // The feedback belongs to a message, so the message id is handed back along with the
             // new id; the server's reply has only the latter.
             EXPECT_EQ(as<msg::FeedbackCreated>(m).message_id, "m1");
             EXPECT_EQ(as<msg::FeedbackCreated>(m).feedback_id, "fb1");
         }},
        {"create feedback, numeric id", [&](auto se) { return app::create_feedback_task(se, "m1", feedback); }, "POST",
         "/api/v1/evaluations/feedback", R"({"data":{"rating":1},"type":"rating"})", {{"id", 7}},
         [](auto& m) { EXPECT_EQ(as<msg::FeedbackCreated>(m).feedback_id, ""); }},
        {"update feedback", [&](auto se) { return app::update_feedback_task(se, "fb1", feedback); }, "POST",
         "/api/v1/evaluations/feedback/fb1", R"({"data":{"rating":1},"type":"rating"})", Json::object(),
         [](auto& m) {
             // The only row here whose success is itself a toast, so its kind is checked along
             // with its text.
             EXPECT_EQ(as<msg::ShowToast>(m).text, "Thanks for your feedback!");
             EXPECT_EQ(as<msg::ShowToast>(m).kind, app::ToastKind::Success);
         }},
        {"delete message", [](auto se) { return app::delete_message_task(se, "c1", "m1"); }, "DELETE",
         "/api/v1/chats/c1/messages/m1", std::nullopt, nullptr, refresh(RefreshKind::Chats)},
        {"stop", [](auto se) { return app::stop_chat_tasks_task(se, "c1"); }, "POST", "/api/tasks/chat/c1/stop", std::nullopt,
         nullptr, [](auto& m) {
             EXPECT_EQ(as<msg::ChatStopped>(m).chat_id, "c1");
             EXPECT_FALSE(as<msg::ChatStopped>(m).failure);
         }},
        {"rename folder", [](auto se) { return app::rename_folder_task(se, "f1", "Work"); }, "POST", "/api/v1/folders/f1/update",
         R"({"name":"Work"})", Json::object(), refresh(RefreshKind::Folders)},
        {"create folder", [](auto se) { return app::create_folder_task(se, "Work", std::nullopt); }, "POST", "/api/v1/folders/",
         R"({"name":"Work"})", Json::object(), refresh(RefreshKind::Folders)},
        {"create subfolder", [](auto se) { return app::create_folder_task(se, "Sub", "f1"); }, "POST", "/api/v1/folders/",
         R"({"name":"Sub","parent_id":"f1"})", Json::object(), refresh(RefreshKind::Folders)},
        {"add tag", [](auto se) { return app::add_chat_tag_task(se, "c1", "work"); }, "POST", "/api/v1/chats/c1/tags",
         R"({"name":"work"})", Json::array(), refresh(RefreshKind::Chats)},
        {"move to folder", [](auto se) { return app::move_chat_to_folder_task(se, "c1", "f1"); }, "POST",
         "/api/v1/chats/c1/folder", R"({"folder_id":"f1"})", moved_record,
         [](auto& m) {
             // The row is taken from the server's reply. That matters for the pin: the move
             // request says nothing about it, so only the reply can tell that it is gone.
             EXPECT_EQ(as<msg::ChatMoved>(m).chat.id, "c1");
             EXPECT_EQ(as<msg::ChatMoved>(m).chat.pinned, false);
         }},
        {"move out of folders", [](auto se) { return app::move_chat_to_folder_task(se, "c1", std::nullopt); }, "POST",
         "/api/v1/chats/c1/folder", R"({"folder_id":null})", moved_record,
         [](auto& m) { EXPECT_EQ(as<msg::ChatMoved>(m).chat.id, "c1"); }},
        {"archive or restore", [](auto se) { return app::toggle_archived_task(se, "c1"); }, "POST", "/api/v1/chats/c1/archive",
         "{}", chat_record("c1"), refresh(RefreshKind::Chats)},
        {"remove tag", [](auto se) { return app::remove_chat_tag_task(se, "c1", "work"); }, "DELETE", "/api/v1/chats/c1/tags",
         R"({"name":"work"})", nullptr, refresh(RefreshKind::Chats)},
        {"pin", [](auto se) { return app::toggle_pinned_task(se, "c1"); }, "POST", "/api/v1/chats/c1/pin", "{}",
         chat_record("c1"), refresh(RefreshKind::Chats)},
        {"delete chat", [](auto se) { return app::delete_chat_task(se, "c1"); }, "DELETE", "/api/v1/chats/c1", std::nullopt,
         nullptr, refresh(RefreshKind::Folders)},
        {"delete folder", [](auto se) { return app::delete_folder_task(se, "f1"); }, "DELETE", "/api/v1/folders/f1",
         std::nullopt, nullptr, refresh(RefreshKind::Folders)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json rule = {{"path", c.path}};
        // Without a "json" key the server answers 200 with an empty body. A null reply therefore
        // must not be copied into the rule, where it would be sent as the JSON text null.
        if (!c.reply.is_null()) rule["json"] = c.reply;
        auto [m, req] = s.run(c.task, rule);
        EXPECT_EQ(req.method, c.method);
        // The ids in this table need no escaping, so the path as sent and the path the rule
        // matches are the same text.
        EXPECT_EQ(req.raw_path, c.path);
        EXPECT_EQ(req.raw_query, "");
        EXPECT_EQ(req.header("Authorization"), "Bearer tok");
        if (c.body) {
            EXPECT_EQ(req.body, *c.body);
            EXPECT_EQ(req.header("Content-Type"), "application/json");
        } else {
            // An empty body alone would not prove that none was sent. The two headers rule out an
            // empty JSON body and a chunked body of length zero.
            EXPECT_EQ(req.body, "");
            EXPECT_EQ(req.header("Content-Type"), std::nullopt);
            EXPECT_EQ(req.header("Transfer-Encoding"), std::nullopt);
        }
        c.check(m);
    }
}

// The counterpart of the table of changes: what each one posts when it is refused or answered with
// something unusable.
TEST(AppRequestTasks, FailuresAndRepliesThatDoNotDecode) {
    Served s;
    struct Case {
        const char* name;
        Task task;
        Json rule;
        std::string text;
    };
    // Pin reads the chat record it gets back, so an empty 200 reply is a failure for it, whereas
    // the same reply is a success for the deletes.
    const Case cases[] = {
        {"pin answered with an empty body", [](auto se) { return app::toggle_pinned_task(se, "c1"); },
         {{"path", "/api/v1/chats/c1/pin"}}, "unexpected response from /api/v1/chats/c1/pin: "},
        {"delete failed", [](auto se) { return app::delete_chat_task(se, "c1"); },
         {{"path", "/api/v1/chats/c1"}, {"status", 404}}, "404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The request half of the pair is dropped. The text is returned as a copy, so nothing
        // refers to the temporary pair after this line.
        std::string text = error_text(s.run(c.task, c.rule).first);
        EXPECT_TRUE(text.starts_with(c.text)) << text;
    }
    // A failed rename still says which chat it was about: the chat's next write waits for it.
    const std::pair<Json, std::string> renames[] = {
        {{{"path", "/api/v1/chats/c1"}, {"json", Json::array({1})}}, "unexpected response from /api/v1/chats/c1: "},
        {{{"path", "/api/v1/chats/c1"}, {"status", 403}, {"json", {{"detail", "not yours"}}}}, "403 not yours"},
    };
    // The first reply has status 200 and valid JSON but is an array, the second is a plain
    // refusal. In both cases the message must look like that of a finished rename, with `failure`
    // filled in.
    for (const auto& [rule, text] : renames) {
        SCOPED_TRACE(text);
        auto [m, _] = s.run([](auto se) { return app::rename_chat_task(se, "c1", "x"); }, rule);
        const auto& renamed = as<msg::ChatSaved>(m);
        EXPECT_EQ(renamed.chat_id, "c1");
        // The flag says what was attempted, not what succeeded: it stays set although the title
        // was not changed.
        EXPECT_TRUE(renamed.renamed);
        EXPECT_TRUE(renamed.failure.value_or("").starts_with(text)) << renamed.failure.value_or("");
    }
    // A failed stop still says which chat it was about: its re-read is not waited for any more.
    auto [stop, stop_request] = s.run([](auto se) { return app::stop_chat_tasks_task(se, "c1"); },
                                      {{"path", "/api/tasks/chat/c1/stop"}, {"status", 500},
                                       {"json", {{"error", {{"message", "busy"}}}}}});
    EXPECT_EQ(as<msg::ChatStopped>(stop).chat_id, "c1");
    // The reason is found here under "error" and "message", a second shape besides the plain
    // "detail" used in the other refusals.
    EXPECT_EQ(as<msg::ChatStopped>(stop).failure, "500 busy");
    // The DELETEs and the stop never look at the body: an empty or odd one is fine.
    auto [deleted, _] = s.run([](auto se) { return app::delete_folder_task(se, "f1"); }, {{"path", "/api/v1/folders/f1"}, {"body", "<ok>"}});
    // The body "<ok>" would be an error for any task that decodes its reply; here the status alone
    // decides.
    refresh(app::RefreshKind::Folders)(deleted);
    EXPECT_TRUE(error_text(post_one(s.rt, app::toggle_archived_task(s.nowhere, "c1"))).starts_with("network error: "));
}

// These tasks have a separate failure message, or a toast in the case of sharing. Each case gives
// the whole rule but its path, so one table can hold successes, refusals and unreadable replies.
TEST(AppRequestTasks, CreateOpenCompleteShare) {
    Served s;
    // The lambdas below capture this document by reference. That works because the table is used
    // up in this same function.
    Json doc = {{"title", "Hi"}, {"models", {"m"}}};
    struct Case {
        const char* name;
        Task task;
        const char* method;
        const char* path;
        // An empty string means that no body is expected, and with it no Content-Type; opening a
        // chat is the case that uses it.
        std::string body;
        Json rule;  // the reply, without "path"
        Check check;
    };
    // "folder_id" is always sent when a chat is created: null without a folder and "" for an empty
    // id, which is passed on unchanged. A completion is taken as soon as the status is good, even
    // if the body is "not json". Opening is stricter: an empty object is valid JSON but holds no
    // chat, so it fails with a text of its own.
    const Case cases[] = {
        {"create without folder", [&](auto se) { return app::create_chat_task(se, "local:1", doc, std::nullopt); }, "POST",
         "/api/v1/chats/new", R"({"chat":{"models":["m"],"title":"Hi"},"folder_id":null})", {{"json", chat_record("c7")}},
         [](auto& m) {
             // The message links the two identities of the chat: the key it had locally and the id
             // the server gave it. The App needs both to replace one by the other.
             EXPECT_EQ(as<msg::ChatCreated>(m).local_key, "local:1");
             EXPECT_EQ(as<msg::ChatCreated>(m).chat.id, "c7");
         }},
        {"create in a folder", [&](auto se) { return app::create_chat_task(se, "local:1", doc, "f1"); }, "POST",
         "/api/v1/chats/new", R"({"chat":{"models":["m"],"title":"Hi"},"folder_id":"f1"})", {{"json", chat_record("c7")}},
         [](auto& m) { as<msg::ChatCreated>(m); }},
        {"create with an empty folder id", [&](auto se) { return app::create_chat_task(se, "local:1", doc, ""); }, "POST",
         "/api/v1/chats/new", R"({"chat":{"models":["m"],"title":"Hi"},"folder_id":""})", {{"json", chat_record("c7")}},
         [](auto& m) { as<msg::ChatCreated>(m); }},
        // The failure names the local key, so the App can fail the replies that waited for the chat.
        {"create refused", [&](auto se) { return app::create_chat_task(se, "local:1", doc, std::nullopt); }, "POST",
         "/api/v1/chats/new", R"({"chat":{"models":["m"],"title":"Hi"},"folder_id":null})",
         {{"status", 400}, {"json", {{"detail", "quota"}}}},
         [](auto& m) {
             EXPECT_EQ(as<msg::ChatCreateFailed>(m).local_key, "local:1");
             EXPECT_EQ(as<msg::ChatCreateFailed>(m).error, "400 quota");
         }},
        {"open", [](auto se) { return app::open_chat_task(se, "c7"); }, "GET", "/api/v1/chats/c7", "", {{"json", chat_record("c7")}},
         [](auto& m) { EXPECT_EQ(as<msg::ChatOpened>(m).chat.chat_id, "c7"); }},
        {"open, no chat", [](auto se) { return app::open_chat_task(se, "c7"); }, "GET", "/api/v1/chats/c7", "", {{"json", Json::object()}},
         [](auto& m) {
             EXPECT_EQ(as<msg::ChatOpenFailed>(m).chat_id, "c7");
             EXPECT_EQ(as<msg::ChatOpenFailed>(m).error, "the server returned no chat");
         }},
        {"open, gone", [](auto se) { return app::open_chat_task(se, "c7"); }, "GET", "/api/v1/chats/c7", "", {{"status", 404}},
         [](auto& m) { EXPECT_EQ(as<msg::ChatOpenFailed>(m).error, "404 Not Found"); }},
        {"open, not JSON", [](auto se) { return app::open_chat_task(se, "c7"); }, "GET", "/api/v1/chats/c7", "", {{"body", "x"}},
         [](auto& m) { EXPECT_TRUE(as<msg::ChatOpenFailed>(m).error.starts_with("unexpected response from /api/v1/chats/c7: ")); }},
        {"completion", [](auto se) { return app::start_completion_task(se, "a1", Json{{"model", "m"}, {"stream", true}}); }, "POST",
         "/api/chat/completions", R"({"model":"m","stream":true})", {{"json", {{"status", true}}}},
         [](auto& m) { EXPECT_EQ(as<msg::CompletionTaken>(m).message_id, "a1"); }},
        {"completion, odd answer", [](auto se) { return app::start_completion_task(se, "a1", Json::object()); }, "POST",
         "/api/chat/completions", "{}", {{"body", "not json"}},
         [](auto& m) { EXPECT_EQ(as<msg::CompletionTaken>(m).message_id, "a1"); }},
        {"completion refused", [](auto se) { return app::start_completion_task(se, "a1", Json::object()); }, "POST",
         "/api/chat/completions", "{}", {{"status", 500}},
         [](auto& m) {
             // The failure is tied to the message id passed in, "a1", since the refused request
             // has given no other id to go by.
             EXPECT_EQ(as<msg::CompletionFailed>(m).message_id, "a1");
             EXPECT_EQ(as<msg::CompletionFailed>(m).error, "500 Internal Server Error");
         }},
        {"share", [](auto se) { return app::share_chat_task(se, "c7"); }, "POST", "/api/v1/chats/c7/share", "{}",
         {{"json", {{"id", "c7"}, {"title", "T"}, {"share_id", "s-1"}}}},
         [&](auto& m) { EXPECT_EQ(as<msg::ShareLink>(m).url, s.server.base_url() + "/s/s-1"); }},
        {"share, null share id", [](auto se) { return app::share_chat_task(se, "c7"); }, "POST", "/api/v1/chats/c7/share", "{}",
         {{"json", {{"id", "c7"}, {"title", "T"}, {"share_id", nullptr}}}},
         [](auto& m) { EXPECT_EQ(error_text(m), "server did not return a share id"); }},
        {"share refused", [](auto se) { return app::share_chat_task(se, "c7"); }, "POST", "/api/v1/chats/c7/share", "{}",
         {{"status", 401}}, [](auto& m) { EXPECT_EQ(error_text(m), "401 Unauthorized"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is const and its rule lacks the path, so the path is added to a copy.
        Json rule = c.rule;
        rule["path"] = c.path;
        auto [m, req] = s.run(c.task, rule);
        EXPECT_EQ(req.method, c.method);
        EXPECT_EQ(req.raw_path, c.path);
        EXPECT_EQ(req.body, c.body);
        // Both branches need the same type, hence the explicit optional. An empty expected body
        // also demands that the header is absent.
        EXPECT_EQ(req.header("Content-Type"), c.body.empty() ? std::nullopt : std::optional<std::string>("application/json"));
        c.check(m);
    }
    auto unreachable = post_one(s.rt, app::create_chat_task(s.nowhere, "local:2", doc, std::nullopt));
    EXPECT_TRUE(as<msg::ChatCreateFailed>(unreachable).error.starts_with("network error: "));
    // Even without any answer from a server the local key is in the message; here "local:2" shows
    // that it comes from the call.
    EXPECT_EQ(as<msg::ChatCreateFailed>(unreachable).local_key, "local:2");
    EXPECT_TRUE(as<msg::CompletionFailed>(post_one(s.rt, app::start_completion_task(s.nowhere, "a1", Json::object())))
                    .error.starts_with("network error: "));
}

// The check combines two replies into one message, so every task reply is crossed with every chat
// reply: 7 times 4, or 28 runs.
TEST(AppRequestTasks, TaskChecksReadTheTasksThenTheChat) {
    Served s;
    struct Case {
        Json tasks_rule;  // without "path"
        api::ChatTaskState state;
    };
    using enum api::ChatTaskState;
    // Only a non-empty "task_ids" made up entirely of strings means that something is running. An
    // empty list, a lone string, a list with a number in it or a reply that is no object all count
    // as idle. `CheckFailed` is kept for an error status or a body that is no JSON.
    const Case cases[] = {
        {{{"json", {{"task_ids", Json::array()}}}}, Idle},
        {{{"json", {{"task_ids", {"a"}}}}}, Running},
        {{{"json", {{"task_ids", "a"}}}}, Idle},
        {{{"json", {{"task_ids", {"a", 1}}}}}, Idle},
        {{{"json", Json::array({"a"})}}, Idle},
        {{{"status", 500}}, CheckFailed},
        {{{"body", "nope"}}, CheckFailed},
    };
    // The chat's own read: found, gone (404), or answered 401 as the server answers a chat it does
    // not have; a 401 counts as gone only when the task request of the same session was answered.
    const Json not_found = {{"detail", "We could not find what you're looking for :/"}};
    // The position in this array has a meaning below: 0 is found, 1 gone, 2 a 401, and 3 a server
    // error, which says nothing about whether the chat exists.
    const Json chat_answers[] = {{{"json", chat_record("c7")}}, {{"status", 404}}, {{"status", 401}, {"json", not_found}},
                                 {{"status", 500}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tasks_rule.dump());
        for (std::size_t answer = 0; answer < std::size(chat_answers); ++answer) {
            SCOPED_TRACE(chat_answers[answer].dump());
            Json tasks = c.tasks_rule;
            tasks["path"] = "/api/tasks/chat/c7";
            Json chat = chat_answers[answer];
            chat["path"] = "/api/v1/chats/c7";
            s.server.reset();
            // Both rules are set before the task starts, since it sends its second request without
            // returning to the test in between.
            s.server.script(Json::array({tasks, chat}));
            auto m = post_one(s.rt, app::check_chat_tasks_task(s.session, "c7", {}));
            const auto& t = as<msg::ChatTasks>(m);
            EXPECT_EQ(t.chat_id, "c7");
            // The state depends on the task reply alone; no chat reply may change it.
            EXPECT_EQ(t.state, c.state);
            EXPECT_EQ(t.chat.has_value(), answer == 0);
            // Worked through: a 404 always means missing. With a 401, tasks answered with
            // {"task_ids":"a"} give Idle and the chat is missing, but tasks answered with 500 give
            // CheckFailed and it is not, because the session itself may be what was refused. A 500
            // for the chat never means missing.
            EXPECT_EQ(t.missing, answer == 1 || (answer == 2 && c.state != CheckFailed));
            auto sent = s.server.requests();
            // Two requests in every combination: the chat is read even when the task request
            // failed, and always after it.
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0].method + " " + sent[0].path, "GET /api/tasks/chat/c7");
            EXPECT_EQ(sent[1].method + " " + sent[1].path, "GET /api/v1/chats/c7");
        }
    }
    auto gone_msg = post_one(s.rt, app::check_chat_tasks_task(s.nowhere, "c7", {}));
    const auto& gone = as<msg::ChatTasks>(gone_msg);
    EXPECT_EQ(gone.state, api::ChatTaskState::CheckFailed);
    EXPECT_FALSE(gone.chat);
    // With no connection nothing is known about the chat, so it must not be reported as gone; the
    // App would otherwise treat a network problem as a deleted chat.
    EXPECT_FALSE(gone.missing);
}

// Answering a question returns the ids of the tasks that carry on, or a failure. Either way the
// message names the chat, the message and the call it belongs to.
TEST(AppRequestTasks, UserInputAnswers) {
    Served s;
    using Ids = std::vector<std::string>;
    struct Case {
        std::optional<Json> answers;
        std::string body;
        Json rule;  // without "path"
        // Holds the expected ids for a success, or the beginning of the failure text. Which of the
        // two is set decides which branch checks the case.
        std::variant<Ids, std::string> outcome;
    };
    // "task_ids" and "task_id" are joined in that order, so ["a"] and "b" give a, b. A reply with
    // neither, or with ids that are no strings, is still a success with an empty list; only an
    // error status or a body that is no JSON fails. Without answers the "answers" key is left out,
    // not sent as null.
    const Case cases[] = {
        {std::nullopt, R"({"action":"accept","call_id":"call_1"})", {{"json", {{"task_ids", {"a"}}, {"task_id", "b"}}}}, Ids{"a", "b"}},
        {Json{{"q", "yes"}}, R"({"action":"accept","answers":{"q":"yes"},"call_id":"call_1"})", {{"json", {{"task_id", "b"}}}}, Ids{"b"}},
        {std::nullopt, R"({"action":"accept","call_id":"call_1"})", {{"json", Json::array({"a"})}}, Ids{}},
        {std::nullopt, R"({"action":"accept","call_id":"call_1"})", {{"json", {{"task_ids", {1}}}}}, Ids{}},
        {std::nullopt, R"({"action":"accept","call_id":"call_1"})", {{"status", 409}, {"json", {{"detail", "stale"}}}}, "409 stale"},
        {std::nullopt, R"({"action":"accept","call_id":"call_1"})", {{"body", "<html>"}}, "unexpected response from /api/v1/chats/c7/messages/m1/resolve: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Json rule = c.rule;
        rule["path"] = "/api/v1/chats/c7/messages/m1/resolve";
        auto [m, req] = s.run([&](auto se) { return app::resolve_user_input_task(se, "c7", "m1", "call_1", "accept", c.answers); }, rule);
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.body, c.body);
        const auto& r = as<msg::UserInputResolved>(m);
        // Joined into one string so that a single comparison covers all three ids. It stands
        // before the branch because it has to hold for failures too.
        EXPECT_EQ(r.chat_id + " " + r.message_id + " " + r.call_id, "c7 m1 call_1");
        if (auto ids = std::get_if<Ids>(&c.outcome)) {
            // `std::get` throws when the variant holds the other type; stopping here gives a
            // readable failure instead.
            ASSERT_TRUE(std::holds_alternative<Ids>(r.result));
            EXPECT_EQ(std::get<Ids>(r.result), *ids);
        } else {
            ASSERT_TRUE(std::holds_alternative<app::Failure>(r.result));
            EXPECT_TRUE(std::get<app::Failure>(r.result).text.starts_with(std::get<std::string>(c.outcome)));
        }
    }
}

namespace {

// A scratch folder with the files an attachment test needs; removed at the end.
struct Scratch {
    std::string dir;
    Scratch() {
        // `mkdtemp` writes the name it chose over the X characters, so it needs a writable array
        // and not a string literal. Each test gets a folder of its own and runs cannot collide.
        char t[] = "/tmp/velmora-attach-XXXXXX";
        dir = mkdtemp(t);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    // Writes the bytes unchanged and returns the full path. The stream is a temporary, so it is
    // closed at the end of its statement and the file is complete before anyone reads it.
    std::string file(const std::string& name, const std::string& bytes) {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

// Describes a file the way the uploader takes it, with the type and the image flag derived from
// the path alone. The file is not touched here, so a source can also be made for one that does not
// exist; that is why the caller has to pass the size.
api::AttachmentSource source_for(const std::string& path, std::uint64_t size) {
    std::string mime = api::mime_type_for(path);
    return {"att-1", path, api::attachment_name(path), mime, size, api::is_image_type(mime)};
}

}  // namespace

// An image travels inside the chat as a data URL, so its task only reads the file. It gets the
// same session as an upload, and the server's record shows that it was not used.
TEST(AppRequestTasks, ImagesAreInlinedWithoutARequest) {
    Served s;
    Scratch dir;
    // Eleven bytes, zeros included: a reader that stopped at the first zero would lose the last
    // three. Eleven is no multiple of three, so the encoded text also needs padding.
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3, '\0');
    struct Case {
        std::string path;
        std::string url;
    };
    // The SVG is six bytes and gives exactly eight characters without padding; its "+" shows that
    // the standard base64 alphabet is used. An empty file is no error: it is ready with nothing
    // after the comma.
    const Case cases[] = {
        {dir.file("dot.png", png), "data:image/png;base64," + api::base64_encode(png)},
        {dir.file("logo.svg", "<svg/>"), "data:image/svg+xml;base64,PHN2Zy8+"},
        {dir.file("empty.gif", ""), "data:image/gif;base64,"},
    };
    s.server.reset();
    for (const auto& c : cases) {
        auto source = source_for(c.path, 0);
        // The flag decides whether the file is inlined or uploaded, so a wrong one would make the
        // rest of the case test the other path.
        ASSERT_TRUE(source.image);
        auto m = post_one(s.rt, app::upload_attachment(s.session, source));
        const auto& ready = as<msg::AttachmentReady>(m);
        EXPECT_EQ(ready.attachment_id, "att-1");
        // The whole item is compared, so an extra key fails too. It has no size, which is why the
        // 0 passed above does no harm.
        EXPECT_EQ(ready.item, (Json{{"type", "image"}, {"url", c.url}, {"name", source.name}}));
    }
    EXPECT_TRUE(s.server.requests().empty());
    auto missing = source_for(dir.dir + "/gone.png", 0);
    auto m = post_one(s.rt, app::upload_attachment(s.session, missing));
    const auto& failed = as<msg::AttachmentFailed>(m);
    EXPECT_EQ(failed.attachment_id, "att-1");
    // For an image the system's error text stands alone. A missing file of another type gets its
    // path in front, as the upload failures show.
    EXPECT_EQ(failed.error, "No such file or directory (os error 2)");
}

// Any file that is no image is sent to the server, and the item stored in the chat is put together
// from the source and the server's reply.
TEST(AppRequestTasks, OtherFilesAreUploadedAsAOnePartForm) {
    Served s;
    Scratch dir;
    std::string notes = "line one\nline two\n";
    // The byte E9 followed by a dot is not valid UTF-8, though a file name on disk may contain it.
    // The leading slash is cut off again where the file is made, because `Scratch::file` adds its
    // own.
    std::string odd = std::string("/caf\xE9.txt");
    struct Case {
        std::string path;
        std::string bytes;
        Json reply;
        const char* part_name;
        const char* part_type;
        Json item_part;  // the item's keys that depend on the reply
    };
    // The item takes its id, collection and content type from the reply where they are usable.
    // Otherwise the id is empty, the collection null and the type the one guessed from the name. A
    // numeric id 3 therefore gives "" and the URL "/api/v1/files/". For the name that is not UTF-8
    // the form falls back to "file" and "application/octet-stream", while the item keeps
    // "text/plain".
    const Case cases[] = {
        {dir.file("notes.txt", notes), notes,
         {{"id", "file-1"}, {"meta", {{"collection_name", "file-file-1"}, {"content_type", "text/plain; charset=utf-8"}}}},
         "notes.txt", "text/plain",
         {{"id", "file-1"}, {"url", "/api/v1/files/file-1"}, {"collection_name", "file-file-1"},
          {"content_type", "text/plain; charset=utf-8"}}},
        {dir.file("README", "x"), "x", {{"id", "file-2"}}, "README", "application/octet-stream",
         {{"id", "file-2"}, {"url", "/api/v1/files/file-2"}, {"collection_name", nullptr},
          {"content_type", "application/octet-stream"}}},
        {dir.file(odd.substr(1), "bytes"), "bytes", {{"id", 3}}, "file", "application/octet-stream",
         {{"id", ""}, {"url", "/api/v1/files/"}, {"collection_name", nullptr}, {"content_type", "text/plain"}}},
        {dir.file("empty.csv", ""), "", Json::array(), "empty.csv", "text/csv",
         {{"id", ""}, {"url", "/api/v1/files/"}, {"collection_name", nullptr}, {"content_type", "text/csv"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part_name);
        auto source = source_for(c.path, c.bytes.size());
        ASSERT_FALSE(source.image);
        auto [m, req] = s.run([&](auto se) { return app::upload_attachment(se, source); },
                              {{"path", "/api/v1/files/"}, {"json", c.reply}});
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.raw_query, "process=true&process_in_background=false");
        EXPECT_EQ(req.header("Authorization"), "Bearer tok");
        // `parts` is optional and is dereferenced next, so a request that was no multipart form
        // has to end the test here.
        ASSERT_TRUE(req.parts);
        ASSERT_EQ(req.parts->size(), 1u);
        const auto& part = req.parts->front();
        EXPECT_EQ(part.name, "file");
        EXPECT_EQ(part.file_name, c.part_name);
        EXPECT_EQ(part.content_type, c.part_type);
        // The content must arrive byte for byte; the empty file still has to be sent as a part,
        // just one without data.
        EXPECT_EQ(part.data, c.bytes);
        // The keys that are the same for every upload. The server's reply is stored whole under
        // "file", even when it is an empty array; `update` then adds the keys that vary with it.
        Json item = {{"type", "file"}, {"file", c.reply}, {"name", source.name}, {"status", "uploaded"}, {"size", c.bytes.size()}};
        item.update(c.item_part);
        const auto& ready = as<msg::AttachmentReady>(m);
        EXPECT_EQ(ready.attachment_id, "att-1");
        EXPECT_EQ(ready.item, item);
    }
}

// Every stage that can go wrong, from reading the file to the refusal, the unreadable reply and
// the lost connection, must end in `AttachmentFailed`.
TEST(AppRequestTasks, UploadFailures) {
    Served s;
    Scratch dir;
    auto doc = source_for(dir.file("a.pdf", "%PDF"), 4);
    // Runs one upload and returns its error as a copy, since the message it is read from is gone
    // when the lambda returns. The session is a parameter so that the last check can use the
    // unreachable one.
    auto failure = [&](api::ServerSession session, const api::AttachmentSource& src) {
        return as<msg::AttachmentFailed>(post_one(s.rt, app::upload_attachment(session, src))).error;
    };
    auto missing = source_for(dir.dir + "/gone.pdf", 0);
    EXPECT_EQ(failure(s.session, missing), "reading " + missing.path + ": No such file or directory (os error 2)");
    s.server.script(Json::array({{{"path", "/api/v1/files/"}, {"status", 413}, {"json", {{"detail", "too big"}}}}}));
    EXPECT_EQ(failure(s.session, doc), "413 too big");
    s.server.script(Json::array({{{"path", "/api/v1/files/"}, {"body", "<html>"}}}));
    std::string bad = failure(s.session, doc);
    // The upload passes on the parser's own text without naming the path. As that wording belongs
    // to the parser, the test asks only that there is some text and that it lacks the usual
    // prefix.
    EXPECT_FALSE(bad.starts_with("unexpected response")) << bad;
    EXPECT_FALSE(bad.empty());
    EXPECT_TRUE(failure(s.nowhere, doc).starts_with("network error: "));
}
