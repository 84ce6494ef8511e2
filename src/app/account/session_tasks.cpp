#include "app/account/session_tasks.hpp"

#include "api/auth.hpp"
#include "api/server_info.hpp"
#include "api/server_version.hpp"
#include "net/attempt.hpp"
#include "net/http.hpp"
#include "net/task.hpp"

namespace velmora::app {

// Each result is bound to a local before it goes into the message: g++ 12 destroys the value of a
// co_await written inside a braced initialiser twice.

net::Awaitable<AppMsg> sign_in_task(std::string server_url, std::string email, std::string password) {
    auto done = co_await net::attempt(api::sign_in(std::move(server_url), std::move(email), std::move(password)));
    if (!done) co_return msg::SignInFailed{done.failure_text()};
    co_return msg::SignedIn{std::move(done->session), std::move(done->user)};
}

net::Awaitable<AppMsg> check_session_task(api::ServerSession session) {
    api::SessionCheck check = co_await api::check_session(session);
    // On a server too old for this program a working session is refused, as a sign-in is. The
    // version is asked for only then, so that a server out of reach keeps the start waiting once.
    if (std::holds_alternative<api::SessionValid>(check)) {
        std::optional<std::string> refusal = co_await api::check_server_version(session);
        if (refusal) co_return msg::SignInFailed{std::move(*refusal)};
    }
    co_return std::visit(
        [&](auto& outcome) -> AppMsg {
            using T = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<T, api::SessionValid>) {
                return msg::SignedIn{session, std::move(outcome.user)};
            } else if constexpr (std::is_same_v<T, api::SessionRefused>) {
                return msg::SessionExpired{};
            } else {
                static_assert(std::is_same_v<T, api::SessionUnchecked>);
                return msg::SignInFailed{std::move(outcome.text)};
            }
        },
        check);
}

net::Awaitable<AppMsg> recheck_session_task(api::ServerSession session) {
    api::SessionCheck check = co_await api::check_session(std::move(session));
    const auto* valid = std::get_if<api::SessionValid>(&check);
    co_return msg::SessionRechecked{std::holds_alternative<api::SessionRefused>(check),
                                    valid && valid->user.role == "pending"};
}

net::Awaitable<AppMsg> sign_out_task(api::ServerSession session, std::shared_ptr<SessionEnd> end) {
    // Open WebUI takes the sign-out as a POST since 0.9.3 and as a GET before: the other method is
    // refused with 405, and then the token would stay valid on the server.
    for (net::Method method : {net::Method::Post, net::Method::Get}) {
        net::Request request = session.request(method, "/api/v1/auths/signout");
        // Not even behind another connection's handshake: the token is to be revoked now.
        request.may_wait_to_share = false;
        auto sent = co_await net::attempt(session.client()->send(std::move(request)));
        if (!sent || sent->status() != 405) {
            const int status = sent ? sent->status() : 0;
            if (end) end->reached_server = (status >= 200 && status < 300) || status == 401 || status == 403;
            break;
        }
    }
    co_return msg::Done{};
}

net::Awaitable<AppMsg> load_server_info(api::ServerSession session) {
    // A failure comes as the configuration's own message: a message sent meanwhile waits for it.
    auto info = co_await net::attempt(api::read_server_info(std::move(session)));
    if (!info) co_return msg::ServerInfo{{}, info.failure_text()};
    co_return msg::ServerInfo{std::move(*info), std::nullopt};
}

net::Awaitable<AppMsg> load_user_settings(api::ServerSession session) {
    // A failure comes as the settings' own message: a change made before they arrived waits on.
    auto settings = co_await net::attempt(api::read_user_settings(std::move(session)));
    if (!settings) co_return msg::UserSettings{{}, settings.failure_text()};
    co_return msg::UserSettings{std::move(*settings), std::nullopt};
}

net::Awaitable<AppMsg> save_user_settings_task(api::ServerSession session, nlohmann::json settings) {
    co_await api::write_user_settings(std::move(session), std::move(settings));
    co_return msg::ShowToast{"Settings saved", ToastKind::Success};
}

}  // namespace velmora::app
