#include "chat/new_message.hpp"

#include "base/uuid.hpp"

#include <chrono>

namespace velmora::chat {

std::int64_t unix_seconds_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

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
