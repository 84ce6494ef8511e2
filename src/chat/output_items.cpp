/*
 * Queries a list of JSON output items without changing it, choosing items by their "type" and
 * passing over the rest. output_text calls message_items_text repeatedly with one shared position
 * until it returns none. tool_call_statuses collects the answered ids first, then returns the
 * first waiting call that is not among them.
 */
#include "chat/output_items.hpp"

#include "base/text.hpp"
#include "chat/value_text.hpp"

namespace velmora::chat {

std::optional<std::string> message_items_text(std::span<const json::Value> items, std::size_t& pos) {
    while (pos < items.size()) {
        // The position moves before the checks, so skipped items are passed too and the next call
        // starts behind the returned one.
        const json::Value& item = items[pos++];
        if (string_member(item, "type") != "message") continue;
        std::string text = value_text(member(item, "content"));
        if (!text::trim(text).empty()) return text;
    }
    return std::nullopt;
}

std::string output_text(std::span<const json::Value> items) {
    std::string out;
    std::size_t pos = 0;
    bool first = true;
    while (auto text = message_items_text(items, pos)) {
        if (!first) out += '\n';
        out += *text;
        first = false;
    }
    return out;
}

std::set<std::string> answered_call_ids(std::span<const json::Value> items) {
    std::set<std::string> out;
    for (const auto& item : items) {
        if (string_member(item, "type") != "function_call_output") continue;
        if (auto id = string_member(item, "call_id")) out.emplace(*id);
    }
    return out;
}

std::optional<PendingToolCall> tool_call_statuses(std::span<const json::Value> items) {
    const auto answered = answered_call_ids(items);
    for (const auto& item : items) {
        if (string_member(item, "type") != "function_call") continue;
        const auto status = string_member(item, "status");
        if (status != "requires_approval" && status != "pending") continue;
        const auto* id = member(item, "call_id");
        // "id" stands in only when "call_id" is absent; a "call_id" that is not a string makes the
        // loop skip the call.
        if (!id) id = member(item, "id");
        if (!id || !id->is_string() || answered.contains(id->get<std::string>())) continue;
        PendingToolCall call;
        call.call_id = id->get<std::string>();
        call.name = string_member(item, "name").value_or("tool");
        const auto* args = member(item, "arguments");
        // Absent arguments become JSON null, and values other than strings are copied unchanged.
        if (!args) call.arguments = nullptr;
        else if (args->is_string()) call.arguments = parsed_or_raw(try_parse(args->get_ref<const std::string&>()), args->get_ref<const std::string&>());
        else call.arguments = *args;
        return call;
    }
    return std::nullopt;
}

}  // namespace velmora::chat
