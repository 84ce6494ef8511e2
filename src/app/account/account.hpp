// The signed-in account's session, and what the program keeps across accounts: the sign-in form,
// the generation and the ends of sessions. The operations are in account.cpp and writes.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/server_session.hpp"
#include "app/app_msg.hpp"
#include "net/signal.hpp"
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

// The tasks of a chat that stayed listed past the server's time after a reply, shared by the main
// thread and the writes waiting for the server: from then on they are not taken for its work on
// the chat.
class OutlivedTasks {
public:
    std::set<std::string> ids() const;
    void add(const std::vector<std::string>& ids);

private:
    mutable std::mutex mutex_;
    std::set<std::string> ids_;
};

// The tries of a message's request that waits in its chat's line, shared with its task: while no
// try is on its way and each one failed before reaching the server (or none went yet), the server
// provably never had the message, and a stop takes it back as unsent.
class RequestTries {
public:
    // A try goes out now; false once the request was taken back.
    bool begin();
    // The try came back: `may_have_reached` unless it failed before anything reached the server.
    void end(bool may_have_reached);
    // True when the server never had the request: no try of it begins after this. False when one
    // is on its way or may have got through.
    bool take_back();

private:
    enum class State : std::uint8_t { Between, Trying, Reached, TakenBack };
    std::atomic<State> state_ = State::Between;
};

// One of the user's own writes to the server (a save, a rename, a deletion, a new chat, a settings
// change), followed from any thread: a sign-out lets it finish under the old token before revoking
// it, and names it when it did not land. A write may wait its turn behind an earlier one of the same
// chat; until it goes out, a newer one of the same account can take its place, or the end of its
// session's grace can give it up.
struct WriteProgress {
    WriteProgress(std::string what, std::string account) : what(std::move(what)), account(std::move(account)) {}
    // How the user would name it: "the rename to “Plans”".
    const std::string what;
    // The account it was asked under (see App::account_key): only that account is shown its name.
    const std::string account;
    // Set once it landed, failed, or will not go out.
    net::Signal settled;
    bool finished() const { return settled.is_set(); }
    // Why it did not land, once it finished without landing.
    std::optional<std::string> failure() const;
    // Its turn has come: true when it goes out now, false when it was taken over or given up.
    bool begin();
    // A newer write of the same kind and account takes its place before it went out: it is not
    // sent and not named. False once it is on its way.
    bool supersede();
    // Its session's grace ended before its turn came: it is not sent, and is named with `why`.
    void give_up(std::string why);
    // It went out and ended so.
    void finish(std::optional<std::string> failure);
    // Its result was applied in the program, so a failure has been shown there.
    std::atomic<bool> shown = false;
    // Nothing more to say of it: it landed, or its failure was shown.
    bool told() const;
    // The server chat it waits for the server to be done with, if any. Set before it starts.
    std::optional<std::string> server_chat;
    // The server chat it writes, if it is one chat's write, and whether it is a message's request,
    // which starts a reply there; set on the main thread.
    std::optional<std::string> chat;
    bool starts_reply = false;
    // When that wait ends at the latest, set from the main thread: known once the chat's replies
    // here have ended; until then the write waits for them, however long they run.
    void end_server_wait_at(std::chrono::steady_clock::time_point at);
    std::optional<std::chrono::steady_clock::time_point> server_wait_end() const;
    // The wait ran out with the server still at work on the chat: it went anyway, and the tasks it
    // still listed then join the chat's outlived ones (set before it starts), which hold no write.
    std::atomic<bool> went_while_server_worked = false;
    std::shared_ptr<OutlivedTasks> outlived_tasks;
    // A held message of the same chat was ahead of it in the line when it was asked, on the main
    // thread: its wait's end is counted from when that message's reply ended here, not from the
    // reply before, so it never goes while that reply still streams.
    std::shared_ptr<WriteProgress> after_message;
    // The reply a held message's request starts, once it goes: the writes behind it read the chat
    // for that reply's end when no one here streams it. Set on the main thread right after it is
    // asked.
    std::optional<std::string> reply;
    // Set on every write of a session at its end: the answers of that session are dropped from then
    // on, so nothing on the main thread learns of its held message's reply any more.
    std::atomic<bool> session_ended = false;
    // The main thread cannot bound this write's wait (its session ended, or it is behind a message
    // of an ended session): its own task does so, `wait` after the reply of `after_message` was
    // seen done on the server, or at once when that message did not go.
    void learn_server_wait_end(std::chrono::milliseconds wait);
    std::optional<std::chrono::milliseconds> learns_server_wait_end() const;
    // The user stopped waiting for it (a stop, or giving up at a sign-out or a quit): a request
    // that waits for the live connection or retries while the server cannot be reached does not
    // try again, and stops its pause at once. Shared with that request's task.
    net::Signal withdrawn;
    // The whole text of the message whose request this is, for the quit's word on what was not
    // sent: `what` names it only by its first words.
    std::optional<std::string> message_text;
    // A message's request: its tries, shared with its task.
    std::shared_ptr<RequestTries> tries;
    // The chat it names, as it was quoted in `what` when asked, and as it is titled now: a notice
    // names the chat by its current title.
    void name_chat(std::string asked_as);
    void retitle(std::string now);
    std::string named() const;

private:
    enum class Stage { Waiting, Sending, Settled };
    mutable std::mutex mutex_;
    Stage stage_ = Stage::Waiting;
    std::optional<std::string> failure_;
    std::optional<std::chrono::steady_clock::time_point> server_wait_end_;
    std::optional<std::chrono::milliseconds> learnt_wait_;
    std::string chat_asked_as_;
    std::string chat_now_;
};

// The end of a session: its writes still on their way and the ones waiting behind them go out
// first, then (for a sign-out) the request that revokes the token. Set by that task, read on the
// main thread: the notice of what was not saved and, when the program quits, whether the old token
// may still be good on the server.
struct SessionEnd {
    SessionEnd(bool signs_out, std::string account, std::vector<std::shared_ptr<WriteProgress>> writes)
        : signs_out(signs_out), account(std::move(account)), writes(std::move(writes)) {}
    const bool signs_out;
    // The account whose session this was: only it is shown the names of what did not land.
    const std::string account;
    // Every write it waits for, in the order they were asked for.
    const std::vector<std::shared_ptr<WriteProgress>> writes;
    // Set once the writes are through (or their time ran out, or the user stopped waiting), before
    // the sign-out goes.
    net::Signal writes_through;
    // Set once the writes are through (or their time ran out) and the sign-out went.
    net::Signal finished;
    // How long it waits for its writes at the latest: the network's grace, or, for a write that
    // waits for the server to be done with its chat, the end of that wait and the grace after it.
    std::chrono::steady_clock::time_point deadline;
    // The network's grace after a write's wait for the server, and the latest the end waits at all:
    // a write that learns its wait's end in its own task moves the end's wait to that end and the
    // grace after it, but a reply never seen done (the chat cannot be read, the server is gone)
    // holds it no longer than `latest`.
    std::chrono::milliseconds grace{0};
    std::chrono::steady_clock::time_point latest;
    // How long it waits for its writes as known now: `deadline`, or later for a write whose wait's
    // end was learnt since, or `latest` while one has still to learn it.
    std::chrono::steady_clock::time_point writes_due() const;
    // The user stopped waiting: every wait of this end hears it at once. What has not gone yet is
    // not sent, and a write still on its way counts as one that got no answer.
    net::Signal given_up;
    std::atomic<bool> reached_server = false;
    // Its notice was shown in the program; quitting before that prints it instead.
    bool reported = false;
    // The notice's text, for as long as it may still be on screen.
    std::string notice;
    // Another account has signed in since: from then on what did not land is only counted, to
    // whoever reads it.
    bool crossed = false;
    // What did not land so far, each as "the rename to “Plans” (500 Internal Server Error)"; a write
    // still without an answer counts as not saved.
    std::vector<std::string> unsaved() const;
    // Why that write did not land, as those name it; nothing once it landed.
    std::optional<std::string> why_not_landed(const WriteProgress& write) const;
    // Whether `reader` is told what did not land by name (see unsaved_for).
    bool named_to(const std::string& reader) const;
    // Those, as the account `reader` may read them: by name for the session's own account (or no
    // one) until another account has signed in, and otherwise only how many ("2 changes of the
    // account that signed out").
    std::vector<std::string> unsaved_for(const std::string& reader) const;
};

// What the ends of sessions still wait for: how many writes, those that wait for the server to be
// done with their chat (by name, or only counted when they are another account's), and how long
// at most.
struct SessionWait {
    std::size_t writes = 0;
    std::vector<std::string> for_server;
    std::size_t unnamed_for_server = 0;
    std::int64_t seconds_left = 0;
};

// What quitting found of the session ends: the writes that did not land, and whether a sign-out
// may have left its token good on the server.
struct QuitReport {
    std::vector<std::string> unsaved_before_sign_out;
    std::vector<std::string> unsaved_before_quit;
    // The messages among those, whole, with why they did not land: the names above quote only
    // their first words, and what the user typed is not lost without a word.
    struct Unsent {
        std::string why;
        std::string text;
    };
    std::vector<Unsent> unsent_messages;
    bool sign_out_unconfirmed = false;
};

// The signed-in account's session: the session and its user, the channel and the tasks of its
// reads and sends, the writes asked under it, and the refusals that wait for the session to be
// checked. It is part of the account's state (see AccountState), which a sign-out replaces whole.
struct Account {
    std::optional<api::ServerSession> session;
    std::optional<records::SessionUser> user;
    // The channel of the signed-in session's tasks: replaced at every sign-in and sign-out, so
    // what a task of an earlier session posts is never applied.
    AppSender session_tx = net::make_channel<AppMsg>().first;
    std::shared_ptr<AppReceiver> session_rx;
    // The signed-in session's reads and sends still running: a sign-out ends them, so that nothing
    // goes on under the old token (an upload of the user's file least of all).
    std::vector<std::shared_ptr<net::TaskHandle>> session_tasks;
    // The user's writes on their way or waiting their turn, and those that failed before their
    // failure was shown; a sign-out waits for them instead, and names what did not land.
    std::vector<std::shared_ptr<WriteProgress>> writes;
    // A 401 answer is being checked against the session.
    bool rechecking = false;
    // The texts of 401 toasts that wait for that check: an expired session shows only its own
    // toast, any other refusal shows the server's word once.
    std::vector<std::string> held_refusals;
    // The writes those refusals answered: once the check shows their toast, they have been named.
    std::vector<std::shared_ptr<WriteProgress>> refused_writes;
};

// The server's own words of a 401 toast text ("401 {detail}"): the text after the status code,
// or the whole text when nothing follows it.
std::string refusal_detail(std::string text);

}  // namespace velmora::app
