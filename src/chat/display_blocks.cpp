/*
 * Turns a stored message into the list of blocks to draw. A message with output items is drawn by
 * one walk over them in order, with the tool results indexed by call id beforehand; one without
 * any is parsed from its content. Each item yields at most one block, and a tool call joins the
 * block before it when that one already holds calls. Whether a call failed is settled while its
 * view is built, from the statuses first and then from the result text.
 */
#include "chat/display_blocks.hpp"

#include "base/ascii.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "chat/parse_blocks.hpp"
#include "chat/value_text.hpp"

#include <limits>

namespace velmora::chat {

namespace {

// Decides whether an "error" or "message" member really says something. Null, a number, a boolean,
// an array and a blank text do not count, so {"error": null} and {"error": " "} are no failure; an
// object counts even when it is empty.
bool not_blank_text_or_object(const json::Value* v) {
    if (!v) return false;
    if (v->is_object()) return true;
    return v->is_string() && !text::trim(v->get_ref<const std::string&>()).empty();
}

// "duration" as a whole number of seconds; anything else counts as 0.
std::int64_t duration_of(const json::Value& item) {
    return json::integer_member(item, "duration").value_or(0);
}

// Arguments may come as a text holding JSON or as a JSON value; both go through one text form and
// are then laid out with indentation. A text that does not parse, such as arguments cut off
// midway, is shown as it stands, and an absent member gives an empty text.
std::string shown_arguments(const json::Value& item) {
    const auto* a = member(item, "arguments");
    std::string text = !a ? std::string() : a->is_string() ? a->get<std::string>() : json::to_compact(*a);
    if (auto parsed = try_parse(text)) return json::to_pretty(*parsed);
    return text;
}

ToolCallView tool_call(const json::Value& item, std::string_view status,
                       const std::unordered_map<std::string, const json::Value*>& answered) {
    ToolCallView view;
    view.name = string_member(item, "name").value_or("tool");
    view.arguments = shown_arguments(item);
    const std::string call_id(string_member(item, "call_id").value_or(""));
    const json::Value* answer = nullptr;
    if (const auto it = answered.find(call_id); it != answered.end()) {
        answer = it->second;
        view.result = value_text(member(*answer, "output"));
    }
    // The call's own status decides first, then its answer's, and the result text is searched only
    // when neither says "failed". A call without an answer therefore counts as failed only through
    // its own status.
    if (status == "failed") view.failed = true;
    else if (answer && string_member(*answer, "status") == "failed") view.failed = true;
    else if (view.result) view.failed = result_failed(*view.result);
    return view;
}

ContentBlock code_interpreter(const json::Value& item, bool done) {
    const std::string lang(string_member(item, "lang").value_or("python"));
    const std::string code(string_member(item, "code").value_or(""));
    const auto* o = member(item, "output");
    const std::string output = !o ? std::string() : o->is_string() ? o->get<std::string>() : json::to_compact(*o);
    std::string body = "```" + lang + "\n" + code + "\n```\n";
    // A JSON null written out compactly is the text "null", so this test keeps a run without
    // output from drawing a second fence around that word.
    if (!output.empty() && output != "null") body += "\n```\n" + output + "\n```\n";
    return {ContentBlock::Details{"code_interpreter", done ? "Analyzed" : "Analyzing…", std::move(body), done}};
}

}  // namespace

std::unordered_map<std::string, const json::Value*> collect_answered_call_ids(std::span<const json::Value> output) {
    std::unordered_map<std::string, const json::Value*> out;
    for (const auto& item : output) {
        if (string_member(item, "type") != "function_call_output") continue;
        if (auto id = string_member(item, "call_id")) out.insert_or_assign(std::string(*id), &item);
    }
    return out;
}

bool result_failed(std::string_view result) {
    // Plain text is never a failure, whatever it says: only a result that parses as JSON can
    // report one.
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
    if (auto status = string_member(v, "status")) {
        const auto s = text::trim(*status);
        if (ascii::iequals(s, "failed") || ascii::iequals(s, "error")) return true;
    }
    // The comparison holds only when the member is there and false; an absent one gives an empty
    // optional, which is not equal to false. Such a flag needs a "message" beside it: {"ok":
    // false, "message": "No access"} failed, {"ok": false} alone did not.
    const bool success_false = json::bool_member(v, "success") == false;
    const bool ok_false = json::bool_member(v, "ok") == false;
    return (success_false || ok_false) && not_blank_text_or_object(member(v, "message"));
}

std::vector<ContentBlock> display_blocks(const records::Message& message) {
    if (message.output.empty()) return parse_blocks(message.content);
    // Built before the walk because a call's answer is an item of its own and may come later in
    // the list than the call.
    const auto answered = collect_answered_call_ids(message.output);
    std::vector<ContentBlock> blocks;
    for (const auto& item : message.output) {
        const auto type = string_member(item, "type");
        if (!type) continue;
        const std::string status(string_member(item, "status").value_or("completed"));
        // An item without a status counts as completed, and every status but "in_progress" counts
        // as done, "failed" included.
        const bool done = status != "in_progress";
        if (*type == "message") {
            std::string text = value_text(member(item, "content"));
            if (!text::trim(text).empty()) blocks.push_back({ContentBlock::Text{std::move(text)}});
        } else if (*type == "reasoning") {
            std::string text = value_text(member(item, "content"));
            // The summary stands in only when the content is blank. With both blank the block is
            // still drawn, with an empty body, whereas a blank answer text above draws nothing.
            if (text::trim(text).empty()) text = value_text(member(item, "summary"));
            std::string summary = done ? fmt::format("Thought for {} seconds", duration_of(item)) : "Thinking…";
            blocks.push_back({ContentBlock::Details{"reasoning", std::move(summary), std::string(text::trim(text)), done}});
        } else if (*type == "function_call") {
            ToolCallView view = tool_call(item, status, answered);
            // Only the last block is looked at. Call, its output, call gives one block with two
            // calls, since the output item pushes nothing; call, answer text, call gives three
            // blocks.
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
