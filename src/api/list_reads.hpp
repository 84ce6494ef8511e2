// The list reads of the sidebar and the pickers. Each gives the records the server sent, in reply
// order, and throws velmora::Error on failure (an error status, a body that does not decode, no
// connection).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "net/awaitable_fwd.hpp"
#include "records/chat_record.hpp"
#include "records/knowledge.hpp"
#include "records/library.hpp"
#include "records/model.hpp"
#include "records/user_row.hpp"

namespace velmora::api {

using ChatRows = std::vector<records::ChatListItem>;

// The names picked by `tag_name`.
net::Awaitable<std::vector<std::string>> read_chat_tags(ServerSession session, std::string chat_id);
// The query is "?text={text}&page=1" in the web form encoding. A body that does not decode fails
// with the reader's text alone.
net::Awaitable<ChatRows> search_chats(ServerSession session, std::string text);
net::Awaitable<ChatRows> read_chat_page(ServerSession session, std::int32_t page);
net::Awaitable<ChatRows> read_pinned_chats(ServerSession session);
// The first page of the folder's chats.
net::Awaitable<ChatRows> read_folder_chats(ServerSession session, std::string folder_id);
net::Awaitable<ChatRows> read_archived_chats(ServerSession session);
net::Awaitable<std::vector<records::Note>> read_notes(ServerSession session);
net::Awaitable<std::vector<records::Tool>> read_tools(ServerSession session);
// From the reply's "data" when it is an object that has it, else from the reply.
net::Awaitable<std::vector<records::Model>> read_models(ServerSession session);
net::Awaitable<std::vector<records::Folder>> read_folders(ServerSession session);
net::Awaitable<std::vector<records::Memory>> read_memories(ServerSession session);
net::Awaitable<std::vector<records::Prompt>> read_prompts(ServerSession session);
// The first page of users; "query" is added only for a non-empty (untrimmed) search text. The
// rows come from the reply's "users" when it is an object that has it, else from the reply; a
// value that is not a list of users fails with the reader's text alone.
net::Awaitable<std::vector<records::UserRow>> read_users(ServerSession session, std::string search);
// From the reply's "items" when it is an object that has them, else from the reply; a value that
// is not a list of collections fails with the reader's text alone.
net::Awaitable<std::vector<records::Knowledge>> read_knowledge(ServerSession session);

// The tag name an element of the tags reply gives: its "name" when it is an object whose "name"
// is a string (also an empty one); nothing for any other element.
std::optional<std::string> tag_name(const nlohmann::json& element);

}  // namespace velmora::api
