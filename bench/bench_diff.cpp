// The diff that every edit and write of the coding agent shows: a small edit in a large file (the
// common case), and rewrites of a large file, where the line matching reaches its search limit and a
// write must still answer within a second. The files look like source code: most lines are their
// own, but blank lines and closing braces recur on both sides and give the matching work to do.
#include "agent/tools/unified_diff.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmora::tools::unified_diff;

// One line of a source file: every seventh line closes a block, every fifth is blank.
std::string source_line(int i, std::string_view stem) {
    if (i % 7 == 0) return "}\n";
    if (i % 5 == 0) return "\n";
    return "    " + std::string(stem) + "_" + std::to_string(i) + " = compute(" + std::to_string(i * 31 % 997) + ");\n";
}

std::string source_file(int lines, std::string_view stem, int shift = 0) {
    std::string out;
    for (int i = 0; i < lines; ++i) out += source_line(i + shift, stem);
    return out;
}

// Times the diff of `before` and `after`, and reports its added and removed lines.
void run_diff(benchmark::State& state, std::string_view name, const std::string& before, const std::string& after) {
    std::string diff;
    for (auto _ : state) {
        diff = unified_diff(name, before, after);
        benchmark::DoNotOptimize(diff.data());
    }
    const auto counts = velmora::tools::diff_line_counts(diff);
    state.counters["added"] = static_cast<double>(counts.added);
    state.counters["removed"] = static_cast<double>(counts.removed);
}

void BM_DiffSmallEdit(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const auto before = source_file(lines, "value");
    auto after = before;
    const auto middle = after.find("value_" + std::to_string(lines / 2 + 1) + " ");
    after.insert(middle, "new_");
    after.insert(after.find('\n', middle) + 1, "    added_line();\n");
    run_diff(state, "src/big.cpp", before, after);
}
BENCHMARK(BM_DiffSmallEdit)->Arg(50'000)->Unit(benchmark::kMillisecond);

// Every line of its own replaced; the blank lines and braces fall at other places.
void BM_DiffRewrite(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const auto before = source_file(lines, "value"), after = source_file(lines, "other", 3);
    run_diff(state, "src/big.cpp", before, after);
}
BENCHMARK(BM_DiffRewrite)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same lines in another order: every line is shared, so nothing is left out of the matching.
void BM_DiffReorder(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    std::vector<std::string> rows;
    for (int i = 0; i < lines; ++i) rows.push_back("row " + std::to_string(i) + "\n");
    std::string before, after;
    for (const auto& r : rows) before += r;
    std::shuffle(rows.begin(), rows.end(), std::mt19937(5));
    for (const auto& r : rows) after += r;
    run_diff(state, "data.txt", before, after);
}
BENCHMARK(BM_DiffReorder)->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
