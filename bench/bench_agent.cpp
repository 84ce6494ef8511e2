// The agent's per-reply and per-step work: assembling a large write_file call streamed in small
// fragments (the progress previews look into the growing arguments), and before every request
// the size measure and the pruning pass over a long session's message list.
#include "agent/context_budget.hpp"
#include "agent/reply.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace agent = velmora::agent;
namespace api = velmora::api;
using Json = nlohmann::json;

namespace {

// A write_file call whose content (of `bytes` bytes) streams before its path, in 50-byte pieces.
void BM_AssembleLargeCall(benchmark::State& state) {
    const std::string args = R"({"content":")" + std::string(static_cast<std::size_t>(state.range(0)), 'z') +
                             R"(","path":"src/generated/table.txt"})";
    for (auto _ : state) {
        agent::ReplyAccumulator reply;
        std::optional<agent::UsageBaseline> baseline;
        std::size_t posted = 0;
        agent::ReplySink sink{reply, baseline, 0, [&](agent::AgentEvent) { ++posted; }};
        for (std::size_t at = 0; at < args.size(); at += 50) {
            agent::on_stream_event(sink, {api::StreamEvent::ToolCallDelta{
                                             0, at == 0 ? std::optional<std::string>("c") : std::nullopt,
                                             std::string("write_file"), args.substr(at, 50)}});
        }
        benchmark::DoNotOptimize(posted);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(args.size()));
}
BENCHMARK(BM_AssembleLargeCall)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A session of `n` steps: an assistant message with one call and its 2 KB tool output each.
std::vector<Json> long_session(int n) {
    std::vector<Json> messages = {Json{{"role", "system"}, {"content", std::string(4000, 's')}}};
    for (int i = 0; i < n; ++i) {
        const auto id = "call_" + std::to_string(i);
        messages.push_back(Json{{"role", "assistant"}, {"content", "Reading the next file."},
                                {"tool_calls", Json::array({{{"id", id}, {"type", "function"},
                                                             {"function", {{"name", "read_file"},
                                                                           {"arguments", R"({"path":"src/a.cpp"})"}}}}})}});
        messages.push_back(Json{{"role", "tool"}, {"tool_call_id", id}, {"name", "read_file"},
                                {"content", std::string(2000, 'o')}});
    }
    return messages;
}

void BM_StepBookkeeping(benchmark::State& state) {
    const auto session = long_session(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto messages = session;
        state.ResumeTiming();
        auto pruned = agent::prune_tool_outputs(messages);
        benchmark::DoNotOptimize(pruned);
        benchmark::DoNotOptimize(agent::estimate_tokens(messages, std::nullopt));
    }
}
BENCHMARK(BM_StepBookkeeping)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
