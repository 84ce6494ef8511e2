/*
 * Parses reply text through json::from_text, guided by the field tables in the header, and lets
 * its errors reach the caller.
 */
#include "records/chat_record.hpp"

namespace velmora::records {

ChatListItem ChatListItem::deserialize(std::string_view text) { return json::from_text<ChatListItem>(text); }

std::vector<ChatListItem> ChatListItem::read_list(std::string_view text) {
    return json::from_text<std::vector<ChatListItem>>(text);
}

ChatRecord ChatRecord::deserialize(std::string_view text) { return json::from_text<ChatRecord>(text); }

}  // namespace velmora::records
