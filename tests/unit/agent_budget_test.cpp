// The context arithmetic of an agent turn on fixed histories: the size measure, the estimate with
// and without a usage report, pruning of old tool outputs, token counts of usage reports, and the
// readings of failures (context overflow, worth retrying).
#include <gtest/gtest.h>

#include "agent/context_budget.hpp"
#include "agent/turn.hpp"

namespace velmora::agent {
namespace {

using Json = nlohmann::json;

// A user message whose compact JSON text is exactly `bytes` long.
Json message_of_len(std::size_t bytes) {
    const std::size_t frame = std::string(R"({"content":"","role":"user"})").size();
    return Json{{"role", "user"}, {"content", std::string(bytes - frame, 'x')}};
}

Json tool_output(const std::string& id, std::size_t bytes, const char* name = "read_file") {
    Json m = {{"role", "tool"}, {"tool_call_id", id}, {"content", std::string(bytes, 'o')}};
    if (name) m["name"] = name;
    return m;
}

TEST(AgentBudget, SizeMeasureAndEstimate) {
    const std::vector<Json> two = {Json{{"role", "user"}, {"content", "hi"}}, Json{{"a", 1}}};
    // {"content":"hi","role":"user"} is 30 bytes, {"a":1} 7: no brackets or commas between them.
    EXPECT_EQ(messages_json_len(two), 37u);

    const auto budget = context_budget(std::nullopt);
    EXPECT_EQ(budget, 117965u);
    EXPECT_EQ(context_budget(8192), 7373u);
    // Without a usage report a third of the bytes: the budget is reached at exactly 353895 bytes.
    EXPECT_EQ(estimate_tokens(std::vector<Json>{message_of_len(353895)}, std::nullopt), 117965u);
    EXPECT_EQ(estimate_tokens(std::vector<Json>{message_of_len(353894)}, std::nullopt), 117964u);

    struct Case {
        std::uint64_t tokens, base_len, now_len, want;
    };
    const Case cases[] = {
        {50000, 200000, 230000, 60000},  // grown by 30000 bytes since the report
        {50000, 200000, 150000, 50000},  // shorter than at the report: no growth
        {50000, 200000, 200002, 50000},  // two bytes are no whole token
    };
    for (const auto& c : cases)
        EXPECT_EQ(estimate_tokens(c.now_len, UsageBaseline{c.tokens, c.base_len}), c.want) << c.now_len;
}

TEST(AgentBudget, UsageTokens) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {R"({"prompt_tokens":1200,"completion_tokens":300})", 1500},
        {R"({"total_tokens":1600,"prompt_tokens":1200})", 1600},
        {R"({"completion_tokens":300})", std::nullopt},
        {R"({"prompt_tokens":1200,"completion_tokens":-3})", 1200},
        {R"({"total_tokens":-1,"prompt_tokens":7})", 7},
        {R"({"total_tokens":1.5})", std::nullopt},
        {R"({"prompt_tokens":"12"})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(usage_tokens(Json::parse(text)), want) << text;
}

TEST(AgentBudget, PruningKeepsTheNewestAndNeedsAWorthwhileSaving) {
    // Newest last in the list: the three newest 50000-byte outputs are kept (0, 50000, 100000 are
    // below the limit when each is looked at), an older one would save 49923 bytes: not enough.
    std::vector<Json> four = {tool_output("d", 50000), tool_output("c", 50000), tool_output("b", 50000),
                              tool_output("a", 50000)};
    const auto untouched = four;
    auto result = prune_tool_outputs(four);
    EXPECT_TRUE(result.call_ids.empty());
    EXPECT_EQ(result.bytes_saved, 0u);
    EXPECT_EQ(four, untouched);

    std::vector<Json> five = {tool_output("e", 50000), tool_output("d", 50000), tool_output("c", 50000),
                              tool_output("b", 50000), tool_output("a", 50000)};
    result = prune_tool_outputs(five);
    EXPECT_EQ(result.call_ids, (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(result.bytes_saved, 99846u);
    EXPECT_EQ(five[0]["content"], pruned_placeholder);
    EXPECT_EQ(five[1]["content"], pruned_placeholder);
    EXPECT_EQ(five[2]["content"].get<std::string>().size(), 50000u);

    // A second pass finds nothing more: the placeholders are not candidates.
    EXPECT_TRUE(prune_tool_outputs(five).call_ids.empty());
}

TEST(AgentBudget, WhatTakesPartInPruning) {
    // Skill outputs neither count towards the kept bytes nor get pruned; 399-byte outputs stay;
    // a tool message without a name takes part.
    std::vector<Json> list = {tool_output("small", 399),      tool_output("old", 70000, nullptr),
                              tool_output("skill", 200000, "skill"), tool_output("new", 130000),
                              Json{{"role", "user"}, {"content", std::string(200000, 'u')}}};
    const auto result = prune_tool_outputs(list);
    EXPECT_EQ(result.call_ids, std::vector<std::string>{"old"});
    EXPECT_EQ(result.bytes_saved, 70000u - pruned_placeholder.size());
    EXPECT_EQ(list[0]["content"].get<std::string>().size(), 399u);
    EXPECT_EQ(list[2]["content"].get<std::string>().size(), 200000u);
    EXPECT_EQ(list[4]["content"].get<std::string>().size(), 200000u);

    EXPECT_EQ(lower_baseline({90000, 300000}, 80000), (UsageBaseline{70000, 220000}));
    EXPECT_EQ(lower_baseline({10, 300}, 80000), (UsageBaseline{0, 0}));
}

TEST(AgentBudget, ContextOverflowTexts) {
    const std::pair<const char*, bool> cases[] = {
        {"This model's maximum context length is 8192 tokens", true},
        {"400 CONTEXT WINDOW exceeded", true},
        {"prompt exceeds the available context size", true},
        {"error: context_length_exceeded", true},
        {"Too Many Tokens in request", true},
        {"500 Internal Server Error", false},
        {"the context was fine", false},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(is_context_overflow(text), want) << text;
}

TEST(AgentBudget, TransientFailures) {
    const auto server_said = [](const char* text) { return RequestFailure{Error(text), false}; };
    struct Case {
        RequestFailure failure;
        bool want;
    };
    const Case cases[] = {
        {server_said("502 Bad Gateway"), true},
        {server_said("524 A timeout occurred"), true},
        {server_said("503 "), true},
        {server_said("500 Internal Server Error"), false},
        {server_said("5023 odd"), false},
        {server_said("502"), false},
        {server_said("400 Model not found"), false},
        {RequestFailure{Error("Connection refused").context("network error"), true}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_transient_error(c.failure), c.want) << c.failure.error.one_line();
}

}  // namespace
}  // namespace velmora::agent
