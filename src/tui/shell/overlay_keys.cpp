// Opening overlays and the keys of an open one. The overlay is taken out of the Tui before a key
// is handled, so whatever the handling opens becomes the new overlay; the old one is put back only
// where it stays open.
#include "tui/shell/tui.hpp"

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

// Opens the modal layer and routes key presses and pasted text to whichever overlay is showing. A
// key goes first to handle_overlay_key, which deals with help, confirmations and prompts itself
// and hands pickers to handle_picker_key. Settled choices go on to apply_picker_choice,
// submit_prompt or accept_confirm. Since the overlay slot is empty during all this, a path that
// neither puts the old overlay back nor opens another one closes the layer. Pasted text is
// different: it edits the overlay in place.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The label of a folder row without its icon.
std::string folder_label_name(std::string_view label) {
    // The icon includes its trailing space, so "📁 Work" gives "Work"; a label without the icon
    // comes back unchanged.
    constexpr std::string_view icon = "📁 ";
    if (starts_with(label, icon)) label.remove_prefix(icon.size());
    return std::string(label);
}

}  // namespace

void Tui::open_picker(Picker picker) {
    // Stamps the current revision, so the rows should be built from the lists as they stand at
    // this call. handle_picker_key puts a picker back by plain assignment, which keeps the older
    // stamp.
    picker.lists_seen = app.lists.revision;
    overlay = std::move(picker);
}

// `text` is what the field starts with, such as the present name for a rename. An overlay that is
// still open is replaced.
void Tui::open_prompt(PromptKind kind, std::string title, std::string hint, std::string_view text) {
    overlay::Prompt p;
    p.editor.set_text(text);
    p.kind = std::move(kind);
    p.title = std::move(title);
    p.hint = std::move(hint);
    overlay = std::move(p);
}

void Tui::open_confirm(ConfirmAction action, std::string target, std::string title, std::string message) {
    overlay = overlay::Confirm{action, std::move(title), std::move(message), std::move(target)};
}

// Works on a picker already taken out of `overlay`, so there is no slot to clear. Only the Chats
// kind has a search to end.
void Tui::close_picker(Picker picker) {
    if (picker.kind == PickerKind::Chats) app.end_chat_search();
}

void Tui::handle_overlay_key(const KeyEvent& key) {
    if (!overlay) return;
    Overlay taken = std::move(*overlay);
    // Moving the value out leaves the optional engaged, so it has to be reset. Otherwise a branch
    // that just returns would leave a moved-from overlay open.
    overlay.reset();
    std::visit(
        [&](auto& o) {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, overlay::Help>) {
                // The arrows and page keys scroll a table taller than the screen; any other key
                // closes it.
                constexpr std::size_t page = 10;
                const std::size_t limit = help_scroll_limit;
                // The stored scroll can exceed the limit when the limit has shrunk since, so it is
                // clamped before stepping. With scroll 12 and limit 8, Up goes to 7 and not to 11.
                const std::size_t at = std::min(o.scroll, limit);
                switch (key.code.kind) {
                    case Kind::Up: o.scroll = at > 0 ? at - 1 : 0; break;
                    case Kind::Down: o.scroll = std::min(at + 1, limit); break;
                    case Kind::PageUp: o.scroll = at > page ? at - page : 0; break;
                    case Kind::PageDown: o.scroll = std::min(at + page, limit); break;
                    case Kind::Home: o.scroll = 0; break;
                    case Kind::End: o.scroll = limit; break;
                    // Returning without putting the table back is what closes it.
                    default: return;
                }
                overlay = std::move(o);
            } else if constexpr (std::is_same_v<O, overlay::Confirm>) {
                if (key.code.kind == Kind::Enter || is_char(key, U'y')) {
                    accept_confirm(o);
                } else if (key.code.kind == Kind::Esc || is_char(key, U'n')) {
                    // Closed without acting.
                } else {
                    // Other keys neither accept nor dismiss the question, so a stray key cannot
                    // delete anything.
                    overlay = std::move(o);
                }
            } else if constexpr (std::is_same_v<O, overlay::Prompt>) {
                Editor& e = o.editor;
                switch (key.code.kind) {
                    case Kind::Enter:
                        // Enter alone submits; with Shift or Alt it adds a line, and the break
                        // leads to the put-back below.
                        if (shift(key) || alt(key)) {
                            e.insert_char(U'\n');
                            break;
                        }
                        // A prompt whose text cannot go yet stays open with it.
                        if (!submit_prompt(o.kind, e.str())) overlay = std::move(o);
                        return;
                    case Kind::Esc:
                        return;
                    case Kind::Backspace: e.backspace(); break;
                    case Kind::Delete: e.delete_forward(); break;
                    case Kind::Left: e.left(); break;
                    case Kind::Right: e.right(); break;
                    case Kind::Up: e.line_up(); break;
                    case Kind::Down: e.line_down(); break;
                    case Kind::Home: e.line_start(); break;
                    case Kind::End: e.line_end(); break;
                    case Kind::Char:
                        // Ctrl combinations are never typed as text; those other than u and w do
                        // nothing.
                        if (ctrl(key)) {
                            if (key.code.value == U'u') e.delete_to_line_start();
                            if (key.code.value == U'w') e.delete_word_back();
                        } else {
                            e.insert_char(key.code.value);
                        }
                        break;
                    default: break;
                }
                overlay = std::move(o);
            } else {
                static_assert(std::is_same_v<O, Picker>);
                // Passed by value: from here on handle_picker_key owns the picker and decides
                // whether it returns to `overlay`.
                handle_picker_key(std::move(o), key);
            }
        },
        taken);
}

// A `break` leads to the end, where the picker is put back. A `return` leaves it closed or
// replaced by what the branch opened.
void Tui::handle_picker_key(Picker p, const KeyEvent& key) {
    switch (key.code.kind) {
        case Kind::Backspace: p.filter.backspace(); break;
        case Kind::Left: p.filter.left(); break;
        case Kind::Right: p.filter.right(); break;
        case Kind::Up: p.move_selection(-1); break;
        case Kind::Down: p.move_selection(1); break;
        // Paging wraps like single steps do: with 8 matches, 10 down from the first row lands on
        // index 2.
        case Kind::PageUp: p.move_selection(-10); break;
        case Kind::PageDown: p.move_selection(10); break;
        case Kind::Enter: {
            const PickerRow* row = p.selected_row();
            // Nothing matches the filter, so Enter closes the picker just as Esc does.
            if (!row) {
                close_picker(std::move(p));
                return;
            }
            // Copied because `row` points into `p`, whose rows apply_picker_choice may flip.
            PickerRow chosen = *row;
            if (apply_picker_choice(p, chosen)) overlay = std::move(p);
            return;
        }
        case Kind::Esc:
            close_picker(std::move(p));
            return;
        case Kind::Char: {
            char32_t c = key.code.value;
            // One row with a checkbox is enough to make space a toggle throughout the picker, so a
            // filter typed there cannot contain a space. Ctrl+Space does nothing.
            if (c == U' ' && p.has_checkboxes()) {
                if (ctrl(key)) break;
                if (PickerRow* row = p.selected_row_mut()) {
                    if (row->checkbox == Checkbox::Checked) {
                        row->checkbox = Checkbox::Unchecked;
                    } else if (row->checkbox == Checkbox::Unchecked) {
                        row->checkbox = Checkbox::Checked;
                    }
                    apply_toggle(p.kind, *row);
                }
                break;
            }
            if (!ctrl(key)) {
                p.filter.insert_char(c);
                // The matches change with the filter, so the selection returns to the first one;
                // the old position could lie past the end of a shorter list.
                p.selected = 0;
                break;
            }
            const PickerRow* row = p.selected_row();
            if (c == U'd' && row) {
                // Tested ahead of the chat rows, because folders appear in the same lists and need
                // their own question and action.
                if (starts_with(row->id, "folder:")) {
                    std::string id = row->id.substr(7);
                    open_confirm(ConfirmAction::DeleteFolder, id, "Delete folder?",
                                 fmt::format("This deletes the folder \"{}\" and the chats in it.", app.folder_path(id)));
                    return;
                }
                bool chat_row = p.kind == PickerKind::Chats ||
                                (p.kind == PickerKind::FolderChats && !row->id.empty() && !starts_with(row->id, "up:"));
                if (chat_row) {
                    open_confirm(ConfirmAction::DeleteChat, row->id, "Delete chat?",
                                 fmt::format("This deletes \"{}\".", row->label));
                    return;
                }
                if (p.kind == PickerKind::Sessions) {
                    open_confirm(ConfirmAction::DeleteSession, row->id, "Delete session?",
                                 fmt::format("This deletes \"{}\" from this computer. Files in the folder stay as they are.",
                                             row->label));
                    return;
                }
                break;
            }
            if (c == U'r' && row) {
                if (starts_with(row->id, "folder:")) {
                    std::string id = row->id.substr(7);
                    // The folder's own name, never the row's decorated label.
                    std::string name = folder_label_name(row->label);
                    // The label without its icon serves only when the app does not know the
                    // folder.
                    if (const records::Folder* f = app.find_folder(id)) name = f->name;
                    open_prompt(prompt::RenameFolder{id}, "Rename folder", "", name);
                    return;
                }
                // Rows with an empty id or an "up:" id are not chats, so there is nothing to
                // rename.
                bool chat_row = (p.kind == PickerKind::Chats || p.kind == PickerKind::FolderChats) &&
                                !row->id.empty() && !starts_with(row->id, "up:");
                if (chat_row) {
                    // The chat's known title is preferred as the starting text; the row's label
                    // stands in when there is none.
                    open_prompt(prompt::RenameChat{row->id}, "Rename", "", app.chat_title(row->id).value_or(row->label));
                    return;
                }
                if (p.kind == PickerKind::Sessions) {
                    open_prompt(prompt::RenameSession{row->id}, "Rename", "", session_title(row->id).value_or(row->label));
                    return;
                }
                break;
            }
            // Needs no selected row, so it also works in an empty folder or when the filter
            // matches nothing. The new folder goes under the one being shown.
            if (c == U'n' && p.kind == PickerKind::FolderChats) {
                open_prompt(prompt::NewFolder{p.folder_id}, fmt::format("New subfolder in {}", app.folder_path(p.folder_id)),
                            "", "");
                return;
            }
            if (c == U'u') {
                p.filter.clear();
                p.filter.cursor = 0;
            }
            break;
        }
        default: break;
    }
    // Reached by each key that leaves a Chats picker open, arrows included, and hands over the
    // whole filter text. It must come before the move below, which takes the filter out of `p`.
    if (p.kind == PickerKind::Chats) app.type_chat_search(p.filter.str());
    overlay = std::move(p);
}

void Tui::paste_into_overlay(const std::string& pasted) {
    if (!overlay) return;
    if (auto* p = std::get_if<overlay::Prompt>(&*overlay)) {
        // Only the end is trimmed, so the first line's indentation survives in a prompt. A
        // picker's filter is trimmed on both sides. Help and confirmations ignore the paste.
        p->editor.insert_str(text::trim_end(pasted));
    } else if (auto* picker = std::get_if<Picker>(&*overlay)) {
        picker->filter.insert_str(text::trim(pasted));
        picker->selected = 0;
    }
}

}  // namespace velmora::tui
