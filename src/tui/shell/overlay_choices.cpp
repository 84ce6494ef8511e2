// What a chosen picker row, a flipped checkbox, a submitted prompt and a yes to a confirmation do.
#include <algorithm>

#include "base/text.hpp"
#include "records/prefs.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

// Carries out what the user settled in an overlay: a picker row, a flipped checkbox, a prompt's
// text or a yes. Each entry point branches on the kind the overlay carries and passes the row's id
// or the trimmed text to the app or to another Tui method. The picker and prompt paths return a
// bool that tells the key handler whether to keep the overlay open. Handlers that open a different
// overlay must let the old one go, since putting it back would overwrite the new one.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A row without a checkbox stays as it is.
void flip(PickerRow& row) {
    if (row.checkbox == Checkbox::Checked) {
        row.checkbox = Checkbox::Unchecked;
    } else if (row.checkbox == Checkbox::Unchecked) {
        row.checkbox = Checkbox::Checked;
    }
}

// Flips the selected row of the picker and applies its new state; the picker stays open.
bool flip_selected(Tui& tui, Picker& picker) {
    // The pointer leads into the picker's own rows, so the flip shows when the picker is put back.
    // It is null when the filter matches nothing. The flip comes first because apply_toggle reads
    // the new state from the row.
    if (PickerRow* row = picker.selected_row_mut()) {
        flip(*row);
        tui.apply_toggle(picker.kind, *row);
    }
    return true;
}

}  // namespace

// Returns true to keep the picker open and false to let it go. The caller passes `row` as a copy,
// so a flip made through `picker` does not show in it. Cases that open another overlay return
// false; with true the caller would put this picker over the new one.
bool Tui::apply_picker_choice(Picker& picker, const PickerRow& row) {
    switch (picker.kind) {
        case PickerKind::Commands:
            choose_command(row);
            return false;
        case PickerKind::Models:
            if (mode == AppMode::Code) {
                app.choose_code_model(row.id);
            } else {
                app.choose_chat_model(row.id);
            }
            return false;
        case PickerKind::Chats:
        case PickerKind::FolderChats:
            // Folder rows and chat rows share these lists and are told apart by the id's prefix.
            // "folder:" is 7 characters long, so "folder:a1" opens folder "a1".
            if (starts_with(row.id, "folder:")) {
                open_folder_browser(row.id.substr(7));
                return false;
            }
            if (starts_with(row.id, "up:")) {
                std::string parent = row.id.substr(3);
                // "up:" with nothing after it leads back to the top-level history, while "up:a1"
                // leads to folder "a1".
                if (parent.empty()) {
                    open_chat_history("");
                } else {
                    open_folder_browser(parent);
                }
                return false;
            }
            // A row without an id names no chat, so choosing it leaves the picker open.
            if (row.id.empty()) return true;
            // The selected message and the scroll position belong to the chat being left, so both
            // are dropped before the other one opens.
            selected.reset();
            transcript.scroll.reset();
            app.open_chat_from_list(row.id);
            return false;
        case PickerKind::Sessions:
            selected.reset();
            transcript.scroll.reset();
            choose_session(row);
            return false;
        case PickerKind::MoveChat: {
            const auto& chat_id = app.chat.conversation.chat_id;
            // A conversation without an id cannot be moved; the picker just closes, without a
            // toast.
            if (!chat_id) return false;
            std::optional<std::string> folder;
            // An empty id means no folder, passed on as nullopt and not as an empty folder id.
            if (!row.id.empty()) folder = row.id;
            app.move_chat_to_folder(*chat_id, folder);
            app.show_toast(app::ToastKind::Success, fmt::format("Moved to {}", row.label));
            return false;
        }
        case PickerKind::Tools:
        case PickerKind::Features:
        case PickerKind::Tags:
            return flip_selected(*this, picker);
        case PickerKind::Knowledge:
            choose_knowledge(row);
            return false;
        case PickerKind::Archived: {
            app.restore_archived_chat(row.id);
            app.show_toast(app::ToastKind::Success, fmt::format("Restored \"{}\"", row.label));
            return false;
        }
        case PickerKind::Settings:
            // Rows with a checkbox flip in place. For the others choose_setting decides whether
            // the picker stays open.
            if (row.checkbox != Checkbox::None) return flip_selected(*this, picker);
            return choose_setting(picker, row);
        case PickerKind::Theme:
            // Any id other than "dark" and "light" selects the system theme.
            theme = row.id == "dark" ? Theme::Dark : row.id == "light" ? Theme::Light : Theme::System;
            // The current sidebar setting is written along with the theme, because both are saved
            // as one record. The palette is then derived from the new theme, so the colors change
            // without a restart.
            records::Prefs{theme, sidebar}.save();
            palette = Palette::for_theme(theme);
            return false;
        case PickerKind::Permission:
            choose_permission(row);
            return false;
        case PickerKind::Effort:
            choose_effort(row);
            return false;
        case PickerKind::RunCommand:
            choose_run_command(row);
            return false;
        case PickerKind::FollowUps:
            send_follow_up(row.id);
            return false;
        case PickerKind::Prompts:
            // Here the row's id holds the text itself, which replaces what was in the input box.
            input.set_text(row.id);
            return false;
    }
    return false;
}

// Expects a row that has already been flipped: its checkbox is the state to apply, not the one to
// leave.
void Tui::apply_toggle(PickerKind kind, const PickerRow& row) {
    bool checked = row.checkbox == Checkbox::Checked;
    switch (kind) {
        case PickerKind::Models:
            app.toggle_chat_model(row.id, checked);
            return;
        case PickerKind::Tools:
            app.toggle_chat_tool(row.id, checked);
            return;
        case PickerKind::Features: {
            using Feature = app::App::Feature;
            // "web" and "image" are matched by id; any other id stands for the code interpreter.
            app.set_chat_feature(row.id == "web"     ? Feature::WebSearch
                                 : row.id == "image" ? Feature::ImageGeneration
                                                     : Feature::CodeInterpreter,
                                 checked);
            return;
        }
        case PickerKind::Settings:
            toggle_setting(row);
            return;
        case PickerKind::Tags: {
            const auto& chat_id = app.chat.conversation.chat_id;
            // A tag is removed only when its box has been cleared and the conversation has an id.
            if (checked || !chat_id) return;
            app.remove_chat_tag(*chat_id, row.id);
            return;
        }
        // Kinds without a toggle are listed instead of using a default, so a compiler that checks
        // enum switches can point out a newly added kind.
        case PickerKind::Commands:
        case PickerKind::Chats:
        case PickerKind::Sessions:
        case PickerKind::MoveChat:
        case PickerKind::FolderChats:
        case PickerKind::Knowledge:
        case PickerKind::Archived:
        case PickerKind::Theme:
        case PickerKind::Permission:
        case PickerKind::Effort:
        case PickerKind::RunCommand:
        case PickerKind::FollowUps:
        case PickerKind::Prompts:
            return;
    }
}

// Returns false only when the text must stay in the prompt. The visitor returns nothing, so
// `taken` carries the answer out of it. An early return on empty text leaves `taken` true: the
// prompt closes and nothing changes. Kinds that do not test `empty` pass an empty text on to their
// handler.
bool Tui::submit_prompt(const PromptKind& kind, std::string typed) {
    std::string trimmed(text::trim(typed));
    bool empty = trimmed.empty();
    bool taken = true;
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, prompt::RenameChat>) {
                if (empty) return;
                app.rename_chat(k.chat_id, trimmed);
            } else if constexpr (std::is_same_v<K, prompt::RenameSession>) {
                if (empty) return;
                app.rename_code_session(k.session_id, trimmed);
            } else if constexpr (std::is_same_v<K, prompt::AttachFile>) {
                prompt_attach_file(trimmed);
            } else if constexpr (std::is_same_v<K, prompt::WorkIn>) {
                prompt_work_in(trimmed);
            } else if constexpr (std::is_same_v<K, prompt::NewFolder>) {
                if (empty) return;
                std::string where = k.parent_id ? fmt::format(" in {}", app.folder_path(*k.parent_id)) : "";
                app.show_toast(app::ToastKind::Success, fmt::format("Created folder {}{}", trimmed, where));
                app.create_folder(trimmed, k.parent_id);
                // Opened after the create call, and it stays on screen because the true result
                // keeps the caller from putting the prompt back.
                if (k.parent_id) open_folder_browser(*k.parent_id);
            } else if constexpr (std::is_same_v<K, prompt::AddTag>) {
                if (empty) return;
                app.add_chat_tag(k.chat_id, trimmed);
            } else if constexpr (std::is_same_v<K, prompt::SystemPrompt>) {
                app.set_system_prompt(trimmed);
                app.show_toast(app::ToastKind::Success, "System prompt saved for this chat");
            } else if constexpr (std::is_same_v<K, prompt::Param>) {
                prompt_param(k.name, trimmed);
            } else if constexpr (std::is_same_v<K, prompt::EditMessage>) {
                if (empty) return;
                const records::Message* m = app.chat.conversation.find(k.message_id);
                // The message may no longer be in the conversation; the prompt then closes without
                // an edit.
                if (!m) return;
                if (m->role == "user") {
                    // Refused while the chat is busy, with a notice: the text stays in the box
                    // for when its replies are through.
                    taken = prompt_edit_user_message(k.message_id, trimmed);
                    if (!taken) return;
                    selected.reset();
                    transcript.scroll.reset();
                } else {
                    app.rewrite_reply(k.message_id, trimmed);
                }
            } else {
                // Makes the build fail when a new prompt kind is added to the variant without a
                // branch of its own, instead of treating it as a folder rename.
                static_assert(std::is_same_v<K, prompt::RenameFolder>);
                if (empty) return;
                app.rename_folder(k.folder_id, trimmed);
            }
        },
        kind);
    return taken;
}

void Tui::accept_confirm(const overlay::Confirm& confirm) {
    const std::string& target = confirm.target;
    switch (confirm.action) {
        case ConfirmAction::DeleteChat:
            // Only deleting the chat on screen resets the view. A conversation without an id holds
            // nullopt, which never equals the target.
            if (app.chat.conversation.chat_id == target) app.after_sign_in();
            app.delete_chat(target);
            app.handle_msg(app::msg::Refresh{app::RefreshKind::Chats});
            return;
        case ConfirmAction::DeleteSession:
            confirm_delete_session(target);
            return;
        case ConfirmAction::DeleteMessage:
            app.delete_message(target);
            // The selection may name the message just deleted, so it is cleared.
            selected.reset();
            return;
        case ConfirmAction::DeleteFolder:
            // The server deletes the folder with everything below it, so a chat in any subfolder
            // goes too.
            if (app.folder_within(app.chat.conversation.folder_id, target)) app.after_sign_in();
            app.delete_folder(target);
            app.handle_msg(app::msg::Refresh{app::RefreshKind::Chats});
            return;
        case ConfirmAction::SignOut:
            app.sign_out();
            return;
        case ConfirmAction::StopModel:
            // Tested again on the yes, since the reply may have ended while the question was open.
            if (is_busy()) stop_generating();
            return;
    }
}

}  // namespace velmora::tui
