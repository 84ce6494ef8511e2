// The state of the signed-in account as one value, and what the program keeps across accounts.
// Everything the server holds for an account, or that the program learnt of it, lives in
// AccountState: a sign-out replaces it whole, so a field added to it later is gone with the
// account without anyone having to remember to clear it. What the old session's writes still need
// goes with its session end (SessionEnd holds the writes, each holding what it waits on); what one
// account keeps for its next sign-in in this run is kept under that account (KeptWork).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/account/account.hpp"
#include "app/chat/chat.hpp"
#include "app/lists/lists.hpp"
#include "app/live/live.hpp"
#include "base/clock.hpp"

namespace velmora::app {

// What an account signed out of keeps of its chats for its next sign-in in this run: the lines
// with a write still to land (the next session's writes of a chat go behind them, and a copy read
// meanwhile shows them), the chats the server may still be at work on and those to read again once
// it is done, with what the server listed of each and the tasks known to outlive its time.
struct KeptWork {
    std::unordered_map<std::string, ChatWrites> saving;
    std::map<std::string, clock::Instant> server_working;
    std::set<std::string> read_when_done;
    std::map<std::string, std::vector<std::string>> last_listed;
    std::map<std::string, std::shared_ptr<OutlivedTasks>> outlived_tasks;
    bool empty() const { return saving.empty() && server_working.empty() && read_when_done.empty(); }
    // Takes in what the same account left at a later point (its session end's landed messages).
    void take(KeptWork other);
};

// Everything of the signed-in account (of no one while signed out): its session and the writes
// asked under it, the server's lists, the open and background chats with their lines of writes and
// bookkeeping, the replies in flight and the live connection.
struct AccountState {
    Account account;
    ServerLists lists;
    ChatState chat;
    Replies replies;
    LiveConnection live;
};

// The state the next account starts from once `old` signed out: nothing of it, but for the models
// the user chose for the next message, and the lists' change count, which goes on up (an open
// picker compares it).
AccountState after_sign_out(AccountState& old);

// Takes out of `state` what its account keeps for its next sign-in: the busy lines of writes and
// the server's work not yet past `server_wait`, with its bookkeeping.
KeptWork kept_work_of(AccountState& state, std::chrono::milliseconds server_wait);
// Lays kept work over the state of its account signed in again.
void take_up(AccountState& state, KeptWork kept);

// What the program keeps across accounts: the sign-in form's texts, the generation that tells the
// results of one sign-in from those of the next, how long the ends of sessions wait, and those
// ends themselves, and what each account signed out of keeps for its next sign-in.
struct Accounts {
    std::string signin_url;
    std::string signin_email;
    std::string signin_password;
    std::optional<std::string> signin_message;
    bool signing_in = false;
    bool restoring_session = false;
    // Raised at every sign-in and sign-out.
    std::uint64_t generation = 1;
    // How long a sign-out or a quit waits for the session's writes before it goes on without them.
    std::chrono::milliseconds write_grace{10000};
    // How long after a chat's replies here ended its writes wait at most for the server to be done
    // with it. The server's work after a reply (follow-ups, title, tags) takes seconds; a task it
    // lists for longer is another client's long reply or one a crashed worker left listed, and
    // would otherwise hold the user's message and every change behind it for good.
    std::chrono::milliseconds server_wait{60000};
    // The ends of sessions of this run; quitting waits a moment for those still on their way.
    std::vector<std::shared_ptr<SessionEnd>> session_ends;
    // By account (see App::account_key): signing in again as one takes up its work, and no other
    // account sees, waits for or checks any of it.
    std::map<std::string, KeptWork> kept;
};

}  // namespace velmora::app
