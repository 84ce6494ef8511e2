// The floor of every frame's cost: diffing a 200x60 frame against the last one and writing the
// changes, with 1% and with 100% of the cells changed; a blank buffer filled with a screen of
// transcript lines; and decoding a large paste.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "base/file.hpp"
#include "term/buffer.hpp"
#include "term/decoder.hpp"
#include "term/diff.hpp"
#include "term/text.hpp"

namespace {

using namespace velmora::term;

constexpr uint16_t kWidth = 200, kHeight = 60;

// A screen of styled text with some wide characters, like a transcript.
Buffer screen(char base) {
    Buffer b(Rect{0, 0, kWidth, kHeight});
    for (uint16_t y = 0; y < kHeight; ++y) {
        std::string row;
        for (uint16_t x = 0; x < kWidth - 10; ++x) row += char(base + (x + y) % 26);
        const Style s = Style{}.fg(Color::rgb(uint8_t(y * 4), 120, 200)).bg(Color::rgb(20, 20, 24));
        b.set_string(0, y, row, kWidth, y % 3 == 0 ? s.add(Modifier::Bold) : s);
        b.set_string(kWidth - 10, y, "中文字", 10, s);
    }
    return b;
}

void BM_DiffAndFlush(benchmark::State& state) {
    const int percent = int(state.range(0));
    const Buffer prev = screen('a');
    Buffer next = prev;
    const unsigned cells = unsigned(kWidth) * kHeight;
    const unsigned changed = cells * unsigned(percent) / 100;
    // Spread the changed cells over the screen.
    for (unsigned i = 0; i < changed; ++i) {
        const unsigned index = unsigned((uint64_t(i) * cells) / changed);
        Cell& c = next.at(uint16_t(index % kWidth), uint16_t(index / kWidth));
        c.set_symbol("#");
        c.fg = Color::rgb(250, uint8_t(i), 0);
    }
    const velmora::UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    std::string out;
    for (auto _ : state) {
        out.clear();
        write_diff(prev, next, out);
        velmora::write_all(null_fd.get(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_DiffAndFlush)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

// What every frame does before the diff: the buffer made blank, then a screen of transcript lines
// drawn into it, each a marker, a run of styled words and a bold word, left-aligned.
void BM_ResetAndDrawLines(benchmark::State& state) {
    Buffer b(Rect{0, 0, kWidth, kHeight});
    std::vector<Line> lines;
    for (uint16_t y = 0; y < kHeight; ++y) {
        std::string words;
        while (words.size() < kWidth - 30u) words += "word" + std::to_string(y) + " ";
        lines.push_back(Line({Span("  ", Style{}.fg(Color::rgb(169, 156, 214))),
                              Span(words, Style{}.fg(Color::rgb(220, 220, 220))),
                              Span("bold", Style{}.add(Modifier::Bold)), Span(" • end")}));
    }
    for (auto _ : state) {
        b.reset();
        for (uint16_t y = 0; y < kHeight; ++y) render_line(lines[y], Rect{1, y, kWidth - 1, 1}, b);
        benchmark::DoNotOptimize(b.cells().data());
    }
}
BENCHMARK(BM_ResetAndDrawLines)->Unit(benchmark::kMicrosecond);

void BM_DecodeLargePaste(benchmark::State& state) {
    std::string text;
    while (text.size() < 1 << 20) text += "fn main() {\r\n    println!(\"héllo wörld 中文\");\r\n}\r\n";
    const std::string bytes = "\x1b[200~" + text + "\x1b[201~";
    for (auto _ : state) {
        InputDecoder d;
        Decoded out;
        for (std::size_t i = 0; i < bytes.size(); i += 65536) d.feed(std::string_view(bytes).substr(i, 65536), out);
        benchmark::DoNotOptimize(out.events.data());
        if (out.events.size() != 1) state.SkipWithError("the paste did not come out as one event");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeLargePaste)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
