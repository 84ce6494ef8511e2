#include <gtest/gtest.h>

#include "../fixture_server/fixture.hpp"
#include "app/account/session_tasks.hpp"
#include "app_task_support.hpp"

using namespace velmora;
using Json = nlohmann::json;
using testkit::FixtureServer;
using velmora::testing::as;
using velmora::testing::find_msg;
using velmora::testing::post_one;

TEST(AppSessionTasks, EachTaskPostsItsMessage) {
    FixtureServer server;
    net::Runtime rt;
    auto session = api::ServerSession::create(server.base_url(), "tok", net::ClientEnv{});
    Json user = {{"id", "u1"}, {"email", "e@x"}, {"token", "tok"}};

    server.script(Json::array({{{"path", "/api/v1/auths/"}, {"json", user}}}));
    auto signed_in = post_one(rt, app::check_session_task(session));
    ASSERT_TRUE(find_msg<app::msg::SignedIn>(signed_in));
    EXPECT_EQ(as<app::msg::SignedIn>(signed_in).session.token(), "tok");
    EXPECT_EQ(as<app::msg::SignedIn>(signed_in).user.id, "u1");

    server.script(Json::array({{{"path", "/api/v1/auths/"}, {"status", 401}}}));
    EXPECT_TRUE(find_msg<app::msg::SessionExpired>(post_one(rt, app::check_session_task(session))));

    // A failing server does not end the saved session.
    server.script(Json::array({{{"path", "/api/v1/auths/"}, {"status", 502}}}));
    auto kept = post_one(rt, app::check_session_task(session));
    ASSERT_TRUE(find_msg<app::msg::SignInFailed>(kept));
    EXPECT_EQ(as<app::msg::SignInFailed>(kept).text, "502 Bad Gateway");

    server.script(Json::array({{{"path", "/api/config"}, {"json", {{"name", "Lab"}}}},
                               {{"path", "/api/v1/users/user/settings"}, {"status", 500}, {"json", {{"detail", "db down"}}}},
                               {{"path", "/api/v1/users/user/settings/update"}, {"json", Json::object()}}}));
    auto info = post_one(rt, app::load_server_info(session));
    ASSERT_TRUE(find_msg<app::msg::ServerInfo>(info));
    EXPECT_EQ(as<app::msg::ServerInfo>(info).info.name, "Lab");

    // A failure comes as the settings' own message, so that a change waiting for them stays waiting.
    auto failed = post_one(rt, app::load_user_settings(session));
    ASSERT_TRUE(find_msg<app::msg::UserSettings>(failed));
    EXPECT_EQ(as<app::msg::UserSettings>(failed).failure, "500 db down");

    auto saved = post_one(rt, app::save_user_settings_task(session, Json{{"ui", Json::object()}}));
    ASSERT_TRUE(find_msg<app::msg::ShowToast>(saved));
    EXPECT_EQ(as<app::msg::ShowToast>(saved).text, "Settings saved");
    EXPECT_EQ(as<app::msg::ShowToast>(saved).kind, app::ToastKind::Success);

    server.script(Json::array({{{"path", "/api/config"}, {"json", Json::array()}}}));
    auto refused = post_one(rt, app::sign_in_task(server.base_url(), "e@x", "pw"));
    ASSERT_TRUE(find_msg<app::msg::SignInFailed>(refused));
    EXPECT_EQ(as<app::msg::SignInFailed>(refused).text, "The URL does not look like an Open WebUI server");
}

// Servers before 0.9.0 lose a chat's later messages and cannot stop a reply: the sign-in and the
// restore of a saved session both refuse them after reading the configuration, and send nothing
// more. A version that does not read as one is let through.
TEST(AppSessionTasks, ServersOlderThanNineAreRefusedAtSignInAndAtRestore) {
    FixtureServer server;
    net::Runtime rt;
    auto session = api::ServerSession::create(server.base_url(), "tok", net::ClientEnv{});
    const Json user = {{"id", "u1"}, {"email", "e@x"}, {"token", "tok"}};
    struct Case {
        Json version;  // null: the configuration has no "version"
        std::string refusal;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"0.6.41", "This server runs Open WebUI 0.6.41; velterm needs 0.9.0 or newer"},
        {"0.8.12", "This server runs Open WebUI 0.8.12; velterm needs 0.9.0 or newer"},
        {"v0.8.9", "This server runs Open WebUI v0.8.9; velterm needs 0.9.0 or newer"},
        {"0.5", "This server runs Open WebUI 0.5; velterm needs 0.9.0 or newer"},
        {"0.9.0", ""},
        {"0.11.0", ""},
        {"0.10.2-dev", ""},
        {"1.0", ""},
        {"", ""},
        {"main", ""},
        {"0.", ""},
        {6, ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.dump());
        Json config = {{"status", true}};
        if (!c.version.is_null()) config["version"] = c.version;
        const Json rules = Json::array({{{"path", "/api/config"}, {"json", config}},
                                        {{"path", "/api/v1/auths/signin"}, {"method", "POST"}, {"json", user}},
                                        {{"path", "/api/v1/auths/"}, {"json", user}}});
        for (bool restore : {false, true}) {
            SCOPED_TRACE(restore ? "restore" : "sign-in");
            server.reset();
            server.script(rules);
            auto done = post_one(rt, restore ? app::check_session_task(session) : app::sign_in_task(server.base_url(), "e@x", "pw"));
            std::vector<std::string> paths;
            for (const auto& r : server.requests()) paths.push_back(r.method + " " + r.path);
            if (c.refusal.empty()) {
                EXPECT_TRUE(find_msg<app::msg::SignedIn>(done));
                continue;
            }
            ASSERT_TRUE(find_msg<app::msg::SignInFailed>(done));
            EXPECT_EQ(as<app::msg::SignInFailed>(done).text, c.refusal);
            // Read only: the restore checked the token first, the sign-in never sent the password.
            const std::vector<std::string> read = restore ? std::vector<std::string>{"GET /api/v1/auths/", "GET /api/config"}
                                                          : std::vector<std::string>{"GET /api/config"};
            EXPECT_EQ(paths, read);
        }
    }
}

// Signing out revokes the token on the server: Open WebUI takes the sign-out as a POST (a GET is
// 405 there), older servers only as a GET. Either way the request carries the session's token, and
// where the server took it the token is refused afterwards.
TEST(AppSessionTasks, SigningOutRevokesTheTokenWhicheverMethodTheServerTakes) {
    struct Case {
        const char* server;
        Json rules;
        std::vector<std::string> methods;
        bool revoked;
    };
    const std::vector<Case> cases = {
        {"a server that takes a POST", Json::array(), {"POST"}, true},
        {"a server that takes only a GET",
         Json::array({{{"method", "POST"}, {"path", "/api/v1/auths/signout"}, {"status", 405}},
                      {{"method", "GET"}, {"path", "/api/v1/auths/signout"}, {"json", {{"status", true}}}}}),
         {"POST", "GET"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        FixtureServer server;
        net::Runtime rt;
        auto session = api::ServerSession::create(server.base_url(), "tok", net::ClientEnv{});
        server.script(c.rules);
        EXPECT_TRUE(find_msg<app::msg::Done>(post_one(rt, app::sign_out_task(session))));
        std::vector<std::string> methods;
        for (const auto& r : server.requests()) {
            EXPECT_EQ(r.path, "/api/v1/auths/signout");
            EXPECT_EQ(r.header("Authorization"), "Bearer tok");
            methods.push_back(r.method);
        }
        EXPECT_EQ(methods, c.methods);

        server.script(Json::array({{{"path", "/api/v1/auths/"}, {"json", {{"id", "u1"}, {"email", "e@x"}}}}}));
        auto check = post_one(rt, app::check_session_task(session));
        EXPECT_EQ(find_msg<app::msg::SessionExpired>(check) != nullptr, c.revoked);
        EXPECT_EQ(find_msg<app::msg::SignedIn>(check) != nullptr, !c.revoked);
    }
}
