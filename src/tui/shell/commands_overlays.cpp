// The commands that open a picker, a prompt or a confirmation: the palette, the chat commands that
// ask for a text or show a list, and the Settings, Theme, Permission and Thinking pickers with what
// choosing their rows does.
#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "records/prefs.hpp"
#include "tui/shell/command_table.hpp"
#include "tui/shell/commands.hpp"
#include "tui/shell/picker_rows.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {

// Pickers, prompts and confirmations are opened here for the slash commands, and the choices made
// in them are applied. overlay_command finds the handler for a name; the handler either fills a
// picker with rows, opens a prompt or confirmation, or submits an argument that was already typed.
// Row ids join the two halves: the choose and toggle methods compare row.id with the strings given
// to the rows when they were built, so an id has to change in both places. Settings are written to
// the state they belong to first and saved afterwards.
std::vector<PickerRow> command_rows(records::AppMode mode) {
    std::vector<PickerRow> out;
    for (const CommandRow* row : command_rows_for(mode)) {
        out.push_back(PickerRow(command_label(*row, false), std::string(row->name))
                          .with_detail(std::string(row->description))
                          .with_value(std::string(row->keys)));
    }
    return out;
}

void Tui::open_command_palette() {
    // The rows are a snapshot for the present mode; each opening builds them anew.
    open_picker(Picker("Commands", command_rows(mode), PickerKind::Commands)
                    .with_footer("enter run · esc close · type / in the message box for the same commands"));
}

namespace {

PickerRow checkbox_row(std::string label, std::string id, bool on, std::string detail = {}) {
    PickerRow row = PickerRow(std::move(label), std::move(id)).with_detail(std::move(detail));
    // toggle_setting reads this field back to learn the new state, so a row needs it set to work
    // as a switch.
    row.checkbox = on ? Checkbox::Checked : Checkbox::Unchecked;
    return row;
}

std::string_view glow_name(records::GlowStyle g) {
    // There is no default label, so a compiler can warn here when a style is added; the return
    // after the switch covers a value outside the named ones.
    switch (g) {
        case records::GlowStyle::Magical:
            return "Magical";
        case records::GlowStyle::Fire:
            return "Fire";
        case records::GlowStyle::Rainbow:
            return "Rainbow";
        case records::GlowStyle::Radioactive:
            return "Radioactive";
    }
    return "Magical";
}

}  // namespace

// Steps through the styles in a ring: Magical, Fire, Rainbow, Radioactive and back to Magical, so
// four presses return to the start. A value outside the named ones restarts at Magical.
records::GlowStyle next_glow(records::GlowStyle g) {
    switch (g) {
        case records::GlowStyle::Magical:
            return records::GlowStyle::Fire;
        case records::GlowStyle::Fire:
            return records::GlowStyle::Rainbow;
        case records::GlowStyle::Rainbow:
            return records::GlowStyle::Radioactive;
        case records::GlowStyle::Radioactive:
            return records::GlowStyle::Magical;
    }
    return records::GlowStyle::Magical;
}

// Reads ui.memory from settings whose shape isn't guaranteed; anything missing or of the wrong
// type counts as off.
bool memory_enabled(const nlohmann::json& user_settings) {
    // The key is checked before it is read, because operator[] on a const JSON object must not be
    // given a key that isn't there.
    const auto* ui = user_settings.is_object() && user_settings.contains("ui") ? &user_settings["ui"] : nullptr;
    if (!ui || !ui->is_object() || !ui->contains("memory")) return false;
    const auto& m = (*ui)["memory"];
    // Only a real boolean counts: get<bool>() would throw on the string "true", which reads as off
    // here.
    return m.is_boolean() && m.get<bool>();
}

// Builds the rows from the current state in the order shown. Those with a value text are handled
// by choose_setting and those with a checkbox by toggle_setting; a new row needs a branch for its
// id in one of them.
std::vector<PickerRow> settings_rows(const Tui& tui) {
    const records::Config& c = tui.app.config;
    std::vector<PickerRow> rows;
    rows.push_back(PickerRow("Theme", "theme").with_value(ascii::to_lower(records::label(tui.theme))));
    rows.push_back(PickerRow("Code permissions", "permission").with_value(std::string(permission_label(c.code_permission))));
    rows.push_back(PickerRow("Thinking", "effort").with_value(records::effort_label(c.reasoning_effort)));
    rows.push_back(checkbox_row("Check for updates", "check_updates", c.check_updates,
                                "On start, look for a newer release and offer to install it"));
    rows.push_back(checkbox_row("Seasonal touches", "seasonal", c.seasonal,
                                "Snow on the message box in winter, Christmas lights in December (shared with the desktop app)"));
    rows.push_back(PickerRow("Max effort glow", "max_glow")
                       .with_value(std::string(glow_name(c.max_glow)))
                       .with_detail("How the message box glows at Max thinking (shared with the desktop app); enter changes it"));
    rows.push_back(PickerRow("Scroll speed", "scroll_speed")
                       .with_value(scroll_speed_text(c.scroll_speed))
                       .with_detail("Wheel and touchpad (shared with the desktop app); enter changes it"));
    rows.push_back(checkbox_row("Generate chat titles", "auto_title", c.auto_title));
    rows.push_back(checkbox_row("Follow-up suggestions", "follow_ups", c.follow_ups));
    rows.push_back(checkbox_row("Show token usage", "show_usage", c.show_usage));
    rows.push_back(checkbox_row("Notify when done", "notify_when_done", c.notify_when_done,
                                "Desktop notification when a reply or run finishes while the terminal isn't in focus"));
    rows.push_back(checkbox_row("Keep awake during Code", "keep_awake", c.keep_awake,
                                "Keep the computer awake while a Code session runs, even with the lid shut (shared with the desktop app)"));
    // Memory is the one switch here that comes from the user settings in app.lists and not from
    // the config; the sidebar state below is held by the Tui itself.
    rows.push_back(checkbox_row("Memory (personalization)", "memory", memory_enabled(tui.app.lists.user_settings)));
    rows.push_back(checkbox_row("Sidebar", "sidebar", tui.sidebar));
    return rows;
}

std::vector<PickerRow> effort_rows() {
    std::vector<PickerRow> rows;
    // The empty id stands for no effort being set at all, which differs from Off: that row stores
    // the value "none". choose_effort and open_effort_picker both rely on this empty id.
    rows.push_back(PickerRow("Default", "").with_detail("The model's own setting"));
    rows.push_back(PickerRow("Off", "none").with_detail("No thinking, answers right away").with_value("···"));
    rows.push_back(PickerRow("Low", "low").with_detail("Thinks briefly").with_value("▃··"));
    // The label comes from effort_label, as the value on the Settings row does, so the two agree
    // on what "high" is called.
    rows.push_back(PickerRow(records::effort_label(std::string("high")), "high").with_detail("Thinks things through").with_value("▃▅·"));
    rows.push_back(PickerRow("Max", "max").with_detail("Thinks as long as it needs").with_value("▃▅█"));
    return rows;
}

void Tui::open_settings() {
    open_picker(Picker("Settings", settings_rows(*this), PickerKind::Settings).with_footer("enter/space change · esc close"));
}

void Tui::open_theme_picker() {
    std::vector<PickerRow> rows;
    rows.push_back(PickerRow("System", "system").with_detail("Follow the terminal"));
    rows.push_back(PickerRow("Dark", "dark"));
    rows.push_back(PickerRow("Light", "light"));
    // The current theme is preselected by its label in lower case, so the ids above have to be
    // spelled that way.
    open_picker(Picker("Theme", std::move(rows), PickerKind::Theme).select_id(ascii::to_lower(records::label(theme))));
}

void Tui::open_effort_picker() {
    open_picker(Picker("Thinking", effort_rows(), PickerKind::Effort)
                    .with_footer("enter choose · ctrl+t cycles from the message box")
                    .select_id(app.config.reasoning_effort.value_or("")));
}

// ---- What choosing a row of these pickers does ----

void Tui::choose_command(const PickerRow& row) {
    // A null result skips the argument check and leaves the id to run_command.
    const CommandRow* command = find_command(row.id);
    if (command && needs_argument(*command)) {
        input.set_text(fmt::format("/{} ", row.id));
        return;
    }
    run_command(row.id, "");
}

// Handles the rows that aren't switches. It returns true after changing a value in place, and
// false when the choice was passed to another command or the id isn't handled here.
bool Tui::choose_setting(Picker& picker, const PickerRow& row) {
    if (row.id == "theme" || row.id == "effort" || row.id == "permission") {
        // The command opens a picker of its own, so the picker passed in isn't touched after this
        // call.
        run_command(row.id, "");
        return false;
    }
    // This may be null, so the setting is changed and saved in any case and only the display
    // depends on it.
    PickerRow* shown = picker.selected_row_mut();
    if (row.id == "max_glow") {
        app.config.max_glow = next_glow(app.config.max_glow);
        app.save_config();
        // The picker's rows were built when it opened and don't follow the config, so the shown
        // text is replaced by hand.
        if (shown) shown->value = std::string(glow_name(app.config.max_glow));
        return true;
    }
    if (row.id == "scroll_speed") {
        app.config.scroll_speed = next_scroll_speed(app.config.scroll_speed);
        app.save_config();
        if (shown) shown->value = scroll_speed_text(app.config.scroll_speed);
        return true;
    }
    return false;
}

// Applies a switch after its box has changed: the row's checkbox is taken as the new state, so the
// caller has to flip it before calling. Calling with the old state would write the old value back.
void Tui::toggle_setting(const PickerRow& row) {
    bool on = row.checkbox == Checkbox::Checked;
    records::Config& c = app.config;
    if (row.id == "check_updates") c.check_updates = on;
    else if (row.id == "seasonal") c.seasonal = on;
    else if (row.id == "auto_title") c.auto_title = on;
    else if (row.id == "follow_ups") c.follow_ups = on;
    else if (row.id == "show_usage") c.show_usage = on;
    else if (row.id == "notify_when_done") c.notify_when_done = on;
    else if (row.id == "keep_awake") c.keep_awake = on;
    else if (row.id == "memory") {
        auto& settings = app.lists.user_settings;
        // Both levels are turned into objects before the write, because indexing a string, number
        // or array by key throws. A missing "ui" is created as null by the lookup and replaced on
        // the next line's test; other keys in an existing object are kept.
        if (!settings.is_object()) settings = nlohmann::json::object();
        if (!settings["ui"].is_object()) settings["ui"] = nlohmann::json::object();
        settings["ui"]["memory"] = on;
        // The flag is set before the save is started, so it is already in place when
        // save_user_settings runs.
        app.lists.settings_changed = true;
        app.save_user_settings();
    } else if (row.id == "sidebar") {
        sidebar = on;
        // The theme and the sidebar state are saved as one record, so the current theme has to go
        // along with the changed sidebar.
        records::Prefs{theme, sidebar}.save();
    }
    // Reached from every branch, including memory and sidebar, whose values were already saved
    // elsewhere.
    app.save_config();
}

// Maps the row id to a mode. An id that is neither "auto" nor "autoedit" gives Ask, so an
// unexpected id never grants more than asking.
void Tui::choose_permission(const PickerRow& row) {
    // Running turns take the new mode at their next call.
    app.set_permission_mode(row.id == "auto"       ? records::PermissionMode::Auto
                            : row.id == "autoedit" ? records::PermissionMode::AutoEdit
                                                   : records::PermissionMode::Ask);
}

void Tui::choose_knowledge(const PickerRow& row) {
    // The row carries only an id, so the entry is looked up again in the current list. If the list
    // has changed and the id is gone, nothing is attached.
    for (const auto& k : app.lists.knowledge) {
        if (k.id == row.id) {
            app.attach_knowledge(k);
            app.notify_owned(app::ToastKind::Success, "Attached " + k.name);
            return;
        }
    }
}

void Tui::choose_effort(const PickerRow& row) {
    // The empty id of the Default row clears the setting. The second branch names the optional
    // type so that both sides of the conditional have a common type.
    set_effort(row.id.empty() ? std::nullopt : std::optional<std::string>(row.id));
}

void Tui::prompt_attach_file(std::string text) { attach_path(text); }

// This joins the path of a typed /param, so entering "default" in the prompt clears the parameter
// as well.
void Tui::prompt_param(const std::string& name, std::string text) { set_param(name, text); }

}  // namespace velmora::tui

// ---- The chat commands that open an overlay (registered with the other chat commands) ----
namespace velmora::tui {
namespace {

using app::ToastKind;

// Finds the record of the selected Code session. The result is null when none is selected or when
// the selected id isn't in the list; otherwise it points into that list and holds only until the
// list changes.
const records::Session* selected_session(const Tui& tui) {
    if (!tui.app.code.selected) return nullptr;
    for (const auto& s : tui.app.code.sessions) {
        if (s.id == *tui.app.code.selected) return &s;
    }
    return nullptr;
}

void cmd_sessions(Tui& tui, std::string_view) { tui.open_sessions(); }
void cmd_models(Tui& tui, std::string_view) { tui.open_model_picker(); }
void cmd_followup(Tui& tui, std::string_view) { tui.open_follow_ups(); }
// The argument may be empty, in which case the history opens with empty search text.
void cmd_search(Tui& tui, std::string_view args) { tui.open_chat_history(std::string(args)); }

void cmd_rename(Tui& tui, std::string_view args) {
    const auto& chat_id = tui.app.chat.conversation.chat_id;
    // A title given with the command goes straight to submit_prompt, with the same kind of prompt
    // value that the box below would be opened with. Only the id is needed for that, so the
    // session record isn't looked up.
    if (!args.empty()) {
        if (tui.mode == AppMode::Code) {
            if (tui.app.code.selected) tui.submit_prompt(prompt::RenameSession{*tui.app.code.selected}, std::string(args));
        } else if (chat_id) {
            tui.submit_prompt(prompt::RenameChat{*chat_id}, std::string(args));
        }
        return;
    }
    if (tui.mode == AppMode::Code) {
        // The prompt starts from the present title, so the full record is needed here. A selected
        // id without a record ends at the notice below.
        if (const records::Session* s = selected_session(tui)) {
            tui.open_prompt(prompt::RenameSession{s->id}, "Rename", "", s->title);
            return;
        }
    } else if (chat_id) {
        tui.open_prompt(prompt::RenameChat{*chat_id}, "Rename", "", tui.app.chat.conversation.title);
        return;
    }
    tui.app.notify(ToastKind::Info, "Nothing to rename yet.");
}

// Deletes nothing itself: it opens a confirmation that carries the action and the id, so the
// target is fixed when the question is asked, even if the selection changes later.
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

void cmd_archived(Tui& tui, std::string_view) {
    // The refresh is requested before the picker opens, but the rows are taken from the list as it
    // stands at that moment, so a first opening may show nothing.
    tui.app.handle_msg(app::msg::Refresh{app::RefreshKind::Archived});
    tui.open_picker(Picker("Archived chats", archived_rows(tui.app.lists.archived_chats, clock::unix_seconds()),
                           PickerKind::Archived)
                        .with_footer("enter restore (the list refreshes in a moment if it was empty)"));
}

void cmd_move(Tui& tui, std::string_view) {
    // A chat without an id isn't on the server yet and has nothing to move.
    if (!tui.app.chat.conversation.chat_id) {
        tui.app.notify(ToastKind::Info, "Send a message first.");
        return;
    }
    // The first row has an empty id, which keeps it apart from the folders that are added after
    // it.
    std::vector<PickerRow> rows{PickerRow("No folder", "")};
    for (auto& r : folder_move_rows(tui.app)) rows.push_back(std::move(r));
    tui.open_picker(Picker("Move to folder", std::move(rows), PickerKind::MoveChat));
}

void cmd_folder(Tui& tui, std::string_view args) {
    // "/folder Work" submits the name at once; "/folder" alone asks for it with an empty prompt.
    if (!args.empty()) {
        tui.submit_prompt(prompt::NewFolder{std::nullopt}, std::string(args));
        return;
    }
    tui.open_prompt(prompt::NewFolder{std::nullopt}, "New folder", "", "");
}

void cmd_tag(Tui& tui, std::string_view args) {
    const auto& chat_id = tui.app.chat.conversation.chat_id;
    // This check comes before both uses of *chat_id below, since dereferencing an empty optional
    // is undefined.
    if (!chat_id) {
        tui.app.notify(ToastKind::Info, "Send a message first.");
        return;
    }
    if (!args.empty()) {
        tui.submit_prompt(prompt::AddTag{*chat_id}, std::string(args));
        return;
    }
    tui.open_prompt(prompt::AddTag{*chat_id}, "Add tag", "", "");
}

void cmd_tags(Tui& tui, std::string_view) {
    auto rows = tag_rows(tui.app.chat.conversation.tags);
    // The check is made before the rows are moved into the picker, so a chat without tags gets a
    // hint and not an empty list.
    if (rows.empty()) {
        tui.app.notify(ToastKind::Info, "This chat has no tags. Add one with /tag <name>.");
        return;
    }
    tui.open_picker(Picker("Tags", std::move(rows), PickerKind::Tags).with_footer("space/enter remove a tag"));
}

void cmd_system(Tui& tui, std::string_view args) {
    // Typed text replaces the prompt directly. Empty text can't be passed this way, as it opens
    // the prompt instead; clearing the system prompt is done by submitting that box empty.
    if (!args.empty()) {
        tui.submit_prompt(prompt::SystemPrompt{}, std::string(args));
        return;
    }
    tui.open_prompt(prompt::SystemPrompt{}, "System prompt for this chat",
                    "Empty uses your default system prompt. alt+enter for a new line.",
                    tui.app.chat.conversation.system_prompt().value_or(""));
}

void cmd_features(Tui& tui, std::string_view) {
    const auto& info = tui.app.lists.server_info;
    const auto& chat = tui.app.chat;
    std::vector<PickerRow> rows;
    // Adds a row only for a feature the server has enabled; the row's checkbox shows whether this
    // chat uses it. A feature that is on in the chat but disabled on the server is therefore not
    // listed.
    auto add = [&](bool enabled, std::string label, std::string id, bool on) {
        if (!enabled) return;
        PickerRow row(std::move(label), std::move(id));
        row.checkbox = on ? Checkbox::Checked : Checkbox::Unchecked;
        rows.push_back(std::move(row));
    };
    add(info.enable_web_search, "Web search", "web", chat.web_search);
    add(info.enable_image_generation, "Image generation", "image", chat.image_generation);
    add(info.enable_code_interpreter, "Code interpreter", "interpreter", chat.code_interpreter);
    // This is the case where all three features are disabled on the server.
    if (rows.empty()) {
        tui.app.notify(ToastKind::Info, "Your server has none of these features enabled.");
        return;
    }
    tui.open_picker(Picker("Features", std::move(rows), PickerKind::Features).with_footer("space toggle"));
}

void cmd_tools(Tui& tui, std::string_view) {
    // The chat's selected tools are passed along with the server's list, so the rows are built
    // from both.
    auto rows = tool_rows(tui.app.lists.tools, tui.app.chat.selected_tools);
    if (rows.empty()) {
        tui.app.notify(ToastKind::Info, "No tools on your server.");
        return;
    }
    tui.open_picker(Picker("Tools", std::move(rows), PickerKind::Tools).with_footer("space toggle"));
}

void cmd_knowledge(Tui& tui, std::string_view) {
    auto rows = knowledge_rows(tui.app.lists.knowledge);
    // An empty list of collections ends in a notice, so the picker opens only with something to
    // choose.
    if (rows.empty()) {
        tui.app.notify(ToastKind::Info, "No knowledge collections on your server.");
        return;
    }
    tui.open_picker(Picker("Attach knowledge", std::move(rows), PickerKind::Knowledge));
}

void cmd_prompts(Tui& tui, std::string_view) {
    auto rows = prompt_rows(tui.app.lists.prompts);
    if (rows.empty()) {
        tui.app.notify(ToastKind::Info, "You have no saved prompts.");
        return;
    }
    tui.open_picker(Picker("Prompts", std::move(rows), PickerKind::Prompts).with_footer("enter insert into the message box"));
}

void cmd_settings(Tui& tui, std::string_view) { tui.open_settings(); }
void cmd_theme(Tui& tui, std::string_view) { tui.open_theme_picker(); }

void cmd_permission(Tui& tui, std::string_view) {
    tui.open_picker(Picker("Permissions", permission_rows(tui.app.config.code_permission), PickerKind::Permission));
}

}  // namespace

CommandHandler overlay_command(std::string_view name) {
    // "chats" and "sessions" share one handler. The array is static and so built once, on the
    // first call; a handler in this file can be reached by name only if it has an entry here.
    static const NamedHandler handlers[] = {
        {"chats", cmd_sessions},   {"sessions", cmd_sessions}, {"models", cmd_models},     {"followup", cmd_followup},
        {"search", cmd_search},    {"rename", cmd_rename},     {"delete", cmd_delete},     {"archived", cmd_archived},
        {"move", cmd_move},        {"folder", cmd_folder},     {"tag", cmd_tag},           {"tags", cmd_tags},
        {"system", cmd_system},    {"features", cmd_features}, {"tools", cmd_tools},       {"knowledge", cmd_knowledge},
        {"prompts", cmd_prompts},  {"settings", cmd_settings}, {"theme", cmd_theme},       {"permission", cmd_permission},
    };
    return find_handler(handlers, name);
}

}  // namespace velmora::tui
