// The user's own writes to the server and the end of a session. A write the user asked for (a
// save, a rename, a deletion, a settings change) is not ended by a sign-out as the session's reads
// are: the sign-out lets it finish under the old token, sends the writes queued behind it, and
// only then revokes the token. What did not land within the grace is named, in a notice or, when
// the program quits meanwhile, on stderr.
#include "app/app.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "app/account/session_tasks.hpp"
#include "app/chat/chat_tasks.hpp"
#include "app/start_task.hpp"
#include "net/task.hpp"

namespace velmora::app {

std::optional<std::string> WriteProgress::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void WriteProgress::fail(std::string why) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(why);
}

std::vector<std::string> SessionEnd::unsaved() const {
    std::vector<std::string> out;
    for (const auto& write : writes) {
        if (!write->finished) {
            out.push_back(write->what + " (no answer in time)");
        } else if (auto why = write->failure()) {
            out.push_back(fmt::format("{} ({})", write->what, *why));
        }
    }
    return out;
}

namespace {

namespace asio = boost::asio;

// Why a write's result says it did not land: a chat write answers with its failure, the others
// fail as any request does.
std::optional<std::string> write_failure(const AppMsg& result) {
    if (const auto* chat_msg = std::get_if<ChatMsg>(&result)) {
        if (const auto* saved = std::get_if<msg::ChatSaved>(chat_msg)) return saved->failure;
    }
    if (const auto* toast = std::get_if<msg::ShowToast>(&result); toast && toast->kind == ToastKind::Error) {
        return toast->text;
    }
    return std::nullopt;
}

// Runs a write and notes how it went; its result goes on to whoever started it, unchanged.
net::Awaitable<AppMsg> tracked_write(std::shared_ptr<WriteProgress> progress, net::Awaitable<AppMsg> body) {
    std::optional<AppMsg> result;
    std::exception_ptr failure;
    try {
        result.emplace(co_await std::move(body));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        progress->fail(net::failure_text(failure));
        progress->finished = true;
        std::rethrow_exception(failure);
    }
    if (auto why = write_failure(*result)) progress->fail(std::move(*why));
    progress->finished = true;
    co_return std::move(*result);
}

// The result as an optional: the race below would spread a variant's alternatives into its own.
net::Awaitable<std::optional<AppMsg>> answer_of(net::Awaitable<AppMsg> body) { co_return co_await std::move(body); }

struct QueuedWrite {
    std::shared_ptr<WriteProgress> progress;
    net::Awaitable<AppMsg> body;
};

net::Awaitable<AppMsg> end_session_task(api::ServerSession session, std::vector<std::shared_ptr<WriteProgress>> on_the_way,
                                        std::vector<QueuedWrite> queued, std::shared_ptr<SessionEnd> end,
                                        std::chrono::milliseconds grace) {
    using namespace asio::experimental::awaitable_operators;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto answered = [&] {
        return std::all_of(on_the_way.begin(), on_the_way.end(), [](const auto& w) { return w->finished.load(); });
    };
    while (!answered() && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
    }
    // Each queued write follows the one of its chat that was on its way, and they go one at a
    // time, in the order they were asked for.
    for (auto& write : queued) {
        if (std::chrono::steady_clock::now() >= deadline) {
            write.progress->fail("not sent in time");
            write.progress->finished = true;
            continue;
        }
        timer.expires_at(deadline);
        try {
            auto outcome = co_await (answer_of(tracked_write(write.progress, std::move(write.body))) ||
                                     timer.async_wait(asio::use_awaitable));
            if (outcome.index() == 1) write.progress->fail("no answer in time");
        } catch (...) {
            // The write's failure is noted in its progress already.
        }
        write.progress->finished = true;
    }
    if (end->signs_out) co_await sign_out_task(std::move(session), end);
    end->finished = true;
    co_return msg::SessionEnded{end};
}

}  // namespace

void App::start_session_write(std::string what, net::Awaitable<AppMsg> body) {
    if (!account.session || !runtime) return;
    std::erase_if(account.writes, [](const auto& write) { return write->finished.load(); });
    auto progress = std::make_shared<WriteProgress>(std::move(what));
    account.writes.push_back(progress);
    start_task(*runtime, account.session_tx, tracked_write(std::move(progress), std::move(body)));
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
    std::vector<std::shared_ptr<WriteProgress>> on_the_way;
    for (auto& write : std::exchange(account.writes, {}))
        if (!write->finished) on_the_way.push_back(std::move(write));
    std::vector<QueuedWrite> queued;
    auto queue = [&](std::string what, net::Awaitable<AppMsg> body) {
        queued.push_back({std::make_shared<WriteProgress>(std::move(what)), std::move(body)});
    };
    const api::ServerSession& session = *account.session;
    for (auto& [id, waiting] : std::exchange(chat.saving, {})) {
        const std::string title = quoted_chat_title(id);
        if (waiting.document) queue("the save of " + title, save_chat_task(session, id, std::move(*waiting.document)));
        if (waiting.title) {
            queue(fmt::format("the rename to “{}”", *waiting.title), rename_chat_task(session, id, std::move(*waiting.title)));
        }
    }
    // A settings change still waiting for the account's settings cannot be written without them:
    // it is named with the rest rather than dropped without a word.
    std::shared_ptr<WriteProgress> unwritten_settings;
    if (!lists.ui_changes_waiting.empty() && !lists.loaded.user_settings) {
        unwritten_settings = std::make_shared<WriteProgress>("the settings");
        unwritten_settings->fail("your settings had not been read from the server yet");
        unwritten_settings->finished = true;
    }
    if (!signs_out && on_the_way.empty() && queued.empty() && !unwritten_settings) return;
    std::vector<std::shared_ptr<WriteProgress>> writes = on_the_way;
    for (const auto& write : queued) writes.push_back(write.progress);
    if (unwritten_settings) writes.push_back(std::move(unwritten_settings));
    auto end = std::make_shared<SessionEnd>(signs_out, std::move(writes));
    std::erase_if(account.session_ends, [](const auto& e) { return e->finished && e->reached_server && e->reported; });
    account.session_ends.push_back(end);
    start_task(*runtime, msg_tx,
               end_session_task(session, std::move(on_the_way), std::move(queued), end, account.write_grace));
}

void App::apply(msg::SessionEnded m) {
    // Only a sign-out's end comes back while the program runs; a quit's is read by the quit.
    m.end->reported = true;
    auto unsaved = m.end->unsaved();
    if (unsaved.empty()) return;
    show_toast(ToastKind::Error, fmt::format("Not saved before the sign-out: {}.", fmt::join(unsaved, "; ")));
}

QuitReport App::finish_before_quit(std::chrono::milliseconds sign_out_limit) {
    end_session(false);
    auto wait_until = [](auto deadline, const auto& done) {
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    // The writes have their grace; a sign-out that waited for none of them goes out at once and
    // gets only the short wait.
    wait_until(std::chrono::steady_clock::now() + account.write_grace, [this] {
        return std::all_of(account.session_ends.begin(), account.session_ends.end(), [](const auto& e) {
            return e->finished || std::all_of(e->writes.begin(), e->writes.end(), [](const auto& w) { return w->finished.load(); });
        });
    });
    wait_until(std::chrono::steady_clock::now() + sign_out_limit, [this] {
        return std::all_of(account.session_ends.begin(), account.session_ends.end(),
                           [](const auto& e) { return e->finished.load(); });
    });
    QuitReport report;
    for (const auto& end : account.session_ends) {
        if (end->signs_out && !(end->finished && end->reached_server)) report.sign_out_unconfirmed = true;
        if (end->reported) continue;
        auto& lines = end->signs_out ? report.unsaved_before_sign_out : report.unsaved_before_quit;
        for (auto& line : end->unsaved()) lines.push_back(std::move(line));
    }
    return report;
}

}  // namespace velmora::app
