// The task bodies of the server session: signing in, checking a saved token, reading the server's
// configuration and the user's settings, and saving the settings. Start them with start_task.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "app/account/account.hpp"
#include "app/app_msg.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::app {

// SignedIn with the new session, or SignInFailed with the text the form shows; never a toast.
net::Awaitable<AppMsg> sign_in_task(std::string server_url, std::string email, std::string password);
// SignedIn with the session it was given; SessionExpired only when the server refuses the token
// (401 or 403); a server older than 0.9.0 and any other failure keep the saved token and post
// SignInFailed with its text, so the sign-in screen shows it and the next start tries again.
net::Awaitable<AppMsg> check_session_task(api::ServerSession session);
// SessionRechecked: whether the server now refuses the session's token, and whether the account
// still waits for an administrator's approval.
net::Awaitable<AppMsg> recheck_session_task(api::ServerSession session);
// POST /api/v1/auths/signout (GET for a server that refuses the POST with 405), which revokes the
// token; the answer and any failure are of no interest: Done. `progress`, when given, learns
// whether the server took it (a success, or a refusal of a token it no longer accepts anyway).
net::Awaitable<AppMsg> sign_out_task(api::ServerSession session, std::shared_ptr<SessionEnd> end = nullptr);
// ServerInfo.
net::Awaitable<AppMsg> load_server_info(api::ServerSession session);
// UserSettings.
net::Awaitable<AppMsg> load_user_settings(api::ServerSession session);
// The success toast "Settings saved" once the server answered with JSON.
net::Awaitable<AppMsg> save_user_settings_task(api::ServerSession session, nlohmann::json settings);

}  // namespace velmora::app
