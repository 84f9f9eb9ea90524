// Frames of the 3D view, headless, playing at ×1 over a 2 h recording at 100 Hz (10 Hz GPS held,
// 80 laps of 2.2 km, attitude at 50 Hz on its own axis), with 600 buildings and a ground texture
// stand-in. CPU time of the process per frame (goal: p95 at most 8 ms, half the 16 ms budget);
// vertices drawn per frame reported beside it.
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

#include "platform/gui_harness.h"
#include "scene3d/scene3d.h"
#include "scene3d/scene3d_window.h"

namespace lum {
namespace {

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double pct(std::vector<double> s, double p) {
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<std::size_t>(p * double(s.size() - 1)))];
}

Dataset long_drive() {
    Dataset ds;
    ds.source = "/bench/scene3d.csv";
    const std::size_t n = 7200 * 100 + 1;
    Channel lat, lng, valid, speed;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    valid.name = "gps_valid";
    speed.name = "speed";
    ds.time.resize(n);
    lat.values.resize(n);
    lng.values.resize(n);
    valid.values.resize(n);
    speed.values.resize(n);
    const double radius = 2200.0 / (2 * M_PI), lap_s = 90.0;
    const double k = 6378137.0 * M_PI / 180.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 0.01 * double(i);
        ds.time[i] = t;
        const double held = std::floor(t * 10.0) / 10.0;  // the 10 Hz fix held until the next one
        const double a = 2 * M_PI * held / lap_s;
        lat.values[i] = 45.0 + radius * std::sin(a) / k;
        lng.values[i] = 7.0 + radius * (1 - std::cos(a)) / (k * std::cos(45.0 * M_PI / 180.0));
        valid.values[i] = 1.0;
        speed.values[i] = 88.0;
    }
    Channel yaw, pitch, roll;
    yaw.name = "fused_yaw";
    pitch.name = "fused_pitch";
    roll.name = "fused_roll";
    std::vector<double> t50;
    for (std::size_t i = 0; i <= 7200 * 50; ++i) {
        const double t = 0.02 * double(i);
        t50.push_back(t);
        yaw.values.push_back(std::fmod(90.0 - 360.0 * t / lap_s + 3600.0, 360.0));
        pitch.values.push_back(0.5 * std::sin(t));
        roll.values.push_back(2.0 * std::sin(0.3 * t));
    }
    yaw.time = pitch.time = roll.time = t50;
    ds.channels = {lat, lng, valid, speed, yaw, pitch, roll};
    return ds;
}

void scene_buildings(Scene3dState& s) {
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

void BM_Scene3dFrame(benchmark::State& state) {
    test::GuiHarness h(1400, 900);
    const Dataset ds = long_drive();
    Scene3dState s;
    s.open = true;
    s.playing = true;
    scene_buildings(s);
    s.ground = SceneGround{};
    s.ground->texture = 1;
    s.ground->center_lat = 45.0;
    s.ground->center_lon = 7.0;
    s.ground->meters_per_px = 0.3;
    double cursor = 10.0;
    std::size_t vertices = 0;
    auto body = [&] {
        ImGui::SetNextWindowSize(ImVec2(1280, 720), ImGuiCond_Always);
        show_scene3d_window(s, ds, cursor, ImVec4(0, 0, 1400, 900));
        if (ImGuiWindow* w = ImGui::FindWindowByName("###scene3d_window")) vertices = std::size_t(w->DrawList->VtxBuffer.Size);
    };
    h.frame(body);  // the track is built in the first frame
    std::vector<double> frames;
    for (auto _ : state) {
        s.playing = true;
        const double t0 = cpu_ms();
        h.frame(body);
        frames.push_back(cpu_ms() - t0);
    }
    const double p50 = pct(frames, 0.5), p95 = pct(frames, 0.95);
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = p95;
    state.counters["vertices"] = double(vertices);
    std::printf("scene3d frame: p50 %.2f ms, p95 %.2f ms (goal p95 <= 8 ms), %zu vertices\n", p50, p95, vertices);
}
BENCHMARK(BM_Scene3dFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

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
    const Dataset ds = long_drive();
    double track_ms = 0, plain_ms = 0;
    std::size_t runs = 0;
    SmoothedTrack t;
    for (auto _ : state) {
        double t0 = cpu_ms();
        t = smooth_track(ds, 2000.0);
        track_ms += cpu_ms() - t0;
        t0 = cpu_ms();
        // The plain pass: read latitude, longitude and flag, write two lists.
        std::vector<double> a(ds.time.size()), b(ds.time.size());
        for (std::size_t i = 0; i < ds.time.size(); ++i) {
            const bool ok = ds.channels[2].values[i] != 0.0;
            a[i] = ok ? ds.channels[0].values[i] : NAN;
            b[i] = ok ? ds.channels[1].values[i] : NAN;
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        plain_ms += cpu_ms() - t0;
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
