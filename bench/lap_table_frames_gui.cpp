// The lap statistics, the lap report, the lap trend and the numeric table over the long recording
// (8 channels of 7.2 M samples over 2 h).
//   LapStats/8x100: the table of 8 curves × 100 laps computed once; its anchor is numpy on
//     per-lap slices of the same arrays (bench/compare_numpy_laps.sh; goal at most 0.7×).
//   Report/Frames, Trend/Frames: whole headless frames once the table is cached, the pointer
//     moving over the window (goal p95 ≤ 16 ms).
//   Table/CursorMoves: a table of 2 000 000 rows (10 kHz, capped) of the 8 curves with the cursor
//     walking the run and the list following it (goal p95 ≤ 16 ms).
//   Table/Copy200k: the clipboard text of 25 000 rows × 8 curves; its anchor is numpy.savetxt of
//     the same values (goal at most 1.0×).
// Frame figures are CPU time of the process per frame (p50, p95) beside the same frames with the
// window emptied of curves. With LUMORANT_BENCH_DUMP=DIR the arrays and results are written there.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "program_host.h"
#include "shell/theme.h"
#include "windows/laps/lap_stats.h"
#include "windows/laps/numeric_table.h"

namespace lum {
namespace {

const Dataset& recording() {
    static const Dataset d = bench::frame_recording(true);
    return d;
}

// 100 laps of 72 s sharing their bounds.
std::vector<Lap> hundred_laps() {
    std::vector<Lap> laps;
    for (std::size_t k = 0; k < 100; ++k) laps.push_back({k + 1, 72.0 * double(k), 72.0 * double(k + 1)});
    return laps;
}

std::vector<PlotCurve> eight_curves(const Dataset& ds) { return bench::prepared_curves(ds, 8); }

// One program with one maximised window of `kind` on the 8 curves (or none).
struct Program : bench::ProgramHost {
    Program(WindowKind kind, bool with_curves) : ProgramHost(recording()) {
        app->laps = hundred_laps();
        PlotWindow w = new_plot_window(0, "i", with_curves ? eight_curves(*app->dataset) : std::vector<PlotCurve>{},
                                       YLayout{YLayoutKind::Overlay, 0, 0});
        w.kind = kind;
        w.table_hz = 10000.0;
        add_maximised(std::move(w));
        settle();
    }
};

constexpr int kFrames = 60;

void pointer_and_cursor(Program& p, int i) {
    p.h.move_mouse(ImVec2(100.0f + 1200.0f * float(i) / kFrames, 200.0f + 300.0f * std::sin(i * 0.3f)));
    p.app->cursor = bench::kLongDuration * i / kFrames;
}

template <WindowKind Kind>
void BM_Frames(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> ms, anchor;
        {
            Program p(Kind, true);
            ms = bench::timed_frames(p, kFrames, pointer_and_cursor);
        }
        {
            Program p(Kind, false);
            anchor = bench::timed_frames(p, kFrames, pointer_and_cursor);
        }
        bench::frame_counters(state, ms, anchor);
    }
}

void BM_LapStats(benchmark::State& state) {
    const Dataset& ds = recording();
    const std::vector<PlotCurve> curves = eight_curves(ds);
    const std::vector<Lap> laps = hundred_laps();
    LapStatsTable t;
    for (auto _ : state) {
        t = collect_curve_lap_stats(curves, ds, laps);
        benchmark::DoNotOptimize(t.data());
    }
    if (std::getenv("LUMORANT_BENCH_DUMP")) {
        bench::dump("time.f64", ds.channels[0].time->data(), ds.channels[0].time->size() * 8);
        for (std::size_t k = 0; k < 8; ++k) {
            const auto& v = ds.channels[k].values;
            bench::dump("fast_" + std::to_string(k) + ".f64", v.data(), v.size() * 8);
        }
        std::vector<double> out;
        for (const auto& c : t)
            for (const LapStat& s : c) out.insert(out.end(), {s.min, s.max, s.mean, double(s.count)});
        bench::dump("lap_stats.f64", out.data(), out.size() * 8);
    }
}

void BM_Copy(benchmark::State& state) {
    const Dataset& ds = recording();
    const std::vector<PlotCurve> curves = eight_curves(ds);
    const TableGrid g = table_grid(ds, 10000.0);
    std::string text;
    for (auto _ : state) {
        text = table_copy_text(curves, ds, g);
        benchmark::DoNotOptimize(text.data());
    }
    bench::dump("copy.txt", text.data(), text.size());
}

BENCHMARK(BM_LapStats)->Name("LapStats/8x100")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Copy)->Name("Table/Copy200k")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_Frames, WindowKind::LapReport)->Name("Report/Frames")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Frames, WindowKind::Trend)->Name("Trend/Frames")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Frames, WindowKind::Table)->Name("Table/CursorMoves")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
