// Opening a server session: the sign-in with the server probe, and the check of a saved token.
#pragma once

#include <string>
#include <variant>

#include "api/server_session.hpp"
#include "net/awaitable_fwd.hpp"
#include "records/session_user.hpp"

namespace velmora::api {

struct SignedIn {
    ServerSession session;
    records::SessionUser user;
};

// Probes GET /api/config (failures get "Could not reach an Open WebUI server at this URL"; a reply
// without "status" or "version" is "The URL does not look like an Open WebUI server", a version
// older than 0.9.0 is refused with `old_server_refusal`), then POSTs {"email", "password"} to
// /api/v1/auths/signin. On success a new session holds the returned token.
// Throws Error with the text the sign-in form shows. The password goes into that one body only.
net::Awaitable<SignedIn> sign_in(std::string server_url, std::string email, std::string password);
// The same with an explicit client environment and limits (tests).
net::Awaitable<SignedIn> sign_in(std::string server_url, std::string email, std::string password, net::ClientEnv env,
                                 net::ClientLimits limits = {});

// What the check of a saved token found. Only a refusal of the token (401 or 403) ends the saved
// session; an unreachable or failing server leaves it saved for the next attempt.
struct SessionValid {
    records::SessionUser user;
};
struct SessionRefused {
    std::string text;
};
struct SessionUnchecked {
    std::string text;
};
using SessionCheck = std::variant<SessionValid, SessionRefused, SessionUnchecked>;

// GET /api/v1/auths/ with the saved token, read as a SessionUser.
net::Awaitable<SessionCheck> check_session(ServerSession session);

// True when an error text is the status form of a refused token ("401 ..." or "403 ...").
bool is_refusal(std::string_view error_text);

}  // namespace velmora::api
