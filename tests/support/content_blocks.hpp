// Chat content blocks as text, for expectations and for what gtest prints when a comparison fails:
// one line a block, "T|text", "D|kind|summary|done or open|body", and "C" followed by
// "|name(arguments)=result" for each call ("-" while it has no result, "!" after a failed one).
#pragma once

#include <fmt/format.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "chat/content_block.hpp"

namespace velmora::testing {

inline std::string show_block(const chat::ContentBlock& block) {
    return std::visit(
        [](const auto& b) -> std::string {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, chat::ContentBlock::Text>) {
                return "T|" + b.text;
            } else if constexpr (std::is_same_v<B, chat::ContentBlock::Details>) {
                return fmt::format("D|{}|{}|{}|{}", b.kind, b.summary, b.done ? "done" : "open", b.body);
            } else {
                std::string s = "C";
                for (const auto& call : b.calls)
                    s += fmt::format("|{}({})={}{}", call.name, call.arguments, call.result.value_or("-"),
                                     call.failed ? "!" : "");
                return s;
            }
        },
        block.block);
}

// Every block's line, each ended by "\n".
inline std::string show(const std::vector<chat::ContentBlock>& blocks) {
    std::string out;
    for (const auto& b : blocks) out += show_block(b) + "\n";
    return out;
}

}  // namespace velmora::testing

namespace velmora::chat {

inline void PrintTo(const ContentBlock& block, std::ostream* os) { *os << testing::show_block(block); }

}  // namespace velmora::chat
