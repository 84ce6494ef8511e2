// The terminal front end's state around the App: the message box, the sign-in form, the open
// overlay, the selection, the transcript's view state (scroll position and what the last frame
// showed of it), the click regions and the one-shot requests to the main loop. Owned by the main
// loop on the main thread; the drawing reads it and writes only the transcript's view state and
// the click regions.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "records/settings_enums.hpp"
#include "term/event.hpp"
#include "records/season.hpp"
#include "tui/palette.hpp"
#include "tui/shell/approval_window.hpp"
#include "tui/shell/completions.hpp"
#include "tui/shell/editor.hpp"
#include "tui/shell/overlay.hpp"
#include "tui/shell/paste.hpp"
#include "tui/view/transcript_state.hpp"

namespace velmora::draw {
struct ModifiedFiles;
}

namespace velmora::tui {

using records::AppMode;
using records::Theme;

// What a click on a drawn region does.
namespace click {
struct SelectMessage {
    std::string message_id;
};
struct PickRow {
    std::size_t row = 0;
};
struct PickCompletion {
    std::size_t row = 0;
};
struct PickOption {
    std::size_t option = 0;
};
struct OpenChat {
    std::string chat_id;
};
struct OpenSession {
    std::string session_id;
};
struct OpenFolder {
    std::string folder_id;
};
// Places the message box's cursor: the first shown row and the text area's position and width.
struct PlaceCursor {
    std::size_t first_row = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
};
// Folds or unfolds a part of the transcript, or opens a preview (a key "preview\0lang\0code").
struct Toggle {
    std::string key;
    bool collapsed_set = false;  // false: Tui.expanded, true: Tui.collapsed
};
}  // namespace click
using ClickAction = std::variant<click::SelectMessage, click::PickRow, click::PickCompletion, click::PickOption,
                                 click::OpenChat, click::OpenSession, click::OpenFolder, click::PlaceCursor,
                                 click::Toggle>;

struct ClickRegion {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    ClickAction action;

    bool contains(std::uint16_t column, std::uint16_t row) const {
        return x <= column && column < std::uint32_t(x) + width && y <= row && row < std::uint32_t(y) + height;
    }
};

struct SignInForm {
    std::array<Editor, 3> fields;  // server URL, e-mail, password (masked)
    std::size_t focus = 0;
};

// The question dialog's own state (the question itself lives in App.replies.user_input).
struct QuestionDialog {
    Editor editor;
    std::size_t question = 0;
    std::size_t option = 0;
    bool typing = false;
};

struct PendingShell {
    std::string folder;
    std::string command;
};

struct Drag {
    std::uint16_t start_column = 0;
    std::uint16_t start_row = 0;
    std::uint16_t end_column = 0;
    std::uint16_t end_row = 0;
};

// The programs a copy tries, in order, as argument lists.
std::vector<std::vector<std::string>> clipboard_candidates(bool wayland);

// A message that Enter took but that cannot go out yet: it waits for the uploads its '@path'
// mentions started, or, sent right after signing in, for the model list that says which model it
// goes to. The box is free for the next message meanwhile; it goes out as it was taken when they
// are there, and goes back into the box when an upload fails or no model is listed. It belongs to
// the account it was written under: signing out cancels it.
struct WaitingMessage {
    std::vector<std::string> attachment_ids;
    std::string text;
    std::uint64_t account_generation = 0;
};

// "waiting for its uploads" or "waiting for the model list": what the message waits for, as the
// screen shows it above the box and the line left at quitting says it.
std::string waiting_label(const app::App& app, const WaitingMessage& message);

// What the ends of sessions still wait for, as the sign-in form and a quit say it: "Saving the
// message “…” in “Trip” before the sign-out: the server is still at work on it (up to 48 s).",
// then how to stop waiting (`stop`).
std::string session_wait_text(const app::SessionWait& wait, std::string_view before, std::string_view stop);

struct Tui {
    app::App app;
    Editor input;
    SignInForm sign_in;
    QuestionDialog question;
    std::optional<double> glow_flash;
    std::optional<Overlay> overlay;
    std::optional<std::string> selected;
    std::optional<std::string> restart_into;
    std::optional<PendingShell> pending_shell;
    std::optional<WaitingMessage> waiting_message;
    std::set<std::string> expanded;
    std::set<std::string> collapsed;
    double last_ctrl_c = -10.0;
    std::size_t completion_index = 0;
    double pending_scroll = 0.0;
    double last_wheel_at = 0.0;
    std::uint32_t wheel_streak = 0;
    std::optional<Drag> drag;
    bool dragged = false;
    bool sidebar = true;
    Theme theme = Theme::System;
    AppMode mode = AppMode::Chat;
    Palette palette;
    bool chord_armed = false;
    bool quit = false;
    bool show_details = false;
    bool open_editor = false;

    // The transcript's scroll position, what the last frame showed of it and the transcript kept
    // between frames: the one part of the Tui that drawing the transcript writes.
    view::TranscriptState transcript;
    // Appended to by the drawing, which otherwise only reads the Tui.
    mutable std::vector<ClickRegion> click_regions;
    // How far the Help overlay could scroll in the last frame (0 when all of it was shown).
    mutable std::size_t help_scroll_limit = 0;
    // The winter touches of this frame and the day they were decided for.
    seasonal::Effects effects;
    seasonal::Date today{};
    // When the main screen was first drawn: the intro's fast frames count from here.
    mutable std::optional<double> intro_started;
    // The Code sidebar's changed files as last counted; drawing refreshes it when the session moved.
    mutable std::shared_ptr<draw::ModifiedFiles> modified_files;
    // What the permission panel has shown of the command waiting for approval (drawing records it,
    // the approval keys scroll it and read it).
    ApprovalWindow approval_window;

    // Reads tui.json (defaults on any fault) and builds the sign-in form from the settings.
    explicit Tui(app::App app);

    void handle_event(const term::Event& event);
    void handle_key(const term::KeyEvent& key);
    void handle_chord(const term::KeyEvent& key);
    void handle_click(std::uint16_t column, std::uint16_t row);
    void handle_wheel(double direction);
    void scroll_page(std::int64_t delta);
    std::string drag_selection_text() const;
    // Copies on a thread of its own, which posts where the text went (`app::msg::Copied`); an
    // empty text copies nothing.
    void copy_to_clipboard(const std::string& text);

    // Overlays (overlay_keys.cpp, overlay_choices.cpp, chat_pickers.cpp). Each opener
    // replaces whatever overlay is open; a picker notes the lists' revision its rows show.
    void open_picker(Picker picker);
    void open_prompt(PromptKind kind, std::string title, std::string hint, std::string_view text);
    void open_confirm(ConfirmAction action, std::string target, std::string title, std::string message);
    void handle_overlay_key(const term::KeyEvent& key);
    // Drops the picker; the chat history first forgets the server search.
    void close_picker(Picker picker);
    // Carries out the chosen row; true keeps the picker open (it is put back as changed).
    bool apply_picker_choice(Picker& picker, const PickerRow& row);
    // Applies the row's new checkbox state for a picker of that kind.
    void apply_toggle(PickerKind kind, const PickerRow& row);
    // False when the text cannot go yet (it was said why): the prompt stays open with it.
    bool submit_prompt(const PromptKind& kind, std::string text);
    // The yes answer of a confirmation.
    void accept_confirm(const overlay::Confirm& confirm);
    void open_chat_history(std::string search);
    // The rows of a picker that shows one of the server's lists (the chat history, a folder, the
    // archived chats, the models, folders to move to, tools, knowledge, prompts), built from the
    // lists as they stand; none for the other kinds.
    std::optional<std::vector<PickerRow>> list_rows(PickerKind kind, const std::string& folder_id = {});
    // The main loop's step after results were applied: an open picker of a list that changed is
    // built again, keeping its filter and, where the row is still listed, its selection. So a
    // list that arrives after its picker opened fills it, and the history lists what the server
    // found for its filter.
    void refill_picker();
    void open_folder_browser(const std::string& folder_id);
    void open_sessions();
    void open_model_picker();
    void open_follow_ups();
    void paste_into_overlay(const std::string& pasted);

    // Choices, prompt kinds and confirmations carried out by other features (overlay_wiring.cpp):
    // each body calls the feature's operation.
    void choose_command(const PickerRow& row);
    bool choose_setting(Picker& picker, const PickerRow& row);
    void toggle_setting(const PickerRow& row);
    void choose_permission(const PickerRow& row);
    void choose_effort(const PickerRow& row);
    void choose_run_command(const PickerRow& row);
    void choose_session(const PickerRow& row);
    void prompt_attach_file(std::string text);
    void prompt_work_in(std::string text);
    void prompt_param(const std::string& name, std::string text);
    bool prompt_edit_user_message(const std::string& message_id, std::string text);
    void choose_knowledge(const PickerRow& row);
    // A ctrl+x chord key that runs a command of the command table with no argument.
    void chord_command(std::string_view name);
    void confirm_delete_session(const std::string& session_id);
    bool session_running(const std::string& session_id) const;
    std::optional<std::string> session_title(const std::string& session_id) const;

    // Completions, slash commands, typed paths and pastes (completions.cpp, commands.cpp and the
    // *_commands.cpp files of the features, paste.cpp).
    // The file list of "@" completions, walked once per folder (a cache the drawing may fill).
    mutable std::shared_ptr<FileIndex> file_cache;
    PastedImages pasted_images;
    std::vector<CompletionItem> completions() const;
    void accept_completion(const std::vector<CompletionItem>& items, bool enter);
    void insert_mention(std::string_view entry);
    void run_command(std::string_view name, std::string_view args);
    void set_param(std::string_view name, std::string_view value);
    void paste_image();
    void open_command_palette();
    void open_settings();
    void open_theme_picker();
    void open_effort_picker();
    void choose_theme(const PickerRow& row);
    // The resolved path when it names a regular file; the error toast and none otherwise.
    std::optional<std::string> attach_path(std::string_view typed);
    // Message selection (selection.cpp): works on the ranges the last frame drew.
    std::vector<std::string> selectable_message_ids() const;
    void enter_selection();
    void handle_selection_key(const term::KeyEvent& key);
    void scroll_into_view(const std::string& id);
    void copy_message(const std::string& id);
    void edit_message(const std::string& id);
    std::optional<std::string> last_reply_id() const;
    // Working folders and the Code session (code_commands.cpp), export (chat_commands.cpp), what
    // a reply holds (message_commands.cpp). Typed paths are resolved once, here.
    void work_in(std::string_view typed);
    void make_folder(std::string_view typed);
    void export_chat_json(std::string_view typed);
    void export_session_markdown(std::string_view typed);
    void undo_last_turn();
    // ctrl+r and "/run": a command from the Code session's reply, or the chat reply's preview.
    void run_from_reply();
    void preview_reply();

    bool is_busy() const;
    // Stops the chat's replies, or in Code mode the selected session's turn.
    void stop_generating();

    // The message box's Enter, the working folder and the effort switch (submit.cpp).
    void submit_input();
    // The box's text as a message: to the chat, or in Code mode to the session on screen (or a
    // new one); refused, and kept in the box, while that one is still working. With
    // `read_mentions` the files its '@path' words name are attached or, in Code mode, appended.
    void send_input(bool read_mentions);
    // The box's text as a chat message; with `read_mentions` the files its '@path' words name are
    // attached first and the message, taken from the box, waits for their uploads.
    void send_chat_input(bool read_mentions);
    // Sends the box's text as it stands; true when it went out (the box is then emptied).
    bool send_message_box();
    // The main loop's step after results were applied: a waiting message goes out once its
    // uploads are done and the model list is there, goes back into the box when one failed, and
    // is dropped with a notice when its account signed out.
    void send_waiting_message();
    // A follow-up suggestion comes from the model: it goes out as the text of a message, to the
    // chat or in Code mode to the session on screen, whatever it begins with, never read as a
    // command, a shell command or a mention.
    void send_follow_up(std::string_view suggestion);
    std::string working_folder() const;
    void cycle_effort();
    void set_effort(std::optional<std::string> effort);
    // The open question's keys (question_keys.cpp).
    void handle_question_key(const term::KeyEvent& key);
    // A new chat; in Code mode the session is left so that the next prompt starts a new one.
    void new_chat();
    void toggle_mode();
    void toggle_plan();
    // Whether every row of the command or change waiting for the session's approval has been on
    // screen.
    bool approval_all_shown(const std::string& session_id) const;
    // Moves the approval's window by `rows` (negative: up), within its body.
    void scroll_approval(std::ptrdiff_t rows);

private:
    void handle_picker_key(Picker picker, const term::KeyEvent& key);
    bool edits_message_box_only(const term::KeyEvent& key) const;
    void handle_sign_in_key(const term::KeyEvent& key);
    void handle_message_box_key(const term::KeyEvent& key);
    void handle_mouse(const term::MouseEvent& mouse);
    void handle_paste(std::string text);
    void submit_sign_in();
    std::string stop_message() const;
};

// The message the "copy" command copies: the newest of `ids` that the last frame drew and that is
// not the user's.
std::optional<std::string> copy_target(const Tui& tui, const std::vector<std::string>& ids);

// Every question has an id with an answer (true for no questions).
bool all_questions_answered(const std::vector<app::SetQuestion>& questions,
                            const std::map<std::string, nlohmann::json>& answers);

// The '@path' mentions of a message that name a regular file under `folder` (links followed), in
// order, with trailing ",.):;" taken off; each as written.
std::vector<std::string> mention_paths(std::string_view text, const std::string& folder);

// The session id whose pending tool approval the keys answer, in Code mode.
std::optional<std::string> pending_permission(const Tui& tui);

// The mode sequences written at start, around every suspension and at the end.
// A message that did not go out goes back into the box, ahead of what was typed since.
void give_back(Editor& box, const std::string& message);

void enable_terminal_modes(bool keyboard_enhancement);
void restore_terminal_modes(bool keyboard_enhancement);

}  // namespace velmora::tui
