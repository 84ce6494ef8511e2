#include "chat/value_text.hpp"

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

}  // namespace velmora::chat
