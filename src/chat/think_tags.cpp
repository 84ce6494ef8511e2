#include "chat/think_tags.hpp"

#include <array>
#include <utility>

namespace velmora::chat {

namespace {

struct TagPair {
    std::string_view open, close;
};

// Earlier pairs win when two openers start at the same position.
constexpr std::array<TagPair, 8> pairs = {{
    {"<think>", "</think>"},
    {"<thinking>", "</thinking>"},
    {"<reason>", "</reason>"},
    {"<reasoning>", "</reasoning>"},
    {"<thought>", "</thought>"},
    {"<Thought>", "</Thought>"},
    {"<|begin_of_thought|>", "<|end_of_thought|>"},
    {"◁think▷", "◁/think▷"},
}};

}  // namespace

ThinkSplit split_think_tags(std::string_view text) {
    std::size_t best = std::string_view::npos;
    const TagPair* pair = nullptr;
    for (const auto& p : pairs) {
        const auto at = text.find(p.open);
        if (at < best) {
            best = at;
            pair = &p;
        }
    }
    if (pair) {
        const auto before = text.substr(0, best);
        const auto rest = text.substr(best + pair->open.size());
        const auto close = rest.find(pair->close);
        if (close == std::string_view::npos) return {std::string(rest), std::string(before), true};
        std::string answer(before);
        answer += rest.substr(close + pair->close.size());
        return {std::string(rest.substr(0, close)), std::move(answer), false};
    }
    // A closer without its opener: the model's template put the opener into the prompt. A closer
    // that comes after a details section belongs to that section's quoted text, not to the answer.
    for (const auto& p : pairs) {
        const auto at = text.find(p.close);
        if (at == std::string_view::npos) continue;
        const auto before = text.substr(0, at);
        if (at > 0 && before.find("<details") != std::string_view::npos) continue;
        return {std::string(before), std::string(text.substr(at + p.close.size())), false};
    }
    return {{}, std::string(text), false};
}

bool has_think_marker(std::string_view text) {
    for (const auto& p : pairs)
        if (text.find(p.open) != std::string_view::npos || text.find(p.close) != std::string_view::npos)
            return true;
    return false;
}

std::string strip_reasoning(std::string_view text) {
    if (!has_think_marker(text)) return std::string(text);
    return split_think_tags(text).answer;
}

}  // namespace velmora::chat
