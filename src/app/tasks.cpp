// The App's request starters: each takes what its request needs, starts one task and returns. A
// task of a signed-in session posts on that session's own channel, which is dropped at sign-out
// and at the next sign-in, so nothing of an old session lands in the next one. A change the user
// makes to the open chat (its title, tags, folder, pin) is shown in it at once, before the server
// answers.
#include "app/app.hpp"

#include "app/change_tasks.hpp"
#include "app/chat_tasks.hpp"
#include "app/list_tasks.hpp"
#include "app/live_connection.hpp"
#include "app/session_tasks.hpp"
#include "app/start_task.hpp"
#include "base/text.hpp"
#include "net/task.hpp"

namespace velmora::app {
namespace {

net::Runtime& runtime_of(App& app) {
    assert(app.runtime && "tasks need the runtime; tests that start them build one");
    return *app.runtime;
}

}  // namespace

void App::open_session_channel() {
    auto [tx, rx] = net::make_channel<AppMsg>();
    account.session_tx = std::move(tx);
    // The saves of the last session report to its channel, which is gone.
    chat.saving.clear();
    account.session_rx = std::make_shared<AppReceiver>(std::move(rx));
}

void App::start_session_task(net::Awaitable<AppMsg> body) {
    if (!account.session || !runtime) return;
    start_task(runtime_of(*this), account.session_tx, std::move(body));
}

void App::start_sign_in(std::string url, std::string email, std::string password) {
    if (!runtime) return;
    start_task(runtime_of(*this), msg_tx, app::sign_in(std::move(url), std::move(email), std::move(password)));
}

void App::start_session_check(api::ServerSession session) {
    if (!runtime) return;
    start_task(runtime_of(*this), msg_tx, app::check_session(std::move(session)));
}

void App::recheck_session() {
    if (!account.session || account.rechecking) return;
    account.rechecking = true;
    start_session_task(app::recheck_session(*account.session));
}

void App::start_sign_out_request(const api::ServerSession& session) {
    if (!runtime) return;
    // Fire and forget: the answer and any failure are of no interest, and it posts nothing.
    start_task(runtime_of(*this), AppSender(net::make_channel<AppMsg>().first), app::sign_out(session));
}

void App::start_sign_in_loads() {
    if (!account.session) return;
    const api::ServerSession& s = *account.session;
    start_session_task(app::load_server_info(s));
    start_session_task(app::load_user_settings(s));
    start_session_task(app::load_models(s));
    start_session_task(app::load_prompts(s));
    start_session_task(app::load_tools(s));
    start_session_task(app::load_knowledge(s));
}

void App::start_live_connection() {
    stop_live_connection();
    // The server lets only a signed-in user join; without a token there is nothing to join.
    if (!account.session || !account.session->token() || !runtime) return;
    auto [emit_tx, emit_rx] = socket::make_emit_channel();
    live.socket_emit = std::make_shared<socket::EmitSender>(std::move(emit_tx));
    live.socket_task = std::make_shared<net::TaskHandle>(app::spawn_live_connection(
        runtime_of(*this), account.session_tx, account.session->base_url(), account.session->token().value_or(""),
        std::move(emit_rx)));
}

void App::stop_live_connection() {
    if (live.socket_task) live.socket_task->abort();
    live.socket_task.reset();
    live.socket_emit.reset();
    live.socket_sid.reset();
    // A question of this connection can no longer be answered on it.
    if (replies.user_input && !replies.user_input->origin) replies.user_input.reset();
    std::lock_guard lock(code.shared_sid->mutex);
    code.shared_sid->sid.reset();
}

namespace {

// The shortest time between two reloads of one kind of list, in seconds.
constexpr double reload_window = 1.0;

}  // namespace

void App::reload(RefreshKind kind) {
    switch (kind) {
        case RefreshKind::Chats:
        case RefreshKind::Folders:
            reload_lists();
            return;
        case RefreshKind::Archived:
            reload_lists();
            reload_in_window(kind);
            return;
        case RefreshKind::Prompts:
        case RefreshKind::Knowledge:
        case RefreshKind::Memories:
        case RefreshKind::Notes:
        case RefreshKind::Users:
            reload_in_window(kind);
            return;
    }
}

void App::reload_lists() {
    reload_in_window(RefreshKind::Folders);
    reload_in_window(RefreshKind::Chats);
}

void App::reload_in_window(RefreshKind kind) {
    auto& gate = lists.reload_gates.at(std::size_t(kind));
    const double now = seconds_since_start();
    if (now - gate.last < reload_window) {
        gate.waiting = true;
        return;
    }
    gate.last = now;
    gate.waiting = false;
    start_reload(kind);
}

void App::run_waiting_reloads() {
    for (std::size_t i = 0; i < lists.reload_gates.size(); ++i) {
        if (lists.reload_gates[i].waiting) reload_in_window(RefreshKind(i));
    }
}

void App::start_reload(RefreshKind kind) {
    switch (kind) {
        case RefreshKind::Chats:
            lists.chat_page_number = 1;
            lists.more_chats = true;
            lists.loading_more = true;
            if (account.session) {
                start_session_task(app::load_chat_page(*account.session));
                start_session_task(app::load_pinned_chats(*account.session));
            }
            if (!text::trim(lists.search_query).empty()) search_chats();
            return;
        case RefreshKind::Folders:
            load_folders();
            return;
        case RefreshKind::Archived:
            load_archived_chats();
            return;
        case RefreshKind::Prompts:
            if (account.session) start_session_task(app::load_prompts(*account.session));
            return;
        case RefreshKind::Knowledge:
            if (account.session) start_session_task(app::load_knowledge(*account.session));
            return;
        case RefreshKind::Memories:
            if (account.session) start_session_task(app::load_memories(*account.session));
            return;
        case RefreshKind::Notes:
            if (account.session) start_session_task(app::load_notes(*account.session));
            return;
        case RefreshKind::Users:
            if (account.session) start_session_task(app::load_users(*account.session, ""));
            return;
    }
}

void App::search_chats() {
    lists.search_due.reset();
    std::string query(text::trim(lists.search_query));
    if (query.empty()) {
        lists.search_results.reset();
        ++lists.search_revision;
        return;
    }
    if (account.session) start_session_task(app::search_chats(*account.session, std::move(query)));
}

// Typing waits this long for the next key before its search goes out, so that a word typed is one
// request, not one per key.
constexpr double search_pause = 0.25;

void App::search_chats_soon() { lists.search_due = seconds_since_start() + search_pause; }

void App::type_chat_search(std::string typed) {
    assert_main_thread();
    if (text::trim(typed).size() > 2) {
        if (typed == lists.search_query) return;
        lists.search_query = std::move(typed);
        search_chats_soon();
    } else if (!lists.search_query.empty()) {
        // Too short to search: what was found for a longer text is not listed for this one.
        lists.search_query.clear();
        search_chats();
    }
}

void App::search_chats_for(std::string query) {
    assert_main_thread();
    lists.search_query = std::move(query);
    search_chats();
}

void App::end_chat_search() {
    assert_main_thread();
    lists.search_query.clear();
    lists.search_results.reset();
}

void App::load_folders() {
    if (account.session) start_session_task(app::load_folders(*account.session));
}

void App::load_archived_chats() {
    if (account.session) start_session_task(app::load_archived_chats(*account.session));
}

void App::load_folder_chats(std::string folder_id) {
    if (account.session) start_session_task(app::load_folder_chats(*account.session, std::move(folder_id)));
}

void App::check_chat_tasks(std::string chat_id) {
    if (account.session) start_session_task(app::check_chat_tasks(*account.session, std::move(chat_id)));
}

// The starters of the chat and folder operations: signed out, each does nothing (no task, no
// notice); signed in, one task whose result reloads the list it changed.
void App::load_chat_tags(std::string chat_id) {
    if (account.session) start_session_task(app::load_chat_tags(*account.session, std::move(chat_id)));
}
void App::refresh_chat(std::string chat_id) {
    if (account.session) start_session_task(app::reload_chat(*account.session, std::move(chat_id)));
}
void App::refresh_chat_after_failure(std::string chat_id) { refresh_chat(std::move(chat_id)); }
void App::rename_chat(std::string chat_id, std::string title) {
    if (chat.conversation.chat_id == chat_id) chat.conversation.title = title;
    if (account.session) start_session_task(app::rename_chat_task(*account.session, std::move(chat_id), std::move(title)));
}
void App::clone_chat(std::string chat_id, std::string title) {
    if (account.session) start_session_task(app::clone_chat(*account.session, std::move(chat_id), std::move(title)));
}
void App::rename_folder(std::string folder_id, std::string name) {
    if (account.session) start_session_task(app::rename_folder(*account.session, std::move(folder_id), std::move(name)));
}
void App::create_folder(std::string name, std::optional<std::string> parent_id) {
    if (account.session) start_session_task(app::create_folder(*account.session, std::move(name), std::move(parent_id)));
}
void App::add_chat_tag(std::string chat_id, std::string tag) {
    auto& tags = chat.conversation.tags;
    if (chat.conversation.chat_id == chat_id && std::find(tags.begin(), tags.end(), tag) == tags.end()) {
        tags.push_back(tag);
    }
    if (account.session) start_session_task(app::add_chat_tag(*account.session, std::move(chat_id), std::move(tag)));
}
void App::remove_chat_tag(std::string chat_id, std::string tag) {
    if (chat.conversation.chat_id == chat_id) std::erase(chat.conversation.tags, tag);
    if (account.session) start_session_task(app::remove_chat_tag(*account.session, std::move(chat_id), std::move(tag)));
}
void App::move_chat_to_folder(std::string chat_id, std::optional<std::string> folder_id) {
    if (chat.conversation.chat_id == chat_id) chat.conversation.folder_id = folder_id;
    if (account.session) {
        start_session_task(app::move_chat_to_folder(*account.session, std::move(chat_id), std::move(folder_id)));
    }
}
// The server takes the archive and pin requests as switches.
void App::archive_chat_from_list(std::string chat_id) {
    if (account.session) start_session_task(app::toggle_archived(*account.session, std::move(chat_id)));
}
void App::archive_chat(std::string chat_id) { archive_chat_from_list(std::move(chat_id)); }
void App::restore_archived_chat(std::string chat_id) {
    std::erase_if(lists.archived_chats, [&](const records::ChatListItem& c) { return c.id == chat_id; });
    archive_chat_from_list(std::move(chat_id));
}
void App::toggle_pin_chat(std::string chat_id) {
    if (chat.conversation.chat_id == chat_id) chat.conversation.pinned = !chat.conversation.pinned;
    if (account.session) start_session_task(app::toggle_pinned(*account.session, std::move(chat_id)));
}
void App::delete_chat(std::string chat_id) {
    if (account.session) start_session_task(app::delete_chat(*account.session, std::move(chat_id)));
}
void App::delete_folder(std::string folder_id) {
    if (account.session) start_session_task(app::delete_folder(*account.session, std::move(folder_id)));
}
void App::save_user_settings() {
    if (!lists.settings_changed) return;
    lists.settings_changed = false;
    if (account.session) start_session_task(app::save_user_settings(*account.session, lists.user_settings));
}
void App::share_chat(std::string chat_id) {
    if (account.session) start_session_task(app::share_chat(*account.session, std::move(chat_id)));
}

}  // namespace velmora::app
