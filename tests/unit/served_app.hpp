// What the App tests that run against the fixture server share: an App signed in to it with a
// runtime of its own, a chat it keeps open with the live connection up, and ways to read what the
// server took.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../fixture_server/fixture.hpp"
#include <fmt/format.h>

#include "app/app.hpp"
#include "app_task_support.hpp"
#include "base/text.hpp"
#include "net/channel.hpp"
#include "net/runtime.hpp"
#include "support/env.hpp"
#include "support/files.hpp"

namespace velmora::app {
namespace {

inline records::Model model(std::string id, bool vision = true) {
    records::Model m;
    m.id = id;
    m.name = "Model " + id;
    m.info = Json{{"meta", {{"capabilities", {{"vision", vision}}}}}};
    return m;
}

// An App signed in to the fixture server with a runtime of its own: its requests go out.
struct ServedApp {
    velmora::testing::TempDir settings;
    velmora::testing::ScopedEnv config_file{"VELMORA_CONFIG", (settings.root / "config.json").string()};
    net::Runtime runtime;
    double now = 0;
    App app{&runtime, net::make_channel<AppMsg>(), records::Config{}, [this] { return now; }};
    explicit ServedApp(const testkit::FixtureServer& server) {
        app.account.session = api::ServerSession::create(server.base_url(), std::string("tok"));
    }
    // Applies the session's results until `count` of them were an M; false when one is missing.
    template <class M>
    bool apply_until(std::size_t count, std::chrono::milliseconds each = std::chrono::seconds(20)) {
        for (std::size_t seen = 0; seen < count;) {
            auto m = app.account.session_rx->recv_for(each);
            if (!m) return false;
            if (testing::find_msg<M>(*m)) ++seen;
            app.handle_msg(std::move(*m));
        }
        return true;
    }
};

// Waits up to ten seconds for `done`.
inline bool within_ten_seconds(const std::function<bool()>& done) {
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10); !done();) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The positions of the requests of `method` to `path`, in the order the server took them.
inline std::vector<std::size_t> positions_of(const std::vector<testkit::RecordedRequest>& requests, const std::string& method,
                                      const std::string& path) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (requests[i].method == method && requests[i].path == path) out.push_back(i);
    return out;
}

// The positions of the requests to `path`, in the order the server took them.
inline std::vector<std::size_t> request_positions(const std::vector<testkit::RecordedRequest>& requests, const std::string& path) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (requests[i].method == "POST" && requests[i].path == path) out.push_back(i);
    return out;
}

// A chat the server keeps, holding one user message.
inline Json kept_chat(const std::string& title, const std::string& text) {
    return {{"title", title}, {"history", {{"currentId", "u1"}, {"messages", {{"u1", {{"id", "u1"}, {"role", "user"},
                                                                                     {"content", text}, {"childrenIds", Json::array()}}}}}}}};
}

// Signs the App in as that user of the fixture server, as a sign-in's result leaves it; each sign-in
// has a token of its own.
inline void sign_in_as(App& app, const testkit::FixtureServer& server, const std::string& user_id) {
    static int sign_ins = 0;
    app.account.session = api::ServerSession::create(server.base_url(), fmt::format("{}-token-{}", user_id, ++sign_ins));
    records::SessionUser user;
    user.id = user_id;
    user.name = user_id;
    app.account.user = user;
    app.take_up_kept_work();
}

// The title each write of the chat carried (none for a save) and the token it went with, in the
// order the server took them.
inline std::vector<std::pair<std::string, std::string>> chat_writes(const testkit::FixtureServer& server, const std::string& id) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : server.requests()) {
        if (r.method != "POST" || r.path != "/api/v1/chats/" + id) continue;
        std::string token;
        for (const auto& [name, value] : r.headers)
            if (text::to_lower(name) == "authorization") token = value.substr(value.find(' ') + 1);
        out.emplace_back(Json::parse(r.body).at("chat").value("title", ""), token.substr(0, token.find('-')));
    }
    return out;
}

// The chat "c1" of the fixture server opened in a signed-in App whose live connection is up: the
// model "m1" answers "Lisbon." and the server stays at work on the chat for `after_ms` after the
// reply (asking for its follow-ups); "m2" answers "Porto." with nothing after.
struct ServedChat {
    // The server sits in place, so that a test can stop it and start another on its port.
    std::optional<testkit::FixtureServer> server_slot;
    testkit::FixtureServer& server = server_slot.emplace();
    ServedApp served{server};
    App& app = served.app;
    const int after_ms;
    const std::string title;
    // With `title`, the server gives the chat that title once it is done with the reply.
    explicit ServedChat(int after_ms, const std::string& title = "") : after_ms(after_ms), title(title) {
        serve_chat();
        sign_in_as(app, server, "ada");
        app.lists.models = {model("m1"), model("m2")};
        app.open_chat("c1");
        EXPECT_TRUE(served.apply_until<msg::ChatOpened>(1));
        app.live.socket_sid = "s";
    }
    void serve_chat() {
        Json m1 = {{"pieces", {"Lisbon."}}, {"interval_ms", 10}, {"after_ms", after_ms}};
        if (!title.empty()) m1["title"] = title;
        server.chats({{"chats", {{"c1", kept_chat("Trip", "where to?")}}},
                      {"replies", {{"m1", std::move(m1)},
                                   {"m2", {{"pieces", {"Porto."}}, {"interval_ms", 10}}}}}});
        server.script(Json::array({{{"method", "GET"}, {"path", "/api/v1/chats/c1/tags"}, {"json", Json::array()}}}));
    }
    // The server stops; nothing listens on its port until start_again.
    void stop_server() { server_slot.reset(); }
    // A server starts on the stopped one's port, with the chat as it was first served.
    void start_again(int port) {
        server_slot.emplace(testkit::FixtureServer::Options{false, port});
        serve_chat();
    }
    void drain() {
        while (auto m = app.account.session_rx->recv_for(std::chrono::milliseconds(0))) app.handle_msg(std::move(*m));
    }
    std::size_t completions() const { return positions_of(server.requests(), "POST", "/api/chat/completions").size(); }
    Json stored() const { return server.kept_chats().at("c1").at("history"); }
    // Sends `text` to `model`; the reply's id.
    std::string send(const std::string& model, const std::string& text) {
        app.chat.selected_models = {model};
        EXPECT_TRUE(app.send_message(text));
        return *app.chat.conversation.current_id;
    }
    // An event of the live connection about the reply.
    void event(const std::string& reply, const std::string& type, Json data) {
        app.handle_msg(msg::Socket{socket::socket_event::Event{
            Json{{"chat_id", "c1"}, {"message_id", reply}, {"data", {{"type", type}, {"data", std::move(data)}}}}}});
    }
    // The reply ends as the live connection says once the server stored it.
    void finish(const std::string& reply, const std::string& text) {
        ASSERT_TRUE(within_ten_seconds([&] {
            const Json history = stored();
            return history.at("messages").contains(reply) && history["messages"][reply].value("done", false);
        }));
        drain();
        event(reply, "chat:completion", {{"done", true}, {"content", text}});
        ASSERT_FALSE(app.is_busy());
    }
    // A copy of the chat read back as the server first had it, newer than any read asked before.
    void read_back_first_copy() {
        records::ChatRecord first;
        first.id = "c1";
        first.title = "Trip";
        first.chat = kept_chat("Trip", "where to?");
        app.handle_msg(msg::ChatReloaded{chat::Conversation::from_record(first), app.chat_read_stamp("c1")});
    }
    // "Where to?" asked of m1 and answered; the reply's id. The server is still at work on it.
    std::string first_exchange() {
        const std::string reply = send("m1", "Where to?");
        EXPECT_TRUE(within_ten_seconds([&] { return completions() == 1; }));
        finish(reply, "Lisbon.");
        return reply;
    }
};

// Applies what the session posts until `done`, for up to ten seconds.
inline bool drained_until(ServedChat& c, const std::function<bool()>& done) {
    return within_ten_seconds([&] {
        c.drain();
        return done();
    });
}

}  // namespace
}  // namespace velmora::app
