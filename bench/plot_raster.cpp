// A long series painted into a plot image: one channel of 2 h at 1 kHz (7.2 M pairs) and one of
// 2 M pairs as lines 1 and 3 pixels wide over a 1600 × 900 frame, as a time window or an X/Y window
// shows them whole. Each figure beside the anchor of the same image painted on one thread.
//
//   bench_plot_raster [--benchmark_filter=...]   (pin it with taskset to see the figure a process
//   allowed fewer processors gets)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "widgets/plot_raster.h"

namespace {

constexpr int kWidth = 1600, kHeight = 900;

struct Series {
    std::vector<double> x, y;
    lum::RasterMapping map;
};

const Series& series(std::size_t n) {
    static Series by_size[2];
    Series& s = by_size[n > 4'000'000 ? 1 : 0];
    if (s.x.empty()) {
        s.x.resize(n);
        s.y.resize(n);
        std::uint64_t state = 0x9e3779b97f4a7c15ull;
        for (std::size_t i = 0; i < n; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double noise = double(state >> 11) / 9007199254740992.0 - 0.5;
            const double t = double(i) * 1e-3;
            s.x[i] = t;
            s.y[i] = 40.0 * std::sin(t * 0.7) + 25.0 * std::sin(t * 13.0) + 8.0 * noise;
        }
        s.map.x_scale = double(kWidth) / (double(n) * 1e-3);
        s.map.y_scale = -double(kHeight) / 160.0;
        s.map.y_offset = double(kHeight) / 2.0;
    }
    return s;
}

void BM_Raster(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    const unsigned threads = unsigned(state.range(1));
    lum::RasterStyle style;
    style.line_width = float(state.range(2));
    const Series& s = series(n);
    std::size_t covered = 0;
    for (auto _ : state) {
        const lum::RasterCoverage c = lum::raster_series(s.x, s.y, s.map, kWidth, kHeight, style, threads);
        covered = 0;
        for (std::uint8_t a : c.alpha) covered += a != 0;
        benchmark::DoNotOptimize(covered);
    }
    state.counters["pixels_covered"] = double(covered);
}

// Arguments: pairs, threads (0: the program's choice, 1: the anchor), line width.
BENCHMARK(BM_Raster)
    ->Name("Raster/7.2M/line1")->Args({7'200'000, 0, 1})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Raster)
    ->Name("Raster/7.2M/line1/Anchor1Thread")->Args({7'200'000, 1, 1})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Raster)
    ->Name("Raster/2M/line3")->Args({2'000'000, 0, 3})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Raster)
    ->Name("Raster/2M/line3/Anchor1Thread")->Args({2'000'000, 1, 3})->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
