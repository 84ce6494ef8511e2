// Signing in and out, the results of a sign-in or of the saved-session check, and the reset to a
// fresh chat that follows a sign-in.
#include "app/app.hpp"

#include "api/server_url.hpp"
#include "base/text.hpp"

namespace velmora::app {

// Puts the values into the form's own fields and then takes the form's path, so blank input gets
// the same message and the address the same clean-up.
void App::sign_in(std::string url, std::string email, std::string password) {
    assert_main_thread();
    account.signin_url = std::move(url);
    account.signin_email = std::move(email);
    account.signin_password = std::move(password);
    sign_in();
}

// Starts a check only when both a token and a server address are saved. The flag set here is
// cleared by whichever result arrives: SignedIn, SignInFailed or SessionExpired.
void App::restore_session() {
    assert_main_thread();
    if (!config.token || config.server_url.empty()) return;
    account.restoring_session = true;
    start_session_check(api::ServerSession::create(config.server_url, config.token));
}

void App::sign_in() {
    std::string url = api::normalize_server_url(account.signin_url);
    std::string email(text::trim(account.signin_email));
    // The normalized address is tested, so "///" counts as blank. The password is not trimmed,
    // since spaces may belong to it.
    if (url.empty() || email.empty() || account.signin_password.empty()) {
        account.signin_message = "Please fill in the server URL, email and password.";
        return;
    }
    account.signing_in = true;
    account.signin_message.reset();
    account.signin_url = url;
    // The exchange leaves the form's password empty for certain, which a plain move would not
    // promise. After a failed attempt it has to be typed again.
    std::string password = std::exchange(account.signin_password, std::string());
    start_sign_in(std::move(url), std::move(email), std::move(password));
}

void App::apply(msg::SignInFailed m) {
    account.signing_in = false;
    // A saved session that could not be checked (the server unreachable) keeps its token: only a
    // refusal forgets it. The form shows why.
    account.restoring_session = false;
    account.signin_message = std::move(m.text);
}

void App::apply(msg::SessionExpired) {
    account.restoring_session = false;
    // The token is dropped before saving, so the next start finds none and skips the check. The
    // server address and email stay in the configuration.
    config.token.reset();
    save_config();
    account.signin_message = "Your session has expired. Please sign in again.";
}

void App::apply(msg::SignedIn m) {
    // The configuration is filled from the message before its session and user are moved out
    // below; the other order would read moved-from values.
    config.server_url = m.session.base_url();
    config.token = m.session.token();
    config.email = m.user.email;
    save_config();
    account.session = std::move(m.session);
    account.user = std::move(m.user);
    account.signing_in = false;
    account.restoring_session = false;
    if (account.user->role == "pending") show_toast(ToastKind::Error, std::string(pending_account_text));
    // Raised at sign-in and sign-out alike, so a number remembered from before either no longer
    // matches.
    ++account.generation;
    // The old connection is stopped before a new channel is opened and the next connection
    // started, so the two do not overlap. The new session is already in place by then.
    stop_live_connection();
    open_session_channel();
    start_live_connection();
    start_sign_in_loads();
    reload_lists();
    load_folders();
    after_sign_in();
}

// Replaces the open chat with an empty one for the signed-in account, keeping the selected models
// that still exist and moving a chat with a reply under way to the background.
void App::after_sign_in() {
    if (replies.user_input && replies.user_input->origin) replies.user_input.reset();
    // Both flags are read before the conversation is replaced. An empty temporary chat stays
    // temporary, while one that already has messages is followed by an ordinary chat.
    bool busy = chat_is_busy(chat.conversation) || replies.pending_requests.contains(chat.conversation.key);
    bool was_temporary = chat.conversation.temporary && chat.conversation.messages.empty();
    std::vector<std::string> models;
    for (const auto& id : chat.selected_models) {
        // With no model list loaded there is nothing to check against, so every selected id is
        // kept. Otherwise a selection of a and b against a list of b and c leaves b.
        bool listed = lists.models.empty();
        for (const auto& m : lists.models) listed = listed || m.id == id;
        if (listed) models.push_back(id);
    }
    if (models.empty()) models = default_models();
    chat.selected_models = models;
    chat::Conversation fresh = chat::Conversation::new_chat(models);
    fresh.temporary = was_temporary;
    if (busy) {
        // The busy chat moves to the background whole, so its messages are still there for the
        // reply to finish in. An idle chat is simply replaced.
        chat.background_chats.push_back(std::exchange(chat.conversation, std::move(fresh)));
    } else {
        chat.conversation = std::move(fresh);
    }
    chat.attachments.clear();
    chat.defaults_model.reset();
}

void App::sign_out() {
    // The request needs the session, so it is started before the session is reset further down.
    if (account.session) start_sign_out_request(*account.session);
    stop_live_connection();
    replies.running_replies.clear();
    replies.unanswered.clear();
    replies.stopping.clear();
    // What waits for the old account goes with it: nothing of it may reach the next one.
    replies.last_checked.clear();
    replies.checks_in_flight.clear();
    replies.user_input.reset();
    replies.asked_approvals.clear();
    replies.pending_requests.clear();
    replies.waiting_for_sid.clear();
    config.token.reset();
    save_config();
    account.session.reset();
    account.user.reset();
    account.rechecking = false;
    account.held_refusals.clear();
    // Comes after the session is cleared and before the channel is reopened, so the new channel is
    // opened under the new number with no account signed in.
    ++account.generation;
    open_session_channel();
    chat.conversation = chat::Conversation::new_chat({});
    chat.background_chats.clear();
    lists.chat_page.clear();
    lists.pinned_chats.clear();
    lists.folders.clear();
    lists.folder_chats.clear();
    chat.share_link.reset();
    account.signing_in = false;
}

// One unfinished message is enough, and a conversation without messages is not busy.
bool chat_is_busy(const chat::Conversation& conversation) {
    for (const auto& [id, m] : conversation.messages) {
        if (!m.done) return true;
    }
    return false;
}

}  // namespace velmora::app
