/*
 * Builds a model reply from stream events and turns the result into tool calls and messages.
 * on_stream_event fills the accumulator behind the sink and posts events for the view; after the
 * stream, collect_tool_calls reads the gathered fragments, while parse_text_tool_calls serves
 * calls written into the text. Both give calls the same shape, with a fresh id where none was
 * received. The accumulator and the baseline are reached by reference, so a const sink still
 * changes them.
 */
#include "agent/reply.hpp"

#include <algorithm>
#include <array>

#include "api/json_object.hpp"
#include "base/json_member.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "chat/think_tags.hpp"

namespace velmora::agent {

namespace {

using Json = nlohmann::json;

constexpr std::string_view open_tag = "<tool_call>";
constexpr std::string_view close_tag = "</tool_call>";

records::ToolCall pending_call(std::string id, std::string name, std::string arguments) {
    records::ToolCall call;
    call.id = std::move(id);
    call.name = std::move(name);
    call.arguments = std::move(arguments);
    return call;
}

void take_call_delta(const ReplySink& sink, api::StreamEvent::ToolCallDelta delta) {
    // The first fragment of an index creates its part. The first id and the first non-empty name
    // stay, while arguments are joined in order of arrival.
    auto& part = sink.reply.parts[delta.index];
    if (!part.id) part.id = std::move(delta.id);
    if (delta.name && part.name.empty()) part.name = std::move(*delta.name);
    part.arguments += delta.arguments;
    // Without a name nothing is posted and no mark is set, so the first event after the name
    // arrives also counts the argument bytes that came before it.
    if (part.name.empty()) return;
    const std::uint64_t len = part.arguments.size();
    const auto mark = sink.reply.progress_marks.find(delta.index);
    // The first event goes out at once, later ones after 200 more bytes: with a mark at 0, a
    // length of 150 is passed over, 210 is posted, and the next is due at 410.
    if (mark != sink.reply.progress_marks.end() && len < mark->second + progress_step_bytes) return;
    sink.reply.progress_marks[delta.index] = len;
    static constexpr std::array<std::string_view, 3> preview_keys = {"path", "command", "pattern"};
    std::optional<std::string> preview;
    // The keys are tried in order and the first complete value wins, so a finished "path" is
    // preferred to a "command". The scan position is kept per key because each key is searched on
    // its own.
    for (std::size_t k = 0; k < preview_keys.size() && !preview; ++k)
        preview = partial_string_field(part.arguments, preview_keys[k], part.preview_scan[k]);
    sink.post(agent_event::ToolCallProgress{part.name, std::move(preview), len});
}

}  // namespace

void on_stream_event(const ReplySink& sink, api::StreamEvent event) {
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, api::StreamEvent::Text>) {
                // Appended before the move on the next line, which leaves e.text unspecified.
                sink.reply.text += e.text;
                sink.post(agent_event::TextDelta{std::move(e.text)});
            } else if constexpr (std::is_same_v<E, api::StreamEvent::Reasoning>) {
                sink.reply.reasoning += e.text;
                sink.post(agent_event::ReasoningDelta{std::move(e.text)});
            } else if constexpr (std::is_same_v<E, api::StreamEvent::Usage>) {
                // Read before the report is moved into the event. A report without a usable count
                // leaves the earlier baseline in place.
                if (const auto tokens = usage_tokens(e.usage))
                    sink.baseline = UsageBaseline{*tokens, sink.request_list_len};
                sink.post(agent_event::Usage{std::move(e.usage)});
            } else if constexpr (std::is_same_v<E, api::StreamEvent::Error>) {
                // Errors are only gathered, not posted; judging them is left to whoever reads the
                // accumulator.
                sink.reply.errors.push_back(std::move(e.text));
            } else if constexpr (std::is_same_v<E, api::StreamEvent::ToolCallDelta>) {
                take_call_delta(sink, std::move(e));
            } else {
                // The condition depends on E, so it fails the build only when an event type has no
                // branch above.
                static_assert(sizeof(E) == 0, "unhandled stream event");
            }
        },
        event.value);
}

std::vector<records::ToolCall> collect_tool_calls(const std::map<std::uint64_t, ToolCallPart>& parts) {
    std::vector<records::ToolCall> calls;
    for (const auto& [index, part] : parts) {
        if (part.name.empty()) continue;
        // A call without parameters may stream no arguments at all; "{}" keeps them parseable as a
        // JSON object.
        auto arguments = text::trim(part.arguments).empty() ? std::string("{}") : part.arguments;
        calls.push_back(pending_call(part.id.value_or(new_call_id()), part.name, std::move(arguments)));
    }
    return calls;
}

TextToolCalls parse_text_tool_calls(std::string_view text) {
    TextToolCalls out;
    std::string_view rest = text;
    while (true) {
        const auto open = rest.find(open_tag);
        if (open == std::string_view::npos) {
            out.text += rest;
            break;
        }
        out.text += rest.substr(0, open);
        auto after = rest.substr(open + open_tag.size());
        std::string_view block = after;
        // Moved on before the block is read, so each continue below resumes behind this block. An
        // unclosed block reaches to the end of the text and leaves rest empty, which ends the loop
        // on the next round.
        rest = {};
        if (const auto close = after.find(close_tag); close != std::string_view::npos) {
            block = after.substr(0, close);
            rest = after.substr(close + close_tag.size());
        }
        const auto object = api::find_json_object(block);
        // The block has already been left out of the text, so one without a JSON object or a name
        // disappears without giving a call.
        if (!object || !object->is_object()) continue;
        const auto name = json::string_member(*object, "name");
        if (!name) continue;
        const Json* args = json::member(*object, "arguments");
        if (!args) args = json::member(*object, "parameters");
        std::string arguments = "{}";
        // Arguments already written as a string are taken as they are; other JSON values are
        // serialized, so the call holds text in either case.
        if (args) arguments = args->is_string() ? args->get<std::string>() : json::to_compact(*args);
        out.calls.push_back(pending_call(new_call_id(), std::string(*name), std::move(arguments)));
    }
    out.text.resize(text::trim_end(out.text).size());
    return out;
}

std::optional<std::string> partial_string_field(std::string_view text, std::string_view key) {
    std::size_t from = 0;
    return partial_string_field(text, key, from);
}

std::optional<std::string> partial_string_field(std::string_view text, std::string_view key, std::size_t& scan_from) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    const auto at = text.find(quoted, scan_from);
    if (at == std::string_view::npos) {
        // The key may still arrive with its first bytes among the last ones here.
        if (text.size() >= quoted.size()) scan_from = std::max(scan_from, text.size() - quoted.size() + 1);
        return std::nullopt;
    }
    // Stays on the key instead of passing it, because the value may be incomplete and is then read
    // again from here.
    scan_from = at;
    std::size_t i = at + quoted.size();
    const auto skip_space = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    };
    skip_space();
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    skip_space();
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    ++i;
    std::string value;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '"') return value;
        if (c != '\\') {
            value.push_back(c);
            continue;
        }
        // The text ends inside an escape, so the next character is still unknown. Taking the pair
        // together also keeps an escaped quote from ending the value.
        if (i >= text.size()) return std::nullopt;
        const char escaped = text[i++];
        value.push_back(escaped == 'n' || escaped == 't' ? ' ' : escaped);
    }
    return std::nullopt;
}

std::string new_call_id() {
    std::string hex;
    for (const char c : new_uuid_v4())
        if (c != '-') hex.push_back(c);
    // The hyphens are gone by now, so the cut yields 12 digits. The fixed version digit of a
    // version 4 UUID is the 13th and falls outside it.
    return "call_" + hex.substr(0, 12);
}

Json assistant_message(std::string_view visible_text, std::string_view streamed_reasoning, std::string_view raw_text) {
    Json message = Json::object();
    message["role"] = "assistant";
    message["content"] = visible_text;
    std::string reasoning;
    // Blank streamed reasoning counts as none, so the raw text is still searched for a think
    // section.
    if (!text::trim(streamed_reasoning).empty()) {
        reasoning = streamed_reasoning;
    } else if (chat::has_think_marker(raw_text)) {
        reasoning = chat::split_think_tags(raw_text).reasoning;
    }
    if (const auto trimmed = text::trim(reasoning); !trimmed.empty()) message["reasoning_content"] = trimmed;
    return message;
}

Json tool_calls_json(const std::vector<records::ToolCall>& calls) {
    Json out = Json::array();
    for (const auto& call : calls) {
        Json function = Json::object();
        function["name"] = call.name;
        // Stays a string holding JSON, not a nested object, as the chat-completions format
        // expects.
        function["arguments"] = call.arguments;
        Json entry = Json::object();
        entry["id"] = call.id;
        entry["type"] = "function";
        entry["function"] = std::move(function);
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace velmora::agent
