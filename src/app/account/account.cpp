// The account: signing in and out, the results of a sign-in or of the saved-session check, the
// reset to a fresh chat that follows a sign-in, the check of a session that a request found
// refused, the server's configuration and the user's settings. The task bodies are in
// session_tasks.cpp.
#include "app/app.hpp"

#include <algorithm>

#include "api/server_url.hpp"
#include "app/account/session_tasks.hpp"
#include "app/lists/list_tasks.hpp"
#include "app/start_task.hpp"
#include "base/text.hpp"
#include "net/task.hpp"

namespace velmora::app {

void App::sign_in(std::string url, std::string email, std::string password) {
    assert_main_thread();
    accounts.signin_url = std::move(url);
    accounts.signin_email = std::move(email);
    accounts.signin_password = std::move(password);
    sign_in();
}

void App::restore_session() {
    assert_main_thread();
    if (!config.token || config.server_url.empty()) return;
    accounts.restoring_session = true;
    start_session_check(api::ServerSession::create(config.server_url, config.token));
}

void App::sign_in() {
    std::string url = api::normalize_server_url(accounts.signin_url);
    std::string email(text::trim(accounts.signin_email));
    if (url.empty() || email.empty() || accounts.signin_password.empty()) {
        accounts.signin_message = "Please fill in the server URL, email and password.";
        return;
    }
    accounts.signing_in = true;
    accounts.signin_message.reset();
    accounts.signin_url = url;
    std::string password = std::exchange(accounts.signin_password, std::string());
    start_sign_in(std::move(url), std::move(email), std::move(password));
}

void App::apply(msg::SignInFailed m) {
    accounts.signing_in = false;
    // A saved session that could not be checked (the server unreachable) keeps its token: only a
    // refusal forgets it. The form shows why.
    accounts.restoring_session = false;
    accounts.signin_message = std::move(m.text);
}

void App::apply(msg::SessionExpired) {
    accounts.restoring_session = false;
    config.token.reset();
    save_config();
    accounts.signin_message = "Your session has expired. Please sign in again.";
}

void App::apply(msg::SignedIn m) {
    config.server_url = m.session.base_url();
    config.token = m.session.token();
    config.email = m.user.email;
    save_config();
    account.session = std::move(m.session);
    account.user = std::move(m.user);
    accounts.signing_in = false;
    accounts.restoring_session = false;
    if (account.user->role == "pending") show_toast(ToastKind::Error, std::string(pending_account_text));
    keep_session_end_notices_to_their_accounts();
    take_up_kept_work();
    ++accounts.generation;
    stop_live_connection();
    open_session_channel();
    start_live_connection();
    start_sign_in_loads();
    reload_lists();
    load_folders();
    after_sign_in();
    ask_summaries_after_sign_in();
}

void App::after_sign_in() {
    if (replies.user_input && replies.user_input->origin) replies.user_input.reset();
    // A chat still being opened is no longer wanted on screen when it comes.
    chat.pending_open.reset();
    bool busy = chat_is_busy(chat.conversation) || replies.pending_requests.contains(chat.conversation.key);
    bool was_temporary = chat.conversation.temporary && chat.conversation.messages.empty();
    std::vector<std::string> models;
    for (const auto& id : chat.selected_models) {
        bool listed = lists.models.empty();
        for (const auto& m : lists.models) listed = listed || m.id == id;
        if (listed) models.push_back(id);
    }
    if (models.empty()) models = default_models();
    chat.selected_models = models;
    chat::Conversation fresh = chat::Conversation::new_chat(models);
    fresh.temporary = was_temporary;
    if (busy) {
        chat.background_chats.push_back(std::exchange(chat.conversation, std::move(fresh)));
    } else {
        chat.conversation = std::move(fresh);
    }
    chat.attachments.clear();
    chat.defaults_model.reset();
}

void App::sign_out() {
    // What the old session still reads or sends onward ends here, before the sign-out goes out: an
    // upload of the user's file must not go on under the token being revoked, nor land in the old
    // account on a server that keeps tokens.
    for (const auto& task : std::exchange(account.session_tasks, {})) task->abort();
    // The recording on its way to be transcribed is sent under the session too, and a reply read
    // aloud from the server belongs to the chat that goes now.
    stop_transcribing();
    stop_speaking();
    // The user's own writes are not dropped: they finish under the old token, and the sign-out
    // goes out after them.
    end_session(true);
    stop_live_connection();
    // A message of this account still held in its chat's line names this account's connection
    // when it goes, never the next account's: the next sign-in's connection has an id of its own.
    code.shared_sid = std::make_shared<agent::SharedSid>();
    config.token.reset();
    save_config();
    // The account's state goes whole: its session, lists, chats, replies and bookkeeping. Which
    // chats the server was at work on, and the lines of writes still on their way, stay the
    // account's: signing in again as it, a message sent at once still waits for the server, and
    // behind those writes; the next account knows nothing of them.
    const std::string key = account_key();
    KeptWork work = kept_work_of(*this, accounts.server_wait);
    AccountState& signed_in = *this;
    signed_in = after_sign_out(signed_in);
    keep_work_of(key, std::move(work));
    ++accounts.generation;
    open_session_channel();
    accounts.signing_in = false;
}

AccountState after_sign_out(AccountState& old) {
    AccountState next;
    // The model choice stays, to be settled against the next model list: the same account on the
    // same server finds it again.
    next.chat.selected_models = std::move(old.chat.selected_models);
    next.chat.conversation = chat::Conversation::new_chat({});
    next.lists.revision = old.lists.revision + 1;
    return next;
}

KeptWork kept_work_of(AccountState& state, std::chrono::milliseconds server_wait) {
    ChatState& chat = state.chat;
    KeptWork work;
    for (auto& [id, line] : chat.saving)
        if (line.busy()) work.saving.emplace(id, std::move(line));
    // What the server has had its time with is not waited for again by anyone.
    const clock::Instant now = clock::now();
    for (const auto& [id, since] : chat.server_working)
        if (now < since + server_wait) work.server_working.emplace(id, since);
    work.read_when_done = std::move(chat.read_when_done);
    auto keeps = [&](const std::string& id) {
        return work.saving.contains(id) || work.server_working.contains(id) || work.read_when_done.contains(id);
    };
    for (auto& [id, listed] : chat.last_listed)
        if (keeps(id)) work.last_listed.emplace(id, std::move(listed));
    for (auto& [id, outlived] : chat.outlived_tasks)
        if (keeps(id)) work.outlived_tasks.emplace(id, std::move(outlived));
    return work;
}

void KeptWork::take(KeptWork other) {
    saving.merge(other.saving);
    server_working.merge(other.server_working);
    read_when_done.merge(other.read_when_done);
    last_listed.merge(other.last_listed);
    outlived_tasks.merge(other.outlived_tasks);
}

void take_up(AccountState& state, KeptWork kept) {
    ChatState& chat = state.chat;
    // A line whose writes have all had their turn meanwhile holds nothing back any more.
    std::erase_if(kept.saving, [](const auto& entry) { return !entry.second.busy(); });
    chat.saving.merge(kept.saving);
    chat.server_working.merge(kept.server_working);
    chat.read_when_done.merge(kept.read_when_done);
    chat.last_listed.merge(kept.last_listed);
    chat.outlived_tasks.merge(kept.outlived_tasks);
    // Each is read once the server is done with it, and not waited for longer than any chat.
    for (const auto& id : chat.read_when_done) chat.server_working.try_emplace(id, clock::now());
}

void App::take_up_kept_work() {
    // Only this account's kept work counts from now on: no other account waits for or checks it.
    if (auto kept = accounts.kept.extract(account_key())) take_up(*this, std::move(kept.mapped()));
}

void App::keep_work_of(const std::string& key, KeptWork work) {
    auto& kept = accounts.kept;
    const clock::Instant now = clock::now();
    for (auto& [who, held] : kept)
        std::erase_if(held.server_working, [&](const auto& working) { return now >= working.second + accounts.server_wait; });
    std::erase_if(kept, [](const auto& entry) { return entry.second.empty(); });
    if (key.empty() || work.empty()) return;
    kept[key].take(std::move(work));
}

void App::apply(msg::SessionRechecked m) {
    account.rechecking = false;
    std::vector<std::string> held = std::exchange(account.held_refusals, {});
    const auto refused_writes = std::exchange(account.refused_writes, {});
    if (m.refused) {
        show_toast(ToastKind::Error, "Session expired, please sign in again.");
        sign_out();
        return;
    }
    // The session holds: every refusal of a pending account has the same cause.
    // The refused writes among them have been told of now: the end of the session does not name
    // them again. (An expired session's toast names none of them; its sign-out does.)
    for (const auto& write : refused_writes) write->shown = true;
    if (m.pending) {
        show_toast(ToastKind::Error, std::string(pending_account_text));
        return;
    }
    for (auto& text : held) show_toast(ToastKind::Error, refusal_detail(std::move(text)));
}

std::string refusal_detail(std::string text) {
    // "401 We could not find what you're looking for :/" says its status twice over: the server's
    // own words are the text after the code.
    std::size_t start = text.find_first_not_of(' ', 3);
    if (start == std::string::npos) return text;
    return text.substr(start);
}

void App::apply(msg::ServerInfo m) {
    lists.server_info_due = false;
    if (m.failure) {
        apply(msg::ShowToast{std::move(*m.failure), ToastKind::Error});
        return;
    }
    lists.server_info = std::move(m.info);
    lists.loaded.server_info = true;
    ++lists.revision;  // an open picker of the server's features lists them
    if (chat.selected_models.empty() && !lists.models.empty()) {
        chat.selected_models = default_models();
        chat.conversation.models = chat.selected_models;
    }
}

void App::apply(msg::UserSettings m) {
    lists.settings_due = false;
    if (m.failure) {
        apply(msg::ShowToast{std::move(*m.failure), ToastKind::Error});
        // Written without the server's copy, the change would wipe what that copy holds.
        if (!lists.ui_changes_waiting.empty()) show_toast(ToastKind::Error, std::string(settings_change_waits_text));
        return;
    }
    // A selection that only followed the defaults follows the user's own; one the user chose (kept
    // from before a sign-out, say) stays.
    const bool defaulted = chat.selected_models.empty() || chat.selected_models == default_models();
    lists.user_settings = std::move(m.settings);
    lists.loaded.user_settings = true;
    ++lists.revision;  // an open Settings picker shows the account's switches
    // What the user changed while the settings were on their way goes over the server's, key by
    // key, and the whole goes back once; a change that left them as they were writes nothing.
    const Json waiting = std::exchange(lists.ui_changes_waiting, Json::object());
    if (!waiting.empty()) {
        const Json held = lists.user_settings;
        for (const auto& [key, value] : waiting.items()) ui_setting(key, value);
        lists.settings_changed = lists.user_settings != held;
        save_user_settings();
    }
    if (defaulted && chat.conversation.messages.empty() && !lists.models.empty()) chat.selected_models = default_models();
}

// A task of a signed-in session posts on that session's own channel, which is dropped at sign-out
// and at the next sign-in, so nothing of an old session lands in the next one.
void App::open_session_channel() {
    auto [tx, rx] = net::make_channel<AppMsg>();
    account.session_tx = std::move(tx);
    // The transcription of the last session reports to its channel, which is gone. Its chat
    // writes stay in line: the next session's writes of those chats wait behind them.
    stop_transcribing();
    account.session_rx = std::make_shared<AppReceiver>(std::move(rx));
}

void App::start_session_task(net::Awaitable<AppMsg> body) {
    if (!account.session || !runtime) return;
    std::erase_if(account.session_tasks, [](const auto& task) { return task->finished(); });
    account.session_tasks.push_back(
        std::make_shared<net::TaskHandle>(start_task(*runtime, account.session_tx, std::move(body))));
}

void App::start_sign_in(std::string url, std::string email, std::string password) {
    if (!runtime) return;
    start_task(*runtime, msg_tx, app::sign_in_task(std::move(url), std::move(email), std::move(password)));
}

void App::start_session_check(api::ServerSession session) {
    if (!runtime) return;
    start_task(*runtime, msg_tx, app::check_session_task(std::move(session)));
}

void App::recheck_session() {
    if (!account.session || account.rechecking) return;
    account.rechecking = true;
    start_session_task(app::recheck_session_task(*account.session));
}

void App::start_sign_in_loads() {
    if (!account.session) return;
    const api::ServerSession& s = *account.session;
    // Without a runtime no task starts. Every sign-in sets all three anew, whatever the last
    // session left of them.
    lists.server_info_due = lists.tools_due = lists.models_due = runtime != nullptr;
    start_session_task(app::load_server_info(s));
    lists.settings_due = false;  // an earlier session's request, if any, posts to a channel that is gone
    ask_user_settings();
    start_session_task(app::load_models(s));
    start_session_task(app::load_prompts(s));
    start_session_task(app::load_tools(s));
    start_session_task(app::load_knowledge(s));
}

void App::ask_user_settings() {
    if (!account.session || lists.settings_due) return;
    lists.settings_due = runtime != nullptr;  // without a runtime no task starts
    start_session_task(app::load_user_settings(*account.session));
}

void App::save_user_settings() {
    if (!lists.settings_changed) return;
    if (!account.session) {
        lists.settings_changed = false;
        return;
    }
    // The server replaces the settings whole: until the account's own are known, a write would
    // put the user's change in place of them. It waits for them, and asks again if they failed.
    if (!lists.loaded.user_settings) {
        ask_user_settings();
        return;
    }
    lists.settings_changed = false;
    start_session_write("the settings", app::save_user_settings_task(*account.session, lists.user_settings));
}

void App::ui_setting(const std::string& key, Json value) {
    if (account.session && !lists.loaded.user_settings) lists.ui_changes_waiting[key] = value;
    // A settings value that is not an object cannot hold "ui"; the new one keeps only that.
    if (!lists.user_settings.is_object()) lists.user_settings = Json::object();
    Json& ui = lists.user_settings["ui"];
    if (!ui.is_object()) ui = Json::object();
    ui[key] = std::move(value);
    lists.settings_changed = true;
}

}  // namespace velmora::app
