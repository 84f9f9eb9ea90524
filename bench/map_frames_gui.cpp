// The GPS map's frames, headless, tiles in memory: a 1 h track at 100 Hz (360 000 fixes, 40
// laps of 3 km). CPU time of the process per map frame (p50, p95) with the whole track in view,
// at zoom 18 following a replay, and with a lap highlighted; the anchor is the same window
// without a track. Goal: p95 at most 4 ms (a quarter of the 16 ms frame budget). Also printed:
// the vertices of a frame, build_gps_track on the 360 000 fixes, and the tile memory after
// panning over 2 000 tiles.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include <imgui.h>

#include "frame_timing.h"
#include "map/map_window.h"
#include "platform/gui_harness.h"
#include "platform/textures.h"
#include "support/tile_images.h"
#include "widgets/map_tiles.h"

namespace lum {
namespace {

// 40 laps of a 3 km loop (an ellipse near 45° N) at 100 Hz.
const Dataset& recording() {
    static const Dataset d = [] {
        Dataset ds;
        ds.source = "/bench/map.csv";
        const std::size_t n = 360000;
        Channel lat, lon;
        lat.name = "gps_lat";
        lon.name = "gps_lng";
        ds.time.resize(n);
        lat.values.resize(n);
        lon.values.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(i) * 0.01;
            ds.time[i] = t;
            const double a = 2.0 * std::numbers::pi * t / 90.0;  // a lap every 90 s
            // Semi-axes about 600 m and 360 m: a perimeter near 3 km.
            lat.values[i] = 45.0 + 0.0032 * std::sin(a) + 1e-6 * std::sin(37.0 * a);
            lon.values[i] = 4.0 + 0.0077 * std::cos(a);
        }
        ds.channels = {std::move(lat), std::move(lon)};
        return ds;
    }();
    return d;
}

// Every tile answers at once with the same picture.
TileFetch instant_tiles() {
    static const std::string png = test::png_image(256, 256, 200, 210, 190);
    return [](const std::string&, const std::atomic<bool>&) { return TileFetchOutcome{true, png, {}}; };
}

std::shared_ptr<MapTileSource> memory_tiles() {
    return std::make_shared<MapTileSource>(TileProvider{"mem://", TilePath::ZoomColumnRow, "bench", "", 19},
                                           TileFetchSettings{}, instant_tiles());
}

struct Frames {
    test::GuiHarness h{1400, 900};
    MapView map;
    double cursor = 0.0;
    Frames(bool with_track) {
        ui::set_recording(false);
        map = with_track ? new_gps_map_state(recording(), 1) : new_gps_map_state(Dataset{}, 1);
        map.street_source = memory_tiles();
        map.placement_request = PlacementRequest{{0, 0}, std::array<float, 2>{1380, 880}};
    }
    double frame() {
        const double t0 = bench::cpu_ms();
        h.frame([&] { show_map_window(map, recording(), cursor, ScreenRect{0, 0, 1400, 900}); });
        return bench::cpu_ms() - t0;
    }
};

enum class Scene { Whole, Follow18, Lap };

void BM_MapFrames(benchmark::State& state, Scene scene) {
    for (auto _ : state) {
        Frames run(true), anchor(false);
        for (Frames* f : {&run, &anchor}) {
            f->frame();
            for (int k = 0; k < 200 && f->map.street_source->busy(); ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                f->frame();
            }
            if (scene == Scene::Follow18) {
                f->map.follow = true;
                f->map.memory.set_zoom(18.0);
            }
            if (scene == Scene::Lap) f->map.highlight = Range2{900.0, 990.0};
        }
        std::vector<double> ms, anchor_ms;
        int vertices = 0;
        for (int i = 0; i < 200; ++i) {
            const double c = scene == Scene::Follow18 ? 1800.0 + i * 0.016 : 1000.0 + i;  // a replay at real speed
            run.cursor = anchor.cursor = c;
            ms.push_back(run.frame());
            vertices = std::max(vertices, ImGui::GetDrawData() ? ImGui::GetDrawData()->TotalVtxCount : 0);
            anchor_ms.push_back(anchor.frame());
        }
        state.counters["p50_ms"] = bench::percentile(ms, 0.5);
        state.counters["p95_ms"] = bench::percentile(ms, 0.95);
        state.counters["anchor_p95_ms"] = bench::percentile(anchor_ms, 0.95);
        state.counters["vertices"] = vertices;
        state.counters["goal_p95_ms"] = 4.0;
    }
}

void BM_BuildTrack(benchmark::State& state) {
    const Dataset& ds = recording();
    for (auto _ : state) benchmark::DoNotOptimize(build_gps_track(ds, "gps_lat", "gps_lng"));
}

// Panning over 2 000 tiles leaves at most the source's bound in memory.
void BM_TileMemory(benchmark::State& state) {
    for (auto _ : state) {
        TileFetchSettings s;
        auto textures = std::make_shared<platform::CountingTextures>();
        platform::set_texture_backend(textures);
        MapTileSource src(TileProvider{"mem://", TilePath::ZoomColumnRow, "", "", 19}, s, instant_tiles());
        double now = 0.0;
        for (int i = 0; i < 2000; ++i) {
            src.begin_frame(now);
            (void)src.tile({18, 131072 + i, 90000}, now);
            src.end_frame();
            while (src.busy()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (!src.holds({18, 131072 + i, 90000})) {
                    src.begin_frame(now);
                    src.end_frame();
                }
            }
            now += 0.016;
        }
        state.counters["held_tiles"] = double(src.held());
        state.counters["held_MiB"] = double(src.held_bytes()) / (1 << 20);
        state.counters["live_textures"] = double(textures->live());
    }
}

BENCHMARK_CAPTURE(BM_MapFrames, whole, Scene::Whole)->Name("MapFrames/WholeTrack")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MapFrames, follow, Scene::Follow18)->Name("MapFrames/Zoom18Follow")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MapFrames, lap, Scene::Lap)->Name("MapFrames/LapHighlighted")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildTrack)->Name("BuildGpsTrack/360k")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileMemory)->Name("TileMemory/Pan2000")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
