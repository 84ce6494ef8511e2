// Saving the current work to a file the user names: a chat as its server JSON, a Code session as
// Markdown. The texts are built here; the command that asks for them picks the target.
#pragma once

#include <string>
#include <string_view>

#include "app/app_msg.hpp"
#include "chat/conversation.hpp"
#include "records/session.hpp"

namespace velmora::app {

// The title made safe for a file name: every character that is neither a Unicode letter or digit
// nor "-" becomes "_". Nothing else changes (no shortening, no lower-casing).
std::string export_stem(std::string_view title);

// "chat-export-{stem}.json" and "session-{stem}.md".
std::string chat_export_name(std::string_view title);
std::string session_export_name(std::string_view title);

// The chat file: {"chat": the server form, "id": the server id or null, "title": the title}, two
// spaces per level, keys in ascending byte order, no line break after the closing brace.
std::string chat_export_text(const chat::Conversation& chat);

// The session as Markdown: a header with title, folder and model, then each user turn as a
// "## You" section and each assistant step as its answer, one line per tool call and the diff of
// each change.
std::string session_markdown(const records::Session& session);

struct ExportNotice {
    ToastKind kind = ToastKind::Info;
    std::string text;
};

// Writes the export and says how it went: "Saved to {}" with the path as given, or the system's
// error text alone. The file is replaced atomically, so a failure half way leaves a file the user
// already had under that name as it was. A new file gets mode 0644, a replaced one keeps its own.
// Only a regular file of the user's own is replaced: a link (planted under the default name, say),
// a device or another user's file is refused and nothing is written anywhere.
ExportNotice write_export(const std::string& target, std::string_view bytes);

}  // namespace velmora::app
