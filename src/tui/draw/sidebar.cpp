// Drawing of the sidebar.
#include "tui/draw/sidebar.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "agent/tools/unified_diff.hpp"
#include "app/code_mode/undo.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/main_screen.hpp"
#include "tui/draw/seasonal.hpp"
#include "tui/draw/styles.hpp"
#include "tui/markdown/wrap.hpp"
#include "tui/shell/picker_rows.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::draw {

// The files the edit calls of a Code session changed, with their summed line counts, in the order
// first changed; changes undone since are left out. Counting parses every edit call's arguments and
// diff, so it is kept between frames and counted again only when the session or the App's revision
// moved (an /undo changes calls in place, and its key moves the revision).
struct ModifiedFiles {
    // With revision and items this forms the key that files was counted under; modified_files
    // counts again as soon as one of the three differs.
    std::string session_id;
    std::uint64_t revision = 0;
    // The session's item count at the last counting, so a session that gained an item is counted
    // again even when the revision stood still.
    std::size_t items = 0;
    std::vector<std::pair<std::string, tools::LineCounts>> files;
};

namespace {

using term::Line;
using term::Rect;
using term::Span;
using term::Style;

// Collects the text from top to bottom before any of it is drawn: chat_lines or code_lines
// appends, then sidebar cuts the list to the height and renders it. cw and pal must be set before
// the helpers run, since they measure with the one and dereference the other.
struct Lines {
    std::vector<Line> lines;
    // Each click names its line by index in lines, not by screen row, so the index has to be read
    // from lines.size() just before that line is appended.
    std::vector<std::pair<std::size_t, tui::ClickAction>> clicks;
    std::size_t cw = 0;
    const tui::Palette* pal = nullptr;

    void blank() { lines.emplace_back(); }
    void label(std::string_view s) { lines.emplace_back(std::string(s), fg(pal->faint)); }
    void value(std::string_view s) { lines.emplace_back(truncate_to_width(s, cw), fg(pal->text)); }
    // One call can append several lines, which is why positions are taken from lines.size() and
    // never counted by hand.
    void wrapped(std::string_view s, Style style) {
        for (auto& l : markdown::wrap_spans({Span(std::string(s), style)}, cw, {}, {})) lines.push_back(std::move(l));
    }
    void heading(std::string_view s) { wrapped(s, bold(pal->text)); }
};

// The "total_tokens" of a usage value when it is a non-negative whole number.
std::optional<std::uint64_t> total_tokens(const json::Value& usage) {
    if (!usage.is_object()) return std::nullopt;
    auto it = usage.find("total_tokens");
    if (it == usage.end() || !it->is_number_integer()) return std::nullopt;
    // Unsigned values are taken first, so a count above the signed 64-bit maximum comes through
    // unchanged. A signed 1200 passes the check below, while -5 gives no count.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    auto v = it->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return std::uint64_t(v);
}

// Appends the Chat mode lines. The parts above the recent chats are added without regard to the
// height; ih only decides how many chats still fit, and sidebar cuts whatever runs over.
void chat_lines(Lines& out, const tui::Tui& tui, std::size_t ih) {
    const auto& app = tui.app;
    const auto& pal = *out.pal;
    const auto& c = app.chat.conversation;
    out.heading(c.messages.empty() ? "New chat" : c.title);
    out.blank();
    out.label("Model");
    for (const auto& id : app.chat.selected_models) out.value(app.model_name(id));
    if (const auto* m = app.last_usage_message()) {
        if (auto t = total_tokens(*m->usage)) {
            out.label("Context");
            out.value(fmt::format("{} tokens", *t));
        }
    }
    if (c.pinned || c.folder_id || !c.tags.empty()) {
        out.blank();
        if (c.pinned) out.lines.emplace_back("📌 Pinned", fg(pal.muted));
        if (c.folder_id) {
            out.label("Folder");
            out.value(app.folder_path(*c.folder_id));
        }
        if (!c.tags.empty()) {
            out.label("Tags");
            std::string tags;
            // The tags "a" and "b" become "#a #b", which is then wrapped so that long tag lists
            // stay readable instead of being cut.
            for (const auto& t : c.tags) tags += (tags.empty() ? "#" : " #") + t;
            out.wrapped(tags, fg(pal.accent2));
        }
    }
    auto system = c.system_prompt();
    // Settled in a pass of its own so that the "Controls" label appears only when a line will
    // follow it. "system" doesn't count here because its presence is shown without its text.
    bool other_params = false;
    if (c.params.is_object()) {
        for (auto it = c.params.begin(); it != c.params.end(); ++it) other_params = other_params || it.key() != "system";
    }
    if (system || other_params) {
        out.label("Controls");
        if (system) out.value("system prompt set");
        // nlohmann's object keeps its keys in ascending byte order.
        for (auto it = c.params.begin(); it != c.params.end(); ++it) {
            if (it.key() != "system") out.value(fmt::format("{} = {}", it.key(), it.value().dump()));
        }
    }
    out.blank();
    std::size_t folders = 0;
    for (const auto& fr : app.folder_rows()) {
        // Only top-level folders are listed, six at most; once six are in, the remaining rows are
        // passed over.
        if (fr.depth != 0 || folders == 6) continue;
        // The label is added along with the first folder, so a chat list without folders gets no
        // empty heading.
        if (folders++ == 0) out.label("Folders");
        // The folder sign takes two columns and the space one: with cw at 31 the name gets 28.
        std::string name = truncate_to_width(fr.folder.name, out.cw > 3 ? out.cw - 3 : 0);
        out.clicks.emplace_back(out.lines.size(), tui::click::OpenFolder{fr.folder.id});
        out.lines.emplace_back("📁 " + name, fg(pal.muted));
    }
    if (folders > 0) out.blank();
    out.label("Recent chats");
    std::size_t n = out.lines.size();
    // Three rows stay free below the chats, enough for the hint and the countdown at the bottom.
    // With ih 40 and n 12, 25 chats fit and the list ends at 37 lines, within the 38 that sidebar
    // keeps when a countdown is shown.
    std::size_t room = ih > n + 3 ? ih - n - 3 : 0;
    double now = app.seconds_since_start();
    std::size_t shown = 0;
    for (const auto& row : app.lists.chat_page) {
        if (shown++ == room) break;
        std::string label = truncate_to_width(tui::chat_label(row.title), out.cw > 2 ? out.cw - 2 : 0);
        out.clicks.emplace_back(out.lines.size(), tui::click::OpenChat{row.id});
        const auto& thaw = app.chat.opened_chat;
        // The thaw is tested before the frozen look, so a chat just opened plays its animation to
        // the end whatever should_greet says. Both branches skip the markers below.
        if (thaw && thaw->chat_id == row.id && now - thaw->at < seasonal::kThawSeconds) {
            out.lines.push_back(seasonal::draw_tree(label, out.cw, row.id, float(now - thaw->at)));
            continue;
        }
        if (seasonal::should_greet(app.config, row.id, tui::unix_secs_of(row.updated_at))) {
            out.lines.push_back(seasonal::snow_title(label));
            continue;
        }
        // A background chat's dot wins over the arrow of the current one; a chat that is both
        // still shows as current by its brighter text.
        bool background = std::any_of(app.chat.background_chats.begin(), app.chat.background_chats.end(),
                                      [&](const chat::Conversation& b) { return b.chat_id == row.id; });
        bool current = c.chat_id == row.id;
        Span marker = background ? Span("● ", fg(pal.accent2)) : current ? Span("▸ ", fg(pal.accent)) : Span("  ");
        out.lines.push_back(Line({marker, Span(label, fg(current ? pal.text : pal.muted))}));
    }
}

// Returns a reference into the cache held by tui, which is filled here even though tui is const.
// The next call that has to recount clears and refills the same vector, so don't hold on to the
// reference.
const std::vector<std::pair<std::string, tools::LineCounts>>& modified_files(const tui::Tui& tui,
                                                                            const records::Session& session) {
    if (!tui.modified_files) tui.modified_files = std::make_shared<ModifiedFiles>();
    ModifiedFiles& kept = *tui.modified_files;
    if (kept.session_id == session.id && kept.revision == tui.app.revision && kept.items == session.items.size())
        return kept.files;
    kept.session_id = session.id;
    kept.revision = tui.app.revision;
    kept.items = session.items.size();
    auto& files = kept.files;
    files.clear();
    for (const auto& item : session.items) {
        const auto* a = std::get_if<records::Item::Assistant>(&item.v);
        if (!a) continue;
        for (const auto& call : a->tool_calls) {
            // A change /undo put back no longer stands: the list is of what the files hold now.
            if (!call.diff || code_mode::change_undone(call)) continue;
            // Parsing with exceptions off turns malformed arguments into a value that is no
            // object, so the next check skips such a call instead of breaking the frame.
            json::Value args = json::Value::parse(call.arguments, nullptr, false);
            if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) continue;
            std::string path = args["path"].get<std::string>();
            auto counts = tools::diff_line_counts(*call.diff);
            // A linear search keeps the order of first change, which a map would lose. Paths are
            // compared as written. Edits of +3 −1 and +2 −4 to one path add up to +5 −5.
            auto found = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == path; });
            if (found == files.end()) {
                files.emplace_back(path, counts);
            } else {
                found->second.added += counts.added;
                found->second.removed += counts.removed;
            }
        }
    }
    return files;
}

void code_lines(Lines& out, const tui::Tui& tui) {
    const auto& app = tui.app;
    const auto& pal = *out.pal;
    // Stays null when nothing is selected or the selected id is not in the list; the lines then
    // describe a new session from the configured defaults.
    const records::Session* session = nullptr;
    if (app.code.selected) {
        for (const auto& s : app.code.sessions) {
            if (s.id == *app.code.selected) session = &s;
        }
    }
    out.heading(session ? session->title : "New session");
    out.blank();
    out.label("Folder");
    std::optional<std::string> folder;
    if (session) {
        folder = session->folder;
    } else if (!app.config.code_folders.empty()) {
        folder = app.config.code_folders.front();
    }
    out.value(folder ? path::tilde_path(*folder) : "—");
    out.label("Model");
    std::optional<std::string> model = session ? std::optional(session->model) : app.visible_models();
    out.value(model ? app.model_name(*model) : "—");
    out.label("Mode");
    std::string_view permission = app.config.code_permission == records::PermissionMode::Ask ? "Ask before changes"
                                  : app.config.code_permission == records::PermissionMode::AutoEdit
                                      ? "Accept edits automatically"
                                      : "Run everything automatically";
    out.lines.push_back(Line({app.code.plan ? Span("Plan", fg(pal.accent2)) : Span("Build", fg(pal.accent)),
                              Span(fmt::format(" · {}", permission), fg(pal.muted))}));
    if (session) {
        // Walks back from the newest item and stops at the first assistant item with usage, even
        // if its total can't be read, so an older count is never passed off as the current one.
        for (auto it = session->items.rbegin(); it != session->items.rend(); ++it) {
            const auto* a = std::get_if<records::Item::Assistant>(&it->v);
            if (!a || !a->usage) continue;
            if (auto t = total_tokens(*a->usage)) {
                out.label("Context");
                out.value(fmt::format("{} tokens", *t));
            }
            break;
        }
        const auto& files = modified_files(tui, *session);
        if (!files.empty()) {
            out.blank();
            out.label("Modified files");
            for (const auto& [path, counts] : files) {
                std::string add = fmt::format(" +{}", counts.added);
                std::string del = fmt::format(" −{}", counts.removed);
                // The counts are kept whole and the path gives way: " +12" and " −3" take 4 and 3
                // columns, leaving 24 of 31 for the path. Display width is measured because "−" is
                // several bytes but one column.
                std::size_t tail = text::display_width(add) + text::display_width(del);
                out.lines.push_back(Line({Span(truncate_to_width(path, out.cw > tail ? out.cw - tail : 0), fg(pal.text)),
                                          Span(add, fg(pal.green)), Span(del, fg(pal.red))}));
            }
        }
    }
    if (!folder || app.code.sessions.empty()) return;
    std::size_t count = 0;
    for (const auto& s : app.code.sessions) {
        // At most eight sessions are listed; the open one and those of other folders don't use up
        // the count.
        if (count == 8) break;
        if (session && s.id == session->id) continue;
        if (!tui::same_folder_path(s.folder, *folder)) continue;
        if (count++ == 0) {
            out.blank();
            out.label("Recent sessions here");
        }
        // A session that waits for the user's approval stands out from one that just works.
        Span marker = app.code.approvals.contains(s.id) ? Span("● ", fg(pal.amber))
                      : tui.session_running(s.id)      ? Span("● ", fg(pal.accent2))
                                                       : Span("  ");
        out.clicks.emplace_back(out.lines.size(), tui::click::OpenSession{s.id});
        out.lines.push_back(Line({marker, Span(truncate_to_width(s.title, out.cw > 2 ? out.cw - 2 : 0), fg(pal.muted))}));
    }
}

}  // namespace

// Builds the lines for the current mode, cuts them to the rows above the footer, draws them,
// registers their clicks, and draws the countdown and hint last. It only adds to tui.click_regions
// and doesn't clear what is there.
void sidebar(term::Buffer& buf, const tui::Tui& tui, Rect area) {
    const auto& pal = tui.palette;
    // Without this check the width minus one below would wrap round to 65535 for an empty area.
    if (area.width == 0 || area.height == 0) return;
    // The left column is the border.
    for (std::uint16_t y = area.y; y < area.y + area.height; ++y) {
        buf.set_string(area.x, y, "│", 1, fg(pal.border));
    }
    Rect in{std::uint16_t(area.x + 1), area.y, std::uint16_t(area.width - 1), area.height};
    // One blank column is left on each side of the text: an area 34 wide has its border in the
    // first column, 33 columns inside it and 31 for text.
    std::size_t cw = in.width > 2 ? in.width - 2 : 0;
    std::uint16_t x = std::uint16_t(in.x + 1);
    Lines out;
    out.cw = cw;
    out.pal = &pal;
    if (tui.mode == records::AppMode::Chat) {
        chat_lines(out, tui, in.height);
    } else {
        code_lines(out, tui);
    }
    std::size_t ih = in.height;
    std::optional<std::string> countdown;
    if (tui.app.config.seasonal && tui.effects.winter && tui.effects.festive) countdown = seasonal::christmas_countdown(tui.today);
    // Rows left for the content: of 40, the hint takes one and a countdown another, leaving 39 or
    // 38.
    std::size_t keep = countdown ? (ih > 2 ? ih - 2 : 0) : (ih > 1 ? ih - 1 : 0);
    // The size check matters because resize would otherwise pad a short list with empty lines.
    if (out.lines.size() > keep) out.lines.resize(keep);
    for (std::size_t i = 0; i < out.lines.size(); ++i) {
        term::render_line(out.lines[i], Rect{x, clamp16(long(in.y) + long(i)), std::uint16_t(cw), 1}, buf);
    }
    for (auto& [line, action] : out.clicks) {
        // Lines cut off above must not leave a click region behind, or it would lie over the
        // footer or outside the sidebar.
        if (line < out.lines.size()) {
            tui.click_regions.push_back(tui::ClickRegion{x, clamp16(long(in.y) + long(line)), std::uint16_t(cw), 1, action});
        }
    }
    if (countdown) {
        std::uint16_t y = ih < 2 ? in.y : std::uint16_t(in.y + ih - 2);
        term::render_line(Line({Span("🎄 " + *countdown, fg(pal.muted))}), Rect{x, y, std::uint16_t(cw), 1}, buf);
    }
    std::uint16_t hint_y = ih == 0 ? in.y : std::uint16_t(in.y + ih - 1);
    term::render_line(Line({Span("ctrl+x b", fg(pal.text)), Span(" hide", fg(pal.muted))}), Rect{x, hint_y, std::uint16_t(cw), 1}, buf);
}

}  // namespace velmora::draw
