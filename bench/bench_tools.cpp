// The file tools on a large real tree (/usr/include, walked read-only), each beside ripgrep doing
// the same job on the same tree. The "vs_rg" counter is our time over rg's: ripgrep is the
// yardstick a user compares an agent's search with.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "agent/tools/listing.hpp"
#include "agent/tools/search.hpp"
#include "agent/tools/walker.hpp"
#include "base/process.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

const std::string tree = [] {
    const char* env = std::getenv("VELMORA_BENCH_TREE");
    return std::string(env && *env ? env : "/usr/include");
}();

double seconds_of(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void run_rg(const std::vector<std::string>& args) {
    process::Command c;
    c.program = "rg";
    c.args = {"--hidden", "--no-require-git", "-g", "!.git"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.cwd = tree;
    c.out = process::Stdio::Pipe;
    auto child = process::spawn(c);
    std::size_t bytes = 0;
    process::drain(child, Clock::now() + std::chrono::minutes(5), nullptr,
                   [&](process::StreamId, std::string_view b) { bytes += b.size(); });
    child.wait();
    benchmark::DoNotOptimize(bytes);
}

// Times ours and rg's in turns, so that both see the same cache state, and reports the ratio.
void compare(benchmark::State& state, const std::function<void()>& ours, const std::vector<std::string>& rg_args) {
    if (!std::filesystem::is_directory(tree)) {
        state.SkipWithError("no tree to walk");
        return;
    }
    double ours_total = 0, rg_total = 0;
    for (auto _ : state) {
        const double t = seconds_of(ours);
        state.SetIterationTime(t);
        ours_total += t;
        state.PauseTiming();
        rg_total += seconds_of([&] { run_rg(rg_args); });
        state.ResumeTiming();
    }
    state.counters["vs_rg"] = rg_total > 0 ? ours_total / rg_total : 0;
}

// The whole tree, every entry, as find_files and search walk it.
void BM_WalkTree(benchmark::State& state) {
    compare(
        state,
        [] {
            std::size_t n = 0;
            tools::walk(tools::project_walker(tree), [&](const tools::WalkEntry&) {
                ++n;
                return tools::WalkStep::Continue;
            });
            benchmark::DoNotOptimize(n);
        },
        {"--files"});
}
BENCHMARK(BM_WalkTree)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ListFiles(benchmark::State& state) {
    compare(
        state, [] { benchmark::DoNotOptimize(tools::list_files(tree, {{"depth", 2}})); }, {"--files", "--max-depth", "2"});
}
BENCHMARK(BM_ListFiles)->UseManualTime()->Unit(benchmark::kMillisecond);

// A glob that matches few paths, so the whole tree is walked.
void BM_FindFiles(benchmark::State& state) {
    compare(
        state, [] { benchmark::DoNotOptimize(tools::find_files(tree, {{"pattern", "*zlib*"}})); },
        {"--files", "-g", "*zlib*"});
}
BENCHMARK(BM_FindFiles)->UseManualTime()->Unit(benchmark::kMillisecond);

// A pattern that matches nowhere, so every file is read and searched.
void BM_SearchRare(benchmark::State& state) {
    compare(
        state, [] { benchmark::DoNotOptimize(tools::search(tree, {{"pattern", "velmora_never_[0-9]+_here"}})); },
        {"-n", "velmora_never_[0-9]+_here"});
}
BENCHMARK(BM_SearchRare)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
