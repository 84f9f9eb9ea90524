// Lap computation over 2 h: a trigger on a 1 kHz channel, a gate on 20 Hz GPS, and a full
// recomputation with a lap view of 5 laps. Goals: each compute_laps well under 50 ms and the
// recomputation well under 200 ms, so that dragging a trigger threshold stays interactive.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "analysis/laps.h"

namespace {

constexpr std::size_t kFast = 7'200'000;  // 2 h at 1 kHz
constexpr std::size_t kGps = 144'000;     // 2 h at 20 Hz
constexpr double kLap = 90.0;             // s per lap of the circuit
constexpr double kTwoPi = 6.283185307179586;

const lum::Dataset& recording() {
    static const lum::Dataset ds = [] {
        lum::Dataset d;
        d.time.resize(kFast);
        std::vector<double> beacon(kFast), speed(kFast), rpm(kFast);
        for (std::size_t i = 0; i < kFast; ++i) {
            const double t = static_cast<double>(i) * 0.001;
            d.time[i] = t;
            const double phase = std::fmod(t, kLap);
            beacon[i] = phase < 0.2 ? 5.0 : 0.0;  // rises where the gate is crossed
            speed[i] = 150.0 + 60.0 * std::sin(t);
            rpm[i] = 9000.0 + 2000.0 * std::sin(t * 0.7);
        }
        std::vector<double> gt(kGps), lat(kGps), lng(kGps), valid(kGps, 1.0);
        for (std::size_t i = 0; i < kGps; ++i) {
            const double t = static_cast<double>(i) * 0.05;
            const double a = kTwoPi * t / kLap;
            gt[i] = t;
            lat[i] = 45.0 + 0.004 * std::sin(a);  // a loop about 900 m across
            lng[i] = 7.0 + 0.005 * std::cos(a);
        }
        auto make = [](const char* name, std::vector<double> v, std::optional<std::vector<double>> t = {}) {
            lum::Channel c;
            c.name = name;
            c.values = std::move(v);
            c.time = std::move(t);
            return c;
        };
        d.channels = {make("beacon", std::move(beacon)), make("speed", std::move(speed)), make("rpm", std::move(rpm)),
                      make("gps_lat", std::move(lat), gt), make("gps_lng", std::move(lng), gt),
                      make("gps_valid", std::move(valid), gt)};
        return d;
    }();
    return ds;
}

// The gate crosses the loop where its longitude is greatest (t = 0, 90, 180 ... s).
lum::GateConfig gate() { return {{45.0 - 0.0005, 7.004}, {45.0 + 0.0005, 7.006}}; }

void BM_TriggerLaps(benchmark::State& state) {
    const lum::Dataset& ds = recording();
    lum::LapConfig cfg;
    cfg.trigger = lum::TriggerConfig{"beacon", 2.5, lum::Edge::Rising};
    std::size_t laps = 0;
    for (auto _ : state) laps = lum::compute_laps(ds, cfg, "gps_lat", "gps_lng").size();
    state.counters["laps"] = static_cast<double>(laps);
}

void BM_GateLaps(benchmark::State& state) {
    const lum::Dataset& ds = recording();
    lum::LapConfig cfg;
    cfg.gate = gate();
    std::size_t laps = 0;
    for (auto _ : state) laps = lum::compute_laps(ds, cfg, "gps_lat", "gps_lng").size();
    state.counters["laps"] = static_cast<double>(laps);
}

void BM_RecomputeWithView(benchmark::State& state) {
    const lum::Dataset& ds = recording();
    lum::LapConfig cfg;
    cfg.trigger = lum::TriggerConfig{"beacon", 2.5, lum::Edge::Rising};
    cfg.gate = gate();
    std::vector<lum::Lap> laps;
    std::vector<std::size_t> selection = {3, 10, 11, 40, 60};
    std::vector<std::uint8_t> markers;
    bool edited = false;
    std::optional<lum::Dataset> view;
    std::optional<std::pair<std::vector<lum::LapSegment>, double>> segments;
    std::vector<lum::Lap> view_laps;
    double cursor = 0;
    std::vector<lum::CompareFile> files;
    std::vector<lum::CompareSelection> selections;
    std::optional<std::size_t> drag;
    for (auto _ : state) {
        lum::recompute_laps(lum::LapFields{&ds, cfg, false, laps, selection, markers, edited,
                                           lum::LapViewFields{view, segments, view_laps, cursor}, files, selections,
                                           drag},
                            std::nullopt);
        benchmark::DoNotOptimize(view->time.data());
    }
    state.counters["laps"] = static_cast<double>(laps.size());
    state.counters["view_samples"] = static_cast<double>(view ? view->time.size() : 0);
}

}  // namespace

BENCHMARK(BM_TriggerLaps)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_GateLaps)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RecomputeWithView)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
