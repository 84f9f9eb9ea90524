// The channel picker filters and sorts the whole channel list in every frame it is open.
// Measured on 5 000 channels (a large MoTeC or WinTAX run), beside the anchor of sorting the
// same names once, so a noisy machine still gives a ratio.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "windows/time_graph/curve_edits.h"

namespace {

lum::Dataset many_channels(std::size_t n) {
    lum::Dataset ds;
    const char* stems[] = {"Speed", "Brake_Press", "Throttle", "Susp_Pos", "Tyre_Temp", "Engine_RPM", "Gear", "Lambda"};
    for (std::size_t i = 0; i < n; ++i) {
        lum::Channel c;
        c.name = fmt::format("{}_{}{}", stems[i % 8], (i * 7919) % 1000, i % 3 == 0 ? "_FL" : "_RR");
        ds.channels.push_back(std::move(c));
    }
    return ds;
}

void BM_PickerAll(benchmark::State& st) {
    lum::Dataset ds = many_channels(5000);
    for (auto _ : st) benchmark::DoNotOptimize(lum::picker_matches(ds, ""));
}
BENCHMARK(BM_PickerAll)->Unit(benchmark::kMicrosecond);

void BM_PickerSearch(benchmark::State& st) {
    lum::Dataset ds = many_channels(5000);
    for (auto _ : st) benchmark::DoNotOptimize(lum::picker_matches(ds, " press "));
}
BENCHMARK(BM_PickerSearch)->Unit(benchmark::kMicrosecond);

// Anchor: sorting copies of the 5 000 names once.
void BM_AnchorSortNames(benchmark::State& st) {
    lum::Dataset ds = many_channels(5000);
    for (auto _ : st) {
        std::vector<std::string> names;
        names.reserve(ds.channels.size());
        for (const auto& c : ds.channels) names.push_back(c.name);
        std::stable_sort(names.begin(), names.end());
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(BM_AnchorSortNames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
