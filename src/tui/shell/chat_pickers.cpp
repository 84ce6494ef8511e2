// The rows of the pickers that show the server's lists, kept up with those lists while open, and
// the openers of the chat history, a folder's browser, the Code session list, the model picker
// and the follow-up suggestions.
#include "base/clock.hpp"
#include "base/text.hpp"
#include "records/season.hpp"
#include "tui/shell/picker_rows.hpp"
#include "tui/shell/settings_commands.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {

// Builds the rows of one picker kind from the present state. An empty vector means there is
// nothing to show, while nullopt means the kind is not rebuilt here. The openers dereference the
// result directly, so a kind they use must keep returning rows. folder_id matters only for
// FolderChats.
std::optional<std::vector<PickerRow>> Tui::list_rows(PickerKind kind, const std::string& folder_id) {
    const auto& lists = app.lists;
    switch (kind) {
        case PickerKind::Chats: {
            const auto& config = app.config;
            auto greet = [&config](const records::ChatListItem& c) {
                // Decided chat by chat from its id and its last update, converted to Unix seconds;
                // history_rows receives the rule as a callback.
                return seasonal::should_greet(config, c.id, unix_secs_of(c.updated_at));
            };
            return history_rows(app, clock::unix_seconds(), greet);
        }
        case PickerKind::FolderChats:
            return folder_browser_rows(app, folder_id, clock::unix_seconds());
        case PickerKind::Archived:
            return archived_rows(lists.archived_chats, clock::unix_seconds());
        case PickerKind::Models:
            return model_rows(lists.models, app.chat.selected_models, mode == AppMode::Code);
        case PickerKind::MoveChat: {
            // This row is put ahead of the real folders, so the picker has a choice even when
            // there are no folders.
            std::vector<PickerRow> rows{PickerRow("No folder", "")};
            for (auto& r : folder_move_rows(app)) rows.push_back(std::move(r));
            return rows;
        }
        case PickerKind::Tools:
            return tool_rows(lists.tools, app.chat.selected_tools);
        case PickerKind::Knowledge:
            return knowledge_rows(lists.knowledge);
        case PickerKind::Prompts:
            return prompt_rows(lists.prompts);
        case PickerKind::Features:
            return feature_rows(lists.server_info, app.chat);
        case PickerKind::Settings:
            // The memory switch is the account's, and its settings may arrive while the picker is open.
            return settings_rows(*this);
        // These kinds are named one by one instead of under a default label, so a compiler that
        // warns about unhandled enum values points here when a kind is added.
        case PickerKind::Commands:
        case PickerKind::Sessions:
        case PickerKind::Theme:
        case PickerKind::Permission:
        case PickerKind::Effort:
        case PickerKind::RunCommand:
        case PickerKind::FollowUps:
        case PickerKind::Tags:
            return std::nullopt;
    }
    return std::nullopt;
}

// Brings the open picker up to date after the server's lists have changed. It does nothing when no
// picker is open or when the revision is the one the picker has already seen, so repeated calls
// cost little.
void Tui::refill_picker() {
    auto* picker = overlay ? std::get_if<Picker>(&*overlay) : nullptr;
    if (!picker || picker->lists_seen == app.lists.revision) return;
    // Noted before the rows are asked for, so a kind that list_rows doesn't build is tried once
    // per revision and not on every call.
    picker->lists_seen = app.lists.revision;
    auto rows = list_rows(picker->kind, picker->folder_id);
    if (!rows) return;
    const PickerRow* row = picker->selected_row();
    // The id is copied out because the row pointer can't be relied on once picker->rows is
    // replaced below.
    const std::optional<std::string> chosen = row ? std::optional(row->id) : std::nullopt;
    picker->rows = std::move(*rows);
    // The filter stays as typed. The selection follows its row; a row that has gone leaves it
    // where it stood, within what is listed now.
    if (chosen) *picker = std::move(*picker).select_id(*chosen);
    // Counts the rows that pass the filter, since the selection is a position among those. With
    // position 7 selected and 5 rows left it moves to 4; with none left it is 0, and the test for
    // zero keeps the unsigned subtraction from wrapping around.
    const std::size_t shown = picker->filtered_indices().size();
    picker->selected = std::min(picker->selected, shown == 0 ? 0 : shown - 1);
}

// Opens at once on the chats already known, with the search text set as the filter. Folders and
// search results are requested through App, and refill_picker adds them when the lists' revision
// changes.
void Tui::open_chat_history(std::string search) {
    app.load_folders();
    Picker picker =
        Picker("Chats", *list_rows(PickerKind::Chats), PickerKind::Chats)
            .with_footer("enter open · ctrl+r rename · ctrl+d delete · type to search all chats");
    picker.filter.set_text(search);
    // The length is in bytes after trimming: "ab" filters only the known chats, while "abc" also
    // starts a search. Blanks around a short text don't make it long enough.
    if (text::trim(search).size() > 2) app.search_chats_for(search);
    open_picker(std::move(picker));
}

void Tui::open_folder_browser(const std::string& folder_id) {
    app.load_folder_chats(folder_id);
    Picker picker = Picker(fmt::format("📁 {}", app.folder_path(folder_id)), *list_rows(PickerKind::FolderChats, folder_id),
                           PickerKind::FolderChats)
                        .with_footer("enter open · ctrl+n new subfolder · ctrl+r rename · ctrl+d delete · esc close");
    // refill_picker passes this id back to list_rows, so the rows rebuilt later belong to the same
    // folder.
    picker.folder_id = folder_id;
    open_picker(std::move(picker));
}

// In Chat mode this is the chat history with no search text. In Code mode the session rows are
// built here and not by list_rows, so a change of the server's lists doesn't rebuild them.
void Tui::open_sessions() {
    if (mode == AppMode::Chat) {
        open_chat_history("");
        return;
    }
    std::optional<std::string> current;
    // The first Code folder is the most recent one; with no folder yet, session_rows is given
    // none.
    if (!app.config.code_folders.empty()) current = app.config.code_folders.front();
    auto rows = session_rows(app.code.sessions, current, clock::unix_seconds(),
                             [this](const std::string& id) { return session_running(id); });
    open_picker(Picker("Sessions", std::move(rows), PickerKind::Sessions).with_footer("enter open · ctrl+r rename · ctrl+d delete"));
}

// Returns a copy of the title, so it stays valid if the session list changes; an unknown id gives
// nullopt.
std::optional<std::string> Tui::session_title(const std::string& session_id) const {
    for (const auto& s : app.code.sessions) {
        if (s.id == session_id) return s.title;
    }
    return std::nullopt;
}

// Opens the model list with the model in use already selected, so pressing enter straight away
// keeps it. What counts as in use depends on the mode.
void Tui::open_model_picker() {
    bool code = mode == AppMode::Code;
    std::optional<std::string> current;
    if (code) {
        bool found = false;
        if (app.code.selected) {
            for (const auto& s : app.code.sessions) {
                if (s.id == *app.code.selected) {
                    current = s.model;
                    found = true;
                }
            }
        }
        // Covers both no selected session and a selected id that is missing from the list.
        if (!found) current = app.visible_models();
    } else if (!app.chat.selected_models.empty()) {
        // Several models can be selected for comparison, but the picker has one cursor, so it
        // starts on the first.
        current = app.chat.selected_models.front();
    }
    std::string footer = code ? "enter choose (used for new sessions)"
                              : "enter choose · space add/remove to compare side by side";
    Picker picker = Picker("Models", *list_rows(PickerKind::Models), PickerKind::Models)
                        .with_footer(std::move(footer));
    if (current) picker = std::move(picker).select_id(*current);
    open_picker(std::move(picker));
}

void Tui::open_follow_ups() {
    // Having no reply yet and having a reply without suggestions end in the same toast; the null
    // test must come first, as the second test reads the reply.
    const records::Message* reply = last_reply(app.chat.conversation);
    if (!reply || reply->followUps.empty()) {
        app.show_toast(app::ToastKind::Info, "No follow-up suggestions for this reply.");
        return;
    }
    open_picker(Picker("Follow up", follow_up_rows(reply->followUps), PickerKind::FollowUps).with_footer("enter send"));
}

}  // namespace velmora::tui
