/*
 * Runs the commands and pickers for settings, theme, sidebar, permissions and thinking, and a few
 * small commands such as status and quit. Pickers are filled from the current state, and each
 * row's id ties it to the code that handles the choice, so an id has to change in both places.
 * Most choices go through the app's change_settings into its config; the theme and sidebar are
 * saved together as Prefs, and the memory switch belongs to the user settings. Commands act on the
 * Tui they are given, by opening a picker, changing its state or showing a toast.
 */
#include "tui/shell/settings_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "records/prefs.hpp"
#include "tui/shell/picker_rows.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {

namespace {

// The box shows the state passed in, and the id is what toggle_setting later compares to find the
// setting to change.
PickerRow checkbox_row(std::string label, std::string id, bool on, std::string detail = {}) {
    PickerRow row = PickerRow(std::move(label), std::move(id)).with_detail(std::move(detail));
    row.checkbox = on ? Checkbox::Checked : Checkbox::Unchecked;
    return row;
}

// The switch has no default, so a compiler can warn when a new style is not handled. The return
// after it covers a value outside the listed ones.
std::string_view glow_name(records::GlowStyle g) {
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

// ---- The Settings picker ----

records::GlowStyle next_glow(records::GlowStyle g) {
    // The styles form a ring, so pressing Enter repeatedly reaches each one and comes back to
    // Magical. A new style has to be linked in here and named in glow_name.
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

float next_scroll_speed(float factor) {
    static constexpr float steps[] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f};
    for (float s : steps) {
        if (s > factor + 0.01f) return s;
    }
    return steps[0];
}

std::string scroll_speed_text(float factor) { return fmt::format("{}×", factor); }

// Memory counts as on only when ui.memory is the boolean true; a missing key or another type means
// off. Each level is checked before it is read, because operator[] on a const json must not be
// given a missing key, and get<bool> throws on another type.
bool memory_enabled(const nlohmann::json& user_settings) {
    const auto* ui = user_settings.is_object() && user_settings.contains("ui") ? &user_settings["ui"] : nullptr;
    if (!ui || !ui->is_object() || !ui->contains("memory")) return false;
    const auto& m = (*ui)["memory"];
    return m.is_boolean() && m.get<bool>();
}

// Rows with a value are handled by choose_setting and rows with a checkbox by toggle_setting. A
// new row needs its id in the matching one, or choosing it changes nothing.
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
    // This box and the next don't come from the config: memory is read from the user settings and
    // the sidebar from the Tui, and toggle_setting writes them back there.
    rows.push_back(checkbox_row("Memory (personalization)", "memory", memory_enabled(tui.app.lists.user_settings)));
    rows.push_back(checkbox_row("Sidebar", "sidebar", tui.sidebar));
    return rows;
}

void cmd_settings(Tui& tui, std::string_view) { tui.open_settings(); }

void Tui::open_settings() {
    // Settings that could not be read are asked for again: a change waiting on them goes out then.
    if (!app.lists.loaded.user_settings) app.ask_user_settings();
    // The rows are a snapshot taken on opening, so choose_setting has to update a row's value
    // itself after changing a setting.
    open_picker(Picker("Settings", settings_rows(*this), PickerKind::Settings).with_footer("enter/space change · esc close"));
}

// Returns true when the setting was changed in place and the row updated, false when a command
// took over or the id is not handled here.
bool Tui::choose_setting(Picker& picker, const PickerRow& row) {
    // These ids double as command names. The empty argument matters for effort, where it opens the
    // picker instead of setting a level.
    if (row.id == "theme" || row.id == "effort" || row.id == "permission") {
        run_command(row.id, "");
        return false;
    }
    // The row passed in is const, so the new value is written through the picker's own selected
    // row, which may be null.
    PickerRow* shown = picker.selected_row_mut();
    if (row.id == "max_glow") {
        app.change_settings([](records::Config& c) { c.max_glow = next_glow(c.max_glow); });
        // Read back from the config after the change, so the row shows what is now in effect.
        if (shown) shown->value = std::string(glow_name(app.config.max_glow));
        return true;
    }
    if (row.id == "scroll_speed") {
        app.change_settings([](records::Config& c) { c.scroll_speed = next_scroll_speed(c.scroll_speed); });
        if (shown) shown->value = scroll_speed_text(app.config.scroll_speed);
        return true;
    }
    return false;
}

// The row's checkbox is taken as the new state, not the one to invert, so it must have been
// flipped before this call.
void Tui::toggle_setting(const PickerRow& row) {
    const bool on = row.checkbox == Checkbox::Checked;
    const std::string& id = row.id;
    if (id == "memory") {
        // The value is put in first and then saved; the other way round, the save would go out
        // without it.
        app.ui_setting("memory", on);
        app.save_user_settings();
    } else if (id == "sidebar") {
        sidebar = on;
        // Prefs holds both values, so the current theme is passed along with the new sidebar
        // state.
        records::Prefs{theme, sidebar}.save();
    }
    // This runs for memory and sidebar too, but their ids match no branch, so the config keeps its
    // values.
    app.change_settings([&](records::Config& c) {
        if (id == "check_updates") c.check_updates = on;
        else if (id == "seasonal") c.seasonal = on;
        else if (id == "auto_title") c.auto_title = on;
        else if (id == "follow_ups") c.follow_ups = on;
        else if (id == "show_usage") c.show_usage = on;
        else if (id == "notify_when_done") c.notify_when_done = on;
        else if (id == "keep_awake") c.keep_awake = on;
    });
}

// ---- Theme and sidebar ----

void cmd_theme(Tui& tui, std::string_view) { tui.open_theme_picker(); }

void Tui::open_theme_picker() {
    std::vector<PickerRow> rows;
    rows.push_back(PickerRow("System", "system").with_detail("Follow the terminal"));
    rows.push_back(PickerRow("Dark", "dark"));
    rows.push_back(PickerRow("Light", "light"));
    // The current theme is marked by matching its lowercased label to a row id, so the ids above
    // must equal those labels in lower case.
    open_picker(Picker("Theme", std::move(rows), PickerKind::Theme).select_id(ascii::to_lower(records::label(theme))));
}

void cmd_sidebar(Tui& tui, std::string_view) {
    tui.sidebar = !tui.sidebar;
    // Saved at once with the unchanged theme, just as the checkbox in Settings does it.
    records::Prefs{tui.theme, tui.sidebar}.save();
}

// ---- Code permissions ----

std::string_view permission_label(records::PermissionMode m) {
    // An unlisted value reads as "Ask", in line with choose_permission, which also falls back to
    // that mode.
    switch (m) {
        case records::PermissionMode::Ask:
            return "Ask";
        case records::PermissionMode::AutoEdit:
            return "Auto-edit";
        case records::PermissionMode::Auto:
            return "Auto";
    }
    return "Ask";
}

void cmd_permission(Tui& tui, std::string_view) {
    tui.open_picker(Picker("Permissions", permission_rows(tui.app.config.code_permission), PickerKind::Permission));
}

// Any id other than "auto" and "autoedit" selects Ask, so an unknown row can't grant a wider
// permission.
void Tui::choose_permission(const PickerRow& row) {
    // Running turns take the new mode at their next call.
    app.set_permission_mode(row.id == "auto"       ? records::PermissionMode::Auto
                            : row.id == "autoedit" ? records::PermissionMode::AutoEdit
                                                   : records::PermissionMode::Ask);
}

// ---- Thinking ----

EffortArgument parse_effort_argument(std::string_view args) {
    // Case and outer spaces don't matter: " OFF " becomes "off" and then "none", the name the
    // level is stored under. This happens before the validity check, which sees the stored name.
    std::string t = ascii::to_lower(text::trim(args));
    if (t == "off") t = "none";
    if (t.empty()) return {EffortArgument::Kind::OpenPicker, std::nullopt, {}};
    // Set without a level is a real choice, the model's own setting, and differs from the empty
    // argument above, which opens the picker.
    if (t == "default" || t == "auto") return {EffortArgument::Kind::Set, std::nullopt, {}};
    if (records::is_valid_effort(t)) return {EffortArgument::Kind::Set, t, {}};
    // The cleaned text goes along so that the error can quote it.
    return {EffortArgument::Kind::Unknown, std::nullopt, t};
}

// Parsing is kept apart from acting, so an unknown level changes nothing and ends in a toast
// naming the accepted words.
void cmd_effort(Tui& tui, std::string_view args) {
    EffortArgument a = parse_effort_argument(args);
    switch (a.kind) {
        case EffortArgument::Kind::OpenPicker:
            tui.open_effort_picker();
            return;
        case EffortArgument::Kind::Set:
            tui.set_effort(a.level);
            return;
        case EffortArgument::Kind::Unknown:
            tui.app.show_toast(app::ToastKind::Error,
                               fmt::format("Unknown thinking level \"{}\": use off, low, high, max or default", a.text));
            return;
    }
}

// The ids are the stored level names, except that the empty id stands for no level.
// open_effort_picker and choose_effort both rely on this: an unset level selects "Default", and
// choosing "Default" clears the level again.
std::vector<PickerRow> effort_rows() {
    std::vector<PickerRow> rows;
    rows.push_back(PickerRow("Default", "").with_detail("The model's own setting"));
    rows.push_back(PickerRow("Off", "none").with_detail("No thinking, answers right away").with_value("···"));
    rows.push_back(PickerRow("Low", "low").with_detail("Thinks briefly").with_value("▃··"));
    rows.push_back(PickerRow(records::effort_label(std::string("high")), "high").with_detail("Thinks things through").with_value("▃▅·"));
    rows.push_back(PickerRow("Max", "max").with_detail("Thinks as long as it needs").with_value("▃▅█"));
    return rows;
}

void Tui::open_effort_picker() {
    open_picker(Picker("Thinking", effort_rows(), PickerKind::Effort)
                    .with_footer("enter choose · ctrl+t cycles from the message box")
                    .select_id(app.config.reasoning_effort.value_or("")));
}

void Tui::choose_effort(const PickerRow& row) {
    // The empty id has to become nullopt here, or an empty string would be set as if it were a
    // level.
    set_effort(row.id.empty() ? std::nullopt : std::optional<std::string>(row.id));
}

// ---- Details and status ----

void cmd_details(Tui& tui, std::string_view) {
    // Flipped first, so the toast describes the new state.
    tui.show_details = !tui.show_details;
    tui.app.show_toast(app::ToastKind::Info, tui.show_details ? "Showing all reasoning and tool output"
                                                              : "Reasoning and tool output collapsed");
}

namespace {

// The whole number at "total_tokens" of the newest message of the thread that carries a usage.
std::optional<std::int64_t> context_tokens(const chat::Conversation& c) {
    // The path is walked from its end, and messages without a usage, such as one just sent, are
    // passed over.
    auto path = c.thread_path(c.current_id);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const auto* m = c.find(*it);
        if (!m || !m->usage) continue;
        const auto& usage = *m->usage;
        // A total of 1200 is returned as it is, while the text "1200" or 12.5 gives nothing. The
        // checks come before get, which throws on a type that doesn't fit.
        if (usage.is_object() && usage.contains("total_tokens") && usage["total_tokens"].is_number_integer()) {
            return usage["total_tokens"].get<std::int64_t>();
        }
        return std::nullopt;  // older messages are not consulted
    }
    return std::nullopt;
}

}  // namespace

// Collects one line per fact and shows them as a single toast. The middle part depends on the
// mode; server, account and thinking level appear in both.
void cmd_status(Tui& tui, std::string_view) {
    const app::App& app = tui.app;
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Server: {} ({})", app.config.server_url,
                                app.live.socket_sid ? "connected" : "connecting…"));
    lines.push_back(fmt::format("Signed in as {}", app.account.user ? app.account.user->name : ""));
    if (tui.mode == AppMode::Code) {
        // Stays null when no session is selected or the selected id is no longer in the list; the
        // lines below then fall back to general values.
        const records::Session* session = nullptr;
        if (app.code.selected) {
            for (const auto& s : app.code.sessions) {
                if (s.id == *app.code.selected) session = &s;
            }
        }
        // The session's folder comes first, then the first configured one. The check for an empty
        // list is needed because front() on it is undefined. An empty result is shown as "none".
        std::string folder = session ? session->folder
                             : app.config.code_folders.empty() ? std::string()
                                                               : app.config.code_folders.front();
        lines.push_back(fmt::format("Folder: {}", folder.empty() ? std::string("none") : path::tilde_path(folder)));
        std::optional<std::string> model;
        // An empty model name counts as not set, so that the fallback in the next line applies.
        if (session && !session->model.empty()) model = session->model;
        if (!model) model = app.visible_models();
        lines.push_back(fmt::format("Model: {}", model ? app.model_name(*model) : std::string()));
        lines.push_back(fmt::format("Mode: {} · permissions: {}", app.code.plan ? "Plan" : "Build",
                                    permission_label(app.config.code_permission)));
        if (session) {
            // Counts the items that are not the user's: a user message, two replies, another user
            // message and a reply make 3 steps.
            auto steps = std::count_if(session->items.begin(), session->items.end(),
                                       [](const records::Item& i) { return !std::holds_alternative<records::UserItem>(i.v); });
            lines.push_back(fmt::format("Session: {} steps", steps));
        }
    } else {
        std::vector<std::string> names;
        for (const auto& id : app.chat.selected_models) names.push_back(app.model_name(id));
        lines.push_back(fmt::format("Models: {}", fmt::join(names, ", ")));
        // The line is left out when no count is known, so that it doesn't read as zero tokens.
        if (auto tokens = context_tokens(app.chat.conversation)) lines.push_back(fmt::format("Context: {} tokens", *tokens));
    }
    lines.push_back(fmt::format("Thinking: {}", records::effort_label(app.config.reasoning_effort)));
    tui.app.show_toast(app::ToastKind::Info, fmt::format("{}", fmt::join(lines, "\n")));
}

// ---- Help, signing out and quitting ----

void cmd_help(Tui& tui, std::string_view) { tui.overlay = overlay::Help{}; }

// Asks first; signing out is left to the confirmed action.
void cmd_logout(Tui& tui, std::string_view) {
    tui.open_confirm(ConfirmAction::SignOut, "", "Sign out?",
                     "You'll need your password to sign in again (the desktop app shares this sign-in).");
}

// Sets a flag and returns, so the command itself ends nothing.
void cmd_quit(Tui& tui, std::string_view) { tui.quit = true; }

}  // namespace velmora::tui
