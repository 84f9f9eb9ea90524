// The single-antenna filter with its backward smoother over the simulated circuit, beside the dense
// work it is made of, in the same run:
//   anchor   Eigen fixed-size 15×15: per sample Φ = I + A·dt + ½·(A·A)·dt² and P ← Φ·P·Φᵀ + Q,
//            five Joseph updates of two products each at every fix (one sample in ten), and
//            backwards a PartialPivLU inverse and two products per sample;
//   run      `mono_rts_run`, 1 h at 100 Hz (goal: at most 3 × the anchor per sample) and 1 h at
//            1 kHz (how long a run freezes the window).
// Both runs report the peak heap the run adds, per sample of the axis (goal: at most 512 bytes,
// outputs included). Figures: "us_per_sample", "peak_bytes_per_sample", "peak_mib".

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <Eigen/Core>
#include <Eigen/LU>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "fusion/fusion.h"
#include "support/fusion_sim.h"

namespace {

// Heap in use, counted by the replaced global allocation functions below.
std::atomic<long long> g_in_use{0}, g_peak{0};

void note_alloc(void* p) {
    if (!p) return;
    const long long size = static_cast<long long>(malloc_usable_size(p));
    const long long now = g_in_use.fetch_add(size) + size;
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
// Out of line, so that the compiler never pairs an inlined operator new with this free().
[[gnu::noinline]] void release(void* p) {
    if (p) g_in_use.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace lum {
namespace {

const Dataset& circuit(double rate_hz) {
    static std::vector<std::pair<double, Dataset>> made;
    for (const auto& [rate, ds] : made)
        if (rate == rate_hz) return ds;
    made.emplace_back(rate_hz, test::sim_logger_recording(rate_hz, 3600.0));
    return made.back().second;
}

void per_sample(benchmark::State& state, std::size_t n) {
    state.counters["us_per_sample"] =
        benchmark::Counter(double(n) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AnchorEigen15(benchmark::State& state) {
    using M = Eigen::Matrix<double, 15, 15>;
    const std::size_t n = circuit(100.0).time.size();
    const double dt = 0.01;
    const M a = 0.1 * M::Random(), k = 0.01 * M::Random(), i = M::Identity();
    M q = M::Zero(), p = M::Identity();
    q.diagonal().setConstant(1e-6);
    for (auto _ : state) {
        for (std::size_t s = 0; s < n; ++s) {
            const M phi = i + a * dt + 0.5 * (a * a) * (dt * dt);
            p = phi * p * phi.transpose() + q;
            if (s % 10 == 0)
                for (int u = 0; u < 5; ++u) {
                    const M ikh = i - k;
                    p = ikh * p * ikh.transpose();
                }
            benchmark::DoNotOptimize(p.data());
        }
        M g = M::Identity();
        for (std::size_t s = 0; s < n; ++s) {
            const M inv = Eigen::PartialPivLU<M>(p + g * 1e-3).inverse();
            g = p * a.transpose() * inv;
            benchmark::DoNotOptimize(g.data());
        }
        p = M::Identity();
    }
    per_sample(state, n);
}

void BM_MonoRun(benchmark::State& state) {
    const Dataset& ds = circuit(double(state.range(0)));
    FusionConfig cfg = fusion_defaults_from_channels(ds);
    cfg.mode = FusionMode::MonoAntenna;
    long long added = 0;
    for (auto _ : state) {
        const long long base = g_in_use.load();
        g_peak.store(base);
        std::vector<Channel> out = mono_rts_run(ds, cfg);
        added = std::max(added, g_peak.load() - base);
        if (out.size() != 14) state.SkipWithError("no channels");
        benchmark::DoNotOptimize(out.data());
    }
    per_sample(state, ds.time.size());
    state.counters["peak_bytes_per_sample"] = double(added) / double(ds.time.size());
    state.counters["peak_mib"] = double(added) / 1048576.0;
}

BENCHMARK(BM_AnchorEigen15)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MonoRun)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MonoRun)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
