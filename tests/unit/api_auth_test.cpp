/*
 * Drives sign-in and the saved-session check against a scripted local server, comparing both the
 * outcome and, in places, the requests that arrived. A test loads path rules into a FixtureServer,
 * runs the call to completion on a net::Runtime through run_sync, then inspects the returned value
 * or the caught Error. Sign-in results are flattened to one string, so success and failure can be
 * compared alike. The session check reports its result as a variant instead.
 */
#include <gtest/gtest.h>

#include "../fixture_server/fixture.hpp"
#include "api/auth.hpp"
#include "api/requests.hpp"
#include "net_test_support.hpp"

using namespace velmora;
using Json = nlohmann::json;
using testkit::FixtureServer;
using testkit::run_sync;

namespace {

// Stands in for the account reply of both the sign-in and the session check, so the token and
// email here must match the literals the tests expect.
const Json user_reply = {{"id", "u1"}, {"email", "ada@example.org"}, {"name", "Ada"}, {"role", "admin"},
                         {"profile_image_url", "/user.png"}, {"token", "tok-123"}, {"token_type", "Bearer"}};

// The sign-in outcome as one text: the user's token, or the failure the form would show.
std::string sign_in_outcome(net::Runtime& rt, const FixtureServer& server, std::string email = "ada@example.org",
                            std::string password = "pw \"quoted\"") {
    net::ClientEnv env;
    // Needed for the TLS pass, where the client has to verify the fixture's certificate.
    env.ca_file = server.ca_file();
    try {
        // The address is given with a trailing "/api/v1/" on purpose: the session must come back
        // with the bare base URL, as the next check shows.
        auto signed_in = run_sync(rt, api::sign_in(server.base_url() + "/api/v1/", email, password, env));
        EXPECT_EQ(signed_in.session.base_url(), server.base_url());
        EXPECT_EQ(signed_in.session.token(), signed_in.user.token);
        return "token:" + signed_in.user.token;
    } catch (const Error& e) {
        return e.one_line();
    }
}

}  // namespace

TEST(ApiAuth, SignInProbesThenSignsInOverHttpAndTls) {
    // Server and runtime are built anew in each pass, so the request count below covers one
    // sign-in only.
    for (bool tls : {false, true}) {
        FixtureServer server(FixtureServer::Options{tls});
        server.script(Json::array({{{"path", "/api/config"}, {"json", {{"version", "0.11.0"}}}},
                                   {{"path", "/api/v1/auths/signin"}, {"method", "POST"}, {"json", user_reply}}}));
        net::Runtime rt;
        EXPECT_EQ(sign_in_outcome(rt, server), "token:tok-123");
        auto sent = server.requests();
        // Must be an ASSERT, since the lines below index both entries.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].path, "/api/config");
        EXPECT_FALSE(sent[0].header("Authorization"));
        EXPECT_EQ(sent[1].method, "POST");
        EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
        // Compared as exact text, which pins the key order, the lack of spaces and the escaping of
        // the quotes in the password.
        EXPECT_EQ(sent[1].body, R"({"email":"ada@example.org","password":"pw \"quoted\""})");
        EXPECT_FALSE(sent[1].header("Authorization"));
    }
}

TEST(ApiAuth, SignInFailuresReadAsTheFormShowsThem) {
    FixtureServer server;
    net::Runtime rt;
    struct Case {
        Json rules;
        std::string outcome;  // exact, or a prefix ending in ": "
    };
    // The first rows show which probe replies pass: an object with "status" or "version", even a
    // numeric version, goes on to sign-in, while an array, a string or an object with only "name"
    // is rejected. Probe failures carry the "Could not reach" prefix; sign-in failures do not. A
    // null token is an error, unlike a missing one.
    std::vector<Case> cases = {
        {Json::array({{{"path", "/api/config"}, {"json", {{"status", true}}}},
                      {{"path", "/api/v1/auths/signin"}, {"status", 400}, {"json", {{"detail", "The email or password provided is incorrect."}}}}}),
         "400 The email or password provided is incorrect."},
        {Json::array({{{"path", "/api/config"}, {"json", Json::array({1})}}}), "The URL does not look like an Open WebUI server"},
        {Json::array({{{"path", "/api/config"}, {"json", "a string"}}}), "The URL does not look like an Open WebUI server"},
        {Json::array({{{"path", "/api/config"}, {"json", {{"name", "x"}}}}}), "The URL does not look like an Open WebUI server"},
        {Json::array({{{"path", "/api/config"}, {"status", 503}}}), "Could not reach an Open WebUI server at this URL: 503 Service Unavailable"},
        {Json::array({{{"path", "/api/config"}, {"body", "<html>hi</html>"}}}),
         "Could not reach an Open WebUI server at this URL: unexpected response from /api/config: "},
        {Json::array({{{"path", "/api/config"}, {"json", {{"version", 1}}}},
                      {{"path", "/api/v1/auths/signin"}, {"json", {{"token", nullptr}}}}}),
         "unexpected response from /api/v1/auths/signin: "},
        // A reply without a token still signs in, with an empty token.
        {Json::array({{{"path", "/api/config"}, {"json", {{"version", 1}}}},
                      {{"path", "/api/v1/auths/signin"}, {"json", {{"id", "u"}}}}}),
         "token:"},
    };
    for (const auto& c : cases) {
        server.script(c.rules);
        std::string got = sign_in_outcome(rt, server);
        // Searching from position 0 only makes rfind a prefix test, leaving the parser's own
        // wording after the colon unpinned. "token:" has no trailing space, so it is compared
        // exactly and proves the token empty.
        if (c.outcome.ends_with(": ")) EXPECT_EQ(got.rfind(c.outcome, 0), 0u) << got;
        else EXPECT_EQ(got, c.outcome);
    }
    // Stays empty if sign_in doesn't throw, and then the prefix check below fails.
    std::string nowhere;
    try {
        run_sync(rt, api::sign_in("http://127.0.0.1:1", "a", "b", net::ClientEnv{}));
    } catch (const Error& e) {
        nowhere = e.one_line();
    }
    EXPECT_EQ(nowhere.rfind("Could not reach an Open WebUI server at this URL: network error: ", 0), 0u) << nowhere;
}

// A server (or a proxy in front of it) that bounces the sign-in elsewhere gets nothing there, and a
// sign-in that is taken and never answered ends with a failure the form can show.
TEST(ApiAuth, SignInNeitherFollowsAnotherOriginNorWaitsForEver) {
    FixtureServer server;
    FixtureServer thief;
    // Answers with a full user reply, so a followed redirect would show up as "token:tok-123"
    // instead of the 307 text.
    thief.script(Json::array({{{"path", "/collect"}, {"method", "*"}, {"json", user_reply}}}));
    net::Runtime rt;
    net::ClientEnv env;
    net::ClientLimits limits;
    // Shortens the total time for small requests to 1.5 s, so the unanswered sign-in below ends
    // quickly.
    limits.kinds[std::size_t(net::RequestKind::Small)].total = std::chrono::milliseconds(1500);
    auto outcome = [&] {
        try {
            return "token:" + run_sync(rt, api::sign_in(server.base_url(), "ada@example.org", "secret", env, limits)).user.token;
        } catch (const Error& e) {
            return e.one_line();
        }
    };
    const Json config = {{"path", "/api/config"}, {"json", {{"version", "0.11.0"}}}};
    // A 307 asks the client to repeat the same method and body, so following it would hand the
    // password to the other server.
    server.script(Json::array({config, {{"path", "/api/v1/auths/signin"}, {"method", "POST"}, {"status", 307},
                                        {"headers", {{"Location", thief.base_url() + "/collect"}}}}}));
    EXPECT_EQ(outcome(), "307 Temporary Redirect");
    EXPECT_TRUE(thief.requests().empty());

    // The 60 s delay far exceeds the 1.5 s limit, and the 10 s bound below leaves slack for a slow
    // machine while still proving the reply wasn't awaited.
    server.script(Json::array({config, {{"path", "/api/v1/auths/signin"}, {"method", "POST"}, {"delay_ms", 60000}, {"json", user_reply}}}));
    const auto started = std::chrono::steady_clock::now();
    const std::string silent = outcome();
    EXPECT_EQ(silent.rfind("network error: Operation timed out", 0), 0u) << silent;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(ApiAuth, SessionCheckTellsARefusedTokenFromAnUnreachableServer) {
    FixtureServer server;
    net::Runtime rt;
    // Creates a new session for each call, with the same saved token, so only the server's
    // behaviour differs between outcomes.
    auto check = [&](std::string base) {
        return run_sync(rt, api::check_session(api::ServerSession::create(base, "saved-token", net::ClientEnv{})));
    };
    server.script(Json::array({{{"path", "/api/v1/auths/"}, {"json", user_reply}}}));
    auto valid = check(server.base_url());
    // Stops the test before std::get, which would throw on another alternative.
    ASSERT_TRUE(std::holds_alternative<api::SessionValid>(valid));
    EXPECT_EQ(std::get<api::SessionValid>(valid).user.email, "ada@example.org");
    // The token sent is the saved one, not the "tok-123" found in the reply.
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer saved-token");

    // Both statuses count as a refusal, and the text joins status and detail, for example "401 Not
    // authenticated".
    for (int status : {401, 403}) {
        server.script(Json::array({{{"path", "/api/v1/auths/"}, {"status", status}, {"json", {{"detail", "Not authenticated"}}}}}));
        auto refused = check(server.base_url());
        ASSERT_TRUE(std::holds_alternative<api::SessionRefused>(refused)) << status;
        EXPECT_EQ(std::get<api::SessionRefused>(refused).text, std::to_string(status) + " Not authenticated");
    }
    // Neither a down server nor a failing one proves the token wrong.
    server.script(Json::array({{{"path", "/api/v1/auths/"}, {"status", 500}}}));
    auto failing = check(server.base_url());
    ASSERT_TRUE(std::holds_alternative<api::SessionUnchecked>(failing));
    // With no detail in the reply, the text falls back to the status and its standard phrase.
    EXPECT_EQ(std::get<api::SessionUnchecked>(failing).text, "500 Internal Server Error");
    auto down = check("http://127.0.0.1:1");
    ASSERT_TRUE(std::holds_alternative<api::SessionUnchecked>(down));
    EXPECT_EQ(std::get<api::SessionUnchecked>(down).text.rfind("network error: ", 0), 0u);
}
