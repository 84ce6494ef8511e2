/*
 * Turns message records and status entries into display strings. The answer comes from the output
 * items first; the content is parsed only when those items are absent or give nothing but
 * whitespace. The functions share no state and can be called in any order.
 */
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
    // Text blocks are joined without a separator, so the texts on both sides of a dropped section
    // meet directly.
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

std::optional<std::string> status_description(const json::Value& status) {
    auto description = json::string_member(status, "description");
    if (!description) return std::nullopt;
    std::string out(*description);
    constexpr std::string_view placeholder = "{{count}}";
    if (out.find(placeholder) == std::string::npos) return out;
    std::optional<std::uint64_t> count;
    // A negative count is ignored, which leaves the lists below to supply the number.
    if (auto n = json::integer_member(status, "count"); n && *n >= 0) count = std::uint64_t(*n);
    for (const char* list : {"urls", "items"}) {
        const json::Value* v = json::member(status, list);
        // The !count test keeps "items" from overriding "urls"; an empty list still counts and
        // gives 0.
        if (!count && v && v->is_array()) count = v->size();
    }
    if (!count) return out;
    const std::string number = std::to_string(*count);
    // The search resumes behind the inserted number: with 3, "{{count}} of {{count}}" becomes "3
    // of 3".
    for (std::size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + number.size())) {
        out.replace(at, placeholder.size(), number);
    }
    return out;
}

}  // namespace velmora::chat
