// A reply streaming in: each frame the text grows by 10-20 bytes and the transcript renders it.
// With the line cache a frame renders only the tail since the last finished top-level block, so
// its cost should stay nearly flat from 10 KB to 100 KB; the uncached full render grows with the
// text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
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

// About 110 KB of a reply with no two plain paragraphs in a row, as models often write: each
// section a heading, a paragraph, a list, a code block, a table and a closing paragraph. A split
// only between two plain paragraphs never comes in it.
const std::string& sectioned_reply() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; t.size() < 110 * 1024; ++i) {
            const std::string n = std::to_string(i);
            t += "## Section " + n + "\n\n";
            for (int k = 0; k < 30; ++k) t += "word" + std::to_string(k) + " ";
            t += "\n\n";
            for (int k = 0; k < 5; ++k) t += "- point " + std::to_string(k) + " about it\n";
            t += "\n```python\n";
            for (int k = 0; k < 8; ++k) t += "value_" + std::to_string(k) + " = compute(" + n + ")\n";
            t += "```\n\n| name | size |\n|---|---|\n";
            for (int k = 0; k < 5; ++k) t += "| row" + std::to_string(k) + " | " + std::to_string(k * 7) + " |\n";
            t += "\n";
            for (int k = 0; k < 20; ++k) t += "more" + std::to_string(k) + " ";
            t += "\n\n";
        }
        return t;
    }();
    return text;
}

const tui::Palette& palette() { return tui::dark_palette(); }
constexpr uint16_t kWidth = 100;
constexpr int kFramesPerRun = 100;
constexpr std::size_t kSmall = 10 * 1024, kLarge = 100 * 1024;

std::size_t growth(int frame) { return 10 + std::size_t(frame * 7) % 11; }  // 10 to 20 bytes

using Clock = std::chrono::steady_clock;

// One reply streaming in from `start` bytes: every frame it grows, and after kFramesPerRun frames
// it starts again from `start` as a new run. Only the frames are timed.
struct Stream {
    std::size_t start;
    uint64_t run = 0;  // tells runs apart (the cached render keeps one cache entry per run)
    std::size_t len = 0;
    int frame = kFramesPerRun;
    double seconds = 0;
    uint64_t frames = 0;
};

// The two sizes take frames in turns within one benchmark, so that both see the same machine:
// other work on it, which changes from second to second, cannot make one size look slower than
// the other. Each iteration is one frame of each size; the counters give the time of one frame of
// each and their ratio. `restart(stream, text)` prepares a new run, untimed; `draw(stream, text)`
// is the frame.
template <class Restart, class Draw>
void stream_both(benchmark::State& state, const std::string& reply, Restart&& restart, Draw&& draw) {
    uint64_t runs = 0;
    Stream small{kSmall}, large{kLarge};
    const auto next = [&](Stream& s) {
        if (s.frame == kFramesPerRun) {
            s.run = ++runs;
            s.len = s.start;
            s.frame = 0;
            restart(s, std::string_view(reply).substr(0, s.len));
        }
        s.len += growth(s.frame++);
        const auto t = Clock::now();
        draw(s, std::string_view(reply).substr(0, s.len));
        const double took = std::chrono::duration<double>(Clock::now() - t).count();
        s.seconds += took;
        ++s.frames;
        return took;
    };
    for (auto _ : state) state.SetIterationTime(next(small) + next(large));
    const auto us = [](const Stream& s) { return s.frames ? s.seconds / double(s.frames) * 1e6 : 0; };
    state.counters["small_us"] = us(small);
    state.counters["large_us"] = us(large);
    state.counters["large_vs_small"] = us(small) > 0 ? us(large) / us(small) : 0;
}

// With the line cache a frame renders only the tail since the last split, so its cost should stay
// nearly flat from 10 KB to 100 KB. Every run gets a fresh cache entry (its own key),
// warmed up to the start size untimed.
void stream_cached(benchmark::State& state, const std::string& reply) {
    highlight::wait_ready();
    const view::RenderPiece render = view::render_markdown_fn(kWidth, palette(), {});
    const view::LineCacheKey base = view::markdown_key(kWidth, palette(), false);
    const auto key_of = [&](const Stream& s) {
        view::LineCacheKey key = base;
        key.look = s.run;
        return key;
    };
    stream_both(
        state, reply,
        [&](const Stream& s, std::string_view text) {
            view::cached_lines(key_of(s), text, view::stable_prefix_len, render);
        },
        [&](const Stream& s, std::string_view text) {
            auto r = view::cached_lines(key_of(s), text, view::stable_prefix_len, render);
            benchmark::DoNotOptimize(r);
        });
}

void BM_StreamCached(benchmark::State& state) { stream_cached(state, reply()); }
void BM_StreamCachedSections(benchmark::State& state) { stream_cached(state, sectioned_reply()); }

// The full render of the growing text, for comparison: it grows with the text.
void BM_StreamUncached(benchmark::State& state) {
    highlight::wait_ready();
    stream_both(
        state, reply(), [](const Stream&, std::string_view) {},
        [](const Stream&, std::string_view text) {
            auto r = markdown::render(text, kWidth - 2, palette(), {});
            benchmark::DoNotOptimize(r);
        });
}

BENCHMARK(BM_StreamCached)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamCachedSections)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamUncached)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
