#include <gtest/gtest.h>

#include <thread>

#include "../fixture_server/fixture.hpp"
#include "api/request_task.hpp"
#include "api/session_tasks.hpp"
#include "net_test_support.hpp"

using namespace velmora;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testkit::FixtureServer;

namespace {

// Spawns `task` the way the App does and returns the one message it posted.
app::AppMsg post_one(net::Runtime& rt, net::Awaitable<app::AppMsg> task) {
    auto [tx, rx] = net::make_channel<app::AppMsg>();
    api::spawn_request<app::AppMsg>(rt, tx, std::move(task), app::error_notice);
    return testkit::recv_one(rx);
}

}  // namespace

TEST(ApiSessionTasks, EachTaskPostsItsMessage) {
    FixtureServer server;
    net::Runtime rt;
    auto session = api::ServerSession::create(server.base_url(), "tok", net::ClientEnv{});
    Json user = {{"id", "u1"}, {"email", "e@x"}, {"token", "tok"}};

    server.script(Json::array({{{"path", "/api/v1/auths/"}, {"json", user}}}));
    auto signed_in = post_one(rt, api::check_session_task(session));
    ASSERT_TRUE(std::holds_alternative<app::msg::SignedIn>(signed_in));
    EXPECT_EQ(std::get<app::msg::SignedIn>(signed_in).session.token(), "tok");
    EXPECT_EQ(std::get<app::msg::SignedIn>(signed_in).user.id, "u1");

    server.script(Json::array({{{"path", "/api/v1/auths/"}, {"status", 401}}}));
    EXPECT_TRUE(std::holds_alternative<app::msg::SessionExpired>(post_one(rt, api::check_session_task(session))));

    // A failing server does not end the saved session.
    server.script(Json::array({{{"path", "/api/v1/auths/"}, {"status", 502}}}));
    auto kept = post_one(rt, api::check_session_task(session));
    ASSERT_TRUE(std::holds_alternative<app::msg::SignInFailed>(kept));
    EXPECT_EQ(std::get<app::msg::SignInFailed>(kept).text, "502 Bad Gateway");

    server.script(Json::array({{{"path", "/api/config"}, {"json", {{"name", "Lab"}}}},
                               {{"path", "/api/v1/users/user/settings"}, {"status", 500}, {"json", {{"detail", "db down"}}}},
                               {{"path", "/api/v1/users/user/settings/update"}, {"json", Json::object()}}}));
    auto info = post_one(rt, api::load_server_info(session));
    ASSERT_TRUE(std::holds_alternative<app::msg::ServerInfo>(info));
    EXPECT_EQ(std::get<app::msg::ServerInfo>(info).info.name, "Lab");

    auto failed = post_one(rt, api::load_user_settings(session));
    ASSERT_TRUE(std::holds_alternative<app::msg::Notice>(failed));
    EXPECT_EQ(std::get<app::msg::Notice>(failed).text, "500 db down");
    EXPECT_EQ(std::get<app::msg::Notice>(failed).kind, app::ToastKind::Error);

    auto saved = post_one(rt, api::save_user_settings(session, Json{{"ui", Json::object()}}));
    ASSERT_TRUE(std::holds_alternative<app::msg::Notice>(saved));
    EXPECT_EQ(std::get<app::msg::Notice>(saved).text, "Settings saved");
    EXPECT_EQ(std::get<app::msg::Notice>(saved).kind, app::ToastKind::Success);

    server.script(Json::array({{{"path", "/api/config"}, {"json", Json::array()}}}));
    auto refused = post_one(rt, api::sign_in_task(server.base_url(), "e@x", "pw"));
    ASSERT_TRUE(std::holds_alternative<app::msg::SignInFailed>(refused));
    EXPECT_EQ(std::get<app::msg::SignInFailed>(refused).text, "The URL does not look like an Open WebUI server");
}
