// Key bindings: which layer of the screen a key belongs to, the sign-in form, the ctrl+x chord and
// the message box. The first layer that applies takes the key.
#include "tui/shell/tui.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "tui/shell/key_match.hpp"

namespace velmora::tui {
namespace {

using term::KeyCode;
using term::KeyEvent;
using term::KeyModifier;
using Kind = KeyCode::Kind;

using keys::alt;
using keys::ctrl;
using keys::is_char;
using keys::shift;
// Ignores alt and shift, which may be held as well.
bool is_ctrl_char(const KeyEvent& k, char32_t c) { return is_char(k, c) && ctrl(k); }

}  // namespace

// The id of the session whose tool approval the keys may answer. Only the selected session in Code
// mode counts: an approval waiting in another session, or while Chat mode is shown, gives nothing.
std::optional<std::string> pending_permission(const Tui& tui) {
    if (tui.mode != AppMode::Code || !tui.app.code.selected) return std::nullopt;
    if (!tui.app.code.approvals.contains(*tui.app.code.selected)) return std::nullopt;
    return tui.app.code.selected;
}

bool Tui::is_busy() const {
    // Without a selected session Code mode is never busy, even if another session is working.
    if (mode == AppMode::Code) return app.code.selected && app.code.is_busy(*app.code.selected);
    return app.is_busy();
}

void Tui::stop_generating() {
    if (mode == AppMode::Code) {
        // Interrupts the selected session only; with none selected there is nothing to stop.
        if (app.code.selected) app.interrupt_code_session(*app.code.selected);
        return;
    }
    // A message stopped before it went out comes back into the box.
    for (const auto& text : app.stop_generating()) give_back(input, text);
}

void Tui::new_chat() {
    // The selection and the scroll position belong to the transcript being left.
    selected.reset();
    transcript.scroll.reset();
    if (mode == AppMode::Chat) {
        app.after_sign_in();
    } else {
        app.leave_code_session();
    }
}

// A layer that takes the key returns, so the order of the blocks is the order of precedence. Two
// layers let keys through: the update offer passes ctrl+c on while installing, and a pending
// approval passes on the keys it has no use for, so the user can still write a message meanwhile.
// ctrl+c stands before the sign-in form so that it also works when signed out.
void Tui::handle_key(const KeyEvent& key) {
    // 1. The update offer takes every key while it is shown.
    if (app.desktop.update) {
        using Phase = app::UpdateState::Phase;
        // A copy, because the calls below may change or drop the offer and the phase is tested
        // once more after them.
        auto phase = app.desktop.update->phase;
        bool dismiss_key = key.code.kind == Kind::Esc || is_char(key, U'n') || is_char(key, U'q');
        // Its own keys only: the offer can come up over the sign-in form, and an Enter meant for
        // the form must not install a new program.
        bool accept_key = is_char(key, U'u') || is_char(key, U'y');
        // A failed update can only be dismissed, an available one dismissed or accepted, and in
        // the other phases neither key does anything.
        if ((phase == Phase::Available || phase == Phase::Failed) && dismiss_key) app.dismiss_update();
        else if (phase == Phase::Available && accept_key) app.install_update();
        // A stuck download must not hold the program: ctrl+c still quits while an update installs.
        if (!(phase == Phase::Installing && is_ctrl_char(key, U'c'))) return;
    }
    // 2. ctrl+c: close, leave, clear, then arm and quit.
    if (is_ctrl_char(key, U'c')) {
        // One press undoes one thing, in this order. With an overlay open, a message selected and
        // a draft in the box, the first three presses clear these away and the fourth arms
        // quitting.
        if (overlay) {
            overlay.reset();
        } else if (selected) {
            selected.reset();
        } else if (!input.text.empty()) {
            input.clear();
        } else {
            double now = app.seconds_since_start();
            // A first press at 10.0 s and a second at 11.4 s quit. A second at 11.5 s is too late:
            // it counts as a new first press and shows the toast again.
            if (now - last_ctrl_c < 1.5) {
                quit = true;
            } else {
                last_ctrl_c = now;
                app.show_toast(app::ToastKind::Info, "Press ctrl+c again to quit");
            }
        }
        return;
    }
    // 3. Signed out: the sign-in form.
    if (!app.account.session) {
        handle_sign_in_key(key);
        return;
    }
    // 4. The model's question.
    if (app.replies.user_input) {
        handle_question_key(key);
        return;
    }
    // 5. The open overlay.
    if (overlay) {
        handle_overlay_key(key);
        return;
    }
    // 6. The ctrl+x chord.
    if (chord_armed) {
        // Disarmed before the call, so the chord takes a single key. An unbound key is used up too
        // and does not reach the message box.
        chord_armed = false;
        handle_chord(key);
        return;
    }
    // 7. A tool approval: the answer keys while the message box is empty; esc always denies.
    if (auto id = pending_permission(*this)) {
        using agent::ApprovalAnswer;
        std::optional<ApprovalAnswer> answer;
        if (key.code.kind == Kind::Esc) {
            answer = ApprovalAnswer::Deny;
        } else if (input.text.empty() && !ctrl(key) && !alt(key)) {
            if (key.code.kind == Kind::Enter || is_char(key, U'y')) answer = ApprovalAnswer::Allow;
            if (is_char(key, U'a')) answer = ApprovalAnswer::AllowAll;
            if (is_char(key, U'n') || is_char(key, U'd')) answer = ApprovalAnswer::Deny;
        }
        // Denying needs no reading, so it skips this test; both ways of allowing must pass it.
        if (answer && *answer != ApprovalAnswer::Deny && !approval_all_shown(*id)) {
            // Part of the command or change has not been on screen yet: the key reads on instead
            // of allowing it.
            scroll_approval(static_cast<std::ptrdiff_t>(std::max<std::size_t>(approval_window.window, 1)));
            return;
        }
        if (answer) {
            app.answer_approval(*id, *answer);
            return;
        }
        // Up and down scroll only when the approval is taller than its window. Otherwise they fall
        // through to the layers below, where they can recall history.
        if (input.text.empty() && !ctrl(key) && !alt(key) && approval_window.rows() > approval_window.window &&
            (key.code.kind == Kind::Up || key.code.kind == Kind::Down)) {
            scroll_approval(key.code.kind == Kind::Up ? -1 : 1);
            return;
        }
    }
    // 8. Message selection.
    if (selected) {
        handle_selection_key(key);
        return;
    }
    handle_message_box_key(key);
}

// Runs the one key after ctrl+x. Modifiers are not looked at, so ctrl+x ctrl+n does the same as
// ctrl+x n; a key that is no character just ends the chord.
void Tui::handle_chord(const KeyEvent& key) {
    if (key.code.kind != Kind::Char) return;
    switch (key.code.value) {
        case U'?':
        case U'h':
            overlay = overlay::Help{};
            return;
        // Only a c without ctrl gets here, since handle_key takes ctrl+c before the chord.
        case U'c':
            selected.reset();
            transcript.scroll.reset();
            mode = mode == AppMode::Chat ? AppMode::Code : AppMode::Chat;
            return;
        case U'n':
            selected.reset();
            transcript.scroll.reset();
            if (mode == AppMode::Chat) {
                app.after_sign_in();
            } else {
                app.leave_code_session();
            }
            return;
        case U'q':
            quit = true;
            return;
        case U'l':
            open_sessions();
            return;
        case U'm':
            open_model_picker();
            return;
        case U'b':
            chord_command("sidebar");
            return;
        case U'd':
            chord_command("delete");
            return;
        case U'e':
            chord_command("export");
            return;
        case U'r':
            chord_command("rename");
            return;
        case U's':
            chord_command("settings");
            return;
        case U't':
            chord_command("theme");
            return;
        default:
            return;
    }
}

void Tui::submit_sign_in() {
    // Read with str and clear rather than take, which would keep the password in the field's
    // history. The field is emptied before the attempt starts, so a failed sign-in needs the
    // password typed again.
    std::string password = sign_in.fields[2].str();
    sign_in.fields[2].clear();
    app.sign_in(sign_in.fields[0].str(), sign_in.fields[1].str(), std::move(password));
}

void Tui::handle_sign_in_key(const KeyEvent& key) {
    // While an attempt or a session restore runs, the form ignores its keys, esc included, so a
    // second Enter cannot submit twice.
    if (app.accounts.signing_in || app.accounts.restoring_session) return;
    Editor& field = sign_in.fields[sign_in.focus];
    switch (key.code.kind) {
        case Kind::Esc:
            // The changes the last sign-out still sends are given up, and named.
            if (app.session_wait()) app.stop_waiting_for_session_ends();
            return;
        case Kind::Backspace:
            field.backspace();
            return;
        case Kind::Enter:
            // Moves on only while the next field is empty: from field 0 with field 1 empty the
            // focus becomes 1. If the next field is filled, or this is the last one, Enter
            // submits.
            if (sign_in.focus < 2 && sign_in.fields[sign_in.focus + 1].text.empty()) {
                sign_in.focus += 1;
            } else {
                submit_sign_in();
            }
            return;
        case Kind::Left:
            field.left();
            return;
        case Kind::Right:
            field.right();
            return;
        case Kind::Up:
        case Kind::BackTab:
            // Adding 2 modulo 3 steps back by one without going below zero: 0 becomes 2 and 2
            // becomes 1.
            sign_in.focus = (sign_in.focus + 2) % 3;
            return;
        case Kind::Down:
        case Kind::Tab:
            sign_in.focus = (sign_in.focus + 1) % 3;
            return;
        case Kind::Home:
            field.line_start();
            return;
        case Kind::End:
            field.line_end();
            return;
        case Kind::Delete:
            field.delete_forward();
            return;
        case Kind::Char:
            // A letter held with ctrl must not be typed into the field; of these only ctrl+u does
            // something.
            if (ctrl(key)) {
                if (key.code.value == U'u') field.delete_to_line_start();
                return;
            }
            field.insert_char(key.code.value);
            return;
        default:
            return;
    }
}

void Tui::handle_message_box_key(const KeyEvent& key) {
    // Computed from the text as it is before this key changes it.
    std::vector<CompletionItem> items = completions();
    std::size_t k = items.size();
    // The list may have shrunk since the index was set: index 7 with 3 entries becomes 2. The test
    // for an empty list keeps k - 1 from wrapping around.
    std::size_t i = k == 0 ? 0 : std::min(completion_index, k - 1);
    switch (key.code.kind) {
        case Kind::Backspace:
            if (ctrl(key) || alt(key)) {
                input.delete_word_back();
            } else {
                input.backspace();
            }
            return;
        case Kind::Enter:
            // Tested before the completions, so a new line can be added while the list is open. A
            // plain Enter accepts the chosen entry if there is a list and sends only without one.
            if (shift(key) || alt(key)) {
                input.insert_char(U'\n');
            } else if (k > 0) {
                accept_completion(items, true);
            } else {
                submit_input();
            }
            return;
        case Kind::Left:
            if (ctrl(key) || alt(key)) {
                input.word_left();
            } else {
                input.left();
            }
            return;
        case Kind::Right:
            if (ctrl(key) || alt(key)) {
                input.word_right();
            } else {
                input.right();
            }
            return;
        case Kind::Up:
            if (ctrl(key) || alt(key)) {
                enter_selection();
                return;
            }
            // An open list has the arrows first and stops at its ends instead of wrapping round.
            // Without one, up recalls history from the first line. Lines here are those between
            // line feeds, so a long line wrapped over several rows still counts as one.
            if (k > 0) {
                completion_index = i == 0 ? 0 : i - 1;
            } else if (input.on_first_line()) {
                input.history_prev();
            } else {
                input.line_up();
            }
            return;
        case Kind::Down:
            if (k > 0) {
                completion_index = std::min(i + 1, k - 1);
            } else if (input.on_last_line()) {
                input.history_next();
            } else {
                input.line_down();
            }
            return;
        case Kind::Home:
            if (ctrl(key)) {
                transcript.scroll = 0;
            } else {
                input.line_start();
            }
            return;
        case Kind::End:
            if (ctrl(key)) {
                transcript.scroll.reset();
            } else {
                input.line_end();
            }
            return;
        case Kind::PageUp:
            // A page keeps two rows of the old view: a height of 20 moves by 18. Taking at least 3
            // as the height makes every page move by one row or more.
            scroll_page(-(std::max<std::int64_t>(transcript.height, 3) - 2));
            return;
        case Kind::PageDown:
            scroll_page(std::max<std::int64_t>(transcript.height, 3) - 2);
            return;
        case Kind::Tab:
            if (k > 0) {
                accept_completion(items, false);
            } else {
                toggle_plan();
            }
            return;
        case Kind::BackTab:
            toggle_mode();
            return;
        case Kind::Delete:
            input.delete_forward();
            return;
        case Kind::Esc:
            // Stopping comes before closing the list, so esc never clears the draft while the
            // model works. Clearing the box also closes the list, which is computed from its text.
            if (is_busy()) {
                open_confirm(ConfirmAction::StopModel, "", "Stop the model?", stop_message());
            } else if (k > 0) {
                input.clear();
            }
            return;
        case Kind::Char:
            break;
        default:
            return;
    }
    // Alt does not matter here: the character is typed as without it.
    if (!ctrl(key)) {
        input.insert_char(key.code.value);
        // The changed text gives a new list, which starts at its first entry.
        completion_index = 0;
        return;
    }
    switch (key.code.value) {
        case U'a':
            input.line_start();
            return;
        case U'e':
            input.line_end();
            return;
        case U'j':
            input.insert_char(U'\n');
            return;
        case U'k':
            input.delete_to_line_end();
            return;
        case U'f':
            open_follow_ups();
            return;
        case U'l':
            open_sessions();
            return;
        case U'n':
            new_chat();
            return;
        case U'r':
            run_from_reply();
            return;
        case U't':
            cycle_effort();
            return;
        case U'v':
            paste_image();
            return;
        case U'o':
            open_model_picker();
            return;
        case U'p':
            open_command_palette();
            return;
        case U'u':
            input.delete_to_line_start();
            return;
        case U'w':
            input.delete_word_back();
            return;
        case U'x':
            // The next key that gets past the first five layers of handle_key goes to
            // handle_chord.
            chord_armed = true;
            return;
        default:
            // ctrl+f, l, p and r are bound above; every other ctrl
            // key does nothing.
            return;
    }
}

std::string Tui::stop_message() const {
    if (mode == AppMode::Chat) return "The reply stops where it is.";
    constexpr std::string_view stops = "The model stops where it is; files it already changed stay changed.";
    if (app.code.selected) {
        // Names the running activity and its time if there is one; otherwise the general sentence
        // stands alone.
        if (auto activity = app.code_activity_line(*app.code.selected)) {
            return fmt::format("It is busy: {} ({}). {}", activity->label, activity->elapsed, stops);
        }
    }
    return std::string(stops);
}

void Tui::toggle_mode() {
    // Both point into the transcript of the mode being left. The draft in the box stays.
    selected.reset();
    transcript.scroll.reset();
    mode = mode == AppMode::Chat ? AppMode::Code : AppMode::Chat;
}

bool Tui::approval_all_shown(const std::string& session_id) const {
    const auto it = app.code.approvals.find(session_id);
    const records::Session* session = app.code.session(session_id);
    // Anything missing counts as not shown, so handle_key scrolls instead of allowing a call it
    // cannot find.
    if (it == app.code.approvals.end() || !session) return false;
    const records::ToolCall* call = code_mode::find_call(*session, it->second.call_id);
    return call && approval_window.all_shown(session_id, *call, it->second.diff);
}

void Tui::scroll_approval(std::ptrdiff_t rows) {
    auto& w = approval_window;
    // Tested first because the difference is unsigned and would wrap when everything fits in the
    // window.
    const auto last_top = w.rows() > w.window ? w.rows() - w.window : 0;
    // Signed, so that a step up from the top gives -1 and is raised to 0. With 25 rows and a
    // window of 10 the last top is 15: a step of 10 from 10 reaches 20 and is cut to 15.
    const auto moved = static_cast<std::ptrdiff_t>(w.top) + rows;
    w.top = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::ptrdiff_t>(moved, 0)), last_top);
}

void Tui::toggle_plan() {
    // Tab calls this in Chat mode too, where there is no plan to toggle.
    if (mode != AppMode::Code) return;
    app.set_plan(!app.code.plan);
    // Read again after set_plan, so the toast tells the state now in force.
    app.show_toast(app::ToastKind::Info, app.code.plan ? "Plan: the agent only reads and proposes a plan"
                                                       : "Build: the agent can edit files and run commands");
}

}  // namespace velmora::tui
