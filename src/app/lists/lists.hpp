// The state of the server's lists: what the sidebar and the pickers show, the chat history's
// search, and when each kind of list was last reloaded. The operations are in lists.cpp and
// chat_changes.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/server_info.hpp"
#include "app/app_msg.hpp"
#include "records/chat_record.hpp"
#include "records/knowledge.hpp"
#include "records/library.hpp"
#include "records/model.hpp"
#include "records/user_row.hpp"

namespace velmora::app {

// One folder of the tree in display order, with its depth (0 at the top).
struct FolderRow {
    records::Folder folder;
    std::size_t depth = 0;
};

// What the server lists, replaced whole by each result (the chat list merges page by page). All of
// it belongs to the account that loaded it: a sign-out starts again from a fresh one, so that no
// list added here can outlive its account.
struct ServerLists {
    api::ServerInfo server_info;
    std::vector<records::Model> models;
    // The model list was asked for at sign-in and has not arrived yet: which model a message goes
    // to is not known, so a message sent meanwhile waits for it.
    bool models_due = false;
    // Likewise the configuration and the tool list: the model's default tools and switches are
    // worked out from them, so the message waits for them too. A load that fails counts as come.
    bool server_info_due = false;
    bool tools_due = false;
    std::vector<records::Prompt> prompts;
    std::vector<records::Tool> tools;
    std::vector<records::Knowledge> knowledge;
    std::vector<records::Folder> folders;
    std::vector<records::Note> notes;
    std::vector<records::Memory> memories;
    std::vector<records::UserRow> users;
    std::vector<records::ChatListItem> chat_page;
    std::vector<records::ChatListItem> pinned_chats;
    std::vector<records::ChatListItem> archived_chats;
    // Which of the lists above have arrived since the sign-in. Until one has, its being empty says
    // nothing of what the server holds: a picker of it opens to be filled on arrival.
    struct Loaded {
        bool server_info = false;
        bool prompts = false;
        bool tools = false;
        bool knowledge = false;
        bool user_settings = false;
    };
    Loaded loaded;
    std::uint32_t chat_page_number = 1;
    bool more_chats = true;
    bool loading_more = false;
    std::string search_query;
    std::optional<std::vector<records::ChatListItem>> search_results;
    // When the search typed into the chat history goes out: typing waits for a pause.
    std::optional<double> search_due;
    // Counts the changes of the lists above (every list result, and the search's end), so that an
    // open picker knows to list them again.
    std::uint64_t revision = 0;
    std::map<std::string, std::vector<records::ChatListItem>> folder_chats;
    Json user_settings = Json{{"ui", Json::object()}};
    bool settings_changed = false;
    // The user's settings were asked for and have not arrived yet.
    bool settings_due = false;
    // The "ui" keys the user changed before the account's settings arrived, with their new values.
    // The server replaces "ui" whole: written alone they would wipe what it holds, so they wait and
    // go merged over the server's own.
    Json ui_changes_waiting = Json::object();
    // When each kind of list was last reloaded and whether another reload waits for its window
    // to pass: live events can ask for reloads by the thousand, and the server sees at most one
    // per kind and window.
    struct ReloadGate {
        double last = -1e300;
        bool waiting = false;
    };
    std::array<ReloadGate, std::size_t(RefreshKind::Archived) + 1> reload_gates{};
};

}  // namespace velmora::app
