// The layout document as the auto-save builds it every frame while a recording is loaded:
// 10 panels x 10 windows x 8 curves and 2 000 glossary entries, written compactly (goal: at most
// 1 ms at the 95th percentile) and read back, beside nlohmann-json parsing and dumping the same
// text (a DOM without the reading rules) as the anchor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "layout_document.h"
#include "persistence/settings_files.h"

namespace {

const lum::LayoutConfig& layout() {
    static const lum::LayoutConfig doc = lum::bench::benchmark_layout();
    return doc;
}

const std::string& compact_text() {
    static const std::string text = [] {
        std::string s;
        (void)lum::layout_to_compact_json(layout(), s);
        return s;
    }();
    return text;
}

// Times every iteration and reports the 95th percentile in milliseconds.
template <class Fn>
void timed_loop(benchmark::State& state, Fn&& fn) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compact_text().size()));
}

void BM_LayoutWriteCompact(benchmark::State& state) {
    std::string out;
    out.reserve(compact_text().size());
    timed_loop(state, [&] {
        out.clear();
        (void)lum::layout_to_compact_json(layout(), out);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_LayoutWriteCompact)->Unit(benchmark::kMicrosecond);

void BM_LayoutRead(benchmark::State& state) {
    timed_loop(state, [&] {
        auto doc = lum::parse_layout(compact_text());
        benchmark::DoNotOptimize(doc.ok());
    });
}
BENCHMARK(BM_LayoutRead)->Unit(benchmark::kMicrosecond);

void BM_AnchorNlohmannParse(benchmark::State& state) {
    timed_loop(state, [&] {
        auto j = nlohmann::json::parse(compact_text());
        benchmark::DoNotOptimize(j.size());
    });
}
BENCHMARK(BM_AnchorNlohmannParse)->Unit(benchmark::kMicrosecond);

void BM_AnchorNlohmannDump(benchmark::State& state) {
    const nlohmann::json j = nlohmann::json::parse(compact_text());
    timed_loop(state, [&] {
        std::string s = j.dump();
        benchmark::DoNotOptimize(s.data());
    });
}
BENCHMARK(BM_AnchorNlohmannDump)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
