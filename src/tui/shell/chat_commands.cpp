/*
 * Turns the slash commands about the open chat or Code session into calls on Tui and App, reading
 * what is open from tui.app when the command runs. Where a command takes text, such as a title or
 * a tag, text given with it is submitted at once, and without text a prompt opens for the same
 * prompt value. The list commands open a picker on rows from Tui::list_rows, which
 * Tui::refill_picker renews while the picker is open. Parameters end in Tui::set_param, which uses
 * param_value to give the typed text a JSON type.
 */
#include "tui/shell/chat_commands.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "app/export.hpp"
#include "base/clock.hpp"
#include "base/json_write.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "tui/shell/code_commands.hpp"
#include "tui/shell/picker_rows.hpp"
#include "tui/shell/tui.hpp"
#include "tui/shell/typed_path.hpp"

namespace velmora::tui {

using app::ToastKind;

// Tries the narrowest reading first: integer, then floating point, then plain text. "42" and "+42"
// give the integer 42, "0.7" gives a double, and "12abc" stays a string because the parse stops
// before the end of the text.
nlohmann::json param_value(std::string_view v) {
    std::string_view digits = v;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    // Counts as whole only if nothing but digits follows one optional sign, so "1.0" and "1e3"
    // become doubles even though their values are whole.
    bool whole = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (whole) {
        std::int64_t n = 0;
        std::string_view signed_text = v.starts_with('+') ? v.substr(1) : v;
        auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), n);
        // A whole number outside the 64-bit range fails here and falls through to the double
        // below: 9223372036854775808 is kept as an approximate double, not refused.
        if (ec == std::errc() && end == signed_text.data() + signed_text.size()) return n;
    }
    // A leading "+" is a sign here too; from_chars takes neither it nor hexadecimal forms.
    std::string_view number = v.starts_with('+') && !v.substr(1).starts_with('-') ? v.substr(1) : v;
    double d = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
    // The whole text must be used up, or "0.7x" would be stored as 0.7. Out of range is let
    // through as well, because from_chars still moves its end pointer past such a number, and the
    // branch below picks the value.
    bool parsed = !number.empty() && end == number.data() + number.size() &&
                  (ec == std::errc() || ec == std::errc::result_out_of_range);
    if (parsed) {
        if (ec == std::errc::result_out_of_range) {
            // Too large a magnitude reads as infinity (stored as null); too small as zero.
            bool tiny = number.find_first_of("eE") != std::string_view::npos &&
                        number.substr(number.find_first_of("eE") + 1).starts_with('-');
            // The sign of the exponent tells the two cases apart: "1e-400" is too small for a
            // double and gives 0.0, while "1e400" is too large and gives null.
            if (tiny) return 0.0;
            return nullptr;
        }
        // from_chars accepts "inf" and "nan", but JSON has no form for either, so they become null
        // as well.
        if (!std::isfinite(d)) return nullptr;
        return d;
    }
    return std::string(v);
}

// Values are written as JSON, so strings keep their quotes and a number can be told from text that
// looks like one: {"seed":42,"stop":"7"} gives seed=42, stop="7". An empty result covers both no
// parameters and a value that is not an object.
std::string param_listing(const nlohmann::json& params) {
    std::string out;
    if (!params.is_object()) return out;
    for (const auto& [key, value] : params.items()) {
        // The system prompt shares this object with the parameters but has its own command, so an
        // object holding nothing else lists as empty.
        if (key == "system") continue;
        if (!out.empty()) out += ", ";
        out += fmt::format("{}={}", key, json::to_compact(value));
    }
    return out;
}

// Both "/param name value" and the answer to the parameter prompt end here. The exact word
// "default" passes no value at all, which differs from the JSON null that param_value returns for
// a number that is not finite.
void Tui::set_param(std::string_view name, std::string_view value) {
    app.set_chat_param(std::string(name), value == "default" ? std::nullopt : std::optional(param_value(value)));
    app.show_toast(app::ToastKind::Success, fmt::format("{} = {}", name, value));
}

namespace {

// Returns a reference into the live conversation. The commands below that use it copy the optional
// with auto, so their id stays the same even if the conversation changes during the command.
const std::optional<std::string>& chat_id(const Tui& tui) { return tui.app.chat.conversation.chat_id; }

// The export's target: the typed path against the current directory, or the default name there.
std::string export_target(std::string_view typed, const std::string& default_name) {
    // Trimming only decides whether a path was typed at all; the text itself goes to resolve_path
    // as it was given.
    const std::string cwd = current_dir();
    return text::trim(typed).empty() ? path::join(cwd, default_name) : resolve_path(typed, cwd);
}

}  // namespace

// ---- The chat or session at hand, in either mode ----

void cmd_new(Tui& tui, std::string_view) { tui.new_chat(); }

void cmd_open_list(Tui& tui, std::string_view) { tui.open_sessions(); }

void cmd_models(Tui& tui, std::string_view) { tui.open_model_picker(); }

// The mode decides what is renamed: the selected session in Code mode, the open chat otherwise.
// Given a title, it submits that title without opening a prompt.
void cmd_rename(Tui& tui, std::string_view args) {
    const auto& chat_id = tui.app.chat.conversation.chat_id;
    if (!args.empty()) {
        if (tui.mode == AppMode::Code) {
            if (tui.app.code.selected) tui.submit_prompt(prompt::RenameSession{*tui.app.code.selected}, std::string(args));
        } else if (chat_id) {
            tui.submit_prompt(prompt::RenameChat{*chat_id}, std::string(args));
        }
        return;
    }
    if (tui.mode == AppMode::Code) {
        // The prompt starts with the present title, so the session's record is needed here, while
        // the branch with a given title needs only the id.
        if (const records::Session* s = selected_session(tui)) {
            tui.open_prompt(prompt::RenameSession{s->id}, "Rename", "", s->title);
            return;
        }
    } else if (chat_id) {
        tui.open_prompt(prompt::RenameChat{*chat_id}, "Rename", "", tui.app.chat.conversation.title);
        return;
    }
    tui.app.show_toast(ToastKind::Info, "Nothing to rename yet.");
}

// Deletes nothing itself. It opens a confirmation that carries the action and the id, so the
// target is fixed when the question is asked.
void cmd_delete(Tui& tui, std::string_view) {
    if (tui.mode == AppMode::Code) {
        if (const records::Session* s = selected_session(tui)) {
            tui.open_confirm(ConfirmAction::DeleteSession, s->id, "Delete?", fmt::format("This deletes \"{}\".", s->title));
        }
        return;
    }
    const auto& c = tui.app.chat.conversation;
    if (c.chat_id) tui.open_confirm(ConfirmAction::DeleteChat, *c.chat_id, "Delete?", fmt::format("This deletes \"{}\".", c.title));
}

void cmd_export(Tui& tui, std::string_view args) {
    if (tui.mode == AppMode::Code) tui.export_session_markdown(args);
    else tui.export_chat_json(args);
}

void Tui::export_chat_json(std::string_view typed) {
    const auto& chat = app.chat.conversation;
    // Tests for messages and not for a chat id, so a chat that has no id can be exported too.
    if (chat.messages.empty()) {
        app.show_toast(ToastKind::Info, "Nothing to export yet.");
        return;
    }
    // write_export hands back the toast's kind and text together, so its outcome is shown as
    // reported, with no separate failure branch here.
    const auto notice =
        app::write_export(export_target(typed, app::chat_export_name(chat.title)), app::chat_export_text(chat));
    app.show_toast(notice.kind, notice.text);
}

void Tui::export_session_markdown(std::string_view typed) {
    const auto* session = selected_session(*this);
    if (!session) {
        app.show_toast(ToastKind::Info, "No session to export yet.");
        return;
    }
    const auto notice = app::write_export(export_target(typed, app::session_export_name(session->title)),
                                          app::session_markdown(*session));
    app.show_toast(notice.kind, notice.text);
}

// ---- The server chat ----

void cmd_pin(Tui& tui, std::string_view) {
    auto id = chat_id(tui);
    if (!id) return;
    tui.app.toggle_pin_chat(*id);
    // Reads the flag after the toggle, so the toast names the new state. Shown before the toggle,
    // it would say the opposite.
    tui.app.show_toast(ToastKind::Success, tui.app.chat.conversation.pinned ? "Pinned" : "Unpinned");
}

void cmd_archive(Tui& tui, std::string_view) {
    auto id = chat_id(tui);
    if (!id) return;
    // The id is held apart from the conversation, so archive_chat gets the chat that was open when
    // the command ran, whatever after_sign_in does to the open conversation.
    std::string old = *id;
    tui.app.after_sign_in();
    tui.app.archive_chat(old);
    tui.app.show_toast(ToastKind::Success, "Archived");
}

void cmd_archived(Tui& tui, std::string_view) {
    // The refresh is asked for first, and the picker then opens on the rows known so far. When the
    // lists' revision moves on, refill_picker puts the new rows in.
    tui.app.handle_msg(app::msg::Refresh{app::RefreshKind::Archived});
    tui.open_picker(Picker("Archived chats", *tui.list_rows(PickerKind::Archived), PickerKind::Archived)
                        .with_footer("enter restore (the list refreshes in a moment if it was empty)"));
}

void cmd_clone(Tui& tui, std::string_view) {
    auto id = chat_id(tui);
    if (!id) return;
    tui.app.clone_chat(*id, fmt::format("Clone of {}", tui.app.chat.conversation.title));
    tui.app.show_toast(ToastKind::Success, "Cloned");
}

void cmd_share(Tui& tui, std::string_view) {
    auto id = chat_id(tui);
    if (!id || !tui.app.account.session) return;
    tui.app.share_chat(*id);
}

void cmd_move(Tui& tui, std::string_view) {
    // Checked before the picker opens, since a chat without an id can't be filed in a folder; the
    // same test guards /tag.
    if (!tui.app.chat.conversation.chat_id) {
        tui.app.show_toast(ToastKind::Info, "Send a message first.");
        return;
    }
    tui.open_picker(Picker("Move to folder", *tui.list_rows(PickerKind::MoveChat), PickerKind::MoveChat));
}

void cmd_folder(Tui& tui, std::string_view args) {
    if (!args.empty()) {
        tui.submit_prompt(prompt::NewFolder{std::nullopt}, std::string(args));
        return;
    }
    tui.open_prompt(prompt::NewFolder{std::nullopt}, "New folder", "", "");
}

void cmd_tag(Tui& tui, std::string_view args) {
    const auto& chat_id = tui.app.chat.conversation.chat_id;
    if (!chat_id) {
        tui.app.show_toast(ToastKind::Info, "Send a message first.");
        return;
    }
    if (!args.empty()) {
        tui.submit_prompt(prompt::AddTag{*chat_id}, std::string(args));
        return;
    }
    tui.open_prompt(prompt::AddTag{*chat_id}, "Add tag", "", "");
}

void cmd_tags(Tui& tui, std::string_view) {
    // Built from the conversation's own tags. Tui::list_rows has no rows for PickerKind::Tags, so
    // refill_picker leaves this picker's rows alone.
    auto rows = tag_rows(tui.app.chat.conversation.tags);
    if (rows.empty()) {
        tui.app.show_toast(ToastKind::Info, "This chat has no tags. Add one with /tag <name>.");
        return;
    }
    tui.open_picker(Picker("Tags", std::move(rows), PickerKind::Tags).with_footer("space/enter remove a tag"));
}

void cmd_search(Tui& tui, std::string_view args) { tui.open_chat_history(std::string(args)); }

void cmd_temporary(Tui& tui, std::string_view) {
    // A false result means the switch was refused and nothing is announced as changed. After a
    // true one the flag is read again, so the toast describes the state just entered.
    if (!tui.app.toggle_temporary_chat()) {
        tui.app.show_toast(ToastKind::Info, "Start a new chat first (ctrl+n), then make it temporary.");
        return;
    }
    tui.app.show_toast(ToastKind::Info,
                       tui.app.chat.conversation.temporary ? "Temporary chat: it won't be saved" : "Chats are saved again");
}

void cmd_system(Tui& tui, std::string_view args) {
    if (!args.empty()) {
        tui.submit_prompt(prompt::SystemPrompt{}, std::string(args));
        return;
    }
    // The prompt opens on the chat's present system prompt, or blank if it has none, so it can be
    // edited instead of retyped.
    tui.open_prompt(prompt::SystemPrompt{}, "System prompt for this chat",
                    "Empty uses your default system prompt. alt+enter for a new line.",
                    tui.app.chat.conversation.system_prompt().value_or(""));
}

// Has three forms: no text lists what is set, a name alone opens a prompt for its value, and a
// name with a value sets it at once.
void cmd_param(Tui& tui, std::string_view args) {
    std::string_view a = text::trim(args);
    std::string_view name = a;
    std::string_view value;
    bool has_value = false;
    for (std::size_t pos = 0; pos < a.size();) {
        std::size_t at = pos;
        // The scan goes by code points, so white space outside ASCII also ends the name.
        // next_code_point moves pos on while at keeps the start: for "temperature 0.7" the space
        // is at 11 and pos is 12, giving "temperature" and "0.7". Stopping at the first gap leaves
        // later spaces inside the value.
        if (text::is_white_space(text::next_code_point(a, pos))) {
            name = text::trim(a.substr(0, at));
            value = text::trim(a.substr(pos));
            has_value = true;
            break;
        }
    }
    if (name.empty()) {
        std::string listing = param_listing(tui.app.chat.conversation.params);
        if (listing.empty()) {
            tui.app.show_toast(ToastKind::Info, "No parameters set. Example: /param temperature 0.7");
        } else {
            tui.app.show_toast(ToastKind::Info, fmt::format("{} (clear one with /param <name> default)", listing));
        }
        return;
    }
    // Reached with a single word such as "seed"; has_value records that no white space was found
    // after the name.
    if (!has_value) {
        tui.open_prompt(prompt::Param{std::string(name)}, fmt::format("Set {}", name), "A number, or \"default\" to clear it.", "");
        return;
    }
    tui.set_param(name, value);
}

// Takes the same path as a value typed after "/param", so "default" clears and numbers are parsed
// alike in both.
void Tui::prompt_param(const std::string& name, std::string text) { set_param(name, text); }

namespace {

// A picker of one of the server's lists. A list that has arrived empty is refused with `none`;
// one still on its way opens on what is known so far, and the main loop fills it on arrival.
void open_list_picker(Tui& tui, bool loaded, PickerKind kind, std::string title, std::string footer,
                      std::string_view none) {
    // The kind must be one that list_rows builds rows for. For the others it returns nullopt, and
    // dereferencing that is undefined behavior.
    auto rows = *tui.list_rows(kind);
    if (rows.empty() && loaded) {
        tui.app.show_toast(ToastKind::Info, std::string(none));
        return;
    }
    tui.open_picker(Picker(std::move(title), std::move(rows), kind).with_footer(std::move(footer)));
}

}  // namespace

void cmd_features(Tui& tui, std::string_view) {
    // The feature rows are made from server_info, so its arrival is what tells "none enabled" from
    // "not known yet".
    open_list_picker(tui, tui.app.lists.loaded.server_info, PickerKind::Features, "Features", "space toggle",
                     "Your server has none of these features enabled.");
}

void cmd_tools(Tui& tui, std::string_view) {
    open_list_picker(tui, tui.app.lists.loaded.tools, PickerKind::Tools, "Tools", "space toggle",
                     "No tools on your server.");
}

void cmd_knowledge(Tui& tui, std::string_view) {
    open_list_picker(tui, tui.app.lists.loaded.knowledge, PickerKind::Knowledge, "Attach knowledge", "",
                     "No knowledge collections on your server.");
}

// Looks the row up by id in the present list, because the list may have changed since the row was
// built. If the id has gone, nothing is attached and no toast appears.
void Tui::choose_knowledge(const PickerRow& row) {
    for (const auto& k : app.lists.knowledge) {
        if (k.id == row.id) {
            app.attach_knowledge(k);
            app.show_toast(app::ToastKind::Success, "Attached " + k.name);
            return;
        }
    }
}

void cmd_attach(Tui& tui, std::string_view args) {
    if (args.empty()) {
        tui.open_prompt(prompt::AttachFile{}, "Attach a file",
                        "Path to the file. Images go to vision models; documents go to the server for RAG.", "");
        return;
    }
    tui.attach_path(args);
}

void Tui::prompt_attach_file(std::string text) { attach_path(text); }

void cmd_prompts(Tui& tui, std::string_view) {
    open_list_picker(tui, tui.app.lists.loaded.prompts, PickerKind::Prompts, "Prompts",
                     "enter insert into the message box", "You have no saved prompts.");
}

}  // namespace velmora::tui
