// The server's lists of the sidebar and the pickers: reloading them (at most one reload of a kind
// per window, however many are asked for), the chat history's search as the user types, the
// archived chats and the chats of a folder, the results that replace each list, and the folder
// tree and paths built from the folder list. The task bodies are in list_tasks.cpp; the user's
// changes of chats and folders in chat_changes.cpp.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/app.hpp"
#include "app/lists/list_tasks.hpp"
#include "base/text.hpp"
#include "net/task.hpp"

namespace velmora::app {
namespace {

// The shortest time between two reloads of one kind of list, in seconds.
constexpr double reload_window = 1.0;

// Deep enough for any real tree; the bound keeps a looping parent chain from running forever.
constexpr std::size_t max_path_names = 33;
constexpr std::size_t max_tree_depth = 16;

bool has_parent(const records::Folder& f) { return f.parent_id && !f.parent_id->empty(); }

}  // namespace

void App::reload(RefreshKind kind) {
    switch (kind) {
        case RefreshKind::Chats:
        case RefreshKind::Folders:
            reload_lists();
            return;
        case RefreshKind::Archived:
            reload_lists();
            reload_in_window(kind);
            return;
        case RefreshKind::Prompts:
        case RefreshKind::Knowledge:
        case RefreshKind::Memories:
        case RefreshKind::Notes:
        case RefreshKind::Users:
            reload_in_window(kind);
            return;
    }
}

void App::reload_lists() {
    reload_in_window(RefreshKind::Folders);
    reload_in_window(RefreshKind::Chats);
}

void App::reload_in_window(RefreshKind kind) {
    auto& gate = lists.reload_gates.at(std::size_t(kind));
    const double now = seconds_since_start();
    if (now - gate.last < reload_window) {
        gate.waiting = true;
        return;
    }
    gate.last = now;
    gate.waiting = false;
    start_reload(kind);
}

void App::run_waiting_reloads() {
    for (std::size_t i = 0; i < lists.reload_gates.size(); ++i) {
        if (lists.reload_gates[i].waiting) reload_in_window(RefreshKind(i));
    }
}

void App::start_reload(RefreshKind kind) {
    switch (kind) {
        case RefreshKind::Chats:
            lists.chat_page_number = 1;
            lists.more_chats = true;
            lists.loading_more = true;
            if (account.session) {
                start_session_task(app::load_chat_page(*account.session));
                start_session_task(app::load_pinned_chats(*account.session));
            }
            if (!text::trim(lists.search_query).empty()) search_chats();
            return;
        case RefreshKind::Folders:
            load_folders();
            return;
        case RefreshKind::Archived:
            load_archived_chats();
            return;
        case RefreshKind::Prompts:
            if (account.session) start_session_task(app::load_prompts(*account.session));
            return;
        case RefreshKind::Knowledge:
            if (account.session) start_session_task(app::load_knowledge(*account.session));
            return;
        case RefreshKind::Memories:
            if (account.session) start_session_task(app::load_memories(*account.session));
            return;
        case RefreshKind::Notes:
            if (account.session) start_session_task(app::load_notes(*account.session));
            return;
        case RefreshKind::Users:
            if (account.session) start_session_task(app::load_users(*account.session, ""));
            return;
    }
}

void App::load_folders() {
    if (account.session) start_session_task(app::load_folders_task(*account.session));
}

void App::load_archived_chats() {
    if (account.session) start_session_task(app::load_archived_chats_task(*account.session));
}

void App::load_folder_chats(std::string folder_id) {
    if (account.session) start_session_task(app::load_folder_chats_task(*account.session, std::move(folder_id)));
}

void App::search_chats() {
    lists.search_due.reset();
    std::string query(text::trim(lists.search_query));
    if (query.empty()) {
        lists.search_results.reset();
        ++lists.revision;
        return;
    }
    if (account.session) start_session_task(app::search_chats_task(*account.session, std::move(query)));
}

// Typing waits this long for the next key before its search goes out, so that a word typed is one
// request, not one per key.
constexpr double search_pause = 0.25;

void App::search_chats_soon() { lists.search_due = seconds_since_start() + search_pause; }

void App::type_chat_search(std::string typed) {
    assert_main_thread();
    if (text::trim(typed).size() > 2) {
        if (typed == lists.search_query) return;
        lists.search_query = std::move(typed);
        search_chats_soon();
    } else if (!lists.search_query.empty()) {
        // Too short to search: what was found for a longer text is not listed for this one.
        lists.search_query.clear();
        search_chats();
    }
}

void App::search_chats_for(std::string query) {
    assert_main_thread();
    lists.search_query = std::move(query);
    search_chats();
}

void App::end_chat_search() {
    assert_main_thread();
    lists.search_query.clear();
    lists.search_results.reset();
}

// A page of the chat list holds this many rows when more pages follow.
constexpr std::size_t chat_page_size = 60;

void App::apply(msg::Models m) {
    lists.models_due = false;
    if (m.failure) {
        apply(msg::ShowToast{std::move(*m.failure), ToastKind::Error});
        return;
    }
    lists.models = std::move(m.models);
    // A chat with messages keeps the models it was written with. An empty one takes the chosen
    // models this list has (a choice made under another server may name none of them), else the
    // account's defaults.
    if (!chat.conversation.messages.empty()) return;
    std::vector<std::string> kept;
    for (const auto& id : chat.selected_models) {
        if (models_present({id}, lists.models)) kept.push_back(id);
    }
    if (kept.empty()) kept = default_models();
    chat.selected_models = kept;
    chat.conversation.models = std::move(kept);
}

void App::apply(msg::Prompts m) {
    lists.prompts = std::move(m.prompts);
    lists.loaded.prompts = true;
}

void App::apply(msg::Tools m) {
    lists.tools_due = false;
    if (m.failure) {
        apply(msg::ShowToast{std::move(*m.failure), ToastKind::Error});
        return;
    }
    lists.tools = std::move(m.tools);
    lists.loaded.tools = true;
}

void App::apply(msg::Knowledge m) {
    lists.knowledge = std::move(m.knowledge);
    lists.loaded.knowledge = true;
}

void App::apply(msg::Folders m) { lists.folders = std::move(m.folders); }

namespace {

// The rows of the chats the user renamed while the rename is still on its way take its title: the
// server's list can be read before the rename lands.
void lay_waiting_titles(const std::unordered_map<std::string, ChatWrites>& lines, std::vector<records::ChatListItem>& rows) {
    for (auto& row : rows)
        if (auto line = lines.find(row.id); line != lines.end() && line->second.title) row.title = *line->second.title;
}

// Where the list stands to the archive: the archived chats, or a list of the others.
enum class ListSide : bool { Others, Archived };

// The chats whose archive switch is still on its way are taken off a list of the side they leave
// and, where `adds`, put at the top of the list of the side they go to (the server counts the
// switch as the chat's newest change): the server's list can be read before the switch lands.
void lay_waiting_archives(const std::unordered_map<std::string, ChatWrites>& lines,
                          std::vector<records::ChatListItem>& rows, ListSide side, bool adds) {
    for (const auto& [id, line] : lines) {
        if (!line.archived) continue;
        const bool belongs = *line.archived == (side == ListSide::Archived);
        auto listed = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.id == id; });
        if (!belongs) {
            std::erase_if(rows, [&](const auto& row) { return row.id == id; });
        } else if (adds && listed == rows.end() && line.row) {
            rows.insert(rows.begin(), *line.row);
            // A rename of the chat waiting in the same line shows too.
            if (line.title) rows.front().title = *line.title;
        }
    }
}

}  // namespace

void App::lay_waiting_archives() {
    app::lay_waiting_archives(chat.saving, lists.chat_page, ListSide::Others, true);
    app::lay_waiting_archives(chat.saving, lists.pinned_chats, ListSide::Others, false);
    for (auto& [folder, rows] : lists.folder_chats) app::lay_waiting_archives(chat.saving, rows, ListSide::Others, false);
    if (lists.search_results) app::lay_waiting_archives(chat.saving, *lists.search_results, ListSide::Others, false);
    app::lay_waiting_archives(chat.saving, lists.archived_chats, ListSide::Archived, true);
    ++lists.revision;
}

void App::retitle_rows(const std::string& chat_id, const std::string& title) {
    auto retitle = [&](std::vector<records::ChatListItem>& rows) {
        for (auto& row : rows)
            if (row.id == chat_id) row.title = title;
    };
    retitle(lists.chat_page);
    retitle(lists.pinned_chats);
    for (auto& [folder, rows] : lists.folder_chats) retitle(rows);
    if (lists.search_results) retitle(*lists.search_results);
}

void App::apply(msg::ChatPage m) {
    lay_waiting_titles(chat.saving, m.rows);
    app::lay_waiting_archives(chat.saving, m.rows, ListSide::Others, m.page <= 1);
    lists.loading_more = false;
    lists.more_chats = m.rows.size() >= chat_page_size;
    if (m.page <= 1) {
        lists.chat_page = std::move(m.rows);
    } else {
        std::unordered_set<std::string> listed;
        for (const auto& row : lists.chat_page) listed.insert(row.id);
        for (auto& row : m.rows) {
            if (!listed.contains(row.id)) lists.chat_page.push_back(std::move(row));
        }
    }
    lists.chat_page_number = std::uint32_t(std::max<std::int64_t>(m.page, 1));
}

void App::apply(msg::PinnedChats m) {
    lay_waiting_titles(chat.saving, m.rows);
    app::lay_waiting_archives(chat.saving, m.rows, ListSide::Others, false);
    lists.pinned_chats = std::move(m.rows);
}

void App::apply(msg::FolderChats m) {
    lay_waiting_titles(chat.saving, m.rows);
    app::lay_waiting_archives(chat.saving, m.rows, ListSide::Others, false);
    lists.folder_chats[m.folder_id] = std::move(m.rows);
}

void App::apply(msg::SearchResults m) {
    // An answer to a text typed before the current one is dropped.
    if (m.query != text::trim(lists.search_query)) return;
    lay_waiting_titles(chat.saving, m.rows);
    // The server searched the titles it has: a chat whose new title, still on its way, holds the
    // text is found too, first.
    const std::string wanted = text::to_lower(m.query);
    std::vector<records::ChatListItem> found;
    for (const auto& [id, line] : chat.saving) {
        if (!line.title || text::to_lower(*line.title).find(wanted) == std::string::npos) continue;
        if (std::any_of(m.rows.begin(), m.rows.end(), [&](const auto& row) { return row.id == id; })) continue;
        const records::ChatListItem* known = nullptr;
        auto in = [&](const std::vector<records::ChatListItem>& rows) {
            for (const auto& row : rows)
                if (!known && row.id == id) known = &row;
        };
        in(lists.pinned_chats);
        in(lists.chat_page);
        for (const auto& [folder, rows] : lists.folder_chats) in(rows);
        if (!known) continue;
        found.push_back(*known);
        found.back().title = *line.title;
    }
    found.insert(found.end(), std::make_move_iterator(m.rows.begin()), std::make_move_iterator(m.rows.end()));
    // The server searches the chats out of the archive.
    app::lay_waiting_archives(chat.saving, found, ListSide::Others, false);
    lists.search_results = std::move(found);
}

void App::apply(msg::ArchivedChats m) {
    lay_waiting_titles(chat.saving, m.rows);
    app::lay_waiting_archives(chat.saving, m.rows, ListSide::Archived, true);
    lists.archived_chats = std::move(m.rows);
}

void App::apply(msg::Notes m) { lists.notes = std::move(m.notes); }

void App::apply(msg::Memories m) { lists.memories = std::move(m.memories); }

void App::apply(msg::Users m) { lists.users = std::move(m.users); }

void App::apply(msg::Refresh m) { reload(m.kind); }

const records::Folder* App::find_folder(const std::string& folder_id) const {
    for (const auto& f : lists.folders) {
        if (f.id == folder_id) return &f;
    }
    return nullptr;
}

std::string App::folder_path(const std::string& folder_id) const {
    std::vector<const std::string*> names;
    std::string id = folder_id;
    while (names.size() < max_path_names) {
        const records::Folder* f = find_folder(id);
        if (!f) break;
        names.push_back(&f->name);
        if (!has_parent(*f)) break;
        id = *f->parent_id;
    }
    std::string out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!out.empty()) out += " / ";
        out += **it;
    }
    return out;
}

bool App::folder_within(const std::optional<std::string>& folder_id, const std::string& ancestor_id) const {
    if (!folder_id) return false;
    std::string id = *folder_id;
    // A chain no longer than the folder list (plus the starting id) visits every folder at most once.
    for (std::size_t steps = 0; steps <= lists.folders.size(); ++steps) {
        if (id == ancestor_id) return true;
        const records::Folder* f = find_folder(id);
        if (!f || !has_parent(*f)) return false;
        id = *f->parent_id;
    }
    return false;
}

std::vector<FolderRow> App::folder_rows() const {
    const auto& folders = lists.folders;
    std::unordered_set<std::string> ids;
    for (const auto& f : folders) ids.insert(f.id);
    // Children per parent id, each list in folder order.
    std::unordered_map<std::string, std::vector<std::size_t>> children;
    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (has_parent(folders[i])) {
            children[*folders[i].parent_id].push_back(i);
        } else {
            roots.push_back(i);
        }
    }
    std::vector<std::string> lowered(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) lowered[i] = text::to_lower(folders[i].name);
    auto by_name = [&](std::vector<std::size_t>& v) {
        std::stable_sort(v.begin(), v.end(), [&](std::size_t a, std::size_t b) { return lowered[a] < lowered[b]; });
    };
    by_name(roots);
    for (auto& [parent, kids] : children) by_name(kids);

    std::vector<FolderRow> out;
    std::vector<bool> placed(folders.size(), false);
    // Depth-first with an explicit stack, so that no tree shape can exhaust the call stack.
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, 0);
    while (!stack.empty()) {
        auto [i, depth] = stack.back();
        stack.pop_back();
        if (placed[i]) continue;
        placed[i] = true;
        out.push_back(FolderRow{folders[i], depth});
        if (depth >= max_tree_depth) continue;
        auto found = children.find(folders[i].id);
        if (found == children.end()) continue;
        for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (!placed[i]) out.push_back(FolderRow{folders[i], 0});
    }
    return out;
}

std::optional<std::string> App::chat_title(const std::string& chat_id) const {
    if (chat.conversation.chat_id == chat_id) return chat.conversation.title;
    auto in = [&](const std::vector<records::ChatListItem>& rows) -> const records::ChatListItem* {
        for (const auto& r : rows) {
            if (r.id == chat_id) return &r;
        }
        return nullptr;
    };
    const records::ChatListItem* hit = nullptr;
    if (lists.search_results) hit = in(*lists.search_results);
    if (!hit) hit = in(lists.pinned_chats);
    if (!hit) hit = in(lists.chat_page);
    for (auto it = lists.folder_chats.begin(); !hit && it != lists.folder_chats.end(); ++it) hit = in(it->second);
    if (!hit) hit = in(lists.archived_chats);
    if (!hit) return std::nullopt;
    return hit->title;
}

}  // namespace velmora::app
