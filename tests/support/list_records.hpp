// The server's list records as tests build them: chat rows and folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/chat_record.hpp"
#include "records/library.hpp"

namespace velmora::testing {

inline records::ChatListItem chat_row(std::string id, std::string title, std::int64_t updated = 0) {
    records::ChatListItem c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.updated_at = updated;
    return c;
}

inline records::Folder folder(std::string id, std::string name, std::optional<std::string> parent = std::nullopt) {
    records::Folder f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.parent_id = std::move(parent);
    return f;
}

}  // namespace velmora::testing
