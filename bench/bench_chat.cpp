// The in-memory chat on a very long conversation: building it from the server's chat document,
// walking the thread, writing it back, and parsing the blocks of a long streamed reply.
#include "base/json_write.hpp"
#include "chat/conversation.hpp"
#include "chat/display_blocks.hpp"
#include "chat/response_events.hpp"

#include <benchmark/benchmark.h>

namespace json = velmora::json;
namespace chat = velmora::chat;

namespace {

// One linear thread of `n` messages, each about 2 KB, linked both ways as the server stores them.
velmora::records::ChatRecord long_chat(int n) {
    json::Value map = json::Value::object();
    for (int i = 0; i < n; ++i) {
        const std::string id = "msg-" + std::to_string(i);
        json::Value m = {{"id", id},
                         {"role", i % 2 ? "assistant" : "user"},
                         {"content", std::string(2000, 'x')},
                         {"timestamp", 1700000000 + i},
                         {"childrenIds", i + 1 < n ? json::Value::array({"msg-" + std::to_string(i + 1)}) : json::Value::array()},
                         {"model", "m"},
                         {"info", {{"usage", {{"total", i}}}}}};
        if (i > 0) m["parentId"] = "msg-" + std::to_string(i - 1);
        map[id] = std::move(m);
    }
    velmora::records::ChatRecord r;
    r.id = "c";
    r.chat = {{"history", {{"messages", std::move(map)}, {"currentId", "msg-" + std::to_string(n - 1)}}},
              {"title", "t"},
              {"models", {"m"}}};
    return r;
}

void BM_FromRecord(benchmark::State& state) {
    const auto record = long_chat(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(chat::Conversation::from_record(record));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FromRecord)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ThreadPath(benchmark::State& state) {
    const auto c = chat::Conversation::from_record(long_chat(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(c.thread_path(c.current_id));
}
BENCHMARK(BM_ThreadPath)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_ToServerJson(benchmark::State& state) {
    const auto c = chat::Conversation::from_record(long_chat(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(json::to_compact(c.to_server_json()));
}
BENCHMARK(BM_ToServerJson)->Arg(1000)->Unit(benchmark::kMillisecond);

// A long reply with reasoning and tool-call sections, parsed as the transcript does on each frame.
void BM_ParseBlocks(benchmark::State& state) {
    std::string content = "<think>" + std::string(4000, 'r') + "</think>";
    for (int i = 0; i < 50; ++i)
        content += std::string(1000, 'a') + "\n<details type=\"tool_calls\" done=\"true\" name=\"t\" arguments=\"{&quot;a&quot;:1}\" "
                   "result=\"ok\">\n<summary>Tool</summary>\n> x\n</details>\n";
    velmora::records::Message m;
    m.content = content;
    for (auto _ : state) benchmark::DoNotOptimize(chat::display_blocks(m));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(content.size()));
}
BENCHMARK(BM_ParseBlocks)->Unit(benchmark::kMicrosecond);

// Replaying a streamed reply of 2000 text deltas into the output list.
void BM_ResponseDeltas(benchmark::State& state) {
    const json::Value delta = {{"type", "response.output_text.delta"}, {"item_id", "m"}, {"output_index", 0}, {"delta", "word "}};
    for (auto _ : state) {
        std::vector<json::Value> output;
        for (int i = 0; i < 2000; ++i) chat::apply_response_event(output, delta);
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(BM_ResponseDeltas)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
