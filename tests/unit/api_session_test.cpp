#include <gtest/gtest.h>

#include "fixture_suite.hpp"
#include "api/json_object.hpp"
#include "api/requests.hpp"
#include "api/server_info.hpp"
#include "api/server_session.hpp"
#include "api/server_url.hpp"
#include "net_test_support.hpp"

using namespace velmora;
using Json = nlohmann::json;
using testkit::FixtureServer;
using testkit::run_sync;

TEST(ApiServerUrl, NormalisesTypedUrls) {
    struct Case {
        const char* typed;
        const char* base;
    };
    const Case cases[] = {
        {"  chat.example.org/api/v1/ ", "https://chat.example.org"},
        {"https://h/api/v1/auth", "https://h"},
        {"https://h/api/auth", "https://h"},
        {"https://h/auth", "https://h"},
        {"https://h/sub/api", "https://h/sub"},
        {"http://h:8080//", "http://h:8080"},
        {"HTTP://h", "https://HTTP://h"},
        {"https://h/c/5f1e-chat-id", "https://h"},
        {"h/x/c/abc/c/def", "https://h/x"},
        {"", ""},
        {" \t///  ", ""},
        // Each suffix is dropped at most once, in its order.
        {"https://h/api/api", "https://h/api"},
        {"https://h/auth/auth", "https://h/auth"},
    };
    for (const auto& c : cases) EXPECT_EQ(api::normalize_server_url(c.typed), c.base) << c.typed;
}

TEST(ApiServerUrl, FindsTheJsonObjectInText) {
    struct Case {
        const char* text;
        std::optional<Json> found;
    };
    const Case cases[] = {
        {"Calling {\"tool\": \"ls\"} now", Json{{"tool", "ls"}}},
        {"use {'path': 'a b', `n`: 2} please", Json{{"path", "a b"}, {"n", 2}}},
        {"{\u2018k\u2019: \u2019v\u2019}", Json{{"k", "v"}}},
        {"no object here", std::nullopt},
        {"only { open", std::nullopt},
        {"} before {", std::nullopt},
        {"{\"a\": 1} and {\"b\": 2}", std::nullopt},
        {"{\"a\": 1}}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(api::find_json_object(c.text), c.found) << c.text;
}

TEST(ApiErrors, StatusTextsFromEveryKindOfBody) {
    std::string long_page = "<html>" + std::string(400, 'x') + "</html>";
    std::string umlauts = "\xC3\xA4" + std::string(299, 'y') + "zzz";
    struct Case {
        int status;
        const char* content_type;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {401, "application/json", R"({"detail":"Invalid token"})", "401 Invalid token"},
        {422, "application/json", R"({"detail":[{"loc":["body","email"],"msg":"field required"}]})",
         R"(422 [{"loc":["body","email"],"msg":"field required"}])"},
        {500, "application/json", R"({"error":{"message":"model crashed","code":1}})", "500 model crashed"},
        {500, "application/json", R"({"error":"flat"})", R"(500 {"error":"flat"})"},
        {502, "text/html", long_page, "502 " + long_page.substr(0, 300)},
        {400, "text/plain", umlauts, "400 " + umlauts.substr(0, 301)},
        {400, "text/plain; charset=ISO-8859-1", "caf\xE9", "400 caf\xC3\xA9"},
        {400, "text/plain; charset=\"Shift_JIS\"", "\x83\x65\x83\x58\x83\x67", "400 \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
        {400, "text/plain", "bad \xFF byte", "400 bad \xEF\xBF\xBD byte"},
        {404, "", "", "404 Not Found"},
        {403, "application/json", R"({"detail":""})", "403 Forbidden"},
        {599, "", "", "599 "},
        {400, "text/plain", "  spaced  ", "400   spaced  "},
    };
    for (const auto& c : cases) EXPECT_EQ(api::status_error_text(c.status, c.content_type, c.body), c.text) << c.body;
}

namespace {

class ApiSession : public testkit::FixtureSuite {
protected:
    api::ServerSession session(std::optional<std::string> token = "tok") {
        return api::ServerSession::create(server->base_url(), std::move(token), net::ClientEnv{});
    }
    // The one-line text of the failure of `task`, or "ok".
    template <class T>
    std::string failure(net::Awaitable<T> task) {
        try {
            run_sync(rt, std::move(task));
            return "ok";
        } catch (const Error& e) {
            return e.one_line();
        }
    }

};

}  // namespace

TEST_F(ApiSession, FailedRepliesBecomeStatusTextsOverTheWire) {
    server->script(Json::array({
        {{"path", "/detail"}, {"status", 401}, {"json", {{"detail", "Your session has expired or the token is invalid."}}}},
        {{"path", "/html"}, {"status", 502}, {"headers", {{"Content-Type", "text/html"}}}, {"body", "<html><body>Bad gateway</body></html>"}},
        {{"path", "/latin"}, {"status", 400}, {"headers", {{"Content-Type", "text/plain; charset=iso-8859-1"}}}, {"body_b64", "Y2Fm6Q=="}},
        {{"path", "/empty"}, {"status", 404}},
        {{"path", "/nocontent"}, {"status", 204}},
    }));
    auto s = session();
    EXPECT_EQ(failure(s.get_json("/detail")), "401 Your session has expired or the token is invalid.");
    EXPECT_EQ(failure(s.get_json("/html")), "502 <html><body>Bad gateway</body></html>");
    EXPECT_EQ(failure(s.get_json("/latin")), "400 caf\xC3\xA9");
    EXPECT_EQ(failure(s.get_json("/empty")), "404 Not Found");
    // A success without a body is no JSON value.
    EXPECT_EQ(failure(s.get_json("/nocontent")).rfind("unexpected response from /nocontent: ", 0), 0u);
}

TEST_F(ApiSession, TransportFailuresAndUnusableSessionsAreNetworkErrors) {
    auto nowhere = api::ServerSession::create("http://127.0.0.1:1", std::nullopt, net::ClientEnv{});
    EXPECT_EQ(failure(nowhere.get_json("/api/config")).rfind("network error: ", 0), 0u);
    auto empty = api::ServerSession::create("  / ", std::nullopt, net::ClientEnv{});
    EXPECT_EQ(empty.base_url(), "");
    EXPECT_EQ(failure(empty.get_json("/api/config")).rfind("network error: ", 0), 0u);
    server->script(Json::array({{{"path", "/cut"}, {"drop", "after_body"}, {"chunks", {{{"data", "{\"a\":"}}}}}}));
    EXPECT_EQ(failure(session().get_json("/cut")).rfind("unexpected response from /cut: ", 0), 0u);
}

TEST_F(ApiSession, BearerTokenGoesOnlyToTheSessionsOwnOrigin) {
    FixtureServer other;
    server->script(Json::array({{{"path", "/api/v1/x"}, {"method", "*"}, {"json", {{"ok", 1}}}}}));
    other.script(Json::array({{{"path", "/file"}, {"json", {{"ok", 2}}}}}));
    auto s = session("s3cret");
    run_sync(rt, s.get_json("/api/v1/x?page=1"));
    run_sync(rt, s.get_json(server->base_url() + "/api/v1/x"));
    run_sync(rt, s.get_json(other.base_url() + "/file"));
    run_sync(rt, s.post_json("/api/v1/x", Json{{"b", "é"}, {"a", 1}}));
    run_sync(rt, session(std::nullopt).get_json("/api/v1/x"));
    auto mine = server->requests();
    ASSERT_EQ(mine.size(), 4u);
    EXPECT_EQ(mine[0].query, "page=1");
    EXPECT_EQ(mine[0].header("Authorization"), "Bearer s3cret");
    EXPECT_EQ(mine[1].header("Authorization"), "Bearer s3cret");
    EXPECT_EQ(mine[2].method, "POST");
    EXPECT_EQ(mine[2].header("Content-Type"), "application/json");
    EXPECT_EQ(mine[2].body, "{\"a\":1,\"b\":\"\xC3\xA9\"}");
    EXPECT_FALSE(mine[3].header("Authorization"));
    EXPECT_FALSE(other.requests().at(0).header("Authorization"));
}

TEST(ApiServerInfo, ReadsConfigurationLeniently) {
    Json config = Json::parse(R"({
        "status": true, "name": "", "version": "0.11.0",
        "default_models": " llama3 , ,gpt-4o,",
        "default_prompt_suggestions": [
            {"title": ["Help me study", "vocabulary", "third"], "content": "Quiz me"},
            {"content": "No title"},
            {"title": [1, "only string"], "content": "c"},
            {"title": "not a list", "content": "d"},
            {"title": ["x"]}, "text", {"content": 5}
        ],
        "audio": {"tts": {"engine": "openai", "voice": 3}},
        "features": {"enable_web_search": "true", "enable_image_generation": true}
    })");
    auto info = api::server_info_from(config);
    EXPECT_EQ(info.name, "");
    EXPECT_EQ(info.version, "0.11.0");
    EXPECT_EQ(info.default_models, (std::vector<std::string>{"llama3", "gpt-4o"}));
    ASSERT_EQ(info.default_prompt_suggestions.size(), 4u);
    auto s = [&](int i) {
        const auto& p = info.default_prompt_suggestions[i];
        return std::vector<std::string>{p.title, p.subtitle, p.content};
    };
    EXPECT_EQ(s(0), (std::vector<std::string>{"Help me study", "vocabulary", "Quiz me"}));
    EXPECT_EQ(s(1), (std::vector<std::string>{"No title", "", "No title"}));
    EXPECT_EQ(s(2), (std::vector<std::string>{"only string", "", "c"}));
    EXPECT_EQ(s(3), (std::vector<std::string>{"d", "", "d"}));
    EXPECT_EQ(info.tts_engine, "openai");
    EXPECT_EQ(info.tts_voice, "");
    EXPECT_FALSE(info.enable_web_search);
    EXPECT_TRUE(info.enable_image_generation);
    EXPECT_FALSE(info.enable_code_interpreter);

    for (const char* other : {"[]", "\"text\"", "null", "{}"}) {
        auto d = api::server_info_from(Json::parse(other));
        EXPECT_EQ(d.name, "Open WebUI");
        EXPECT_TRUE(d.default_models.empty());
        EXPECT_TRUE(d.default_prompt_suggestions.empty());
    }
}

TEST_F(ApiSession, ConfigurationAndUserSettingsRoundTrip) {
    server->script(Json::array({
        {{"path", "/api/config"}, {"json", {{"name", "Lab"}, {"version", "1"}}}},
        {{"path", "/api/v1/users/user/settings"}, {"times", 1}, {"body", "null"}},
        {{"path", "/api/v1/users/user/settings"}, {"json", {{"ui", {{"theme", "dark"}}}}}},
        {{"path", "/api/v1/users/user/settings/update"}, {"method", "POST"}, {"times", 1}, {"json", Json::object()}},
        {{"path", "/api/v1/users/user/settings/update"}, {"method", "POST"}, {"status", 200}},
    }));
    auto s = session();
    EXPECT_EQ(run_sync(rt, api::read_server_info(s)).name, "Lab");
    EXPECT_EQ(run_sync(rt, api::read_user_settings(s)), Json({{"ui", Json::object()}}));
    EXPECT_EQ(run_sync(rt, api::read_user_settings(s)), Json({{"ui", {{"theme", "dark"}}}}));
    Json doc = {{"ui", {{"models", {"m1"}}}}};
    EXPECT_EQ(failure(api::write_user_settings(s, doc)), "ok");
    // The server may have stored it, but a reply that is not JSON is still a failure.
    EXPECT_EQ(failure(api::write_user_settings(s, doc)).rfind("unexpected response from /api/v1/users/user/settings/update: ", 0), 0u);
    auto sent = server->requests();
    EXPECT_EQ(Json::parse(sent.at(3).body), doc);
}
