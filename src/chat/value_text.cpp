#include "chat/value_text.hpp"

namespace velmora::chat {

std::vector<std::string> content_text_parts(std::span<const json::Value> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) {
        if (part.is_string()) {
            out.push_back(part.get<std::string>());
        } else if (auto text = json::string_member(part, "text")) {
            out.emplace_back(*text);
        }
    }
    return out;
}

std::string value_text(const json::Value* value) {
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    if (!value->is_array()) return {};
    std::string out;
    for (const auto& s : content_text_parts(value->get_ref<const json::Value::array_t&>())) out += s;
    return out;
}

std::optional<std::string> file_url(const json::Value& file) {
    if (auto url = json::string_member(file, "url")) return std::string(*url);
    return std::nullopt;
}

json::Value parsed_or_raw(std::optional<json::Value> parsed, std::string_view text) {
    if (parsed) return std::move(*parsed);
    return json::Value(std::string(text));
}

}  // namespace velmora::chat
