// Whole frames of the program, headless, with one maximised instrument window over the long
// recording (8 channels of 7.2 M samples at 1 kHz on their own axes): the histogram of 4 curves,
// the G-G diagram and the XYZ window with X, Y and Z each on its own axis, following a 60 s view
// panned across the 2 h run; the XYZ window over the whole run and the 3-D per-curve view of 6
// curves over the whole run, both turned by dragging. Figures are CPU time per frame (p50, p95)
// beside the anchor of the same frames with the window emptied of curves. Goal: p95 at most 16 ms.
//
// One histogram entry over a whole 7.2 M channel, beside a plain two-pass loop over the same
// values (bench/compare_numpy_histogram.sh puts numpy.histogram(values, bins=40) beside it).
// Goal: at most 1.0× numpy.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "program_host.h"
#include "shell/theme.h"
#include "windows/instruments/histogram.h"

namespace lum {
namespace {

const Dataset& recording() {
    static const Dataset d = bench::frame_recording(true);
    return d;
}

enum class Follow { Panned60s, WholeRun };

struct Program : bench::ProgramHost {
    Range2 zoom{0.0, bench::kLongDuration};

    Program(WindowKind kind, bool fx3d, std::size_t curves, std::size_t x_curves, bool with_curves)
        : ProgramHost(recording()) {
        const Dataset& ds = *app->dataset;
        PlotWindow w = new_plot_window(0, "i", {}, YLayout{YLayoutKind::Overlay, 0, 0});
        w.kind = kind;
        w.fx3d = fx3d;
        std::size_t k = 0;
        for (std::size_t j = 0; with_curves && j < x_curves; ++j, ++k) {
            PlotCurve c = new_plot_curve(k, curve_colour(k));
            prepare_curve_data(c, ds);
            w.xy_x_curves.push_back(std::move(c));
        }
        for (std::size_t j = 0; with_curves && j < curves; ++j, ++k) {
            PlotCurve c = new_plot_curve(k, curve_colour(k));
            prepare_curve_data(c, ds);
            w.curves.push_back(std::move(c));
        }
        add_maximised(std::move(w));
        // The frame feeds every window the shared range, so the view is set there.
        body = [this] {
            app->shared_x_range = zoom;
            update_frame(*app);
        };
        settle();
    }
};

constexpr int kFrames = 60;

// A 60 s view moved across the run, the cursor in its middle.
void pan(Program& p, int i) {
    const double t0 = (bench::kLongDuration - 60.0) * i / (kFrames - 1);
    p.zoom = {t0, t0 + 60.0};
    p.app->cursor = t0 + 30.0;
    p.h.move_mouse(ImVec2(700, 450));
}
void drag(Program& p, int i) {
    if (i == 0) {
        p.h.move_mouse(ImVec2(600, 450));
        p.h.press_mouse(0);
    }
    p.h.move_mouse(ImVec2(600.0f + 5.0f * float(i), 450.0f + 2.0f * float(i % 7)));
}

// The caches hold the last 60 s view: the frames really binned, paired or resampled that period.
bool follows_view(const Program& p) {
    const PlotWindow& w = p.app->windows[0];
    const std::uint64_t t0 = std::bit_cast<std::uint64_t>(p.zoom[0]);
    switch (w.kind) {
    case WindowKind::Histogram:
        return !w.hist_cache.empty() && std::all_of(w.hist_cache.begin(), w.hist_cache.end(), [&](const auto& e) {
                   return std::bit_cast<std::uint64_t>(e.period_start) == t0 && !e.fractions.empty();
               });
    case WindowKind::Gg: return w.gg_cache && w.gg_cache->key.t0_bits == t0 && !w.gg_cache->points.empty();
    case WindowKind::Xyz: return w.xyz_cache && w.xyz_cache->key.t0_bits == t0 && !w.xyz_cache->points.empty();
    default: return true;
    }
}

template <WindowKind Kind, bool Fx3d, std::size_t Curves, std::size_t XCurves, Follow F>
void BM_Frames(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> ms, anchor;
        for (bool with : {true, false}) {
            Program p(Kind, Fx3d, Curves, XCurves, with);
            auto& out = with ? ms : anchor;
            out = bench::timed_frames(p, kFrames, F == Follow::Panned60s ? pan : drag);
            if (with && F == Follow::Panned60s && !follows_view(p)) {
                state.SkipWithError("the window did not compute over the panned view");
                return;
            }
        }
        bench::frame_counters(state, ms, anchor);
        state.counters["goal_p95_ms"] = 16.0;
    }
}

// One entry over the whole of fast_0, and the plain two-pass loop over the same values.
void BM_HistogramEntry(benchmark::State& state) {
    const Dataset& ds = recording();
    PlotCurve c = new_plot_curve(0, Rgba{});
    prepare_curve_data(c, ds);
    const double inf = std::numeric_limits<double>::infinity();
    const auto& v = ds.channels[0].values;
    bench::dump("fast_0.f64", v.data(), v.size() * sizeof(double));
    for (auto _ : state) benchmark::DoNotOptimize(compute_histogram_entry(c, ds, 40, {-inf, inf}));
}

void BM_TwoPassLoop(benchmark::State& state) {
    const auto& v = recording().channels[0].values;
    for (auto _ : state) {
        double lo = v[0], hi = v[0];
        for (double x : v) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        std::vector<std::size_t> counts(40, 0);
        const double scale = 40.0 / (hi - lo);
        for (double x : v) ++counts[std::min<std::size_t>(std::size_t((x - lo) * scale), 39)];
        benchmark::DoNotOptimize(counts.data());
    }
}

constexpr auto P = Follow::Panned60s;
constexpr auto D = Follow::WholeRun;
BENCHMARK_TEMPLATE(BM_Frames, WindowKind::Histogram, false, 4, 0, P)->Name("Histogram4/Panned60s")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Frames, WindowKind::Gg, false, 2, 0, P)->Name("Gg/Panned60s")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Frames, WindowKind::Xyz, false, 2, 1, P)->Name("Xyz/Panned60s")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Frames, WindowKind::Xyz, false, 2, 1, D)->Name("Xyz/WholeRunDrag")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Frames, WindowKind::Time, true, 6, 0, D)->Name("Fx3d6/WholeRunDrag")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramEntry)->Name("HistogramEntry/7.2M")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoPassLoop)->Name("TwoPassLoop/7.2M")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
