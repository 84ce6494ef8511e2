/*
 * Reduces the differing JSON shapes of chat-completion replies to one ordered series of events.
 * Streamed chunks and whole bodies go through two templates that take an emit callable, so the
 * sink and the list forms share the same parsing. A whole body first passes through the chunk
 * parser, which finds its errors and usage, and then has its first choice's message read. Nothing
 * is kept between calls, so joining the pieces of a text or a tool call is left to the receiver.
 */
#include "api/stream_chunk.hpp"

#include "base/json_member.hpp"
#include "base/json_write.hpp"

namespace velmora::api {

namespace {

using Json = nlohmann::json;

// The result points into `value`, so it is valid only while that JSON lives unchanged.
const Json* pointer(const Json& value, const char* path) {
    // contains() on a pointer throws for some malformed paths through arrays; every path here is a
    // fixed literal, so the only failure is "not there".
    Json::json_pointer p(path);
    if (!value.contains(p)) return nullptr;
    return &value.at(p);
}

// Takes null so that a lookup can be passed in directly. An empty string counts as missing, which
// lets callers go on to the next name and keeps empty pieces out of the events.
const std::string* non_empty_string(const Json* value) {
    if (!value || !value->is_string()) return nullptr;
    const auto& s = value->get_ref<const std::string&>();
    return s.empty() ? nullptr : &s;
}

// Prefers the "message" member, then an error that is itself a string. Every other shape is shown
// as compact JSON, so the details still reach the user.
std::string error_text(const Json& error) {
    if (auto message = json::string_member(error, "message")) return std::string(*message);
    if (error.is_string()) return error.get<std::string>();
    return json::to_compact(error);
}

std::optional<StreamEvent> tool_call_delta(const Json& entry, std::size_t position) {
    StreamEvent::ToolCallDelta delta;
    delta.index = position;
    // Without an "index" the place in the array identifies the call: the second entry of
    // "tool_calls" gets 1.
    if (auto index = json::unsigned_member(entry, "index")) delta.index = *index;
    if (const std::string* id = non_empty_string(json::member(entry, "id"))) delta.id = *id;
    if (const std::string* name = non_empty_string(pointer(entry, "/function/name"))) delta.name = *name;
    if (const Json* arguments = pointer(entry, "/function/arguments"); arguments && !arguments->is_null()) {
        // Some servers send the arguments as a JSON object instead of text. Writing it out gives
        // the receiver text in both cases.
        delta.arguments = arguments->is_string() ? arguments->get<std::string>() : json::to_compact(*arguments);
    }
    // An entry {"index": 0} alone says nothing and gives no event. A first piece with an id and a
    // name but empty arguments is kept, since it opens the call.
    if (!delta.id && !delta.name && delta.arguments.empty()) return std::nullopt;
    return StreamEvent{std::move(delta)};
}

template <class Emit>
void parse_chunk(const Json& chunk, Emit&& emit) {
    if (const Json* error = json::member(chunk, "error")) emit(StreamEvent{StreamEvent::Error{error_text(*error)}});
    if (auto detail = json::string_member(chunk, "detail")) emit(StreamEvent{StreamEvent::Error{std::string(*detail)}});
    if (const Json* usage = json::member(chunk, "usage"); usage && !usage->is_null())
        emit(StreamEvent{StreamEvent::Usage{*usage}});
    // Only the first choice is read. A chunk with an empty "choices" array, as sent with a final
    // usage report, finds no delta here and is skipped.
    if (const Json* delta = pointer(chunk, "/choices/0/delta"); delta && delta->is_object()) {
        const std::string* reasoning = nullptr;
        // The first name with text wins, so a server that repeats the same reasoning under two
        // names does not have it shown twice. An empty "reasoning_content" still lets "reasoning"
        // be used.
        for (const char* key : {"reasoning_content", "reasoning", "thinking"}) {
            if ((reasoning = non_empty_string(json::member(*delta, key)))) break;
        }
        if (reasoning) {
            // The detailed form is read only when no plain name gave text, because both can carry
            // the same reasoning.
            emit(StreamEvent{StreamEvent::Reasoning{*reasoning}});
        } else if (const Json* details = json::array_member(*delta, "reasoning_details")) {
            std::string text;
            reasoning_details_text(*details, text);
            if (!text.empty()) emit(StreamEvent{StreamEvent::Reasoning{std::move(text)}});
        }
        if (const std::string* content = non_empty_string(json::member(*delta, "content")))
            emit(StreamEvent{StreamEvent::Text{*content}});
        if (const Json* calls = json::array_member(*delta, "tool_calls")) {
            for (std::size_t i = 0; i < calls->size(); ++i) {
                if (auto event = tool_call_delta((*calls)[i], i)) emit(std::move(*event));
            }
        }
    }
    // Some servers send a whole "message" per chunk instead of "choices" deltas.
    if (const std::string* content = non_empty_string(pointer(chunk, "/message/content"))) {
        // Any "choices" member, even an empty one, rules this form out, so no chunk gives its text
        // both as a delta and as a message.
        if (!(chunk.is_object() && chunk.contains("choices"))) emit(StreamEvent{StreamEvent::Text{*content}});
    }
}

// A reply that is one JSON body: the chunk's own events, then its "/choices/0/message" as if it had
// streamed: reasoning, content and tool calls.
template <class Emit>
void parse_whole(const Json& body, Emit&& emit) {
    // `emit` is passed on as an lvalue, not forwarded, because it is used again below. A body with
    // a top-level "message" and no "choices" gets its text from this call, and the lookup that
    // follows finds nothing.
    parse_chunk(body, emit);
    const Json* message = pointer(body, "/choices/0/message");
    if (!message || !message->is_object()) return;
    for (const char* key : {"reasoning_content", "reasoning", "thinking"}) {
        if (const std::string* reasoning = non_empty_string(json::member(*message, key))) {
            emit(StreamEvent{StreamEvent::Reasoning{*reasoning}});
            break;
        }
    }
    if (const std::string* content = non_empty_string(json::member(*message, "content")))
        emit(StreamEvent{StreamEvent::Text{*content}});
    // A whole message usually lists complete calls without an "index", so each call's array
    // position keeps it apart from the others.
    if (const Json* calls = json::array_member(*message, "tool_calls")) {
        for (std::size_t i = 0; i < calls->size(); ++i) {
            if (auto event = tool_call_delta((*calls)[i], i)) emit(std::move(*event));
        }
    }
}

}  // namespace

void parse_whole_reply(const Json& body, const StreamSink& sink) {
    parse_whole(body, [&](StreamEvent e) { sink(std::move(e)); });
}

// Appends after whatever `events` already holds and never clears it, so one list can gather
// several replies.
void collect_whole_reply(const Json& body, std::vector<StreamEvent>& events) {
    parse_whole(body, [&](StreamEvent e) { events.push_back(std::move(e)); });
}

void parse_stream_chunk(const Json& chunk, const StreamSink& sink) {
    parse_chunk(chunk, [&](StreamEvent e) { sink(std::move(e)); });
}

void collect_stream_chunk(const Json& chunk, std::vector<StreamEvent>& events) {
    parse_chunk(chunk, [&](StreamEvent e) { events.push_back(std::move(e)); });
}

// Gives a caller that holds a bare tool-call entry the same index fallback and empty-entry rule as
// the chunk parser.
void collect_tool_call_delta(const Json& entry, std::size_t position, std::vector<StreamEvent>& events) {
    if (auto event = tool_call_delta(entry, position)) events.push_back(std::move(*event));
}

// Joins the pieces without a separator: [{"text": "a"}, {"summary": "b"}] appends "ab". "summary"
// is looked up only when an element has no "text", and elements that are not objects are passed
// over.
void reasoning_details_text(const Json& elements, std::string& text) {
    if (!elements.is_array()) return;
    for (const Json& element : elements) {
        if (!element.is_object()) continue;
        const Json* piece = json::member(element, "text");
        if (!piece) piece = json::member(element, "summary");
        if (piece && piece->is_string()) text += piece->get_ref<const std::string&>();
    }
}

}  // namespace velmora::api
