// The account's state: the sign-in form, the signed-in session and its generation, the channel of
// the session's tasks, and the refusals that wait for the session to be checked. The operations are
// in account.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/server_session.hpp"
#include "app/app_msg.hpp"
#include "records/session_user.hpp"

namespace velmora::net {
class TaskHandle;
}

namespace velmora::app {

// What a signed-in account whose role is "pending" is told: the server refuses it everything
// until an administrator lets it in.
inline constexpr std::string_view pending_account_text = "Your account is waiting for an administrator's approval.";

// What a user whose settings change waits is told when the account's settings could not be read:
// the change stays on screen and goes out once they are, which the Settings picker asks for again.
inline constexpr std::string_view settings_change_waits_text =
    "Your settings change is not saved yet: your settings could not be read from the server. Open /settings to try again.";

// How the request that revokes a signed-out session's token went. Set by that request's task,
// read on the main thread when the program quits: until it reached the server, the old token may
// still be good there.
struct SignOutProgress {
    std::atomic<bool> finished = false;
    std::atomic<bool> reached_server = false;
};

// The account: the sign-in form's texts, the signed-in session and the generation that tells the
// results of one sign-in from those of the next.
struct Account {
    std::string signin_url;
    std::string signin_email;
    std::string signin_password;
    std::optional<std::string> signin_message;
    bool signing_in = false;
    bool restoring_session = false;
    std::optional<api::ServerSession> session;
    std::optional<records::SessionUser> user;
    // Raised at every sign-in and sign-out.
    std::uint64_t generation = 1;
    // The channel of the signed-in session's tasks: replaced at every sign-in and sign-out, so
    // what a task of an earlier session posts is never applied.
    AppSender session_tx = net::make_channel<AppMsg>().first;
    std::shared_ptr<AppReceiver> session_rx;
    // The signed-in session's tasks still running: a sign-out ends them, so that nothing goes on
    // under the old token (an upload of the user's file least of all).
    std::vector<std::shared_ptr<net::TaskHandle>> session_tasks;
    // The sign-out requests of this run; quitting waits a moment for those still on their way.
    std::vector<std::shared_ptr<SignOutProgress>> sign_outs;
    // A 401 answer is being checked against the session.
    bool rechecking = false;
    // The texts of 401 toasts that wait for that check: an expired session shows only its own
    // toast, any other refusal shows the server's word once.
    std::vector<std::string> held_refusals;
};

// The server's own words of a 401 toast text ("401 {detail}"): the text after the status code,
// or the whole text when nothing follows it.
std::string refusal_detail(std::string text);

}  // namespace velmora::app
