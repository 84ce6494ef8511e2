// The streamed completion request against the fixture server: what is sent, how the reply is
// framed by its Content-Type, pieces cut anywhere, "[DONE]", a body that breaks off, one-body
// replies and failed requests.
#include <gtest/gtest.h>

#include "fixture_suite.hpp"
#include "api/requests.hpp"
#include "api/stream_completion.hpp"
#include "net_test_support.hpp"

using namespace velmora;
using api::StreamEvent;
using Json = nlohmann::json;
using testkit::FixtureServer;
using testkit::run_sync;

namespace {

// Each test scripts the fixture server first and then streams from it. A new session is made for
// every request, and its token "tok" is what the server sees as "Bearer tok".
class StreamCompletion : public testkit::FixtureSuite {
protected:
    api::ServerSession session() { return api::ServerSession::create(server->base_url(), "tok", net::ClientEnv{}); }

    // Streams with the sink form and the list form; both must see the same events.
    std::vector<StreamEvent> events() {
        // This sends two requests, one for each form, so the scripted rule has to answer both. The
        // comparison only reports a difference; the events of the sink form are returned either
        // way.
        std::vector<StreamEvent> sunk;
        api::StreamSink sink = [&](StreamEvent e) { sunk.push_back(std::move(e)); };
        run_sync(rt, api::stream_completion(session(), Json{{"model", "m"}}, {}, sink));
        std::vector<StreamEvent> listed;
        run_sync(rt, api::stream_completion(session(), Json{{"model", "m"}}, {}, &listed));
        EXPECT_EQ(sunk, listed);
        return sunk;
    }

    // Returns the error in one line, or "ok" when the request succeeded. The caller owns the list,
    // so events delivered before the error are still in it afterwards. Only the project's own
    // Error is caught; another exception fails the test.
    std::string failure(std::vector<StreamEvent>& seen) {
        try {
            run_sync(rt, api::stream_completion(session(), Json::object(), {}, &seen));
            return "ok";
        } catch (const Error& e) {
            return e.one_line();
        }
    }

};

// Builds a script with one rule that sends the pieces in order, each with a 5 ms delay so that
// they tend to arrive apart. With `drop` the connection breaks off after the last piece instead of
// ending properly.
Json chunked(const std::string& content_type, const std::vector<std::string>& pieces, bool drop = false) {
    Json chunks = Json::array();
    for (auto& p : pieces) chunks.push_back({{"data", p}, {"delay_ms", 5}});
    Json rule = {{"method", "POST"}, {"path", "/api/chat/completions"}, {"headers", {{"Content-Type", content_type}}}, {"chunks", chunks}};
    if (drop) rule["drop"] = "after_body";
    return Json::array({rule});
}

StreamEvent text(std::string s) { return StreamEvent{StreamEvent::Text{std::move(s)}}; }

}  // namespace

TEST_F(StreamCompletion, SendsTheRequestWithItsHeaders) {
    server->script(chunked("text/event-stream", {"data: [DONE]\n"}));
    std::vector<StreamEvent> seen;
    run_sync(rt, api::stream_completion(session(), Json{{"stream", true}, {"model", "gpt"}},
                                        {{"X-Model-Queue-Session", "sid-1"}, {"X-Trace", "7"}}, &seen));
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/chat/completions");
    EXPECT_EQ(requests[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[0].header("X-Model-Queue-Session"), "sid-1");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The JSON library keeps object keys sorted, so "model" comes before "stream" although it was
    // given second.
    EXPECT_EQ(requests[0].body, R"({"model":"gpt","stream":true})");
    std::vector<std::string> names;
    // rfind with position 0 matches only at the start of the name, so this keeps Accept and the X-
    // headers. The comparison then shows that each was sent once, in this order.
    for (auto& [k, v] : requests[0].headers)
        if (k == "Accept" || k.rfind("X-", 0) == 0) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"Accept", "X-Model-Queue-Session", "X-Trace"}));
}

// Server-sent events cut inside lines and characters, over the wire, stopped by "[DONE]" with more
// data behind it; and the same reply as newline-delimited JSON without "[DONE]".
TEST_F(StreamCompletion, EventStreamAndNdjsonOverTheWire) {
    server->script(chunked("text/event-stream; charset=utf-8",
                           {": ping\n\nevent: x\ndata: {\"choices\":[{\"delta\":{\"rea", "soning\":\"hm\"}}]}\r\n",
                            "data: {\"choices\":[{\"delta\":{\"content\":\"Gr", "\xc3\xbc\xc3\x9f\"}}]}\n",
                            "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":{\"name\":\"ls\",\"arguments\":\"{\\\"p\"}}]}}]}\n",
                            "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"\\\":1}\"}}]}}],\"usage\":{\"total_tokens\":9}}\n",
                            "data: [DONE]\ndata: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n"}));
    // The tool call's arguments are passed on in the pieces they came in: "{\"p" and "\":1}" make
    // {"p":1} only when joined by index 0. The second piece has no id or name. Usage comes before
    // the tool call of its chunk although it is written after it, and "late" is missing because it
    // follows "[DONE]".
    const std::vector<StreamEvent> want = {
        StreamEvent{StreamEvent::Reasoning{"hm"}},
        text("Grüß"),
        StreamEvent{StreamEvent::ToolCallDelta{0, "c", "ls", "{\"p"}},
        StreamEvent{StreamEvent::Usage{Json{{"total_tokens", 9}}}},
        StreamEvent{StreamEvent::ToolCallDelta{0, {}, {}, "\":1}"}},
    };
    EXPECT_EQ(events(), want);

    // Without "[DONE]" the end of the body ends the reply, and that is no error. The last line has
    // no line end, so "unfinished" gives no event.
    server->script(chunked("application/x-ndjson",
                           {"{\"message\":{\"content\":\"a\"}}\n{\"mess", "age\":{\"content\":\"b\"}}\n{\"message\":{\"content\":\"unfinished\"}}"}));
    EXPECT_EQ(events(), (std::vector<StreamEvent>{text("a"), text("b")}));
}

// A server that does not stream answers with one chat completion: its message comes out as the
// events it would have streamed, for the agent and the summary alike.
TEST_F(StreamCompletion, OneBodyReplyGivesTheEventsOfItsMessage) {
    // The tool call has no index, so its position, 0, is used. Usage comes first here too.
    Json body = Json::parse(R"({"choices":[{"message":{"reasoning_content":"hm","content":"whole","tool_calls":[{"id":"t","function":{"name":"ls","arguments":"{}"}}]}}],
                               "usage":{"prompt_tokens":1}})");
    server->script(Json::array({{{"method", "POST"}, {"path", "/api/chat/completions"}, {"json", body}}}));
    EXPECT_EQ(events(), (std::vector<StreamEvent>{StreamEvent{StreamEvent::Usage{Json{{"prompt_tokens", 1}}}},
                                                  StreamEvent{StreamEvent::Reasoning{"hm"}}, text("whole"),
                                                  StreamEvent{StreamEvent::ToolCallDelta{0, "t", "ls", "{}"}}}));

    // A body that is not JSON must fail, but the wording is left open: the test only rules out two
    // messages that would not fit.
    server->script(Json::array({{{"method", "POST"}, {"path", "/api/chat/completions"}, {"headers", {{"Content-Type", "text/plain"}}}, {"body", "not json"}}}));
    std::vector<StreamEvent> seen;
    std::string error = failure(seen);
    EXPECT_NE(error, "ok");
    EXPECT_EQ(error.find("unexpected response"), std::string::npos) << error;
    EXPECT_EQ(error.find("stream interrupted"), std::string::npos) << error;
}

// The first piece is a whole line and its event is delivered. The second breaks off inside a line
// and gives none. The error then tells of the interruption, while "part" stays in the list.
TEST_F(StreamCompletion, FailuresKeepWhatWasDelivered) {
    server->script(chunked("text/event-stream", {"data: {\"choices\":[{\"delta\":{\"content\":\"part\"}}]}\n", "data: {\"cho"}, true));
    std::vector<StreamEvent> seen;
    EXPECT_EQ(failure(seen).rfind("stream interrupted: ", 0), 0u);
    EXPECT_EQ(seen, std::vector<StreamEvent>{text("part")});

    server->script(Json::array({{{"method", "POST"}, {"path", "/api/chat/completions"}, {"status", 400},
                                 {"json", {{"detail", "Model not found"}}}}}));
    // The list still holds "part" from the first request, so it is emptied to show that a refused
    // request delivers nothing.
    seen.clear();
    EXPECT_EQ(failure(seen), "400 Model not found");
    EXPECT_TRUE(seen.empty());
}
