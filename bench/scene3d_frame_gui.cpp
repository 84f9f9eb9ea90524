// Frames of the 3D view, headless, playing at ×1 over a 2 h recording at 100 Hz (10 Hz GPS held,
// 80 laps of 2.2 km, attitude at 50 Hz on its own axis), with 600 buildings and a ground texture
// stand-in. CPU time of the process per frame (goal: p95 at most 8 ms, half the 16 ms budget);
// vertices drawn per frame reported beside it.
//   At the bounds: the most points a buildings answer may keep, all within the drawn reach (a
//   hostile server's worst): frames keep coming (goal: p95 at most 100 ms).
//   Track: one rebuild of the smoothed track at 2000 ms, against a plain pass that reads the three
//   inputs and writes two lists (goal: at most 3×), checked equal to the plain window walk within
//   1e-9°.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "frame_timing.h"
#include "platform/gui_harness.h"
#include "scene3d_drive.h"
#include "scene3d/scene3d.h"
#include "scene3d/scene3d_buildings.h"
#include "scene3d/scene3d_window.h"

namespace lum {
namespace {

void scene_buildings(Scene3dState& s, const Dataset&) {
    s.buildings = SceneBuildings{};
    s.buildings->lat = 45.0;
    s.buildings->lon = 7.0;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-150.0, 150.0), size(6.0, 20.0), h(4.0, 30.0);
    for (int b = 0; b < 600; ++b) {
        Building x;
        const double e = pos(rng), nn = pos(rng), w = size(rng), d = size(rng);
        x.footprint = {{e, nn}, {e + w, nn}, {e + w, nn + d}, {e + 0.5 * w, nn + 1.3 * d}, {e, nn + d}};
        x.height = h(rng);
        s.buildings->buildings.push_back(std::move(x));
    }
}

// A buildings answer at the most it may hold, every outline in the drawn reach: the longest
// outlines that fit the points, each a ring of 6 m around its own place within 60 m of the car
// (where it is 10 s into the drive).
void buildings_at_their_bounds(Scene3dState& s, const Dataset& ds) {
    s.buildings = SceneBuildings{};
    s.buildings->lat = ds.channels[0].values[1000];
    s.buildings->lon = ds.channels[1].values[1000];
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> pos(-60.0, 60.0);
    for (std::size_t b = 0; b < kMaxAnswerPoints / kMaxFootprintPoints; ++b) {
        Building x;
        const double e = pos(rng), n = pos(rng);
        for (std::size_t k = 0; k < kMaxFootprintPoints; ++k) {
            const double a = 2.0 * M_PI * double(k) / double(kMaxFootprintPoints);
            x.footprint.push_back({e + 6.0 * std::cos(a), n + 6.0 * std::sin(a)});
        }
        x.height = 12.0;
        s.buildings->buildings.push_back(std::move(x));
    }
}

void frames_of(benchmark::State& state, void (*buildings)(Scene3dState&, const Dataset&), const char* what,
               const char* goal) {
    test::GuiHarness h(1400, 900);
    const Dataset ds = bench::long_drive();
    Scene3dState s;
    s.open = true;
    s.playing = true;
    buildings(s, ds);
    s.ground = SceneGround{};
    s.ground->texture = 1;
    s.ground->center_lat = 45.0;
    s.ground->center_lon = 7.0;
    s.ground->meters_per_px = 0.3;
    double cursor = 10.0;
    std::size_t vertices = 0;
    auto body = [&] {
        show_scene3d_window(s, ds, cursor, ImVec4(0, 0, 1400, 900));
        // The window opens at its own first size; the frames measured draw it at 1280 × 720.
        ImGui::SetWindowSize("###scene3d_window", ImVec2(1280, 720));
        if (ImGuiWindow* w = ImGui::FindWindowByName("###scene3d_window")) vertices = std::size_t(w->DrawList->VtxBuffer.Size);
    };
    h.frames(2, body);  // the track is built in the first frame, the size set for the second
    std::vector<double> frames;
    frames.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        s.playing = true;
        const double t0 = bench::cpu_ms();
        h.frame(body);
        frames.push_back(bench::cpu_ms() - t0);
    }
    const double p50 = bench::percentile(frames, 0.5), p95 = bench::percentile(frames, 0.95);
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = p95;
    state.counters["vertices"] = double(vertices);
    std::printf("%s: p50 %.2f ms, p95 %.2f ms (goal %s), %zu vertices\n", what, p50, p95, goal, vertices);
}

void BM_Scene3dFrame(benchmark::State& state) {
    frames_of(state, scene_buildings, "scene3d frame", "p95 <= 8 ms");
}
BENCHMARK(BM_Scene3dFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_Scene3dFrameBuildingsAtTheirBounds(benchmark::State& state) {
    frames_of(state, buildings_at_their_bounds, "scene3d frame, buildings at their bounds in reach", "p95 <= 100 ms");
}
BENCHMARK(BM_Scene3dFrameBuildingsAtTheirBounds)->Iterations(30)->Unit(benchmark::kMillisecond);

// The window walk exactly as the smoothing is described, for the equality check.
std::vector<double> walk_lat(const Dataset& ds, double smoothing_ms) {
    const std::vector<double>& t = ds.time;
    const std::vector<double>& lat = ds.channels[0].values;
    const double h = smoothing_ms / 2000.0;
    std::vector<double> out(t.size(), NAN);
    for (std::size_t u = 0; u < t.size(); ++u) {
        double sum = 0.0;
        std::size_t c = 0;
        for (std::size_t k = u + 1; k-- > 0 && t[k] >= t[u] - h;) sum += lat[k], ++c;
        for (std::size_t k = u + 1; k < t.size() && t[k] <= t[u] + h; ++k) sum += lat[k], ++c;
        out[u] = sum / double(c);
    }
    return out;
}

void BM_TrackRebuild(benchmark::State& state) {
    const Dataset ds = bench::long_drive();
    double track_ms = 0, plain_ms = 0;
    std::size_t runs = 0;
    SmoothedTrack t;
    for (auto _ : state) {
        double t0 = bench::cpu_ms();
        t = smooth_track(ds, 2000.0);
        track_ms += bench::cpu_ms() - t0;
        t0 = bench::cpu_ms();
        // The plain pass: read latitude, longitude and flag, write two lists.
        std::vector<double> a(ds.time.size()), b(ds.time.size());
        for (std::size_t i = 0; i < ds.time.size(); ++i) {
            const bool ok = ds.channels[2].values[i] != 0.0;
            a[i] = ok ? ds.channels[0].values[i] : NAN;
            b[i] = ok ? ds.channels[1].values[i] : NAN;
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        plain_ms += bench::cpu_ms() - t0;
        ++runs;
    }
    const std::vector<double> ref = walk_lat(ds, 2000.0);
    double worst = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(ref[i] - t.lat[i]));
    state.counters["track_ms"] = track_ms / double(runs);
    state.counters["plain_ms"] = plain_ms / double(runs);
    state.counters["ratio"] = track_ms / plain_ms;
    state.counters["max_diff_deg"] = worst;
    std::printf("track rebuild: %.1f ms, plain pass %.1f ms, ratio %.2f (goal <= 3), max difference %.2e deg "
                "(goal <= 1e-9)\n",
                track_ms / double(runs), plain_ms / double(runs), track_ms / plain_ms, worst);
}
BENCHMARK(BM_TrackRebuild)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
