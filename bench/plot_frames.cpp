// Frame cost of the curve caches on a long recording: 8 channels at 1 kHz over 2 hours (7.2 M
// samples each, own axes) and 40 channels at 20 Hz, shown in 4 time windows of 6 curves each.
// Each frame sets the windows' view as the time graph would and runs the refresh before drawing.
// Figures are per frame (p50, p95, max) in milliseconds of wall time, beside the anchor of the
// same views reduced sample by sample without the block summaries.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "long_recording.h"
#include "base/derived_budget.h"
#include "persistence/settings_bounds.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/derived_series.h"

namespace lum {
namespace {

constexpr double kDuration = bench::kLongDuration;
constexpr std::size_t kFast = bench::kLongFast;
constexpr std::uint64_t kWidth = 1200;

const Dataset& recording() {
    static const Dataset ds = bench::make_long_recording(true);
    return ds;
}

// Every curve on a 1 kHz channel: the heaviest case, 24 × 7.2 M samples in a whole-run view.
std::vector<PlotWindow> windows(bool summaries) {
    const Dataset& ds = recording();
    std::vector<PlotWindow> out;
    for (int w = 0; w < 4; ++w) {
        std::vector<PlotCurve> curves;
        for (int k = 0; k < 6; ++k) {
            PlotCurve c = new_plot_curve(static_cast<std::size_t>((w * 2 + k) % 8), Rgba{});
            prepare_curve_data(c, ds);
            if (!summaries) c.summary.reset();
            curves.push_back(std::move(c));
        }
        out.push_back(new_plot_window(static_cast<std::uint64_t>(w), "t", std::move(curves), YLayout{}));
    }
    return out;
}

struct Frames {
    std::vector<double> ms;
    double max_points_per_column = 0;

    void report(benchmark::State& state) {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        auto pct = [&](double p) { return s[std::min(s.size() - 1, static_cast<std::size_t>(p * (s.size() - 1)))]; };
        state.counters["p50_ms"] = pct(0.50);
        state.counters["p95_ms"] = pct(0.95);
        state.counters["max_ms"] = s.back();
        state.counters["frames"] = static_cast<double>(s.size());
        state.counters["pts_per_col"] = max_points_per_column;
    }
};

template <class ViewOf>
void run_frames(benchmark::State& state, bool summaries, int frame_count, ViewOf view_of) {
    auto ws = windows(summaries);
    const Dataset& ds = recording();
    for (auto _ : state) {
        Frames f;
        for (int i = 0; i < frame_count; ++i) {
            const auto [t0, t1, width] = view_of(i);
            for (auto& w : ws) {
                w.view_x = {t0, t1};
                w.plot_width_px = width;
            }
            const auto a = std::chrono::steady_clock::now();
            refresh_stale_caches(ws, &ds, false);
            const auto b = std::chrono::steady_clock::now();
            f.ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
            for (const auto& w : ws) {
                for (const auto& c : w.curves) {
                    const double cols = static_cast<double>(std::clamp<std::uint64_t>(width, 16, 8192));
                    f.max_points_per_column =
                        std::max(f.max_points_per_column, static_cast<double>(c.point_cache->points.size()) / cols);
                }
            }
        }
        f.report(state);
    }
}

struct View {
    double t0, t1;
    std::uint64_t width;
};

void BM_Pan60s(benchmark::State& state) {
    const bool summaries = state.range(0) != 0;
    run_frames(state, summaries, 400, [](int i) {
        const double t0 = (kDuration - 60.0) * i / 399.0;
        return View{t0, t0 + 60.0, kWidth};
    });
}

void BM_Zoom10sToWholeRun(benchmark::State& state) {
    const bool summaries = state.range(0) != 0;
    run_frames(state, summaries, 200, [](int i) {
        const double w = 10.0 * std::pow(kDuration / 10.0, i / 199.0);
        const double c = std::clamp(kDuration / 2, w / 2, kDuration - w / 2);
        return View{c - w / 2, c + w / 2, kWidth};
    });
}

// The whole run rebuilt every frame (the width changes by a pixel, as while resizing the window).
void BM_WholeRunRebuilt(benchmark::State& state) {
    const bool summaries = state.range(0) != 0;
    run_frames(state, summaries, 60, [](int i) { return View{0.0, kDuration, kWidth + (i % 2)}; });
}

// The whole run in view while the cursor moves: the caches stay valid; each frame does the key
// comparisons and reads every curve's value at the cursor, as the read-out does.
void BM_WholeRunCursorMoves(benchmark::State& state) {
    auto ws = windows(true);
    const Dataset& ds = recording();
    for (auto& w : ws) {
        w.view_x = {0.0, kDuration};
        w.plot_width_px = kWidth;
    }
    refresh_stale_caches(ws, &ds, false);
    for (auto _ : state) {
        Frames f;
        double sink = 0;
        for (int i = 0; i < 2000; ++i) {
            const double cursor = kDuration * i / 1999.0;
            const auto a = std::chrono::steady_clock::now();
            refresh_stale_caches(ws, &ds, false);
            for (auto& w : ws) {
                sink += snap_to_sample(w.curves, ds, cursor);
                for (const auto& c : w.curves) sink += curve_value_at(c, ds, cursor);
            }
            const auto b = std::chrono::steady_clock::now();
            f.ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
        }
        benchmark::DoNotOptimize(sink);
        f.report(state);
    }
}

// One curve of the whole run reduced on this thread: the cost without threads, contention or
// sharing between curves.
void BM_OneCurveWholeRun(benchmark::State& state) {
    const Dataset& ds = recording();
    PlotCurve c = new_plot_curve(0, Rgba{});
    prepare_curve_data(c, ds);
    if (state.range(0) == 0) c.summary.reset();
    const auto times = curve_times(c, ds);
    const auto values = curve_values(c, ds);
    const auto [first, end] = view_sample_range(times, values.size(), 0.0, kDuration);
    std::size_t width = kWidth;
    for (auto _ : state) {
        width ^= 1;
        const auto r = reduce_by_columns(times, values, first, end, width, 0.0, c.summary.get());
        benchmark::DoNotOptimize(r.points.data());
    }
}
BENCHMARK(BM_OneCurveWholeRun)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One curve with a calibration on a channel with a low-pass filter, 7.2 M samples.
void BM_PrepareCalLowPass(benchmark::State& state) {
    Dataset ds;
    ds.time = {0.0, kDuration};
    ds.channels.push_back(recording().channels[0]);
    ds.channels[0].cal = ChannelCal{1.8, 32.0, "F"};
    ds.channels[0].filter = Filter::low_pass(5.0);
    PlotCurve c = new_plot_curve(0, Rgba{});
    for (auto _ : state) {
        prepare_curve_data(c, ds);
        benchmark::DoNotOptimize(c.processed->data());
    }
    state.counters["summary_MB"] = static_cast<double>(c.summary->bytes()) / 1e6;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFast));
}

// The layout's bound of curves (1024) on that one calibrated, filtered channel: one series between
// them, so the whole costs about one preparation above (the anchor) and one copy of memory.
void BM_PrepareLayoutOfOneTransform(benchmark::State& state) {
    Dataset ds;
    ds.time = {0.0, kDuration};
    ds.channels.push_back(recording().channels[0]);
    ds.channels[0].cal = ChannelCal{1.8, 32.0, "F"};
    ds.channels[0].filter = Filter::low_pass(5.0);
    std::uint64_t held = 0;
    for (auto _ : state) {
        const std::uint64_t before = derived_bytes_held();
        std::vector<PlotCurve> curves(kMaxLayoutCurves, new_plot_curve(0, Rgba{}));
        const DerivedBatch batch;  // as a layout's windows are built
        for (PlotCurve& c : curves) prepare_curve_data(c, ds);
        held = derived_bytes_held() - before;
        benchmark::DoNotOptimize(curves.back().processed->data());
    }
    state.counters["held_MB"] = static_cast<double>(held) / 1e6;
    state.counters["one_copy_MB"] = static_cast<double>(kFast * sizeof(double)) / 1e6;
    state.counters["curves"] = static_cast<double>(kMaxLayoutCurves);
}

// Anchor: copying the same 7.2 M raw samples once.
void BM_CopyRawSamples(benchmark::State& state) {
    const auto& src = recording().channels[0].values;
    std::vector<double> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size() * sizeof(double));
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFast));
}

void BM_PeakMemory(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(recording().channels.size());
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["peak_rss_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
    std::size_t samples = 0;
    for (const auto& c : recording().channels) samples += c.values.size();
    state.counters["recording_MB"] = static_cast<double>(samples * 16) / 1e6;
}

// Argument 1: with block summaries; 0: the anchor, every sample read.
BENCHMARK(BM_Pan60s)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zoom10sToWholeRun)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRunRebuilt)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRunCursorMoves)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareCalLowPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareLayoutOfOneTransform)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRawSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)->Iterations(1);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
