#include "api/auth.hpp"

#include "api/requests.hpp"
#include "net/http.hpp"

namespace velmora::api {

net::Awaitable<SignedIn> sign_in(std::string server_url, std::string email, std::string password) {
    co_return co_await sign_in(std::move(server_url), std::move(email), std::move(password), net::client_env_from_process());
}

net::Awaitable<SignedIn> sign_in(std::string server_url, std::string email, std::string password, net::ClientEnv env) {
    ServerSession probe = ServerSession::create(server_url, std::nullopt, env);
    nlohmann::json config;
    try {
        config = co_await probe.get_json<nlohmann::json>("/api/config");
    } catch (Error& e) {
        e.context("Could not reach an Open WebUI server at this URL");
        throw;
    }
    if (!config.is_object() || (!config.contains("status") && !config.contains("version")))
        throw Error("The URL does not look like an Open WebUI server");
    nlohmann::json body = {{"email", std::move(email)}, {"password", std::move(password)}};
    records::SessionUser user = co_await probe.post_json<records::SessionUser>("/api/v1/auths/signin", std::move(body));
    ServerSession session = ServerSession::create(server_url, user.token, std::move(env));
    co_return SignedIn{std::move(session), std::move(user)};
}

bool is_refusal(std::string_view text) { return text.starts_with("401 ") || text.starts_with("403 "); }

net::Awaitable<SessionCheck> check_session(ServerSession session) {
    std::string failure;
    try {
        records::SessionUser user = co_await session.get_json<records::SessionUser>("/api/v1/auths/");
        co_return SessionValid{std::move(user)};
    } catch (const Error& e) {
        failure = e.one_line();
    }
    if (is_refusal(failure)) co_return SessionRefused{std::move(failure)};
    co_return SessionUnchecked{std::move(failure)};
}

}  // namespace velmora::api
