/*
 * Wraps the account requests as coroutines that each end in one application message. Sign-in and
 * the session check turn their outcomes into messages here, while the load and save tasks let an
 * exception leave the coroutine for the spawner's failure mapping. Nothing is shared between the
 * tasks: each owns the session or credentials passed to it.
 */
#include "api/session_tasks.hpp"

#include "api/auth.hpp"
#include "api/server_info.hpp"
#include "net/task.hpp"

namespace velmora::api {

net::Awaitable<app::AppMsg> sign_in_task(std::string server_url, std::string email, std::string password) {
    std::string failure;
    try {
        SignedIn done = co_await sign_in(std::move(server_url), std::move(email), std::move(password));
        co_return app::msg::SignedIn{std::move(done.session), std::move(done.user)};
    } catch (...) {
        failure = net::failure_text(std::current_exception());
    }
    co_return app::msg::SignInFailed{std::move(failure)};
}

net::Awaitable<app::AppMsg> check_session_task(ServerSession session) {
    // The session is not moved into the check, because a valid outcome hands the same session on
    // in SignedIn.
    SessionCheck check = co_await check_session(session);
    co_return std::visit(
        [&](auto& outcome) -> app::AppMsg {
            using T = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<T, SessionValid>) {
                return app::msg::SignedIn{session, std::move(outcome.user)};
            } else if constexpr (std::is_same_v<T, SessionRefused>) {
                return app::msg::SessionExpired{};
            } else {
                // A further outcome type added to SessionCheck stops the build here instead of
                // being taken for a failed check.
                static_assert(std::is_same_v<T, SessionUnchecked>);
                return app::msg::SignInFailed{std::move(outcome.text)};
            }
        },
        check);
}

net::Awaitable<app::AppMsg> load_server_info(ServerSession session) {
    ServerInfo info = co_await read_server_info(std::move(session));
    co_return app::msg::ServerInfo{std::move(info)};
}

net::Awaitable<app::AppMsg> load_user_settings(ServerSession session) {
    nlohmann::json settings = co_await read_user_settings(std::move(session));
    co_return app::msg::UserSettings{std::move(settings)};
}

net::Awaitable<app::AppMsg> save_user_settings(ServerSession session, nlohmann::json settings) {
    // The notice is built only after this await returns, so a write that throws never reports
    // success.
    co_await write_user_settings(std::move(session), std::move(settings));
    co_return app::msg::Notice{"Settings saved", app::ToastKind::Success};
}

}  // namespace velmora::api
