// Whole frames of the program, headless, with one instrument window over the long recording
// (8 channels of 7.2 M samples): the XY window of fast_0 against fast_1 with a degree-5 fit, in
// Graph, Smooth and Percent, the pointer moving over the still plot and the plot dragged, and
// against slow_0 (20 Hz, paired by time at the 7.2 M instants of fast_0: "TwoRate"); the
// bargraph and the gauges of the 8 channels with the whole run in the linked zoom while the cursor
// moves. Figures are CPU time of the process per frame (p50, p95) beside the anchor of the same
// frames with the window emptied of curves. Goals: p95 at most 16 ms still and hovering, at most
// 100 ms while dragging, and no frame of a drag over 50 ms, its first included (max_ms).
//
// The fit alone: the solve on the strided pairs of the same run, against numpy.polyfit of the same
// degree on the same pairs (bench/compare_numpy_fit.sh; goal at most 2×), and the bytes it
// allocates (every malloc, calloc and realloc of the process while it runs; goal at most 16 MB).
//   LUMORANT_BENCH_DUMP=DIR bench_instrument_frames_gui   also writes the strided pairs and the
//   coefficients as raw arrays (fit_x.f64, fit_y.f64, fit_c.f64)

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "base/huge_pages.h"
#include "program_host.h"
#include "shell/theme.h"
#include "windows/xy/xy_fit.h"

// Bytes asked while counting is on: Eigen allocates through malloc, the rest of the program
// through operator new, which ends in malloc below kLargeBlockMin and in the huge-page pool above.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}
namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_bytes{0};
}  // namespace
extern "C" void* malloc(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_bytes += n;
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_bytes += n * size;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_bytes += n;
    return __libc_realloc(p, n);
}
// Large requests of operator new skip malloc for the program's huge-page pool: counted here.
void* operator new(std::size_t n) {
    if (n >= lum::kLargeBlockMin && g_counting.load(std::memory_order_relaxed)) g_bytes += n;
    return lum::allocate_bytes(n);
}
void operator delete(void* p) noexcept { lum::free_bytes(p); }
void operator delete(void* p, std::size_t) noexcept { lum::free_bytes(p); }

namespace lum {
namespace {

const Dataset& recording() {
    static const Dataset d = bench::frame_recording(true);
    return d;
}

// One program with one maximised instrument window of `kind`.
struct Program : bench::ProgramHost {
    Program(WindowKind kind, bool with_curves, XyMode mode = XyMode::Graph, std::size_t y_channel = 1)
        : ProgramHost(recording()) {
        const Dataset& ds = *app->dataset;
        PlotWindow w = new_plot_window(0, "i", {}, YLayout{YLayoutKind::Overlay, 0, 0});
        w.kind = kind;
        w.xy_mode = mode;
        const std::size_t n = !with_curves ? 0 : kind == WindowKind::Xy ? 2 : 8;
        for (std::size_t k = 0; k < n; ++k) {
            PlotCurve c = new_plot_curve(kind == WindowKind::Xy && k == 1 ? y_channel : k, curve_colour(k));
            prepare_curve_data(c, ds);
            if (kind == WindowKind::Xy && k == 1) c.best_fit = 5;
            if (kind == WindowKind::Xy && k == 0) w.xy_x_curves.push_back(std::move(c));
            else w.curves.push_back(std::move(c));
        }
        add_maximised(std::move(w));
        // The frame feeds every window the shared range, so the whole run is set there.
        body = [this] {
            app->shared_x_range = Range2{0.0, bench::kLongDuration};
            update_frame(*app);
        };
        settle();
    }
};

constexpr int kFrames = 60;

void hover(Program& p, int i) {
    p.h.move_mouse(ImVec2(300.0f + 800.0f * float(i) / kFrames, 300.0f + 200.0f * std::sin(i * 0.3f)));
    p.app->cursor = bench::kLongDuration * i / kFrames;
}
void drag(Program& p, int i) {
    if (i == 0) {
        p.h.move_mouse(ImVec2(400, 400));
        p.h.press_mouse(0);
    }
    p.h.move_mouse(ImVec2(400.0f + 5.0f * float(i), 400.0f + 2.0f * float(i % 7)));
}

template <WindowKind Kind, XyMode Mode, bool Drag, std::size_t YChannel = 1>
void BM_Instrument(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> ms, anchor;
        {
            Program p(Kind, true, Mode, YChannel);
            ms = bench::timed_frames(p, kFrames, Drag ? drag : hover);
        }
        {
            Program p(Kind, false, Mode);
            anchor = bench::timed_frames(p, kFrames, Drag ? drag : hover);
        }
        bench::frame_counters(state, ms, anchor);
        state.counters["max_ms"] = bench::percentile(ms, 1.0);  // the longest frame, a drag's first one included
    }
}

void write_raw(const std::string& name, const std::vector<double>& v) {
    bench::dump(name, v.data(), v.size() * sizeof(double));
}

void BM_Fit(benchmark::State& state) {
    const Dataset& ds = recording();
    const auto& x = ds.channels[0].values;
    const auto& y = ds.channels[1].values;
    const std::size_t stride = fit_stride(x.size());
    g_bytes = 0;
    g_counting = true;
    const auto once = polynomial_fit(x, y, 5, stride);
    g_counting = false;
    state.counters["allocated_MB"] = double(g_bytes.load()) / 1e6;
    if (const char* dir = std::getenv("LUMORANT_BENCH_DUMP"); dir && once) {
        std::vector<double> px, py;
        for (std::size_t i = 0; i < std::min(x.size(), y.size()); i += stride)
            if (std::isfinite(x[i]) && std::isfinite(y[i])) {
                px.push_back(x[i]);
                py.push_back(y[i]);
            }
        write_raw("fit_x.f64", px);
        write_raw("fit_y.f64", py);
        write_raw("fit_c.f64", *once);
    }
    for (auto _ : state) benchmark::DoNotOptimize(polynomial_fit(x, y, 5, stride));
}

BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Xy, XyMode::Graph, false)->Name("Xy/GraphHover")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Xy, XyMode::Smooth, false)->Name("Xy/SmoothHover")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Xy, XyMode::Percent, false)->Name("Xy/PercentHover")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Xy, XyMode::Graph, true)->Name("Xy/GraphDrag")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Xy, XyMode::Graph, false, 8)->Name("Xy/GraphHoverTwoRate")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Xy, XyMode::Smooth, false, 8)->Name("Xy/SmoothHoverTwoRate")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Xy, XyMode::Graph, true, 8)->Name("Xy/GraphDragTwoRate")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Bars, XyMode::Graph, false)->Name("Bars/CursorMoves")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Gauge, XyMode::Graph, false)->Name("Gauges/CursorMoves")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fit)->Name("Fit/Degree5Strided")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
