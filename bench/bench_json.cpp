// Reading and writing a large chat document: the cost of opening a long chat and of saving it.
#include "base/json_read.hpp"
#include "base/json_write.hpp"

#include <benchmark/benchmark.h>

namespace json = velmora::json;

namespace {

// A chat history of `messages` messages with a few KB of text each, as the server sends it.
std::string large_chat(int messages) {
    json::Value history = json::Value::object();
    json::Value map = json::Value::object();
    std::string parent;
    for (int i = 0; i < messages; ++i) {
        const std::string id = "msg-" + std::to_string(i);
        json::Value m = {{"id", id},
                         {"role", i % 2 ? "assistant" : "user"},
                         {"content", std::string(2000, 'x') + "\n```cpp\nint main() {}\n```\n\u00e9\u00e8"},
                         {"timestamp", 1700000000 + i},
                         {"childrenIds", json::Value::array()},
                         {"done", true},
                         {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 2.5}}}};
        if (!parent.empty()) m["parentId"] = parent;
        map[id] = std::move(m);
        parent = id;
    }
    history["messages"] = std::move(map);
    history["currentId"] = parent;
    return json::to_compact(json::Value{{"id", "chat"}, {"chat", {{"history", history}}}});
}

void BM_ParseLargeChat(benchmark::State& state) {
    const std::string text = large_chat(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLargeChat)->Arg(100)->Arg(2000);

void BM_WriteLargeChatPretty(benchmark::State& state) {
    const json::Value value = json::parse(large_chat(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(json::to_pretty(value));
}
BENCHMARK(BM_WriteLargeChatPretty)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
