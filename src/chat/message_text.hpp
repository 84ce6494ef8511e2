// The texts a reader sees of a chat message: its answer without reasoning and sections, its error.
#pragma once

#include "records/message.hpp"

#include <optional>
#include <string>

namespace velmora::chat {

// The answer text: the output items' message texts when they say anything, else the text blocks of
// the content (reasoning and details sections left out); trimmed.
std::string visible_text(const records::Message& message);

// The message's error as text: an object's "content" text, a text itself, else compact JSON.
std::optional<std::string> content_text(const records::Message& message);

// A status entry's description as the reader sees it. A server writes "{{count}}" where the number
// of the entry's sources belongs ("Searched {{count}} sites"): it is filled with the entry's own
// "count", else the length of its "urls", else of its "items"; left as it is when none is there.
std::optional<std::string> status_description(const json::Value& status);

}  // namespace velmora::chat
