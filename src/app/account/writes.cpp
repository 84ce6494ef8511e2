// The user's own writes to the server and the end of a session. A write the user asked for (a
// save, a rename, a deletion, a new chat, a settings change) is not ended by a sign-out as the
// session's reads are: the sign-out lets it and the writes waiting behind it finish under the old
// token, and only then revokes the token. What did not land within the grace is named, in a notice
// or, when the program quits meanwhile, on stderr; by name only to its own account. A write that
// waits for the server to be done with its chat waits at most the server's time after the chat's
// replies here (Accounts::server_wait), and the user is told when it went with the server still at
// work.
#include "app/app.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "api/chat_requests.hpp"
#include "app/account/session_tasks.hpp"
#include "app/chat/chat_tasks.hpp"
#include "app/start_task.hpp"
#include "chat/conversation.hpp"
#include "net/attempt.hpp"
#include "net/task.hpp"

namespace velmora::app {

bool RequestTries::begin() {
    State between = State::Between;
    return state_.compare_exchange_strong(between, State::Trying);
}

void RequestTries::end(bool may_have_reached) { state_ = may_have_reached ? State::Reached : State::Between; }

bool RequestTries::take_back() {
    State between = State::Between;
    return state_.compare_exchange_strong(between, State::TakenBack);
}

std::optional<std::string> WriteProgress::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool WriteProgress::begin() {
    std::lock_guard lock(mutex_);
    if (stage_ != Stage::Waiting) return false;
    stage_ = Stage::Sending;
    return true;
}

bool WriteProgress::supersede() {
    {
        std::lock_guard lock(mutex_);
        if (stage_ != Stage::Waiting) return false;
        stage_ = Stage::Settled;
    }
    settled.set();
    return true;
}

void WriteProgress::give_up(std::string why) {
    {
        std::lock_guard lock(mutex_);
        if (stage_ != Stage::Waiting) return;
        stage_ = Stage::Settled;
        failure_ = std::move(why);
    }
    settled.set();
}

bool WriteProgress::told() const { return finished() && (shown || !failure()); }

void WriteProgress::end_server_wait_at(std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(mutex_);
    server_wait_end_ = at;
}

std::optional<std::chrono::steady_clock::time_point> WriteProgress::server_wait_end() const {
    std::lock_guard lock(mutex_);
    return server_wait_end_;
}

void WriteProgress::learn_server_wait_end(std::chrono::milliseconds wait) {
    std::lock_guard lock(mutex_);
    learnt_wait_ = wait;
}

std::optional<std::chrono::milliseconds> WriteProgress::learns_server_wait_end() const {
    std::lock_guard lock(mutex_);
    return learnt_wait_;
}

std::set<std::string> OutlivedTasks::ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
}

void OutlivedTasks::add(const std::vector<std::string>& ids) {
    std::lock_guard lock(mutex_);
    ids_.insert(ids.begin(), ids.end());
}

void WriteProgress::name_chat(std::string asked_as) {
    std::lock_guard lock(mutex_);
    chat_now_ = asked_as;
    chat_asked_as_ = std::move(asked_as);
}

void WriteProgress::retitle(std::string now) {
    std::lock_guard lock(mutex_);
    // A chat no longer known here keeps the name it was asked under.
    if (now != "a chat") chat_now_ = std::move(now);
}

std::string WriteProgress::named() const {
    std::lock_guard lock(mutex_);
    if (chat_asked_as_.empty() || chat_now_ == chat_asked_as_) return what;
    const auto at = what.rfind(chat_asked_as_);
    if (at == std::string::npos) return what;
    return what.substr(0, at) + chat_now_ + what.substr(at + chat_asked_as_.size());
}

void WriteProgress::finish(std::optional<std::string> failure) {
    {
        std::lock_guard lock(mutex_);
        stage_ = Stage::Settled;
        failure_ = std::move(failure);
    }
    settled.set();
}

std::optional<std::string> SessionEnd::why_not_landed(const WriteProgress& write) const {
    // A write still on its way when the user stopped waiting may yet reach the server, but no
    // answer came: it is not counted as saved.
    if (!write.finished()) return given_up.is_set() ? "no answer when you stopped waiting" : "no answer in time";
    return write.failure();
}

std::vector<std::string> SessionEnd::unsaved() const {
    std::vector<std::string> out;
    for (const auto& write : writes)
        if (auto why = why_not_landed(*write)) out.push_back(fmt::format("{} ({})", write->named(), *why));
    return out;
}

std::chrono::steady_clock::time_point SessionEnd::writes_due() const {
    auto due = deadline;
    for (const auto& write : writes) {
        if (write->finished() || !write->learns_server_wait_end()) continue;
        const auto end = write->server_wait_end();
        due = std::max(due, end ? *end + grace : latest);
    }
    return std::min(due, latest);
}

bool SessionEnd::named_to(const std::string& reader) const { return !crossed && (reader.empty() || reader == account); }

std::vector<std::string> SessionEnd::unsaved_for(const std::string& reader) const {
    std::vector<std::string> names = unsaved();
    // The names hold the account's chat titles: another account signed in meanwhile, or since,
    // learns only that something of the last one did not land, and so does whoever comes after it.
    if (names.empty() || named_to(reader)) return names;
    const std::size_t n = names.size();
    return {fmt::format("{} {} of the account that signed out", n, n == 1 ? "change" : "changes")};
}

namespace {

namespace asio = boost::asio;

// Why a write's result says it did not land: a chat write answers with its failure, the others
// fail as any request does.
std::optional<std::string> write_failure(const AppMsg& result) {
    if (const auto* chat_msg = std::get_if<ChatMsg>(&result)) {
        if (const auto* saved = std::get_if<msg::ChatSaved>(chat_msg)) return saved->failure;
        if (const auto* failed = std::get_if<msg::ChatCreateFailed>(chat_msg)) return failed->error;
        if (const auto* refused = std::get_if<msg::CompletionFailed>(chat_msg)) return refused->error;
    }
    if (const auto* toast = std::get_if<msg::ShowToast>(&result); toast && toast->kind == ToastKind::Error) {
        return toast->text;
    }
    return std::nullopt;
}

// Sets a signal however the task ends: a write's turn, so the writes of its chat behind it go on,
// or a session's end, which quitting waits for.
struct SetOnExit {
    std::optional<net::Signal> signal;
    explicit SetOnExit(std::optional<net::Signal> s) : signal(std::move(s)) {}
    SetOnExit(const SetOnExit&) = delete;
    SetOnExit& operator=(const SetOnExit&) = delete;
    ~SetOnExit() {
        if (signal) signal->set();
    }
};

// How often a write that waits for the server to be done with a chat asks for the chat's tasks.
constexpr auto server_check_every = std::chrono::milliseconds(400);

// How long a session's end waits at most, past its own deadline, for a write whose wait's end is
// counted from a reply no one here streams: a reply never seen done does not hold it for good.
constexpr auto reply_seen_done_within = std::chrono::minutes(5);

// For a write whose wait's end its own task learns: once the held message ahead of it settled,
// the end is the server's time from when the reply that message started is done on the server, or
// from now when the message did not go. A chat that cannot be read is read again at the next check.
net::Awaitable<void> learn_server_wait_end(api::ServerSession session, std::string chat_id, WriteProgress& progress) {
    const auto wait = progress.learns_server_wait_end();
    if (!wait || progress.server_wait_end()) co_return;
    const auto& held = progress.after_message;
    if (held && !held->finished()) co_return;
    if (held && !held->failure() && held->reply) {
        bool done = false;
        auto read = co_await net::attempt(api::read_chat(std::move(session), std::move(chat_id), [&](std::string_view body) {
            const chat::Conversation chat = chat::Conversation::read_record(body);
            const records::Message* reply = chat.find(*held->reply);
            done = reply && reply->done;
        }));
        if (!read || !done) co_return;
    }
    progress.end_server_wait_at(clock::now() + *wait);
}

// Returns once the server lists no task for the chat, or the write no longer goes (taken over,
// given up), or the wait's end has come with the server still listing one: the write then goes
// anyway and notes so. A check that fails lets the write go: its own request then says how it
// fares.
net::Awaitable<void> server_done_with(api::ServerSession session, std::string chat_id,
                                      std::shared_ptr<WriteProgress> progress) {
    while (!progress->finished()) {
        api::ChatTaskList tasks = co_await api::chat_tasks(session, chat_id, progress->outlived_tasks->ids());
        if (tasks.state != api::ChatTaskState::Running) break;
        co_await learn_server_wait_end(session, chat_id, *progress);
        const auto now = clock::now();
        const auto end = progress->server_wait_end();
        if (end && now >= *end) {
            progress->went_while_server_worked = true;
            progress->outlived_tasks->add(tasks.ids);
            break;
        }
        auto pause = server_check_every;
        if (end) pause = std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(*end - now));
        co_await progress->settled.wait_until(std::chrono::steady_clock::now() + pause);
    }
    co_return;
}

// How long a wait for the server lasted, as the user is told it: "a minute", "1.5 seconds".
std::string wait_words(std::chrono::milliseconds wait) {
    if (wait >= std::chrono::minutes(1) && wait.count() % 60000 == 0) {
        const auto minutes = wait.count() / 60000;
        return minutes == 1 ? "a minute" : fmt::format("{} minutes", minutes);
    }
    const double seconds = static_cast<double>(wait.count()) / 1000;
    return fmt::format("{:g} {}", seconds, seconds == 1 ? "second" : "seconds");
}

// Runs a write once the one before it (`after`) has had its turn and, given `server`, once the
// server is done with that chat, unless it was taken over or given up meanwhile; notes how it
// went. Its result goes on, unchanged, inside the answer.
net::Awaitable<AppMsg> tracked_write(std::shared_ptr<WriteProgress> progress, net::Awaitable<AppMsg> body,
                                     std::optional<net::Signal> after, std::optional<net::Signal> turn,
                                     std::optional<std::pair<api::ServerSession, std::string>> server) {
    SetOnExit turn_end{std::move(turn)};
    if (after || server) {
        if (after) co_await after->wait();
        if (server) co_await server_done_with(server->first, server->second, progress);
        if (!progress->begin()) co_return msg::WriteAnswered{std::move(progress), nullptr};
    }
    std::optional<AppMsg> result;
    try {
        result.emplace(co_await std::move(body));
    } catch (...) {
        result.emplace(error_toast(net::failure_text(std::current_exception())));
    }
    progress->finish(write_failure(*result));
    if (turn_end.signal) turn_end.signal->set();
    co_return msg::WriteAnswered{std::move(progress), std::make_shared<WriteResult>(WriteResult{std::move(*result)})};
}

net::Awaitable<AppMsg> end_session_task(api::ServerSession session, std::shared_ptr<SessionEnd> end) {
    SetOnExit finished{end->finished};
    {
        SetOnExit through{end->writes_through};
        // Each write goes in its turn, the ones of a chat one after the other; the wait ends when
        // all are through, their time is over or the user stopped waiting, a write on its way
        // included. A write that learns its wait's end in its own task moves the end of this wait
        // when it does, so the wait looks again now and then.
        bool in_time = true;
        for (const auto& write : end->writes) {
            while (in_time && !write->settled.is_set() && !end->given_up.is_set()) {
                const auto due = end->writes_due();
                const auto now = std::chrono::steady_clock::now();
                if (now >= due) in_time = false;
                else co_await write->settled.wait_until(std::min(due, now + server_check_every), end->given_up);
            }
            if (!in_time || end->given_up.is_set()) break;
        }
        // What has not had its turn by then stays unsent rather than landing after the sign-out,
        // and a held message on its way tries no more.
        const char* why = end->given_up.is_set() ? "not sent: you stopped waiting" : "not sent in time";
        for (const auto& write : end->writes) {
            if (write->finished()) continue;
            write->withdrawn.set();
            write->give_up(why);
        }
    }
    if (end->signs_out) co_await sign_out_task(std::move(session), end);
    co_return msg::SessionEnded{end};
}

// Gives up every one of `ends` once the user says to stop waiting.
net::Awaitable<void> give_up_when(net::Signal stop, std::vector<std::shared_ptr<SessionEnd>> ends) {
    co_await stop.wait();
    for (const auto& end : ends) end->given_up.set();
}

}  // namespace

std::string App::account_key() const {
    if (!account.session) return {};
    // Without the user's record (never so after a sign-in) only this very sign-in counts as the
    // same account.
    const std::string who = account.user ? "user " + account.user->id : fmt::format("sign-in {}", accounts.generation);
    return account.session->base_url() + "\n" + who;
}

std::shared_ptr<WriteProgress> App::start_write(std::string what, net::Awaitable<AppMsg> body,
                                                std::optional<net::Signal> after, std::optional<net::Signal> turn,
                                                std::optional<std::string> server_chat,
                                                std::shared_ptr<WriteProgress> after_message) {
    // A failure not yet shown stays listed: a sign-out before it is shown names it.
    std::erase_if(account.writes, [](const auto& write) { return write->told(); });
    auto progress = std::make_shared<WriteProgress>(std::move(what), account_key());
    // With nothing to wait for, it is on its way from now on: only a write waiting its turn can be
    // taken over by a newer one.
    if (!after && !server_chat) progress->begin();
    // A write asked for while a reply of the chat streams here learns its wait's end once that
    // is over (see bound_server_waits).
    if (server_chat) {
        progress->server_chat = *server_chat;
        progress->outlived_tasks = outlived_tasks_in(*server_chat);
        // Behind a message of a session that ended, the reply it started is streamed by no one here:
        // the write learns its wait's end itself, unless a newer reply of the chat streams here,
        // whose end counts instead.
        const auto end = server_wait_end_for(*server_chat);
        if (after_message && after_message->session_ended && end) {
            progress->learn_server_wait_end(accounts.server_wait);
            progress->after_message = std::move(after_message);
        } else if (after_message && !after_message->finished()) {
            progress->after_message = std::move(after_message);
        } else if (end) {
            progress->end_server_wait_at(*end);
        }
    }
    account.writes.push_back(progress);
    // The wait for the server asks under the write's own session, so that it goes on at a sign-out.
    std::optional<std::pair<api::ServerSession, std::string>> server;
    if (server_chat) server.emplace(*account.session, std::move(*server_chat));
    start_task(*runtime, account.session_tx,
               tracked_write(progress, std::move(body), std::move(after), std::move(turn), std::move(server)));
    return progress;
}

void App::start_session_write(std::string what, net::Awaitable<AppMsg> body) {
    if (!account.session || !runtime) return;
    start_write(std::move(what), std::move(body), std::nullopt, std::nullopt);
}

void App::apply(msg::WriteAnswered m) {
    // A refusal waits for the session check, which may end the session: until its toast shows, a
    // sign-out names the write.
    const auto failure = m.progress->failure();
    if (!failure || !failure->starts_with("401")) {
        m.progress->shown = true;
    } else if (account.session) {
        account.refused_writes.push_back(m.progress);
    }
    std::erase_if(chat.saving, [](const auto& entry) { return !entry.second.busy(); });
    // What the server still writes into the chat may undo the user's change or copy it half-made:
    // the user hears why. The writes behind it in the line find the same, and say it as one toast.
    if (m.progress->went_while_server_worked && m.progress->server_chat) {
        std::string chat_named = quoted_chat_title(*m.progress->server_chat);
        if (chat_named.starts_with("a ")) chat_named[0] = 'A';
        show_toast(ToastKind::Info, fmt::format("{}: the server was still at work on this chat after {}; what you asked for "
                                                "went anyway.",
                                                chat_named, wait_words(accounts.server_wait)));
    }
    if (m.result) handle_msg(std::move(m.result->msg));
}

std::optional<clock::Instant> App::server_wait_end_for(const std::string& chat_id) const {
    // Counted from when the chat's replies here ended, not from each write's turn: the writes
    // queued behind the first one do not each wait the whole of it again.
    if (auto working = chat.server_working.find(chat_id); working != chat.server_working.end())
        return working->second + accounts.server_wait;
    // A reply of the chat still streams here: the server is at work on it for as long as that
    // runs. A request held in the line streams nothing yet.
    for (const auto& [reply, reply_chat] : replies.running_replies)
        if (reply_chat == chat_id && !replies.held_completions.contains(reply)) return std::nullopt;
    return clock::now() + accounts.server_wait;
}

void App::bound_server_waits() {
    for (const auto& write : account.writes) {
        if (!write->server_chat || write->finished() || write->server_wait_end() || write->learns_server_wait_end())
            continue;
        // Behind a held message the wait is counted from that message's reply: until its request
        // went and its answer was taken in here, the reply it starts is not known to run. A message
        // of a session that ended is never taken in here: a reply streaming here counts instead.
        const auto& held = write->after_message;
        if (held && !held->session_ended && !(held->finished() && held->shown)) continue;
        if (auto end = server_wait_end_for(*write->server_chat)) write->end_server_wait_at(*end);
    }
}

void App::retitle_writes(const std::vector<std::shared_ptr<WriteProgress>>& writes) const {
    for (const auto& write : writes)
        if (write->chat) write->retitle(quoted_chat_title(*write->chat));
}

std::string App::quoted_chat_title(const std::string& chat_id) const {
    std::optional<std::string> title;
    if (chat.conversation.chat_id == chat_id) title = chat.conversation.title;
    for (const auto& background : chat.background_chats)
        if (!title && background.chat_id == chat_id) title = background.title;
    if (!title) title = chat_title(chat_id);
    if (!title || title->empty()) return "a chat";
    return fmt::format("“{}”", *title);
}

void App::end_session(bool signs_out) {
    if (!account.session || !runtime) return;
    // Every write of the session not yet through, and every failure of it not yet shown.
    std::vector<std::shared_ptr<WriteProgress>> writes;
    for (auto& write : std::exchange(account.writes, {})) {
        write->session_ended = true;
        if (!write->told()) writes.push_back(std::move(write));
    }
    // A settings change still waiting for the account's settings cannot be written without them:
    // it is named with the rest rather than dropped without a word.
    if (!lists.ui_changes_waiting.empty() && !lists.loaded.user_settings) {
        auto unwritten = std::make_shared<WriteProgress>("the settings", account_key());
        unwritten->give_up("your settings had not been read from the server yet");
        writes.push_back(std::move(unwritten));
    }
    if (!signs_out && writes.empty()) return;
    // A write that waits only for the server to be done with its chat has that wait's whole time,
    // counted as for a message sent now: the replies here end with the session. The network's
    // grace comes after it, for it and for the writes of its chat behind it. A write behind a held
    // message counts it from that message's reply instead, which no one here streams from now on:
    // its own task learns when that reply is done, and the end waits for it until then.
    const auto now = std::chrono::steady_clock::now();
    auto deadline = now + accounts.write_grace;
    for (const auto& write : writes) {
        if (!write->server_chat || write->finished() || write->learns_server_wait_end()) continue;
        if (!write->server_wait_end() && write->after_message) {
            write->learn_server_wait_end(accounts.server_wait);
            continue;
        }
        if (!write->server_wait_end()) write->end_server_wait_at(now + accounts.server_wait);
        deadline = std::max(deadline, *write->server_wait_end() + accounts.write_grace);
    }
    retitle_writes(writes);
    auto end = std::make_shared<SessionEnd>(signs_out, account_key(), std::move(writes));
    end->deadline = deadline;
    end->grace = accounts.write_grace;
    end->latest = std::max(deadline, now + accounts.server_wait + accounts.write_grace) + reply_seen_done_within;
    std::erase_if(accounts.session_ends,
                  [](const auto& e) { return e->finished.is_set() && e->reached_server && e->reported; });
    accounts.session_ends.push_back(end);
    start_task(*runtime, msg_tx, end_session_task(*account.session, end));
}

void App::apply(msg::SessionEnded m) {
    // Only a sign-out's end comes back while the program runs; a quit's is read by the quit.
    m.end->reported = true;
    // A message that went during the sign-out started a reply no connection of this run streamed:
    // its chat is read again once the server is done with it, by the same account signed in again
    // now or later.
    const bool same_account = m.end->account == account_key();
    for (const auto& write : m.end->writes) {
        if (!write->chat || !write->finished() || write->failure() || !write->starts_reply) continue;
        if (!same_account) {
            KeptWork& kept = accounts.kept[m.end->account];
            kept.server_working.try_emplace(*write->chat, clock::now());
            kept.read_when_done.insert(*write->chat);
            continue;
        }
        chat.server_working.try_emplace(*write->chat, clock::now());
        chat.read_when_done.insert(*write->chat);
        refresh_chat(*write->chat);
    }
    auto unsaved = m.end->unsaved_for(account_key());
    if (unsaved.empty()) return;
    m.end->notice = fmt::format("Not saved before the sign-out: {}.", fmt::join(unsaved, "; "));
    show_toast(ToastKind::Error, m.end->notice);
}

void App::keep_session_end_notices_to_their_accounts() {
    // A notice shown by name while no one was signed in is still on screen when another account
    // signs in: it says only how many from then on.
    const std::string reader = account_key();
    for (const auto& end : accounts.session_ends) {
        if (end->account == reader) continue;
        end->crossed = true;
        if (end->notice.empty()) continue;
        const std::string named = std::exchange(end->notice, {});
        if (std::erase_if(toasts, [&](const Toast& t) { return t.text == named; }) == 0) continue;
        end->notice = fmt::format("Not saved before the sign-out: {}.", fmt::join(end->unsaved_for(reader), "; "));
        show_toast(ToastKind::Error, end->notice);
    }
}

std::optional<SessionWait> App::session_wait() const {
    const auto now = std::chrono::steady_clock::now();
    const std::string reader = account_key();
    SessionWait wait;
    std::optional<std::chrono::steady_clock::time_point> latest;
    for (const auto& end : accounts.session_ends) {
        if (end->finished.is_set() || end->given_up.is_set()) continue;
        const bool by_name = end->named_to(reader);
        for (const auto& write : end->writes) {
            if (write->finished()) continue;
            ++wait.writes;
            if (!write->server_chat) continue;
            if (by_name) wait.for_server.push_back(write->named());
            else ++wait.unnamed_for_server;
        }
        const auto due = end->writes_due();
        latest = std::max(latest.value_or(due), due);
    }
    if (wait.writes == 0 || !latest) return std::nullopt;
    wait.seconds_left = std::max<std::int64_t>(std::chrono::ceil<std::chrono::seconds>(*latest - now).count(), 0);
    return wait;
}

void App::stop_waiting_for_session_ends() {
    for (const auto& end : accounts.session_ends) end->given_up.set();
}

QuitReport App::finish_before_quit(std::chrono::milliseconds sign_out_limit,
                                   const std::function<void(std::size_t)>& on_slow,
                                   std::optional<net::Signal> stop_waiting) {
    end_session(false);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::shared_ptr<SessionEnd>> ends = accounts.session_ends;
    // The user's word to stop waiting gives up every session end at once; each end's own task
    // hears it and lets its writes go, so the waits below end with it.
    net::TaskHandle hearing;
    if (stop_waiting && runtime && !ends.empty()) hearing = net::spawn(*runtime, give_up_when(*stop_waiting, ends), [](std::string) {});
    // The writes have their time (see end_session); a sign-out that waited for none of them goes
    // out at once and gets only the short wait.
    auto through_by = [&](std::chrono::steady_clock::time_point deadline) {
        for (const auto& end : ends)
            if (!end->writes_through.block_until(deadline) || !end->finished.block_until(deadline)) return false;
        return true;
    };
    const auto slow = start + std::chrono::milliseconds(500);
    if (on_slow && !through_by(slow)) {
        std::size_t waiting = 0;
        for (const auto& end : ends) {
            if (end->finished.is_set()) continue;
            for (const auto& write : end->writes) waiting += write->finished() ? 0 : 1;
        }
        on_slow(waiting);
    }
    // The end's own task bounds its wait for the writes; the margin only guards against a
    // runtime that no longer runs it.
    // A write that learns its wait's end moves that end later: it is looked at again now and then.
    for (const auto& end : ends) {
        while (!end->writes_through.block_until(std::min(end->writes_due() + sign_out_limit,
                                                         std::chrono::steady_clock::now() + server_check_every)) &&
               std::chrono::steady_clock::now() < end->writes_due() + sign_out_limit) {
        }
    }
    const auto sign_outs_by = std::chrono::steady_clock::now() + sign_out_limit;
    for (const auto& end : ends) end->finished.block_until(sign_outs_by);
    hearing.abort();
    QuitReport report;
    const std::string reader = account_key();
    for (const auto& end : ends) {
        if (end->signs_out && !(end->finished.is_set() && end->reached_server)) report.sign_out_unconfirmed = true;
        if (end->reported) continue;
        auto& lines = end->signs_out ? report.unsaved_before_sign_out : report.unsaved_before_quit;
        for (auto& line : end->unsaved_for(reader)) lines.push_back(std::move(line));
        // Another account's messages are not shown, as their names are not.
        if (!end->named_to(reader)) continue;
        for (const auto& write : end->writes) {
            if (!write->message_text) continue;
            if (auto why = end->why_not_landed(*write)) report.unsent_messages.push_back({*why, *write->message_text});
        }
    }
    return report;
}

}  // namespace velmora::app
