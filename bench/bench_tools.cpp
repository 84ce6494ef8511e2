// The file tools on a large real tree (/usr/include, walked read-only), each beside ripgrep doing
// the same job on the same tree with as many threads. The "vs_rg" counter is our time over rg's:
// ripgrep is the yardstick a user compares an agent's search with.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

#include <stdlib.h>

#include <boost/asio/execution/occupancy.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "agent/tools/listing.hpp"
#include "agent/tools/search.hpp"
#include "agent/tools/walker.hpp"
#include "base/process.hpp"
#include "net/task.hpp"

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

// An rg command line; `max_lines` stops reading (and so rg, at its next write) after that many
// output lines, as a capped listing stops.
struct Rg {
    std::vector<std::string> args;
    std::size_t max_lines = 0;
};

// An empty folder. rg run there costs what every run of it costs before the first file (starting
// the process and its threads), which the tools, called in the process, do not pay.
struct EmptyFolder {
    std::string path;
    EmptyFolder() {
        std::string name = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        if (::mkdtemp(name.data())) path = name;
    }
    ~EmptyFolder() {
        if (!path.empty()) std::filesystem::remove(path);
    }
};
const EmptyFolder empty;

void run_rg(const Rg& rg, const std::string& cwd) {
    process::Command c;
    c.program = "rg";
    c.args = {"--no-config", "--hidden", "--no-require-git", "-g", "!.git"};
    c.args.insert(c.args.end(), rg.args.begin(), rg.args.end());
    c.cwd = cwd;
    c.out = process::Stdio::Pipe;
    auto child = process::spawn(c);
    std::size_t lines = 0;
    std::atomic<bool> enough = false;
    process::drain(child, Clock::now() + std::chrono::minutes(5), &enough, [&](process::StreamId, std::string_view b) {
        lines += static_cast<std::size_t>(std::count(b.begin(), b.end(), '\n'));
        if (rg.max_lines > 0 && lines >= rg.max_lines) enough = true;
    });
    child.wait();
    benchmark::DoNotOptimize(lines);
}

// The blocking pool the agent's tools run on, and its number of threads.
boost::asio::thread_pool& pool() {
    static boost::asio::io_context context;
    return net::blocking_pool(context);
}

std::size_t pool_threads() { return boost::asio::query(pool().get_executor(), boost::asio::execution::occupancy); }

// Runs `f` as a job of the pool, as the agent runs a tool, and waits for it.
template <class F>
auto on_pool(F f) {
    std::packaged_task<std::invoke_result_t<F&>()> task(std::move(f));
    auto result = task.get_future();
    boost::asio::post(pool(), [&task] { task(); });
    return result.get();
}

// Times ours and rg's in turns, so that both see the same cache state and the same load from other
// work on the machine, and reports the ratio: "vs_rg" over rg's whole run, "vs_rg_work" over rg's
// run less its start in an empty folder ("rg_start_ms").
void compare(benchmark::State& state, const std::function<void()>& ours, const Rg& rg) {
    if (!std::filesystem::is_directory(tree) || empty.path.empty()) {
        state.SkipWithError("no tree to walk");
        return;
    }
    double ours_total = 0, rg_total = 0, rg_start_total = 0;
    for (auto _ : state) {
        const double t = seconds_of(ours);
        state.SetIterationTime(t);
        ours_total += t;
        state.PauseTiming();
        rg_total += seconds_of([&] { run_rg(rg, tree); });
        rg_start_total += seconds_of([&] { run_rg(rg, empty.path); });
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["vs_rg"] = rg_total > 0 ? ours_total / rg_total : 0;
    state.counters["vs_rg_work"] = rg_total > rg_start_total ? ours_total / (rg_total - rg_start_total) : 0;
    state.counters["rg_start_ms"] = runs > 0 ? rg_start_total / runs * 1000 : 0;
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
        {{"--files"}});
}
BENCHMARK(BM_WalkTree)->UseManualTime()->Unit(benchmark::kMillisecond);

// Two levels, stopped at the listing's cap of 500 entries; rg lists the same depth and stops at
// 500 paths.
void BM_ListFiles(benchmark::State& state) {
    compare(
        state, [] { benchmark::DoNotOptimize(tools::list_files(tree, {{"depth", 2}})); },
        {{"--files", "--max-depth", "2"}, 500});
}
BENCHMARK(BM_ListFiles)->UseManualTime()->Unit(benchmark::kMillisecond);

// A glob that matches few paths, so the whole tree is walked.
void BM_FindFiles(benchmark::State& state) {
    compare(
        state, [] { benchmark::DoNotOptimize(tools::find_files(tree, {{"pattern", "*zlib*"}})); },
        {{"--files", "-g", "*zlib*"}});
}
BENCHMARK(BM_FindFiles)->UseManualTime()->Unit(benchmark::kMillisecond);

// A pattern that matches nowhere, so every file is read and searched.
const std::string rare_pattern = "velmora_never_[0-9]+_here";
const nlohmann::json rare = {{"pattern", rare_pattern}};

// On the calling thread alone, beside rg on one thread.
void BM_SearchRare(benchmark::State& state) {
    compare(
        state, [] { benchmark::DoNotOptimize(tools::search(tree, rare)); },
        {{"-j1", "-n", rare_pattern}});
}
BENCHMARK(BM_SearchRare)->UseManualTime()->Unit(benchmark::kMillisecond);

// As a job of the blocking pool, spread over its threads, beside rg with as many threads.
void BM_SearchRareOnPool(benchmark::State& state) {
    const auto threads = pool_threads();
    compare(
        state, [] { benchmark::DoNotOptimize(on_pool([] { return tools::search(tree, rare, pool()); })); },
        {{"-j" + std::to_string(threads), "-n", rare_pattern}});
    state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_SearchRareOnPool)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
