// The sign-in, session-check, configuration and user-settings tasks as the App spawns them: each
// coroutine yields the one message its task posts. Run them with spawn_request and
// app::error_notice as the failure mapping:
//
//     api::spawn_request<app::AppMsg>(runtime, tx, api::load_server_info(session), app::error_notice);
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "app/app_msg.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::api {

// SignedIn with the new session, or SignInFailed with the text the form shows; never throws.
net::Awaitable<app::AppMsg> sign_in_task(std::string server_url, std::string email, std::string password);
// SignedIn with the session it was given; SessionExpired only when the server refuses the token
// (401 or 403); any other failure keeps the saved token and posts SignInFailed with its text, so
// the sign-in screen shows it and the next start tries again.
net::Awaitable<app::AppMsg> check_session_task(ServerSession session);
net::Awaitable<app::AppMsg> load_server_info(ServerSession session);
net::Awaitable<app::AppMsg> load_user_settings(ServerSession session);
// Notice "Settings saved" (success) once the server answered with JSON.
net::Awaitable<app::AppMsg> save_user_settings(ServerSession session, nlohmann::json settings);

}  // namespace velmora::api
