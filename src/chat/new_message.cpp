/*
 * Builds a finished message record from a role, text and optional parent id, moving the strings in
 * and giving it a fresh UUID.
 */
#include "chat/new_message.hpp"

#include "base/uuid.hpp"

namespace velmora::chat {

records::Message new_message(std::string role, std::string content, std::optional<std::string> parent,
                             std::int64_t now) {
    records::Message m;
    m.id = new_uuid_v4();
    m.role = std::move(role);
    m.content = std::move(content);
    m.parentId = std::move(parent);
    m.timestamp = now;
    m.done = true;
    return m;
}

}  // namespace velmora::chat
