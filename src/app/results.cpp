// Results of the list reads, notices, updates, attachments, speech, dictation and clipboard copies.
#include "app/app.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/text.hpp"

namespace velmora::app {

// A page of the chat list holds this many rows when more pages follow.
constexpr std::size_t chat_page_size = 60;

void App::apply(msg::ShowToast notice) {
    if (notice.text.empty()) return;
    if (notice.text.starts_with("401") && account.session) {
        // A 401 also answers a chat that is missing or not the user's, an admin-only list or a
        // pending account; only the session check tells an expired session from those, so the
        // notice waits for it.
        auto& held = account.held_refusals;
        // Several requests refused with the same text hold one notice, and recheck_session starts
        // no second check while one is running.
        if (std::find(held.begin(), held.end(), notice.text) == held.end()) held.push_back(std::move(notice.text));
        recheck_session();
        return;
    }
    show_toast(notice.kind, std::move(notice.text));
}

void App::apply(msg::Prompts m) { lists.prompts = std::move(m.prompts); }
void App::apply(msg::Tools m) { lists.tools = std::move(m.tools); }
void App::apply(msg::Knowledge m) { lists.knowledge = std::move(m.knowledge); }
void App::apply(msg::Folders m) { lists.folders = std::move(m.folders); }
void App::apply(msg::PinnedChats m) { lists.pinned_chats = std::move(m.rows); }
void App::apply(msg::ArchivedChats m) { lists.archived_chats = std::move(m.rows); }
void App::apply(msg::Notes m) { lists.notes = std::move(m.notes); }
void App::apply(msg::Memories m) { lists.memories = std::move(m.memories); }
void App::apply(msg::Users m) { lists.users = std::move(m.users); }

void App::apply(msg::ChatPage m) {
    lists.loading_more = false;
    // A full page is the only sign of more: 60 rows set the flag, 59 clear it. With exactly 60
    // chats in all, the next page comes back empty and clears it.
    lists.more_chats = m.rows.size() >= chat_page_size;
    if (m.page <= 1) {
        lists.chat_page = std::move(m.rows);
    } else {
        // A chat added between two reads shifts the later pages, so a row can come twice; ids
        // already in the list are skipped.
        std::unordered_set<std::string> listed;
        for (const auto& row : lists.chat_page) listed.insert(row.id);
        for (auto& row : m.rows) {
            if (!listed.contains(row.id)) lists.chat_page.push_back(std::move(row));
        }
    }
    // A page below 1 is stored as 1; cast unchanged, -1 would wrap to 4294967295.
    lists.chat_page_number = std::uint32_t(std::max<std::int64_t>(m.page, 1));
}

void App::apply(msg::FolderChats m) { lists.folder_chats[m.folder_id] = std::move(m.rows); }

// search_chats sends the trimmed text, so the current text is trimmed for the comparison as well:
// " cat" still takes the answer for "cat".
void App::apply(msg::SearchResults m) {
    // An answer to a text typed before the current one is dropped.
    if (m.query != text::trim(lists.search_query)) return;
    lists.search_results = std::move(m.rows);
    ++lists.search_revision;
}

void App::apply(msg::ServerInfo m) {
    lists.server_info = std::move(m.info);
    // Server info, settings and models are requested together and may arrive in any order.
    // Defaults need the model list, so without it the choice is left to the handler of the models.
    if (chat.selected_models.empty() && !lists.models.empty()) {
        chat.selected_models = default_models();
        chat.conversation.models = chat.selected_models;
    }
}

void App::apply(msg::UserSettings m) {
    lists.user_settings = std::move(m.settings);
    // The user's own defaults rank above the server's, so settings that arrive late choose again
    // while the conversation has no messages.
    if (chat.conversation.messages.empty() && !lists.models.empty()) chat.selected_models = default_models();
}

void App::apply(msg::Models m) {
    lists.models = std::move(m.models);
    // models_present is true for an empty selection, hence the separate test. A selection with one
    // missing model is replaced as a whole, unless the conversation has messages.
    if (!chat.selected_models.empty() && models_present(chat.selected_models, lists.models)) return;
    if (!chat.conversation.messages.empty()) return;
    chat.selected_models = default_models();
    chat.conversation.models = chat.selected_models;
}

void App::apply(msg::Refresh m) { reload(m.kind); }

void App::apply(msg::ShareLink m) { chat.share_link = std::move(m.url); }

std::optional<std::string> App::take_share_link() {
    assert_main_thread();
    // The exchange empties the field, which a plain move would not: a moved-from optional still
    // holds a value. So each link is handed out once.
    return std::exchange(chat.share_link, std::nullopt);
}

void App::apply(msg::UpdateAvailable m) {
    if (!m.release) return;
    UpdateState state;
    state.release = std::move(*m.release);
    state.found_at = seconds_since_start();
    desktop.update = std::move(state);
}

void App::apply(msg::UpdateInstalled m) {
    if (!desktop.update) return;
    desktop.update->phase = m.failed ? UpdateState::Phase::Failed : UpdateState::Phase::Installed;
    desktop.update->path_or_error = std::move(m.text);
}

void App::apply(msg::AttachmentReady m) {
    for (auto& a : chat.attachments) {
        if (a.id == m.attachment_id) {
            a.item = std::move(m.item);
            return;
        }
    }
}

void App::apply(msg::AttachmentFailed m) {
    for (auto& a : chat.attachments) {
        // The text is copied, not moved, because the notice below uses it too.
        if (a.id == m.attachment_id) a.failure = m.error;
    }
    show_toast(ToastKind::Error, "Upload failed: " + m.error);
}

void App::apply(msg::Copied m) {
    if (!m.via_terminal) {
        show_toast(ToastKind::Success, "Copied to the clipboard");
        return;
    }
    desktop.terminal_copy = std::move(m.via_terminal);
    show_toast(ToastKind::Success, "Copied (via the terminal)");
}

void App::apply(msg::SpeechDone m) {
    // Speech of another message may have begun meanwhile; its mark stays.
    if (desktop.speaking_message == m.message_id) desktop.speaking_message.reset();
    if (m.error) show_toast(ToastKind::Error, std::move(*m.error));
}

void App::apply(msg::Transcribed m) {
    // Cleared before the outcome is looked at, since each of the three ways out ends the
    // transcription.
    desktop.transcribing = false;
    if (auto* failure = std::get_if<Failure>(&m.result)) {
        show_toast(ToastKind::Error, "Transcription failed: " + failure->text);
        return;
    }
    auto& recognised = std::get<std::string>(m.result);
    if (recognised.empty()) {
        show_toast(ToastKind::Info, "No speech was recognised.");
        return;
    }
    // Texts queue in order of arrival until take_dictation hands them all over.
    desktop.dictated.push_back(std::move(recognised));
}

std::vector<std::string> App::take_dictation() {
    assert_main_thread();
    return std::exchange(desktop.dictated, {});
}

std::optional<std::string> App::take_terminal_copy() {
    assert_main_thread();
    return std::exchange(desktop.terminal_copy, std::nullopt);
}

// A task body has to yield a message; this one changes nothing in the App.
void App::apply(msg::Done) {}

}  // namespace velmora::app
