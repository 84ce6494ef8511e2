// The settings and status commands: the thinking level, the sidebar, the scroll-speed and glow
// steps the Settings picker uses, and the one-notice status report.
#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "records/prefs.hpp"
#include "tui/draw/main_screen.hpp"
#include "tui/shell/commands.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {

EffortArgument parse_effort_argument(std::string_view args) {
    std::string t = ascii::to_lower(text::trim(args));
    if (t == "off") t = "none";
    if (t.empty()) return {EffortArgument::Kind::OpenPicker, std::nullopt, {}};
    if (t == "default" || t == "auto") return {EffortArgument::Kind::Set, std::nullopt, {}};
    if (records::is_valid_effort(t)) return {EffortArgument::Kind::Set, t, {}};
    return {EffortArgument::Kind::Unknown, std::nullopt, t};
}

float next_scroll_speed(float factor) {
    static constexpr float steps[] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f};
    for (float s : steps) {
        if (s > factor + 0.01f) return s;
    }
    return steps[0];
}

std::string scroll_speed_text(float factor) { return fmt::format("{}×", factor); }

namespace {

}  // namespace

std::string_view permission_label(records::PermissionMode m) {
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

namespace {

// The whole number at "total_tokens" of the newest message of the thread that carries a usage.
std::optional<std::int64_t> context_tokens(const chat::Conversation& c) {
    auto path = c.thread_path(c.current_id);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const auto* m = c.find(*it);
        if (!m || !m->usage) continue;
        const auto& usage = *m->usage;
        if (usage.is_object() && usage.contains("total_tokens") && usage["total_tokens"].is_number_integer()) {
            return usage["total_tokens"].get<std::int64_t>();
        }
        return std::nullopt;  // older messages are not consulted
    }
    return std::nullopt;
}

void cmd_status(Tui& tui, std::string_view) {
    const app::App& app = tui.app;
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Server: {} ({})", app.config.server_url,
                                app.live.socket_sid ? "connected" : "connecting…"));
    lines.push_back(fmt::format("Signed in as {}", app.account.user ? app.account.user->name : ""));
    if (tui.mode == AppMode::Code) {
        const records::Session* session = nullptr;
        if (app.code.selected) {
            for (const auto& s : app.code.sessions) {
                if (s.id == *app.code.selected) session = &s;
            }
        }
        std::string folder = session ? session->folder
                             : app.config.code_folders.empty() ? std::string()
                                                               : app.config.code_folders.front();
        lines.push_back(fmt::format("Folder: {}", folder.empty() ? std::string("none") : path::tilde_path(folder)));
        std::optional<std::string> model;
        if (session && !session->model.empty()) model = session->model;
        if (!model) model = app.visible_models();
        lines.push_back(fmt::format("Model: {}", model ? app.model_name(*model) : std::string()));
        lines.push_back(fmt::format("Mode: {} · permissions: {}", app.code.plan ? "Plan" : "Build",
                                    permission_label(app.config.code_permission)));
        if (session) {
            auto steps = std::count_if(session->items.begin(), session->items.end(),
                                       [](const records::Item& i) { return !std::holds_alternative<records::UserItem>(i.v); });
            lines.push_back(fmt::format("Session: {} steps", steps));
        }
    } else {
        std::vector<std::string> names;
        for (const auto& id : app.chat.selected_models) names.push_back(app.model_name(id));
        lines.push_back(fmt::format("Models: {}", fmt::join(names, ", ")));
        if (auto tokens = context_tokens(app.chat.conversation)) lines.push_back(fmt::format("Context: {} tokens", *tokens));
    }
    lines.push_back(fmt::format("Thinking: {}", records::effort_label(app.config.reasoning_effort)));
    tui.app.notify_owned(app::ToastKind::Info, fmt::format("{}", fmt::join(lines, "\n")));
}

void cmd_sidebar(Tui& tui, std::string_view) {
    tui.sidebar = !tui.sidebar;
    records::Prefs{tui.theme, tui.sidebar}.save();
}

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
            tui.app.notify_owned(app::ToastKind::Error,
                                 fmt::format("Unknown thinking level \"{}\": use off, low, high, max or default", a.text));
            return;
    }
}

}  // namespace

CommandHandler settings_command(std::string_view name) {
    static const NamedHandler handlers[] = {
        {"status", cmd_status},
        {"sidebar", cmd_sidebar},
        {"effort", cmd_effort},
    };
    return find_handler(handlers, name);
}

}  // namespace velmora::tui
