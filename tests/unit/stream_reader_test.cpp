/*
 * Turns streamed reply bytes into events in two stages, with no server involved. StreamLines
 * gathers bytes into lines and hands each line's JSON to a callback, and the chunk functions turn
 * one such value into events in a fixed order. The chunk tests feed parsed JSON straight to the
 * second stage; some of the line tests pass what Reader collected on to it, so both stages are
 * covered together. An unfinished line is held between feeds, so pieces must be fed in the order
 * of the body.
 */
#include "api/stream_chunk.hpp"
#include "api/stream_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora::api;
using Json = nlohmann::json;

namespace {

using E = StreamEvent;

// A difference between the two forms is reported against the running test and does not stop it;
// the events of the list form are returned for the caller to compare.
std::vector<StreamEvent> events_of(const Json& chunk) {
    std::vector<StreamEvent> out;
    collect_stream_chunk(chunk, out);
    // The sink form must agree with the list form event for event.
    std::vector<StreamEvent> via_sink;
    parse_stream_chunk(chunk, [&](StreamEvent e) { via_sink.push_back(std::move(e)); });
    EXPECT_EQ(out, via_sink);
    return out;
}

E text(std::string s) { return E{E::Text{std::move(s)}}; }
E reasoning(std::string s) { return E{E::Reasoning{std::move(s)}}; }
E error(std::string s) { return E{E::Error{std::move(s)}}; }
E usage(Json u) { return E{E::Usage{std::move(u)}}; }
// An id or name of {} means that the piece did not carry one, which is not the same as an empty
// string.
E call(std::uint64_t index, std::optional<std::string> id, std::optional<std::string> name, std::string args) {
    return E{E::ToolCallDelta{index, std::move(id), std::move(name), std::move(args)}};
}

// Collects what StreamLines reports: parsed values in `chunks`, and the text of lines before
// parsing in `debug`, so lines that are not JSON show up there too. The callbacks hold `this`, so
// a Reader must not be copied or moved: a copy's lines would still write into the first one.
struct Reader {
    std::vector<Json> chunks;
    std::vector<std::string> debug;
    StreamLines lines{[this](const Json& c) { chunks.push_back(c); },
                      [this](std::string_view p) { debug.emplace_back(p); }};
};

}  // namespace

// Events come out as error, detail, usage, reasoning, text and tool calls, whatever the order of
// the keys. The cases also pin down uneven rules: a null error counts but a null usage does not,
// and `detail` counts only as a string. The presence of `choices`, even empty, hides `message`. In
// reasoning_details a `text` that is not a string still keeps the `summary` beside it from being
// used.
TEST(StreamChunk, ShapesAndOrder) {
    struct Case {
        const char* name;
        const char* chunk;
        std::vector<StreamEvent> want;
    };
    const std::vector<Case> cases = {
        {"delta text", R"({"choices":[{"delta":{"content":"Hi"}}]})", {text("Hi")}},
        {"empty content and role only", R"({"choices":[{"delta":{"role":"assistant","content":""}}]})", {}},
        {"everything at once, in order",
         R"({"usage":{"total_tokens":3},"error":"boom","detail":"no",
             "choices":[{"delta":{"reasoning":"think","content":"say",
                                  "tool_calls":[{"index":0,"id":"c1","function":{"name":"read","arguments":"{\"p"}}]}}]})",
         {error("boom"), error("no"), usage(Json{{"total_tokens", 3}}), reasoning("think"), text("say"),
          call(0, "c1", "read", "{\"p")}},
        {"error object with message", R"({"error":{"message":"rate limited","code":429}})", {error("rate limited")}},
        {"error object without string message", R"({"error":{"message":5,"code":1}})", {error(R"({"code":1,"message":5})")}},
        {"error null", R"({"error":null})", {error("null")}},
        {"empty detail string still counts", R"({"detail":""})", {error("")}},
        {"detail that is not a string", R"({"detail":[1]})", {}},
        {"usage null is no usage", R"({"usage":null,"choices":[{"delta":{"content":"x"}}]})", {text("x")}},
        {"first non-empty reasoning name wins", R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"b","thinking":"c"}}]})",
         {reasoning("b")}},
        {"thinking", R"({"choices":[{"delta":{"thinking":"t"}}]})", {reasoning("t")}},
        {"reasoning_details joined",
         R"({"choices":[{"delta":{"reasoning_details":[{"text":"a"},{"summary":"b"},{"text":5,"summary":"skip"},"x",{"text":"c"}]}}]})",
         {reasoning("abc")}},
        {"reasoning_details ignored when a reasoning text is there",
         R"({"choices":[{"delta":{"reasoning":"r","reasoning_details":[{"text":"a"}]}}]})", {reasoning("r")}},
        {"empty reasoning_details text gives nothing", R"({"choices":[{"delta":{"reasoning_details":[{"summary":7}]}}]})", {}},
        {"whole message chunk", R"({"message":{"role":"assistant","content":"whole"}})", {text("whole")}},
        {"message beside choices is not read", R"({"choices":[],"message":{"content":"whole"}})", {}},
        {"delta that is not an object", R"({"choices":[{"delta":"text"}]})", {}},
        {"choices not an array", R"({"choices":{"0":{"delta":{"content":"odd"}}}})", {text("odd")}},
        {"bare string", R"("hello")", {}},
        {"bare number", "42", {}},
        {"array", R"([{"error":"x"}])", {}},
    };
    for (const auto& c : cases) {
        // The trace puts the case's name into a failure, as all cases share the same check.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(events_of(Json::parse(c.chunk)), c.want);
    }
}

// Only a whole number of zero or more is taken as an index. So -1, 1.5 and "3" fall back to the
// positions 0, 1 and 2. An entry that is not an object gives no event but still takes up a
// position, which is why the call after "junk" gets 1.
TEST(StreamChunk, ToolCallPieces) {
    struct Case {
        const char* name;
        const char* calls;
        std::vector<StreamEvent> want;
    };
    const std::vector<Case> cases = {
        {"index missing takes the position",
         R"([{"index":0,"function":{"arguments":"a"}},{"index":1,"function":{"arguments":"b"}},{"function":{"arguments":"c"}}])",
         {call(0, {}, {}, "a"), call(1, {}, {}, "b"), call(2, {}, {}, "c")}},
        {"negative and fractional index take the position",
         R"([{"index":-1,"function":{"arguments":"a"}},{"index":1.5,"function":{"arguments":"b"}},{"index":"3","function":{"arguments":"c"}}])",
         {call(0, {}, {}, "a"), call(1, {}, {}, "b"), call(2, {}, {}, "c")}},
        {"explicit index kept", R"([{"index":7,"id":"x","function":{"name":"n"}}])", {call(7, "x", "n", "")}},
        {"only empty arguments yields nothing", R"([{"index":0,"function":{"arguments":""}}])", {}},
        {"empty id and name count as absent", R"([{"id":"","function":{"name":"","arguments":null}}])", {}},
        {"arguments as an object are sent as JSON text", R"([{"id":"c","function":{"arguments":{"b":1,"a":"x"}}}])",
         {call(0, "c", {}, R"({"a":"x","b":1})")}},
        {"entry that is not an object", R"(["junk",{"id":"k"}])", {call(1, "k", {}, "")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Braces around a pair that starts with a string make an object, and the extra pair of
        // braces makes an array. The result is {"choices":[{"delta":{"tool_calls":[...]}}]}.
        Json chunk = {{"choices", {{{"delta", {{"tool_calls", Json::parse(c.calls)}}}}}}};
        EXPECT_EQ(events_of(chunk), c.want);
    }
}

// The text is added to what the string already holds, with nothing put between the pieces. An
// entry with neither text nor summary adds nothing.
TEST(StreamChunk, ReasoningDetailsAppendsToGivenText) {
    std::string text = "so far ";
    reasoning_details_text(Json::parse(R"([{"text":"one"},{"summary":"two"},{"type":"enc"}])"), text);
    EXPECT_EQ(text, "so far onetwo");
}

// Parameters after ";" do not matter, but the type before it must match in full, so a stray byte
// at its end turns line reading off. The length 18 is given because the type has 17 characters and
// the zero byte behind it must count; without it the string would end at that byte and equal the
// plain type. A missing header also means no lines.
TEST(StreamLines, ContentTypeChoosesLines) {
    struct Case {
        std::optional<std::string> header;
        bool lines;
    };
    const std::vector<Case> cases = {
        {"text/event-stream", true},
        {"text/event-stream; charset=utf-8", true},
        {"application/x-ndjson", true},
        {"application/json", false},
        {std::nullopt, false},
        {"text/event-stream\xc3\xa9", false},
        {std::string("text/event-stream\0", 18), false},
        {"text/event-stream;\tq=1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("<none>"));
        EXPECT_EQ(reads_stream_lines(c.header), c.lines);
    }
}

// A reply with every kind of line the framing rules name, split into two pieces at every byte
// (inside "\r\n", inside multi-byte characters, inside "data:"), and fed byte by byte.
TEST(StreamLines, SameResultWhereverTheBodyIsCut) {
    const std::string body =
        ": keep-alive comment\r\n"
        "\r\n"
        "event: message\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"Gr\xc3\xbc\xc3\x9f \xf0\x9f\x91\x8b\"}}]}\r\n"
        "id: 7\n"
        "data:{\"usage\":{\"prompt_tokens\":3}}\n"
        "{\"choices\":[{\"delta\":{\"reasoning\":\"nd\"}}]}\n"
        "   data:   {\"error\":\"late\"}   \n"
        "data: not json at all\n"
        "data:\n"
        "data: :comment in data\n"
        "data: [DONE]\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"after done\"}}]}\n";
    // Only four lines become chunks. A line works with or without "data:", and spaces around the
    // payload do not matter.
    const std::vector<Json> want = {
        Json::parse(R"({"choices":[{"delta":{"content":"Grüß 👋"}}]})"),
        Json::parse(R"({"usage":{"prompt_tokens":3}})"),
        Json::parse(R"({"choices":[{"delta":{"reasoning":"nd"}}]})"),
        Json::parse(R"({"error":"late"})"),
    };
    // Comments, blank lines, the "event:" line and an empty "data:" are not reported, nor is a
    // payload that begins with a colon. "id: 7" and the text that is not JSON are reported but
    // give no chunk. Nothing follows "[DONE]".
    const std::vector<std::string> want_debug = {
        "{\"choices\":[{\"delta\":{\"content\":\"Gr\xc3\xbc\xc3\x9f \xf0\x9f\x91\x8b\"}}]}",
        "id: 7",
        "{\"usage\":{\"prompt_tokens\":3}}",
        "{\"choices\":[{\"delta\":{\"reasoning\":\"nd\"}}]}",
        "{\"error\":\"late\"}",
        "not json at all",
        "[DONE]",
    };
    // Both ends are included, so one of the two pieces may be empty.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        SCOPED_TRACE(cut);
        Reader r;
        bool done = r.lines.feed(std::string_view(body).substr(0, cut)) == StreamLines::Step::Done;
        // Done may come from either piece, so the results are combined. The second piece is fed
        // even after Done, and must then add nothing: "after done" may not turn up in the chunks.
        done |= r.lines.feed(std::string_view(body).substr(cut)) == StreamLines::Step::Done;
        EXPECT_TRUE(done);
        EXPECT_EQ(r.chunks, want);
        EXPECT_EQ(r.debug, want_debug);
    }
    Reader bytewise;
    for (char c : body) bytewise.lines.feed(std::string_view(&c, 1));
    EXPECT_EQ(bytewise.chunks, want);
}

TEST(StreamLines, NdjsonAndUnfinishedLastLine) {
    Reader r;
    // The first piece holds one whole line and the start of the next. The second piece completes
    // that line, so the two halves are joined before they are parsed.
    EXPECT_EQ(r.lines.feed("{\"message\":{\"content\":\"a\"}}\n{\"message\""), StreamLines::Step::More);
    EXPECT_EQ(r.chunks.size(), 1u);
    EXPECT_EQ(r.lines.feed(":{\"content\":\"b\"}}\n{\"message\":{\"content\":\"never ended\"}}"), StreamLines::Step::More);
    ASSERT_EQ(r.chunks.size(), 2u);
    EXPECT_EQ(r.chunks[1], Json::parse(R"({"message":{"content":"b"}})"));
    // The body ends here: the last line has no line end and is never parsed.
    EXPECT_GT(r.lines.pending_bytes(), 0u);
    EXPECT_EQ(r.chunks.size(), 2u);
}

TEST(StreamLines, InvalidUtf8IsReplacedNotDropped) {
    Reader r;
    // The literal is split because a hex escape takes in all hex digits that follow, and "b" is
    // one. The byte 0xff is never valid in UTF-8 and becomes U+FFFD, the bytes ef bf bd, while the
    // rest of the line is kept.
    r.lines.feed("data: {\"choices\":[{\"delta\":{\"content\":\"a\xff" "b\"}}]}\n");
    ASSERT_EQ(r.chunks.size(), 1u);
    EXPECT_EQ(events_of(r.chunks[0]), std::vector<StreamEvent>{text("a\xef\xbf\xbd" "b")});
}

// A line whose JSON nests past the reading limit is a malformed line: skipped like any line that is
// not JSON, and the lines after it are read. A 400 KB line of nested arrays in "usage" or "error"
// once overflowed the stack when the usage was copied or the error written.
TEST(StreamLines, JsonNestedTooDeepIsAMalformedLine) {
    // nested(2) gives "[[]]": the depth counts the arrays, and the text is twice as long.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string line;
        std::vector<StreamEvent> events;  // of the line, when it is read
        bool read;
    };
    // The object around the value adds one level. So 127 arrays nest 128 deep and the line is
    // refused, while 126 are read.
    const std::vector<Case> cases = {
        {"{\"usage\":" + nested(200000) + "}", {}, false},
        {"{\"error\":" + nested(200000) + "}", {}, false},
        {"{\"error\":{\"message\":\"m\",\"x\":" + nested(200000) + "}}", {}, false},
        {"{\"usage\":" + nested(127) + "}", {}, false},
        // With the object around it, 126 levels of arrays nest 127 deep: the most a line may.
        {"{\"usage\":" + nested(126) + "}", {usage(Json::parse(nested(126)))}, true},
        {"{\"error\":" + nested(126) + "}", {error(nested(126))}, true},
    };
    for (const Case& c : cases) {
        Reader r;
        r.lines.feed("data: " + c.line + "\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n\n");
        // Both payloads are reported even when the first is refused, because reporting does not
        // depend on parsing.
        EXPECT_EQ(r.debug.size(), 2u);
        // This has to stop the test on a wrong count, since the first and last chunks are read
        // below. A refused line leaves one chunk, that of "after".
        ASSERT_EQ(r.chunks.size(), c.read ? 2u : 1u) << c.line.substr(0, 20);
        if (c.read) EXPECT_EQ(events_of(r.chunks[0]), c.events) << c.line.substr(0, 20);
        EXPECT_EQ(events_of(r.chunks.back()), std::vector<StreamEvent>{text("after")});
    }
}
