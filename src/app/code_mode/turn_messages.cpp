// The session's transcript as the chat-completions message list a turn starts from.
#include "app/code_mode/turns.hpp"

#include "agent/reply.hpp"
#include "base/text.hpp"
#include "chat/think_tags.hpp"

namespace velmora::code_mode {
using nlohmann::json;

std::vector<json> turn_messages(std::string system, const records::Session& session) {
    std::vector<json> out;
    out.push_back(json{{"role", "system"}, {"content", std::move(system)}});
    for (const auto& item : session.items) {
        if (const auto* user = std::get_if<records::Item::User>(&item.v)) {
            out.push_back(json{{"role", "user"}, {"content", user->text}});
            continue;
        }
        // An item that is not a User has to be an Assistant: std::get throws on anything else.
        const auto& reply = std::get<records::Item::Assistant>(item.v);
        std::string visible = chat::strip_reasoning(reply.text);
        // A reply of nothing but reasoning adds no message. One with tool calls stays even without
        // visible text, because the tool messages below have to follow the assistant message that
        // made the calls.
        if (text::trim(visible).empty() && reply.tool_calls.empty()) continue;
        json message = agent::assistant_message(visible, reply.reasoning, reply.text);
        if (!reply.tool_calls.empty()) message["tool_calls"] = agent::tool_calls_json(reply.tool_calls);
        out.push_back(std::move(message));
        for (const auto& call : reply.tool_calls) {
            // Each call gets an answer, if only a placeholder, since the chat-completions format
            // expects one for every tool_call_id. `pruned` is tested first, so a pruned call's
            // stored result is left out.
            std::string content = call.pruned   ? std::string(pruned_placeholder)
                                  : call.result ? *call.result
                                                : std::string(not_run_placeholder);
            out.push_back(json{{"role", "tool"}, {"tool_call_id", call.id}, {"name", call.name}, {"content", content}});
        }
    }
    return out;
}

}  // namespace velmora::code_mode
