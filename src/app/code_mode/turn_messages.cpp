// The session's transcript as the chat-completions message list a turn starts from.
#include "app/code_mode/turn_start.hpp"

#include "base/text.hpp"
#include "chat/think_tags.hpp"

namespace velmora::code_mode {
namespace {

using nlohmann::json;

// The assistant message of a saved reply: the visible text, and the reasoning (streamed, or taken
// out of think tags in the text) as "reasoning_content".
json assistant_message(const records::Item::Assistant& reply, std::string visible) {
    json m{{"role", "assistant"}, {"content", std::move(visible)}};
    std::string reasoning = reply.reasoning;
    if (text::trim(reasoning).empty()) {
        reasoning = chat::has_think_marker(reply.text) ? chat::split_think_tags(reply.text).reasoning : std::string();
    }
    if (!text::trim(reasoning).empty()) m["reasoning_content"] = std::string(text::trim(reasoning));
    if (!reply.tool_calls.empty()) {
        json calls = json::array();
        for (const auto& call : reply.tool_calls) {
            calls.push_back(json{{"id", call.id},
                                 {"type", "function"},
                                 {"function", json{{"name", call.name}, {"arguments", call.arguments}}}});
        }
        m["tool_calls"] = std::move(calls);
    }
    return m;
}

}  // namespace

std::vector<json> turn_messages(std::string system, const records::Session& session) {
    std::vector<json> out;
    out.push_back(json{{"role", "system"}, {"content", std::move(system)}});
    for (const auto& item : session.items) {
        if (const auto* user = std::get_if<records::Item::User>(&item.v)) {
            out.push_back(json{{"role", "user"}, {"content", user->text}});
            continue;
        }
        const auto& reply = std::get<records::Item::Assistant>(item.v);
        std::string visible = chat::strip_reasoning(reply.text);
        if (text::trim(visible).empty() && reply.tool_calls.empty()) continue;
        out.push_back(assistant_message(reply, std::move(visible)));
        for (const auto& call : reply.tool_calls) {
            std::string content = call.pruned   ? std::string(pruned_placeholder)
                                  : call.result ? *call.result
                                                : std::string(not_run_placeholder);
            out.push_back(json{{"role", "tool"}, {"tool_call_id", call.id}, {"name", call.name}, {"content", content}});
        }
    }
    return out;
}

}  // namespace velmora::code_mode
