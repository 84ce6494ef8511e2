// Messages this program makes itself: the user's own message and the placeholder a reply fills.
#pragma once

#include "base/clock.hpp"
#include "records/message.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::chat {

// A finished message with a new random id, stamped `now` (Unix seconds), in no tree yet. Callers
// that build a reply placeholder set its model fields and clear `done` themselves.
records::Message new_message(std::string role, std::string content, std::optional<std::string> parent,
                             std::int64_t now = clock::unix_seconds());

}  // namespace velmora::chat
