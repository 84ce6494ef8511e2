/*
 * Signs in to a server and checks whether a saved token is still accepted. Signing in uses two
 * sessions: a probe without a token reads the configuration and posts the credentials, and a
 * second one is created with the token from the reply. The check makes one request and hands a
 * failure back as a value, sorted by its text.
 */
#include "api/auth.hpp"

#include "api/requests.hpp"
#include "api/server_version.hpp"
#include "net/attempt.hpp"
#include "net/http.hpp"

namespace velmora::api {

net::Awaitable<SignedIn> sign_in(std::string server_url, std::string email, std::string password) {
    co_return co_await sign_in(std::move(server_url), std::move(email), std::move(password), net::client_env_from_process());
}

net::Awaitable<SignedIn> sign_in(std::string server_url, std::string email, std::string password, net::ClientEnv env,
                                 net::ClientLimits limits) {
    ServerSession probe = ServerSession::create(server_url, std::nullopt, env, limits);
    auto config = co_await net::attempt(probe.get_json<nlohmann::json>("/api/config"));
    if (!config) throw Error(config.error()).context("Could not reach an Open WebUI server at this URL");
    // Either key is enough: {"version": "1.0.0"} passes this test without a "status".
    if (!config->is_object() || (!config->contains("status") && !config->contains("version")))
        throw Error("The URL does not look like an Open WebUI server");
    // Refused before the sign-in itself: nothing at all is written to a server that would lose messages.
    if (auto refusal = old_server_refusal(*config)) throw Error(std::move(*refusal));
    nlohmann::json body = {{"email", std::move(email)}, {"password", std::move(password)}};
    records::SessionUser user = co_await probe.post_json<records::SessionUser>("/api/v1/auths/signin", std::move(body));
    ServerSession session = ServerSession::create(server_url, user.token, std::move(env), limits);
    co_return SignedIn{std::move(session), std::move(user)};
}

// The code must open the text and be followed by a space: "401 Unauthorized" counts, "error 401"
// and "4010" do not. Context put in front of the text would therefore hide a refusal.
bool is_refusal(std::string_view text) { return text.starts_with("401 ") || text.starts_with("403 "); }

net::Awaitable<SessionCheck> check_session(ServerSession session) {
    auto user = co_await net::attempt(session.get_json<records::SessionUser>("/api/v1/auths/"));
    if (user) co_return SessionValid{std::move(*user)};
    if (is_refusal(user.failure_text())) co_return SessionRefused{user.failure_text()};
    co_return SessionUnchecked{user.failure_text()};
}

}  // namespace velmora::api
