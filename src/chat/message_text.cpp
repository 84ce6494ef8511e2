#include "chat/message_text.hpp"

#include "base/json_member.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "chat/output_items.hpp"
#include "chat/parse_blocks.hpp"

namespace velmora::chat {

std::string visible_text(const records::Message& message) {
    if (!message.output.empty()) {
        const std::string text = output_text(message.output);
        const auto trimmed = text::trim(text);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    std::string out;
    for (const auto& block : parse_blocks(message.content))
        if (const auto* t = std::get_if<ContentBlock::Text>(&block.block)) out += t->text;
    return std::string(text::trim(out));
}

std::optional<std::string> content_text(const records::Message& message) {
    if (!message.error) return std::nullopt;
    const json::Value& e = *message.error;
    if (auto content = json::string_member(e, "content")) return std::string(*content);
    if (e.is_string()) return e.get<std::string>();
    return json::to_compact(e);
}

}  // namespace velmora::chat
