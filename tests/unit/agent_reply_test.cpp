// Assembling a streamed reply: tool calls from split deltas with throttled progress, calls written
// into the text, partial string values, and the assistant message sent back to the model.
#include <gtest/gtest.h>

#include <regex>

#include "agent/reply.hpp"

namespace velmora::agent {
namespace {

using Json = nlohmann::json;
using api::StreamEvent;

struct Assembly {
    ReplyAccumulator reply;
    std::optional<UsageBaseline> baseline;
    std::vector<AgentEvent> posted;
    ReplySink sink{reply, baseline, 777, [this](AgentEvent e) { posted.push_back(std::move(e)); }};

    void feed(StreamEvent e) { on_stream_event(sink, std::move(e)); }
    void delta(std::uint64_t index, std::optional<std::string> id, std::optional<std::string> name, std::string args) {
        feed({StreamEvent::ToolCallDelta{index, std::move(id), std::move(name), std::move(args)}});
    }
    std::vector<agent_event::ToolCallProgress> progress() const {
        std::vector<agent_event::ToolCallProgress> out;
        for (const auto& e : posted)
            if (auto* p = std::get_if<agent_event::ToolCallProgress>(&e)) out.push_back(*p);
        return out;
    }
};

bool is_call_id(const std::string& id) { return std::regex_match(id, std::regex("call_[0-9a-f]{12}")); }

TEST(AgentReply, CallFromThreeFragments) {
    Assembly a;
    a.delta(0, "call_1", "read_file", "");
    a.delta(0, std::nullopt, std::nullopt, R"({"path":)");
    a.delta(0, "other", "search", R"("a.txt"})");  // a later id and name are ignored
    const auto progress = a.progress();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].tool_name, "read_file");
    EXPECT_EQ(progress[0].argument_bytes, 0u);
    EXPECT_EQ(progress[0].preview, std::nullopt);
    const auto calls = collect_tool_calls(a.reply.parts);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, "call_1");
    EXPECT_EQ(calls[0].name, "read_file");
    EXPECT_EQ(calls[0].arguments, R"({"path":"a.txt"})");
    EXPECT_EQ(calls[0].status, records::ToolStatus::Pending);
    EXPECT_FALSE(calls[0].result || calls[0].diff || calls[0].undo || calls[0].pruned);
}

TEST(AgentReply, CallsInIndexOrderWithDefaults) {
    Assembly a;
    a.delta(1, "second", "list_files", "  ");
    a.delta(0, std::nullopt, "find_files", R"({"pattern":"*"})");
    a.delta(2, "nameless", std::nullopt, R"({"x":1})");
    const auto calls = collect_tool_calls(a.reply.parts);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "find_files");
    EXPECT_TRUE(is_call_id(calls[0].id)) << calls[0].id;
    EXPECT_EQ(calls[1].id, "second");
    EXPECT_EQ(calls[1].arguments, "{}");
}

TEST(AgentReply, ProgressOncePer200BytesWithThePathOnceItsQuoteCloses) {
    Assembly a;
    const std::string path = "src/a_rather_long_folder_name/and_a_file_name.txt";  // 50 bytes
    const std::string args = R"({"path":")" + path + R"(","content":")" + std::string(1000, 'z') + "\"}";
    const std::size_t quote_closed = 9 + path.size() + 1;  // the length once the path's quote is in
    std::vector<std::pair<std::uint64_t, std::optional<std::string>>> want;
    std::optional<std::uint64_t> mark;
    for (std::size_t at = 0; at < args.size(); at += 50) {
        a.delta(0, at == 0 ? std::optional<std::string>("w") : std::nullopt, "write_file", args.substr(at, 50));
        const std::uint64_t len = std::min(at + 50, args.size());
        if (!mark || len >= *mark + 200) {
            want.emplace_back(len, len >= quote_closed ? std::optional<std::string>(path) : std::nullopt);
            mark = len;
        }
    }
    std::vector<std::pair<std::uint64_t, std::optional<std::string>>> got;
    for (const auto& p : a.progress()) got.emplace_back(p.argument_bytes, p.preview);
    EXPECT_EQ(got, want);
    ASSERT_EQ(got.size(), 6u);  // at 50, 250, 450, 650, 850 and 1050 bytes
    EXPECT_EQ(got[0].second, std::nullopt);
    EXPECT_EQ(got[1].second, path);
}

// The previews of a call whose path comes after a long content, in fragments of 7 bytes so that
// the key is split between two of them: each preview is what a fresh look at the arguments so far
// finds.
TEST(AgentReply, PreviewOfAKeyThatComesLateAndSplit) {
    Assembly a;
    const std::string args = R"({"content":")" + std::string(990, 'z') + R"(","path":"late.txt","command":"x"})";
    std::vector<std::string> prefixes;
    for (std::size_t at = 0; at < args.size(); at += 7) {
        a.delta(0, std::nullopt, "write_file", args.substr(at, 7));
        prefixes.push_back(args.substr(0, std::min(at + 7, args.size())));
    }
    // One more fragment so that a progress event falls after the path has arrived.
    a.delta(0, std::nullopt, std::nullopt, std::string(200, ' '));
    prefixes.push_back(args + std::string(200, ' '));
    const auto progress = a.progress();
    ASSERT_GE(progress.size(), 5u);
    for (const auto& p : progress) {
        const auto& prefix = *std::find_if(prefixes.begin(), prefixes.end(),
                                           [&](const std::string& s) { return s.size() == p.argument_bytes; });
        auto fresh = partial_string_field(prefix, "path");
        if (!fresh) fresh = partial_string_field(prefix, "command");
        EXPECT_EQ(p.preview, fresh) << p.argument_bytes;
    }
    EXPECT_EQ(progress.back().preview, "late.txt");
}

TEST(AgentReply, TextReasoningUsageAndErrors) {
    Assembly a;
    a.feed({StreamEvent::Reasoning{"hm"}});
    a.feed({StreamEvent::Text{"Hel"}});
    a.feed({StreamEvent::Text{"lo"}});
    a.feed({StreamEvent::Error{"overloaded"}});
    a.feed({StreamEvent::Usage{Json{{"total_tokens", "x"}}}});
    EXPECT_EQ(a.baseline, std::nullopt);  // no count: the baseline stays
    a.feed({StreamEvent::Usage{Json{{"prompt_tokens", 40}, {"completion_tokens", 2}}}});
    EXPECT_EQ(a.reply.text, "Hello");
    EXPECT_EQ(a.reply.reasoning, "hm");
    EXPECT_EQ(a.reply.errors, std::vector<std::string>{"overloaded"});
    EXPECT_EQ(a.baseline, (UsageBaseline{42, 777}));
    // Errors are not posted; both usage reports are.
    ASSERT_EQ(a.posted.size(), 5u);
    EXPECT_EQ(std::get<agent_event::ReasoningDelta>(a.posted[0]).text, "hm");
    EXPECT_EQ(std::get<agent_event::TextDelta>(a.posted[2]).text, "lo");
    EXPECT_EQ(std::get<agent_event::Usage>(a.posted[4]).usage["prompt_tokens"], 40);
}

TEST(AgentReply, WholeBodyMessage) {
    Assembly a;
    // A reply that came as one body reaches the assembly as the events its message would have streamed.
    api::parse_whole_reply(Json::parse(R"({"choices":[{"message":{"content":"done","reasoning_content":"r",
        "tool_calls":[{"id":"t1","function":{"name":"list_files","arguments":"{}"}},
                      {"function":{"name":"read_file","arguments":{"path":"a"}}}]}}]})"),
                           [&](StreamEvent e) { a.feed(std::move(e)); });
    EXPECT_EQ(a.reply.text, "done");
    EXPECT_EQ(a.reply.reasoning, "r");
    const auto calls = collect_tool_calls(a.reply.parts);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].id, "t1");
    EXPECT_EQ(calls[1].arguments, R"({"path":"a"})");
}

TEST(AgentReply, CallsWrittenIntoTheText) {
    struct Case {
        std::string text;
        std::string want_text;
        std::vector<std::pair<std::string, std::string>> want_calls;  // name, arguments
    };
    const Case cases[] = {
        {"Let me look.\n<tool_call>{\"name\":\"list_files\",\"arguments\":{\"path\":\"src\",\"depth\":1}}</tool_call>",
         "Let me look.",
         {{"list_files", R"({"depth":1,"path":"src"})"}}},
        {"A <tool_call>{\"name\":\"read_file\",\"parameters\":\"{\\\"path\\\":\\\"x\\\"}\"}</tool_call> B <tool_call>"
         "{\"name\":\"find_files\"}",
         "A  B",
         {{"read_file", R"({"path":"x"})"}, {"find_files", "{}"}}},
        {"x<tool_call>no json here</tool_call>y<tool_call>{\"name\":3}</tool_call>z", "xyz", {}},
        {"plain text  \n", "plain text", {}},
    };
    for (const auto& c : cases) {
        const auto got = parse_text_tool_calls(c.text);
        EXPECT_EQ(got.text, c.want_text) << c.text;
        std::vector<std::pair<std::string, std::string>> calls;
        for (const auto& call : got.calls) {
            EXPECT_TRUE(is_call_id(call.id));
            calls.emplace_back(call.name, call.arguments);
        }
        EXPECT_EQ(calls, c.want_calls) << c.text;
    }
}

TEST(AgentReply, PartialStringField) {
    const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
        {R"({"command": "echo \"hi\"\nls\tx")", "command", std::string(R"(echo "hi" ls x)")},
        {R"({"command": "echo \"hi)", "command", std::nullopt},
        {R"({"command": "ends in \)", "command", std::nullopt},
        {R"({"path" : "a\\b\u0041"})", "path", std::string(R"(a\bu0041)")},
        {R"({"path": 3})", "path", std::nullopt},
        {R"({"other": "x"})", "path", std::nullopt},
    };
    for (const auto& [text, key, want] : cases) EXPECT_EQ(partial_string_field(text, key), want) << text;
}

TEST(AgentReply, AssistantMessageAndCallsForm) {
    EXPECT_EQ(assistant_message("hi", "  thought \n", "hi"),
              Json({{"role", "assistant"}, {"content", "hi"}, {"reasoning_content", "thought"}}));
    EXPECT_EQ(assistant_message("answer", "", "<think> inner </think>answer"),
              Json({{"role", "assistant"}, {"content", "answer"}, {"reasoning_content", "inner"}}));
    EXPECT_EQ(assistant_message("a", " ", "a"), Json({{"role", "assistant"}, {"content", "a"}}));

    records::ToolCall call;
    call.id = "c1";
    call.name = "read_file";
    call.arguments = R"({"path":"a"})";
    EXPECT_EQ(tool_calls_json({call}).dump(),
              R"([{"function":{"arguments":"{\"path\":\"a\"}","name":"read_file"},"id":"c1","type":"function"}])");
}

}  // namespace
}  // namespace velmora::agent
