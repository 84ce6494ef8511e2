// The user's edits of the open chat: deleting a message with its replies, the chat's own system
// prompt and model parameters, a reply as the user rewrote it, the branch shown, and whether the
// chat is temporary. Each edit of a saved chat is saved with it.
#include <algorithm>
#include <unordered_set>

#include "app/app.hpp"
#include "app/lists/chat_changes.hpp"
#include "net/task.hpp"

namespace velmora::app {

void show_after_removal(chat::Conversation& c, const std::optional<std::string>& parent) {
    if (parent && c.messages.contains(*parent)) {
        c.current_id = c.newest_leaf(*parent);
        return;
    }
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

void App::delete_message(const std::string& message_id) {
    chat::Conversation& c = chat.conversation;
    std::vector<std::string> removed;
    std::unordered_set<std::string> removed_set;
    std::vector<std::string> stack{message_id};
    while (!stack.empty()) {
        std::string id = std::move(stack.back());
        stack.pop_back();
        auto found = c.messages.find(id);
        if (found == c.messages.end()) continue;
        std::vector<std::string> kids = std::move(found->second.childrenIds);
        c.messages.erase(found);
        removed_set.insert(id);
        removed.push_back(std::move(id));
        for (auto& k : kids) stack.push_back(std::move(k));
    }
    std::optional<std::string> parent;
    for (auto& [id, m] : c.messages) {
        auto pos = std::find(m.childrenIds.begin(), m.childrenIds.end(), message_id);
        if (pos != m.childrenIds.end()) {
            m.childrenIds.erase(pos);
            parent = id;
            break;
        }
    }
    if (c.current_id && removed_set.contains(*c.current_id)) show_after_removal(c, parent);
    if (removed.empty() || !c.chat_id || c.temporary) return;
    if (account.session) {
        for (const auto& id : removed) {
            start_chat_write(*c.chat_id, ChatWrite::Content, "the deletion of a message in " + quoted_chat_title(*c.chat_id),
                             app::delete_message_task(*account.session, *c.chat_id, id));
        }
    }
    // The server takes the deletion itself, in the history only; the save behind it writes the
    // message shown last and the flat thread list, which would otherwise still hold what was
    // deleted: the server keeps the one written when the chat was made, and older clients read it.
    ChatPatch patch;
    patch.deleted.insert(removed.begin(), removed.end());
    patch.sets_current = true;
    patch.current_id = c.current_id;
    patch.writes_thread = true;
    save_current_chat(std::move(patch));
}

void App::set_system_prompt(const std::string& text) {
    assert_main_thread();
    auto& params = chat.conversation.params;
    if (!params.is_object()) params = Json::object();
    if (text.empty()) {
        params.erase("system");
    } else {
        params["system"] = text;
    }
    save_current_chat();
}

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

void App::rewrite_reply(const std::string& message_id, std::string text) {
    assert_main_thread();
    records::Message* message = chat.conversation.find(message_id);
    if (!message) return;
    message->content = std::move(text);
    ChatPatch patch;
    patch.fields[message_id] = Json{{"content", message->content}};
    save_current_chat(std::move(patch));
}

void App::show_branch(const std::string& message_id) {
    assert_main_thread();
    chat.conversation.select_newest_below(message_id);
    ChatPatch patch;
    patch.sets_current = true;
    patch.current_id = chat.conversation.current_id;
    save_current_chat(std::move(patch));
}

bool App::toggle_temporary_chat() {
    assert_main_thread();
    if (!chat.conversation.messages.empty()) return false;
    chat.conversation.temporary = !chat.conversation.temporary;
    return true;
}

}  // namespace velmora::app
