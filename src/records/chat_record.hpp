// Server chats as the chat requests return them: a row of a chat list, and one whole chat whose
// chat document is kept as it came (the in-memory chat is built from it elsewhere).
#pragma once

#include "base/json_read.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::records {

struct ChatListItem {
    std::string id;
    std::string title;
    std::int64_t updated_at = 0;  // as the server sends it
    std::int64_t created_at = 0;

    // Reads one row from a reply body. Throws velmora::Error.
    static ChatListItem deserialize(std::string_view text);
    // Reads a reply body that is an array of rows; the first bad row fails the list.
    static std::vector<ChatListItem> read_list(std::string_view text);

    bool operator==(const ChatListItem&) const = default;
};

struct ChatRecord {
    std::string id;
    std::string title;
    json::Value chat;  // the server's chat document, not examined here; null when absent
    std::int64_t updated_at = 0;
    std::int64_t created_at = 0;
    std::optional<std::string> share_id;
    bool archived = false;
    std::optional<bool> pinned;  // a row that says nothing about pinning differs from false
    std::optional<std::string> folder_id;
    std::optional<std::vector<json::Value>> tasks;

    // Reads a reply body. Throws velmora::Error.
    static ChatRecord deserialize(std::string_view text);

    bool operator==(const ChatRecord&) const = default;
};

}  // namespace velmora::records

template <>
struct velmora::json::RecordTable<velmora::records::ChatListItem> {
    using R = velmora::records::ChatListItem;
    static constexpr std::string_view name = "ChatListItem";
    static constexpr std::array fields = {
        json::field<&R::id>("id"),
        json::field<&R::title>("title"),
        json::field<&R::updated_at>("updated_at"),
        json::field<&R::created_at>("created_at"),
    };
};

template <>
struct velmora::json::RecordTable<velmora::records::ChatRecord> {
    using R = velmora::records::ChatRecord;
    static constexpr std::string_view name = "ChatRecord";
    static constexpr std::array fields = {
        json::field<&R::id>("id"),
        json::field<&R::title>("title"),
        json::field<&R::chat>("chat"),
        json::field<&R::updated_at>("updated_at"),
        json::field<&R::created_at>("created_at"),
        json::field<&R::share_id>("share_id"),
        json::field<&R::archived>("archived"),
        json::field<&R::pinned>("pinned"),
        json::field<&R::folder_id>("folder_id"),
        json::field<&R::tasks>("tasks"),
    };
};
