// Reading a streamed completion: the line framing and the chunk parser over a long server-sent
// events reply, fed in the small pieces a network delivers, as the agent sees every reply.
#include "api/stream_chunk.hpp"
#include "api/stream_lines.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace api = velmora::api;

namespace {

// `n` text deltas of a few words each, with keep-alive comments and a usage chunk at the end.
std::string sse_reply(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i % 50 == 0) out += ": keep-alive\n\n";
        out += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":"
               "{\"content\":\"token " + std::to_string(i) + " of the reply, \\u00fcber\"},\"finish_reason\":null}]}\n\n";
    }
    out += "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":100,\"completion_tokens\":" + std::to_string(n) + "}}\n\n";
    out += "data: [DONE]\n\n";
    return out;
}

void BM_StreamReply(benchmark::State& state) {
    const std::string body = sse_reply(static_cast<int>(state.range(0)));
    const std::size_t piece = static_cast<std::size_t>(state.range(1));
    for (auto _ : state) {
        std::size_t text_bytes = 0;
        api::StreamSink sink = [&](api::StreamEvent e) {
            if (auto* t = std::get_if<api::StreamEvent::Text>(&e.value)) text_bytes += t->text.size();
        };
        api::StreamLines lines([&](const nlohmann::json& chunk) { api::parse_stream_chunk(chunk, sink); }, {});
        for (std::size_t at = 0; at < body.size(); at += piece) {
            if (lines.feed(std::string_view(body).substr(at, piece)) == api::StreamLines::Step::Done) break;
        }
        benchmark::DoNotOptimize(text_bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
// 10k deltas (a long agent reply) in 64-byte pieces and in 16 KB pieces.
BENCHMARK(BM_StreamReply)->Args({10000, 64})->Args({10000, 16384});

// One very long line (a tool call's arguments holding a whole file) arriving in small pieces: the
// buffer must not be rescanned from its start for every piece.
void BM_StreamLongLine(benchmark::State& state) {
    std::string args(static_cast<std::size_t>(state.range(0)), 'x');
    std::string body = "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"" + args +
                       "\"}}]}}]}\n";
    for (auto _ : state) {
        std::size_t events = 0;
        api::StreamLines lines([&](const nlohmann::json& chunk) {
            api::parse_stream_chunk(chunk, [&](api::StreamEvent) { ++events; });
        }, {});
        for (std::size_t at = 0; at < body.size(); at += 1024) lines.feed(std::string_view(body).substr(at, 1024));
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_StreamLongLine)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
