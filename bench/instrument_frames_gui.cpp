// Whole frames of the program, headless, with one instrument window over the long recording
// (8 channels of 7.2 M samples): the XY window of fast_0 against fast_1 with a degree-5 fit, in
// Graph, Smooth and Percent, the pointer moving over the still plot and the plot dragged; the
// bargraph and the gauges of the 8 channels with the whole run in the linked zoom while the cursor
// moves. Figures are CPU time of the process per frame (p50, p95) beside the anchor of the same
// frames with the window emptied of curves. Goals: p95 at most 16 ms still and hovering, at most
// 100 ms while dragging.
//
// The fit alone: the solve on the strided pairs of the same run, against numpy.polyfit of the same
// degree on the same pairs (bench/compare_numpy_fit.sh; goal at most 2×).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <imgui.h>

#include "app.h"
#include "long_recording.h"
#include "platform/gui_harness.h"
#include "shell/open_save.h"
#include "shell/theme.h"
#include "windows/curve_data.h"
#include "windows/xy_fit.h"

namespace lum {
namespace {

std::filesystem::path fresh_home() {
    std::string dir = (std::filesystem::temp_directory_path() / "lumorant-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return {};
    setenv("HOME", dir.c_str(), 1);
    return dir;
}

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

const Dataset& recording() {
    static const Dataset d = [] {
        Dataset r = bench::make_long_recording(false);
        r.source = "/bench/long.csv";
        r.time.clear();
        for (int i = 0; i <= 7200; ++i) r.time.push_back(i);
        return r;
    }();
    return d;
}

// One program with one maximised instrument window of `kind`.
struct Program {
    test::GuiHarness h{1400, 900};
    std::unique_ptr<AppState> app;
    std::function<void()> body;
    std::filesystem::path home;

    Program(WindowKind kind, bool with_curves, XyMode mode = XyMode::Graph) {
        home = fresh_home();
        app = app_creator(std::nullopt);
        install_recording(*app, recording(), std::nullopt);
        const Dataset& ds = *app->dataset;
        PlotWindow w = new_plot_window(0, "i", {}, YLayout{YLayoutKind::Overlay, 0, 0});
        w.kind = kind;
        w.xy_mode = mode;
        const std::size_t n = !with_curves ? 0 : kind == WindowKind::Xy ? 2 : 8;
        for (std::size_t k = 0; k < n; ++k) {
            PlotCurve c = new_plot_curve(k, curve_colour(k));
            prepare_curve_data(c, ds);
            if (kind == WindowKind::Xy && k == 1) c.best_fit = 5;
            if (kind == WindowKind::Xy && k == 0) w.xy_x_curves.push_back(std::move(c));
            else w.curves.push_back(std::move(c));
        }
        w.maximize_request = true;
        app->windows.push_back(std::move(w));
        app->next_window_id = 1;
        body = [this] {
            app->windows[0].linked_zoom = Range2{0.0, bench::kLongDuration};
            update_frame(*app);
        };
        h.frames(4, body);
    }
    ~Program() {
        app.reset();
        std::error_code ec;
        if (!home.empty()) std::filesystem::remove_all(home, ec);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    template <class Step>
    std::vector<double> run(int frames, Step step) {
        std::vector<double> ms;
        for (int i = 0; i < frames; ++i) {
            step(*this, i);
            const double t0 = cpu_ms();
            h.frame(body);
            ms.push_back(cpu_ms() - t0);
        }
        return ms;
    }
};

constexpr int kFrames = 60;

double pct(std::vector<double> s, double p) {
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<std::size_t>(p * double(s.size() - 1)))];
}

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

template <WindowKind Kind, XyMode Mode, bool Drag>
void BM_Instrument(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> ms, anchor;
        {
            Program p(Kind, true, Mode);
            ms = p.run(kFrames, Drag ? drag : hover);
        }
        {
            Program p(Kind, false, Mode);
            anchor = p.run(kFrames, Drag ? drag : hover);
        }
        state.counters["p50_ms"] = pct(ms, 0.5);
        state.counters["p95_ms"] = pct(ms, 0.95);
        state.counters["anchor_p50_ms"] = pct(anchor, 0.5);
        state.counters["anchor_p95_ms"] = pct(anchor, 0.95);
    }
}

void BM_Fit(benchmark::State& state) {
    const Dataset& ds = recording();
    const auto& x = ds.channels[0].values;
    const auto& y = ds.channels[1].values;
    for (auto _ : state) benchmark::DoNotOptimize(polynomial_fit(x, y, 5, fit_stride(x.size())));
}

BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Xy, XyMode::Graph, false)->Name("Xy/GraphHover")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Xy, XyMode::Smooth, false)->Name("Xy/SmoothHover")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Xy, XyMode::Percent, false)->Name("Xy/PercentHover")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Xy, XyMode::Graph, true)->Name("Xy/GraphDrag")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Bars, XyMode::Graph, false)->Name("Bars/CursorMoves")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Instrument, WindowKind::Gauge, XyMode::Graph, false)->Name("Gauges/CursorMoves")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fit)->Name("Fit/Degree5Strided")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
