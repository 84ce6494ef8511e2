#include "chat/display_blocks.hpp"

#include "base/ascii.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "chat/parse_blocks.hpp"
#include "chat/value_text.hpp"

#include <limits>

namespace velmora::chat {

namespace {

std::optional<std::string> text_of(const json::Value* v) {
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

bool not_blank_text_or_object(const json::Value* v) {
    if (!v) return false;
    if (v->is_object()) return true;
    return v->is_string() && !text::trim(v->get_ref<const std::string&>()).empty();
}

// "duration" as a whole number of seconds; anything else counts as 0.
std::int64_t duration_of(const json::Value& item) {
    const auto* d = member(item, "duration");
    if (!d || !d->is_number_integer()) return 0;
    if (d->is_number_unsigned()) {
        const auto u = d->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
    }
    return d->get<std::int64_t>();
}

std::string shown_arguments(const json::Value& item) {
    const auto* a = member(item, "arguments");
    std::string text = !a ? std::string() : a->is_string() ? a->get<std::string>() : json::to_compact(*a);
    if (auto parsed = try_parse(text)) return json::to_pretty(*parsed);
    return text;
}

ToolCallView tool_call(const json::Value& item, std::string_view status,
                       const std::unordered_map<std::string, const json::Value*>& answered) {
    ToolCallView view;
    view.name = text_of(member(item, "name")).value_or("tool");
    view.arguments = shown_arguments(item);
    const std::string call_id = text_of(member(item, "call_id")).value_or("");
    const json::Value* answer = nullptr;
    if (const auto it = answered.find(call_id); it != answered.end()) {
        answer = it->second;
        view.result = value_text(member(*answer, "output"));
    }
    if (status == "failed") view.failed = true;
    else if (answer && text_of(member(*answer, "status")) == "failed") view.failed = true;
    else if (view.result) view.failed = result_failed(*view.result);
    return view;
}

ContentBlock code_interpreter(const json::Value& item, bool done) {
    const std::string lang = text_of(member(item, "lang")).value_or("python");
    const std::string code = text_of(member(item, "code")).value_or("");
    const auto* o = member(item, "output");
    const std::string output = !o ? std::string() : o->is_string() ? o->get<std::string>() : json::to_compact(*o);
    std::string body = "```" + lang + "\n" + code + "\n```\n";
    if (!output.empty() && output != "null") body += "\n```\n" + output + "\n```\n";
    return {ContentBlock::Details{"code_interpreter", done ? "Analyzed" : "Analyzing…", std::move(body), done}};
}

}  // namespace

std::unordered_map<std::string, const json::Value*> collect_answered_call_ids(std::span<const json::Value> output) {
    std::unordered_map<std::string, const json::Value*> out;
    for (const auto& item : output) {
        if (text_of(member(item, "type")) != "function_call_output") continue;
        if (auto id = text_of(member(item, "call_id"))) out.insert_or_assign(std::move(*id), &item);
    }
    return out;
}

bool result_failed(std::string_view result) {
    auto parsed = try_parse(text::trim(result));
    if (!parsed) return false;
    // A tool may wrap its JSON reply in a JSON string, once or twice.
    for (int unwrap = 0; unwrap < 2 && parsed->is_string(); ++unwrap) {
        auto inner = try_parse(parsed->get_ref<const std::string&>());
        if (!inner) break;
        parsed = std::move(inner);
    }
    const json::Value& v = *parsed;
    if (!v.is_object()) return false;
    if (not_blank_text_or_object(member(v, "error"))) return true;
    if (auto status = text_of(member(v, "status"))) {
        const auto s = text::trim(*status);
        if (ascii::iequals(s, "failed") || ascii::iequals(s, "error")) return true;
    }
    const auto* success = member(v, "success");
    const auto* ok = member(v, "ok");
    const bool success_false = success && success->is_boolean() && !success->get<bool>();
    const bool ok_false = ok && ok->is_boolean() && !ok->get<bool>();
    return (success_false || ok_false) && not_blank_text_or_object(member(v, "message"));
}

std::vector<ContentBlock> display_blocks(const records::Message& message) {
    if (message.output.empty()) return parse_blocks(message.content);
    const auto answered = collect_answered_call_ids(message.output);
    std::vector<ContentBlock> blocks;
    for (const auto& item : message.output) {
        const auto type = text_of(member(item, "type"));
        if (!type) continue;
        const std::string status = text_of(member(item, "status")).value_or("completed");
        const bool done = status != "in_progress";
        if (*type == "message") {
            std::string text = value_text(member(item, "content"));
            if (!text::trim(text).empty()) blocks.push_back({ContentBlock::Text{std::move(text)}});
        } else if (*type == "reasoning") {
            std::string text = value_text(member(item, "content"));
            if (text::trim(text).empty()) text = value_text(member(item, "summary"));
            std::string summary = done ? fmt::format("Thought for {} seconds", duration_of(item)) : "Thinking…";
            blocks.push_back({ContentBlock::Details{"reasoning", std::move(summary), std::string(text::trim(text)), done}});
        } else if (*type == "function_call") {
            ToolCallView view = tool_call(item, status, answered);
            if (!blocks.empty())
                if (auto* run = std::get_if<ContentBlock::ToolCalls>(&blocks.back().block)) {
                    run->calls.push_back(std::move(view));
                    continue;
                }
            blocks.push_back({ContentBlock::ToolCalls{{std::move(view)}}});
        } else if (*type == "open_webui:code_interpreter") {
            blocks.push_back(code_interpreter(item, done));
        }
        // Other types ("function_call_output" among them) draw nothing and keep a run of calls going.
    }
    return blocks;
}

}  // namespace velmora::chat
