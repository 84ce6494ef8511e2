// Row builders of the pickers.
#include "tui/shell/picker_rows.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velmora::tui {
namespace {

// English month names: the history's groups never follow the locale.
constexpr std::array<std::string_view, 12> month_names{"January", "February", "March",     "April",   "May",      "June",
                                                       "July",    "August",   "September", "October", "November", "December"};

// Gives the UTC calendar date of a time in seconds, or none outside years 0000 to 9999. Both
// callers turn none into an empty string, so such a stamp shows no date and gets no month heading.
std::optional<std::chrono::year_month_day> utc_date(std::int64_t secs) {
    using namespace std::chrono;
    // Far outside the years a date can be written in: no date.
    constexpr std::int64_t limit = 253'402'300'799;  // 9999-12-31T23:59:59Z
    constexpr std::int64_t lowest = -62'167'219'200;  // 0000-01-01T00:00:00Z
    if (secs > limit || secs < lowest) return std::nullopt;
    // floor, not a plain division, keeps times before 1970 on the right day: -1 becomes day -1,
    // 1969-12-31, where truncation towards zero would give 1970-01-01.
    auto days = floor<std::chrono::days>(sys_seconds{seconds{secs}});
    return year_month_day{days};
}

// A parent id that is present but empty counts as top level, so the browser goes back to all chats
// instead of looking up a folder with an empty id.
bool has_parent(const records::Folder& f) { return f.parent_id && !f.parent_id->empty(); }

// Cuts at the first "\n" and drops one "\r" left at the end, so "a\r\nb" gives "a". Text without a
// newline is kept whole apart from such a "\r".
std::string first_line(std::string_view s) {
    auto nl = s.find('\n');
    if (nl != std::string_view::npos) s = s.substr(0, nl);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// The bound itself still counts as seconds. A stamp of 1,700,000,000,000 becomes 1,700,000,000,
// while 1,700,000,000 passes through unchanged.
std::int64_t unix_secs_of(std::int64_t stamp) { return stamp > 100'000'000'000 ? stamp / 1000 : stamp; }

// Only `stamp` is normalised; `now` must already be in seconds. Each division drops the remainder,
// so an age of 3,599 seconds reads "59m" and 86,399 reads "23h". The largest day count is "29d",
// as 2,592,000 seconds (30 days) already moves on to the date. A stamp in the future gives a
// negative age and reads "now".
std::string relative_time(std::int64_t stamp, std::int64_t now) {
    std::int64_t secs = unix_secs_of(stamp);
    std::int64_t d = now - secs;
    if (d < 60) return "now";
    if (d < 3'600) return fmt::format("{}m", d / 60);
    if (d < 86'400) return fmt::format("{}h", d / 3'600);
    if (d < 2'592'000) return fmt::format("{}d", d / 86'400);
    auto date = utc_date(secs);
    if (!date) return {};
    return fmt::format("{:04}-{:02}-{:02}", int(date->year()), unsigned(date->month()), unsigned(date->day()));
}

std::string relative_time(std::int64_t stamp) { return relative_time(stamp, clock::unix_seconds()); }

// Each bound after the first is the last second that still belongs to its group: 172,799 is two
// days less one second, so an age of 172,800 falls into "Previous 7 days". The 30-day bound equals
// the one in relative_time, so the rows under a month heading are the ones that show a date.
// Change both together.
std::string age_group(std::int64_t stamp, std::int64_t now) {
    std::int64_t secs = unix_secs_of(stamp);
    std::int64_t a = now - secs;
    if (a < 86'400) return "Today";
    if (a <= 172'799) return "Yesterday";
    if (a <= 604'799) return "Previous 7 days";
    if (a <= 2'591'999) return "Previous 30 days";
    auto date = utc_date(secs);
    if (!date) return {};
    // Months count from 1 and the array from 0: March is month 3 and sits at index 2.
    return fmt::format("{} {}", month_names[unsigned(date->month()) - 1], int(date->year()));
}

// The comparison works on the text alone and never touches the disk: symbolic links, "." and ".."
// are not resolved, so "/a/./b" differs from "/a/b".
bool same_folder_path(std::string_view a, std::string_view b) {
    if (a == b) return true;
    auto parts = [](std::string_view s) {
        std::vector<std::string> out;
        for (const auto& c : std::filesystem::path(std::string(s))) {
            // A trailing "/" yields an empty last component. Dropping it makes "/a/b/" and "/a/b"
            // both come out as "/", "a", "b".
            if (!c.empty()) out.push_back(c.string());
        }
        return out;
    };
    return parts(a) == parts(b);
}

// A strict "less than", as the sort requires. Names that differ only in case are equal here, so a
// stable sort leaves them in list order.
bool cmp_name_ci(std::string_view a, std::string_view b) { return text::to_lower(a) < text::to_lower(b); }

// Trimming serves only the blank test; a title with text in it keeps its surrounding spaces.
std::string chat_label(std::string_view title) {
    if (text::trim(title).empty()) return "New Chat";
    return std::string(title);
}

std::vector<PickerRow> history_rows(const app::App& app, std::int64_t now,
                                    const std::function<bool(const records::ChatListItem&)>& greet) {
    std::vector<PickerRow> rows;
    for (const auto& fr : app.folder_rows()) {
        // Deeper folders get no row of their own here; the count below hints at them, and
        // folder_browser_rows lists them.
        if (fr.depth != 0) continue;
        std::size_t subfolders = 0;
        for (const auto& f : app.lists.folders) {
            // Counts direct children only. A folder without a parent id never equals a string, so
            // it is passed over.
            if (f.parent_id == fr.folder.id) ++subfolders;
        }
        // The "folder:" prefix tells a folder row from a chat row, whose id is the bare chat id,
        // since both stand in one list.
        PickerRow row(fmt::format("📁 {}", fr.folder.name), "folder:" + fr.folder.id);
        if (subfolders > 0) row.detail = fmt::format("{} subfolder{}", subfolders, subfolders == 1 ? "" : "s");
        row.group = "Folders";
        rows.push_back(std::move(row));
    }
    // Ids already given a row. The first call of `add` for a chat wins, so the order of the three
    // sources below decides its group: a pinned chat that the search also found appears once,
    // under "Search results".
    std::unordered_set<std::string> listed;
    auto add = [&](const records::ChatListItem& c, std::string group, bool frozen, bool found) {
        if (!listed.insert(c.id).second) return;
        std::string label = chat_label(c.title);
        if (frozen) label = "❄ " + label;
        PickerRow row(std::move(label), c.id);
        row.value = relative_time(c.updated_at, now);
        row.group = std::move(group);
        row.found = found;
        rows.push_back(std::move(row));
    };
    // The server also finds a chat by what its messages say, which its title need not show.
    if (app.lists.search_results) {
        for (const auto& c : *app.lists.search_results) add(c, "Search results", false, true);
    }
    for (const auto& c : app.lists.pinned_chats) add(c, "Pinned", false, false);
    // Calling an empty std::function throws, so `greet` is tested first; without one no chat is
    // frozen. Pinned chats and search results are never marked frozen.
    for (const auto& c : app.lists.chat_page) add(c, age_group(c.updated_at, now), greet && greet(c), false);
    return rows;
}

// The way back comes first, then the subfolders by name, then the chats.
std::vector<PickerRow> folder_browser_rows(const app::App& app, const std::string& folder_id, std::int64_t now) {
    std::vector<PickerRow> rows;
    const records::Folder* self = app.find_folder(folder_id);
    if (self && has_parent(*self)) {
        rows.emplace_back(fmt::format("‹ {}", app.folder_path(*self->parent_id)), "up:" + *self->parent_id);
    } else {
        // Also taken when the folder id is not known. The bare "up:" carries no folder id and so
        // stands for the full history.
        rows.emplace_back("‹ All chats", "up:");
    }
    // Pointers into the app's folder list: sorting them copies no folder and leaves the list's own
    // order alone. They must not outlive this call.
    std::vector<const records::Folder*> subfolders;
    for (const auto& f : app.lists.folders) {
        if (f.parent_id == folder_id) subfolders.push_back(&f);
    }
    std::stable_sort(subfolders.begin(), subfolders.end(),
                     [](const records::Folder* a, const records::Folder* b) { return cmp_name_ci(a->name, b->name); });
    for (const auto* f : subfolders) {
        rows.push_back(PickerRow(fmt::format("📁 {}", f->name), "folder:" + f->id).with_group("Folders"));
    }
    // A missing entry and an empty one mean different things: without an entry the chats count as
    // still loading, while an empty list means the folder holds none. Both placeholder rows carry
    // an empty id, so they name no chat.
    auto found = app.lists.folder_chats.find(folder_id);
    if (found == app.lists.folder_chats.end()) {
        rows.push_back(PickerRow("Loading…", "").with_group("Chats"));
    } else if (found->second.empty()) {
        rows.push_back(PickerRow("No chats in this folder", "").with_group("Chats"));
    } else {
        for (const auto& c : found->second) {
            rows.push_back(
                PickerRow(chat_label(c.title), c.id).with_value(relative_time(c.updated_at, now)).with_group("Chats"));
        }
    }
    return rows;
}

std::vector<PickerRow> session_rows(const std::vector<records::Session>& sessions,
                                    const std::optional<std::string>& current_folder, std::int64_t now,
                                    const std::function<bool(const std::string&)>& running) {
    // Without a current folder no session counts as here, and the sort below is by time alone.
    auto here = [&](const records::Session& s) {
        if (!current_folder) return false;
        return same_folder_path(s.folder, *current_folder);
    };
    std::vector<const records::Session*> order;
    for (const auto& s : sessions) order.push_back(&s);
    // With "/a" current, sessions in "/b" at 300, "/a" at 100 and "/a" at 200 come out as 200,
    // 100, 300: the folder decides before the time does. Equal times keep their list order.
    std::stable_sort(order.begin(), order.end(), [&](const records::Session* a, const records::Session* b) {
        bool ha = here(*a), hb = here(*b);
        if (ha != hb) return ha;
        return a->updated_at > b->updated_at;
    });
    // getenv gives null when HOME is unset, and a std::string must not be built from null. The
    // empty string then switches the "~" shortening off.
    const char* home_env = std::getenv("HOME");
    std::string home = home_env ? home_env : "";
    std::vector<PickerRow> rows;
    for (const auto* s : order) {
        std::string label = s->title;
        if (running && running(s->id)) label = "● " + label;
        PickerRow row(std::move(label), s->id);
        std::string folder = s->folder;
        // The added "/" stops a home of "/home/me" from matching "/home/me2". "/home/me/src"
        // becomes "~/src", and the home folder itself becomes "~".
        if (!home.empty() && (folder == home || folder.starts_with(home + "/"))) folder = "~" + folder.substr(home.size());
        row.detail = folder;
        row.value = relative_time(s->updated_at, now);
        std::filesystem::path p(s->folder);
        std::string last = p.filename().string();
        // A path ending in "/" has an empty file name, so "/work/app/" takes "app" from its parent
        // path.
        if (last.empty() && p.has_parent_path()) last = p.parent_path().filename().string();
        // Where no usable name is left, as for "/", the group is the full path. Folders that share
        // a last component share a group name; the row's detail still tells them apart.
        row.group = (last.empty() || last == "." || last == "..") ? s->folder : last;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<PickerRow> model_rows(const std::vector<records::Model>& models, const std::vector<std::string>& selected,
                                  bool code_mode) {
    std::vector<PickerRow> rows;
    for (const auto& m : models) {
        const json::Value* info = m.info ? &*m.info : nullptr;
        // Looks up a path in the model's info; null when there is no info or the path is absent.
        // `contains` goes first because `at` throws on a missing path.
        auto at = [&](const char* pointer) -> const json::Value* {
            if (!info) return nullptr;
            json::Value::json_pointer p(pointer);
            return info->contains(p) ? &info->at(p) : nullptr;
        };
        // Only a real boolean true hides a model. The type is checked before `get`, which throws
        // on a mismatch, so a value of another type leaves the model listed.
        if (const auto* hidden = at("/meta/hidden"); hidden && hidden->is_boolean() && hidden->get<bool>()) continue;
        PickerRow row(m.name.empty() ? m.id : m.name, m.id);
        if (const auto* d = at("/meta/description"); d && d->is_string()) row.detail = first_line(d->get<std::string>());
        // In Code mode no checkbox is set and `selected` is not read.
        if (!code_mode) {
            bool on = std::find(selected.begin(), selected.end(), m.id) != selected.end();
            row.checkbox = on ? Checkbox::Checked : Checkbox::Unchecked;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The text serves as label and id alike, so the chosen row carries the whole suggestion.
std::vector<PickerRow> follow_up_rows(const std::vector<std::string>& follow_ups) {
    std::vector<PickerRow> rows;
    for (const auto& f : follow_ups) rows.emplace_back(f, f);
    return rows;
}

std::vector<PickerRow> folder_move_rows(const app::App& app) {
    std::vector<PickerRow> rows;
    for (const auto& fr : app.folder_rows()) {
        // Three spaces for each level: a folder at depth 2 is indented by six. Rows keep the order
        // of folder_rows, which the indent relies on to read as a tree.
        std::string indent(fr.depth * 3, ' ');
        PickerRow row(fmt::format("{}📁 {}", indent, fr.folder.name), fr.folder.id);
        if (fr.depth > 0) row.detail = app.folder_path(fr.folder.id);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Selection is matched by id, not by name, so two tools with the same name are checked
// independently.
std::vector<PickerRow> tool_rows(const std::vector<records::Tool>& tools, const std::set<std::string>& selected) {
    std::vector<PickerRow> rows;
    for (const auto& t : tools) {
        PickerRow row(t.name, t.id);
        row.detail = t.description();
        row.checkbox = selected.contains(t.id) ? Checkbox::Checked : Checkbox::Unchecked;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<PickerRow> feature_rows(const api::ServerInfo& info, const app::ChatState& chat) {
    std::vector<PickerRow> rows;
    auto add = [&](bool enabled, std::string label, std::string id, bool on) {
        // A feature the server has switched off gets no row, even if the chat still has it on.
        if (!enabled) return;
        PickerRow row(std::move(label), std::move(id));
        row.checkbox = on ? Checkbox::Checked : Checkbox::Unchecked;
        rows.push_back(std::move(row));
    };
    add(info.enable_web_search, "Web search", "web", chat.web_search);
    add(info.enable_image_generation, "Image generation", "image", chat.image_generation);
    add(info.enable_code_interpreter, "Code interpreter", "interpreter", chat.code_interpreter);
    return rows;
}

std::vector<PickerRow> knowledge_rows(const std::vector<records::Knowledge>& knowledge) {
    std::vector<PickerRow> rows;
    for (const auto& k : knowledge) rows.push_back(PickerRow(k.name, k.id).with_detail(k.description));
    return rows;
}

std::vector<PickerRow> archived_rows(const std::vector<records::ChatListItem>& archived, std::int64_t now) {
    std::vector<PickerRow> rows;
    for (const auto& c : archived) {
        rows.push_back(PickerRow(chat_label(c.title), c.id).with_value(relative_time(c.updated_at, now)));
    }
    return rows;
}

std::vector<PickerRow> prompt_rows(const std::vector<records::Prompt>& prompts) {
    std::vector<PickerRow> rows;
    for (const auto& p : prompts) {
        // Stored commands may or may not begin with "/". Stripping all leading ones and adding one
        // back shows "fix" and "//fix" both as "/fix ". The row's id is the prompt's content, not
        // an id of the prompt.
        std::string_view command = p.command;
        while (!command.empty() && command.front() == '/') command.remove_prefix(1);
        rows.push_back(PickerRow(fmt::format("/{} ", command), p.content).with_detail(p.name));
    }
    return rows;
}

// The list holds only tags in use here, so each row starts out checked.
std::vector<PickerRow> tag_rows(const std::vector<std::string>& tags) {
    std::vector<PickerRow> rows;
    for (const auto& t : tags) {
        PickerRow row(t, t);
        row.checkbox = Checkbox::Checked;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<PickerRow> permission_rows(records::PermissionMode current) {
    using records::PermissionMode;
    struct Entry {
        PermissionMode mode;
        const char* label;
        const char* id;
        const char* detail;
    };
    // The array order is the order on screen. A mode without an entry here gets no row, so a new
    // PermissionMode needs one.
    static constexpr Entry entries[] = {
        {PermissionMode::Ask, "Ask before changes", "ask", "Approve every file change and command."},
        {PermissionMode::AutoEdit, "Accept edits automatically", "autoedit",
         "Change files without asking; ask before commands."},
        {PermissionMode::Auto, "Run everything automatically", "auto", "Never ask. Only for folders you trust it with."},
    };
    std::vector<PickerRow> rows;
    for (const auto& e : entries) {
        PickerRow row(e.label, e.id);
        row.detail = e.detail;
        if (e.mode == current) row.value = "current";
        rows.push_back(std::move(row));
    }
    return rows;
}

// Walks the thread back from its end: for user, reply, user it gives the middle message. Any role
// other than "user" counts as a reply. The result points to a message found through the
// conversation, so don't keep it across changes to that conversation.
const records::Message* last_reply(const chat::Conversation& conversation) {
    auto path = conversation.thread_path(conversation.current_id);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const records::Message* m = conversation.find(*it);
        if (!m || m->role == "user") continue;
        return m;
    }
    return nullptr;
}

}  // namespace velmora::tui
