// A reply streaming in: each frame the text grows by 10-20 bytes and the transcript renders it.
// With the line cache a frame renders only the tail since the last paragraph split, so its cost
// should stay nearly flat from 10 KB to 100 KB; the uncached full render grows with the text.
#include <benchmark/benchmark.h>

#include <string>

#include "tui/highlight/highlighter.hpp"
#include "tui/markdown/render.hpp"
#include "tui/view/line_cache.hpp"

namespace {

using namespace velmora;

// About 110 KB of a typical long reply: paragraphs, code blocks, lists and a table.
const std::string& reply() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; t.size() < 110 * 1024; ++i) {
            const std::string n = std::to_string(i);
            t += "## Step " + n + "\n\n";
            t += "This paragraph explains step " + n + " in some detail, with **bold** words, `inline code` and a "
                 "[link](https://example.org/docs/" + n + ") so that wrapping and styling have work to do.\n\n";
            t += "Another plain paragraph follows, long enough to wrap across two or three lines of the "
                 "transcript at the usual width of a terminal window.\n\n";
            t += "```python\ndef step_" + n + "(items):\n    total = 0\n    for item in items:\n"
                 "        if item % " + n + "1 == 0:\n            total += item  # keep it\n    return total\n```\n\n";
            t += "Some words after the code.\n\n";
            t += "- first point of " + n + "\n- second point\n- third point with more words\n\n";
            t += "| name | value |\n|------|-------|\n| a | " + n + " |\n\n";
            t += "Closing remarks for this step.\n\n";
        }
        return t;
    }();
    return text;
}

const tui::Palette& palette() { return tui::dark_palette(); }
constexpr uint16_t kWidth = 100;
constexpr int kFramesPerRun = 100;

std::size_t growth(int frame) { return 10 + std::size_t(frame * 7) % 11; }  // 10 to 20 bytes

void BM_StreamCached(benchmark::State& state) {
    highlight::wait_ready();
    const std::size_t start = std::size_t(state.range(0));
    const view::RenderPiece render = view::render_markdown_fn(kWidth, palette(), {});
    view::LineCacheKey key = view::markdown_key(kWidth, palette(), false);
    std::size_t len = start;
    int frame = kFramesPerRun;
    uint64_t run = 0;
    for (auto _ : state) {
        if (frame == kFramesPerRun) {
            // A fresh entry warmed up to the start size, outside the measurement.
            state.PauseTiming();
            key.look = ++run;
            len = start;
            view::cached_lines(key, std::string_view(reply()).substr(0, len), view::stable_prefix_len, render);
            frame = 0;
            state.ResumeTiming();
        }
        len += growth(frame++);
        auto r = view::cached_lines(key, std::string_view(reply()).substr(0, len), view::stable_prefix_len, render);
        benchmark::DoNotOptimize(r);
    }
    state.counters["bytes"] = double(start);
}

void BM_StreamUncached(benchmark::State& state) {
    highlight::wait_ready();
    const std::size_t start = std::size_t(state.range(0));
    std::size_t len = start;
    int frame = 0;
    for (auto _ : state) {
        if (frame == kFramesPerRun) frame = 0, len = start;
        len += growth(frame++);
        auto r = markdown::render(std::string_view(reply()).substr(0, len), kWidth - 2, palette(), {});
        benchmark::DoNotOptimize(r);
    }
    state.counters["bytes"] = double(start);
}

BENCHMARK(BM_StreamCached)->Arg(10 * 1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamUncached)->Arg(10 * 1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
