// The folder tree and paths built from the server's folder list, opening a chat, forking it,
// deleting a message with its replies, the open chat's own settings, its branches and its replies
// as the user rewrote them, and the user's interface settings.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/app.hpp"
#include "base/text.hpp"
#include "app/chat_tasks.hpp"
#include "app/change_tasks.hpp"
#include "net/task.hpp"
#include "records/season.hpp"

namespace velmora::app {
namespace {

// Deep enough for any real tree; the bound keeps a looping parent chain from running forever.
constexpr std::size_t max_path_names = 33;
constexpr std::size_t max_tree_depth = 16;

// A missing parent id and an empty one both mean a top-level folder.
bool has_parent(const records::Folder& f) { return f.parent_id && !f.parent_id->empty(); }

}  // namespace

// The pointer leads into lists.folders and is good only until that list changes.
const records::Folder* App::find_folder(const std::string& folder_id) const {
    for (const auto& f : lists.folders) {
        if (f.id == folder_id) return &f;
    }
    return nullptr;
}

// Walks from the folder up to its root and then joins the names in reverse, so "Drafts" inside
// "Work" gives "Work / Drafts". An unknown folder gives an empty text, and a parent missing from
// the list ends the path at the last folder found.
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

// A folder counts as within itself, and no folder is within nothing. A looping parent chain that
// does not meet the ancestor ends in false.
bool App::folder_within(const std::optional<std::string>& folder_id, const std::string& ancestor_id) const {
    if (!folder_id) return false;
    std::string id = *folder_id;
    // A chain no longer than the folder list (plus the starting id) visits every folder at most once.
    for (std::size_t steps = 0; steps <= lists.folders.size(); ++steps) {
        // Compared before the lookup, so an ancestor that is itself missing from the list still
        // matches.
        if (id == ancestor_id) return true;
        const records::Folder* f = find_folder(id);
        if (!f || !has_parent(*f)) return false;
        id = *f->parent_id;
    }
    return false;
}

// Gives each entry of the folder list exactly one row, parents before their children and siblings
// by name. Folders are handled by their index in the list, which children, lowered and placed all
// share.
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
    // Lowered once up front, so that the sort does not convert the names again at each comparison.
    std::vector<std::string> lowered(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) lowered[i] = text::to_lower(folders[i].name);
    auto by_name = [&](std::vector<std::size_t>& v) {
        // Being stable, the sort leaves "Work" and "work" in the order the list has them.
        std::stable_sort(v.begin(), v.end(), [&](std::size_t a, std::size_t b) { return lowered[a] < lowered[b]; });
    };
    by_name(roots);
    for (auto& [parent, kids] : children) by_name(kids);

    std::vector<FolderRow> out;
    std::vector<bool> placed(folders.size(), false);
    // Depth-first with an explicit stack, so that no tree shape can exhaust the call stack.
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    // Pushed in reverse because the stack gives back the last one first: for roots A and B, A is
    // popped first and its whole subtree is listed before B.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, 0);
    while (!stack.empty()) {
        auto [i, depth] = stack.back();
        stack.pop_back();
        // Two entries with the same id would each push the same children; the second time they are
        // skipped here.
        if (placed[i]) continue;
        placed[i] = true;
        out.push_back(FolderRow{folders[i], depth});
        // A folder at depth 16 gets its row, but its children are not followed; the loop at the
        // end lists them instead.
        if (depth >= max_tree_depth) continue;
        auto found = children.find(folders[i].id);
        if (found == children.end()) continue;
        for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    // Whatever the walk did not reach is listed at depth 0, so no folder vanishes: one whose
    // parent is not in the list, one nested too deep, or two that name each other as parent and so
    // have no root.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (!placed[i]) out.push_back(FolderRow{folders[i], 0});
    }
    return out;
}

// The open chat's own title comes first, since a chat:title event changes it at once while the
// lists wait for their reload. After that the first list holding the chat decides.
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

// A chat kept in the background is taken from memory without asking the server, so replies still
// streaming into it go on. Any other chat is requested, and pending_open notes which one is
// awaited.
void App::open_chat(const std::string& chat_id) {
    // The winter greeting thaws a chat the first time it is opened today.
    const records::ChatListItem* row = nullptr;
    for (const auto* rows : {&lists.chat_page, &lists.pinned_chats}) {
        for (const auto& r : *rows) {
            if (!row && r.id == chat_id) row = &r;
        }
    }
    for (auto it = lists.folder_chats.begin(); !row && it != lists.folder_chats.end(); ++it) {
        for (const auto& r : it->second) {
            if (!row && r.id == chat_id) row = &r;
        }
    }
    if (row) {
        // Values above 100,000,000,000 are taken as milliseconds and cut to seconds:
        // 1,700,000,000,000 becomes 1,700,000,000, while 1,700,000,000 stays as it is.
        std::int64_t updated = row->updated_at > 100'000'000'000 ? row->updated_at / 1000 : row->updated_at;
        if (seasonal::should_greet(config, chat_id, updated)) {
            seasonal::mark_greeted(config, chat_id);
            chat.opened_chat = OpenedChat{chat_id, seconds_since_start()};
        }
    }
    // Stands before the check for the chat already being open, so choosing that chat again also
    // drops a user_input that has an origin.
    if (replies.user_input && replies.user_input->origin) replies.user_input.reset();
    if (chat.conversation.chat_id == chat_id) return;
    // What is attached belongs to the message being written, not to the chat left: it stays.
    std::vector<Attachment> attachments = std::move(chat.attachments);
    after_sign_in();
    chat.attachments = std::move(attachments);
    for (auto it = chat.background_chats.begin(); it != chat.background_chats.end(); ++it) {
        if (it->chat_id == chat_id) {
            // Moved out before the erase, which ends the iterator. The models are therefore read
            // from chat.conversation, and the loop is left at once.
            chat.conversation = std::move(*it);
            chat.background_chats.erase(it);
            chat.selected_models = chat.conversation.models;
            return;
        }
    }
    chat.pending_open = chat_id;
    if (account.session) start_session_task(app::open_chat(*account.session, chat_id));
}

// The task gets ids and no text, so what is forked is the chat as the server holds it. That is why
// a chat without an id is refused, and why a running or pending reply has to end first.
void App::fork_chat(const std::string& message_id) {
    const chat::Conversation& c = chat.conversation;
    if (!c.chat_id || c.temporary) {
        show_toast(ToastKind::Info, "Only saved chats can be forked.");
        return;
    }
    if (chat_is_busy(c) || replies.pending_requests.contains(c.key)) {
        show_toast(ToastKind::Info, "Wait for the current response to finish before forking.");
        return;
    }
    if (account.session) start_session_task(app::fork_chat(*account.session, *c.chat_id, message_id));
}

// Removes the message and everything below it here first, then moves the view if it was inside the
// removed part, and last tells the server.
void App::delete_message(const std::string& message_id) {
    chat::Conversation& c = chat.conversation;
    std::vector<std::string> removed;
    std::unordered_set<std::string> removed_set;
    std::vector<std::string> stack{message_id};
    while (!stack.empty()) {
        std::string id = std::move(stack.back());
        stack.pop_back();
        auto found = c.messages.find(id);
        // Skips an id that is already gone, which also ends the walk if the children lists form a
        // loop.
        if (found == c.messages.end()) continue;
        // Taken out before the erase destroys the message that holds them.
        std::vector<std::string> kids = std::move(found->second.childrenIds);
        c.messages.erase(found);
        removed_set.insert(id);
        removed.push_back(std::move(id));
        for (auto& k : kids) stack.push_back(std::move(k));
    }
    std::optional<std::string> parent;
    // The message is erased by now, so its parent is found by the child list that still names it.
    // Its descendants need no such step: their parents were erased with them.
    for (auto& [id, m] : c.messages) {
        auto pos = std::find(m.childrenIds.begin(), m.childrenIds.end(), message_id);
        if (pos != m.childrenIds.end()) {
            m.childrenIds.erase(pos);
            parent = id;
            break;
        }
    }
    // If the user is looking at another branch, the view stays where it is.
    if (c.current_id && removed_set.contains(*c.current_id)) {
        if (parent) {
            c.current_id = c.newest_leaf(*parent);
        } else {
            // Without a parent the view goes to the newest remaining root. A message whose parent
            // is not in the chat counts as a root too, and with equal timestamps the first one met
            // is kept.
            const records::Message* newest_root = nullptr;
            for (const auto& [id, m] : c.messages) {
                bool root = !m.parentId || !c.messages.contains(*m.parentId);
                if (root && (!newest_root || m.timestamp > newest_root->timestamp)) newest_root = &m;
            }
            if (newest_root) {
                c.current_id = c.newest_leaf(newest_root->id);
            } else {
                c.current_id.reset();
            }
        }
    }
    if (!c.chat_id || c.temporary) return;
    if (account.session) {
        // Each removed message gets a request of its own, so deleting a question with two replies
        // below it starts three.
        for (const auto& id : removed) start_session_task(app::delete_message(*account.session, *c.chat_id, id));
    }
    save_current_chat();
}

void App::open_chat_from_list(const std::string& chat_id) {
    assert_main_thread();
    open_chat(chat_id);
    end_chat_search();
}

void App::set_system_prompt(const std::string& text) {
    assert_main_thread();
    auto& params = chat.conversation.params;
    // A value of another kind, an array for example, cannot hold named entries, so it is replaced
    // by an empty object.
    if (!params.is_object()) params = Json::object();
    if (text.empty()) {
        // Clearing the prompt removes the key, so no empty "system" entry is left behind.
        params.erase("system");
    } else {
        params["system"] = text;
    }
    save_current_chat();
}

// No value removes the parameter; a JSON null is a value and is stored as one.
void App::set_chat_param(const std::string& name, std::optional<Json> value) {
    assert_main_thread();
    auto& params = chat.conversation.params;
    if (!params.is_object()) params = Json::object();
    if (value) {
        params[name] = std::move(*value);
    } else {
        params.erase(name);
    }
    save_current_chat();
}

// Looks in the open chat only. An id it does not hold changes nothing and starts no save.
void App::rewrite_reply(const std::string& message_id, std::string text) {
    assert_main_thread();
    records::Message* message = chat.conversation.find(message_id);
    if (!message) return;
    message->content = std::move(text);
    save_current_chat();
}

void App::show_branch(const std::string& message_id) {
    assert_main_thread();
    chat.conversation.select_newest_below(message_id);
    save_current_chat();
}

bool App::toggle_temporary_chat() {
    assert_main_thread();
    // save_chat and fork_chat both turn temporary chats away, so the mode can change only before
    // the first message. False tells the caller that nothing was switched.
    if (!chat.conversation.messages.empty()) return false;
    chat.conversation.temporary = !chat.conversation.temporary;
    return true;
}

void App::ui_setting(const std::string& key, Json value) {
    // A settings value that is not an object cannot hold "ui"; the new one keeps only that.
    if (!lists.user_settings.is_object()) lists.user_settings = Json::object();
    // Indexing creates a missing "ui" as null, which the next line turns into an object. The
    // reference reaches into user_settings, so the other keys under "ui" are kept.
    Json& ui = lists.user_settings["ui"];
    if (!ui.is_object()) ui = Json::object();
    ui[key] = std::move(value);
    // Nothing is sent from here; the flag only records that the settings differ.
    lists.settings_changed = true;
}

}  // namespace velmora::app
