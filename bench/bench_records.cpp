// Reading the records that grow with use: a long chat list, a long chat, and a long Code-mode
// session (its items are buffered to find their role key), plus writing the session file and the
// compact line of the last item, which the transcript view hashes on every change.
#include "base/json_write.hpp"
#include "records/chat_record.hpp"
#include "records/item.hpp"
#include "records/session.hpp"

#include <benchmark/benchmark.h>

namespace json = velmora::json;
using namespace velmora::records;

namespace {

std::string chat_list(int rows) {
    json::Value list = json::Value::array();
    for (int i = 0; i < rows; ++i)
        list.push_back({{"id", "chat-" + std::to_string(i)},
                        {"title", "A conversation about item " + std::to_string(i)},
                        {"updated_at", 1700000000 + i},
                        {"created_at", 1690000000 + i},
                        {"pinned", i % 7 == 0},
                        {"folder_id", nullptr},
                        {"meta", {{"tags", {"a", "b"}}}}});
    return json::to_compact(list);
}

std::string chat_record(int messages) {
    json::Value map = json::Value::object();
    for (int i = 0; i < messages; ++i) {
        const std::string id = "msg-" + std::to_string(i);
        map[id] = {{"id", id}, {"role", i % 2 ? "assistant" : "user"}, {"content", std::string(2000, 'x')},
                   {"timestamp", 1700000000 + i}, {"childrenIds", json::Value::array()}};
    }
    return json::to_compact(json::Value{{"id", "c"}, {"title", "t"}, {"chat", {{"history", {{"messages", map}}}}},
                                        {"updated_at", 1}, {"created_at", 1}, {"tasks", json::Value::array()}});
}

Session session(int steps) {
    Session s{"id", "title", "/work/project", "model", 1, 2, {}};
    for (int i = 0; i < steps; ++i) {
        s.items.push_back(Item{Item::User{"Please change file " + std::to_string(i), i}});
        Item::Assistant a;
        a.text = std::string(1500, 'a');
        a.reasoning = std::string(800, 'r');
        a.model = "model";
        a.ts = i;
        a.usage = json::Value{{"prompt_tokens", 1000}, {"completion_tokens", 200}};
        for (int c = 0; c < 3; ++c)
            a.tool_calls.push_back(ToolCall{"call_" + std::to_string(c), "edit_file", R"({"path":"src/a.cpp"})",
                                            std::string(3000, 'o'), "--- a\n+++ b\n", ToolStatus::Done,
                                            json::Value{{"path", "src/a.cpp"}, {"before", std::string(500, 'b')}},
                                            false});
        s.items.push_back(Item{std::move(a)});
    }
    return s;
}

void BM_ReadChatList(benchmark::State& state) {
    const std::string text = chat_list(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ChatListItem::read_list(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadChatList)->Arg(5000);

void BM_ReadChatRecord(benchmark::State& state) {
    const std::string text = chat_record(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ChatRecord::deserialize(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadChatRecord)->Arg(2000);

void BM_ReadSessionFile(benchmark::State& state) {
    const std::string text = *file_text(session(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(read_session_file(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSessionFile)->Arg(500);

void BM_WriteSessionFile(benchmark::State& state) {
    const Session s = session(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(file_text(s));
}
BENCHMARK(BM_WriteSessionFile)->Arg(500);

void BM_LastItemLine(benchmark::State& state) {
    const Session s = session(1);
    for (auto _ : state) benchmark::DoNotOptimize(s.items.back().serialize());
}
BENCHMARK(BM_LastItemLine);

}  // namespace

BENCHMARK_MAIN();
