// The blocks a chat message is drawn as: plain Markdown text, a foldable section (reasoning, a
// details section of the server, a code-interpreter run), or a run of tool calls.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::chat {

// One tool call shown inside a tool-call block.
struct ToolCallView {
    std::string name;
    std::string arguments;
    std::optional<std::string> result;  // absent until the call is answered
    bool failed = false;

    bool operator==(const ToolCallView&) const = default;
};

struct ContentBlock {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Details {
        std::string kind;     // "reasoning", "tool_calls", "code_interpreter", "details", or any type
        std::string summary;  // the label of the folded section
        std::string body;
        bool done = true;     // false while the section is still being written
        bool operator==(const Details&) const = default;
    };
    struct ToolCalls {
        std::vector<ToolCallView> calls;
        bool operator==(const ToolCalls&) const = default;
    };

    std::variant<Text, Details, ToolCalls> block;

    bool operator==(const ContentBlock&) const = default;
};

}  // namespace velmora::chat
