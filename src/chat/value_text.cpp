#include "chat/value_text.hpp"

#include "base/error.hpp"
#include "base/json_read.hpp"

namespace velmora::chat {

std::vector<std::string> collect_text_parts(std::span<const json::Value> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) {
        if (!part.is_object()) continue;
        const auto it = part.find("text");
        if (it != part.end() && it->is_string()) out.push_back(it->get<std::string>());
    }
    return out;
}

std::vector<std::string> content_text_parts(std::span<const json::Value> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) {
        if (part.is_string()) {
            out.push_back(part.get<std::string>());
        } else if (part.is_object()) {
            const auto it = part.find("text");
            if (it != part.end() && it->is_string()) out.push_back(it->get<std::string>());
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
    if (!file.is_object()) return std::nullopt;
    const auto it = file.find("url");
    if (it == file.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

json::Value parsed_or_raw(std::optional<json::Value> parsed, std::string_view text) {
    if (parsed) return std::move(*parsed);
    return json::Value(std::string(text));
}

std::optional<json::Value> try_parse(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const Error&) {
        return std::nullopt;
    }
}

const json::Value* member(const json::Value& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

}  // namespace velmora::chat
