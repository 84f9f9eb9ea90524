// Compare alignment and merge of sources on realistic sizes.
//
// Align: 8 channels of two 2 h recordings at 1 kHz (own axes), whole files (W = 1 h); the second
// recording's events come 1.7 s later. Anchor: a numpy transcription of the same search on the
// same arrays (bench/compare_scipy_align_merge.sh, goal: at most half its time, same offset).
//
// Align on the demo: rpm and throttle of the whole demo recording (8 minutes at 100 Hz) against
// themselves 3 s later, W half the file, as Compare ▸ ⌖ runs it on the UI thread (goal < 100 ms,
// the offset within the fine step of -3 s). The channels are faster than the coarse step, so this
// is the search that looks for basins between the coarse offsets. The same on the middle third
// of the file against gps_speed_kmh 7.3 s later: a smooth channel whose laps nearly repeat.
//
// Align over two hours: the demo's gps_speed_kmh (and with rpm and throttle) repeated to 2 h of
// 100 Hz, whole files, the other 7.3 s later, on one core (goal < 100 ms for three channels).
//
// Merge: two 1 h recordings (8 channels at 1 kHz, 40 at 20 Hz) merged. Anchor in the same run:
// allocating and writing the merged values and axes once (goal at most 2×). Peak memory of the
// merge beside the size of its output (goal: inputs plus output at most, so growth ≤ output).
//
//   LUMORANT_BENCH_DUMP=DIR bench_align_merge   also writes the alignment's offset to DIR/align_offset.txt
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/align.h"
#include "analysis/merge.h"
#include "importers/read_data_file.h"
#include "process_memory.h"

namespace lum {
namespace {

constexpr double kDelay = 1.7;

// The same formula as bench/compare_scipy_align_merge.sh, so numpy builds the same arrays.
double signal(int k, double t) {
    return 50.0 * std::sin(t * (0.005 + 0.001 * k)) + 20.0 * std::sin(t * 0.0123 + k) +
           10.0 * std::sin(t * 0.0071 * (k + 1));
}

struct AlignData {
    std::vector<double> time;
    std::vector<std::vector<double>> ref, other;
};

const AlignData& align_data() {
    static const AlignData d = [] {
        AlignData a;
        const std::size_t n = 7'200'001;
        a.time.resize(n);
        for (std::size_t i = 0; i < n; ++i) a.time[i] = double(i) * 0.001;
        for (int k = 0; k < 8; ++k) {
            std::vector<double> r(n), o(n);
            for (std::size_t i = 0; i < n; ++i) {
                r[i] = signal(k, a.time[i]);
                o[i] = signal(k, a.time[i] - kDelay);
            }
            a.ref.push_back(std::move(r));
            a.other.push_back(std::move(o));
        }
        return a;
    }();
    return d;
}

void BM_Align(benchmark::State& state) {
    const AlignData& d = align_data();
    std::vector<AlignPair> pairs;
    for (int k = 0; k < 8; ++k) pairs.push_back({d.time, d.ref[std::size_t(k)], d.time, d.other[std::size_t(k)]});
    const double duration = d.time.back() - d.time.front();
    double offset = 0.0;
    for (auto _ : state) {
        offset = align_offset(pairs, 0.0, duration, 0.0, 0.5 * duration);
        benchmark::DoNotOptimize(offset);
    }
    state.counters["offset_s"] = offset;
    if (const char* dir = std::getenv("LUMORANT_BENCH_DUMP")) {
        std::ofstream out(std::string(dir) + "/align_offset.txt");
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g\n", offset);
        out << buf;
    }
}

#ifndef LUMORANT_BENCH_DEMO
#define LUMORANT_BENCH_DEMO "demo.csv"
#endif

// Times the search of `pairs` over [t0, t0 + duration) within ±w, and says how far it lands from
// −shift in fine steps.
void time_align(benchmark::State& state, const std::vector<AlignPair>& pairs, double t0, double duration, double w,
                double shift) {
    double offset = 0.0;
    for (auto _ : state) {
        offset = align_offset(pairs, t0, duration, t0, w);
        benchmark::DoNotOptimize(offset);
    }
    state.counters["offset_s"] = offset;
    state.counters["error_per_fine_step"] = std::abs(offset + shift) / (2.0 * w / 400.0 / 20.0);
}

void BM_AlignDemo(benchmark::State& state) {
    static const Result<Dataset> demo = read_data_file(LUMORANT_BENCH_DEMO);
    if (!demo.ok()) {
        state.SkipWithError(("no demo recording at " LUMORANT_BENCH_DEMO ": " + demo.error()).c_str());
        return;
    }
    constexpr double kShift = 3.0;
    std::vector<std::vector<double>> later;
    std::vector<AlignPair> pairs;
    double t0 = 0.0, t1 = 0.0;
    later.reserve(2);
    for (const char* name : {"rpm", "throttle"})
        for (const Channel& c : demo->channels)
            if (c.name == name) {
                const std::vector<double>& t = channel_times(*demo, c);
                t0 = t.front();
                t1 = t.back();
                later.emplace_back(t);
                for (double& x : later.back()) x += kShift;
                pairs.push_back({t, c.values, later.back(), c.values});
            }
    const double duration = t1 - t0, w = 0.5 * duration;
    time_align(state, pairs, t0, duration, w, kShift);
}

// The demo's channels over two hours: its eight laps repeated 15 times, each repeat a little
// louder so that no lap matches another exactly.
struct LongDemo {
    std::vector<double> time;
    std::vector<std::vector<double>> values;
};

const LongDemo* long_demo(const Dataset& demo, const std::vector<std::string>& names) {
    static LongDemo d;
    if (!d.time.empty()) return &d;
    constexpr int kRepeats = 15;
    for (const std::string& name : names) {
        const Channel* c = nullptr;
        for (const Channel& ch : demo.channels)
            if (ch.name == name) c = &ch;
        if (!c) return nullptr;
        const std::vector<double>& t = channel_times(demo, *c);
        const double period = t.back() - t.front() + (t[1] - t[0]);
        std::vector<double> v;
        if (d.time.empty())
            for (int r = 0; r < kRepeats; ++r)
                for (double x : t) d.time.push_back(x + double(r) * period);
        for (int r = 0; r < kRepeats; ++r)
            for (double x : c->values) v.push_back(x * (1.0 + 0.01 * double(r)));
        d.values.push_back(std::move(v));
    }
    return &d;
}

// Three channels of two hours at 100 Hz, whole files (W = 1 h), the other 7.3 s later: the search
// Compare ▸ ⌖ runs on the UI thread, on one core (goal < 100 ms).
void BM_AlignLong(benchmark::State& state) {
    static const Result<Dataset> demo = read_data_file(LUMORANT_BENCH_DEMO);
    if (!demo.ok()) {
        state.SkipWithError(("no demo recording at " LUMORANT_BENCH_DEMO ": " + demo.error()).c_str());
        return;
    }
    const LongDemo* d = long_demo(*demo, {"gps_speed_kmh", "rpm", "throttle"});
    if (!d) {
        state.SkipWithError("the demo lacks gps_speed_kmh, rpm or throttle");
        return;
    }
    constexpr double kShift = 7.3;
    std::vector<double> later = d->time;
    for (double& x : later) x += kShift;
    std::vector<AlignPair> pairs;
    for (std::size_t k = 0; k < std::size_t(state.range(0)); ++k)
        pairs.push_back({d->time, d->values[k], later, d->values[k]});
    const double t0 = d->time.front(), duration = d->time.back() - t0, w = 0.5 * duration;
    time_align(state, pairs, t0, duration, w, kShift);
}

// The demo's gps_speed_kmh over the middle third of the file against the whole file 7.3 s later.
void BM_AlignDemoMiddle(benchmark::State& state) {
    static const Result<Dataset> demo = read_data_file(LUMORANT_BENCH_DEMO);
    if (!demo.ok()) {
        state.SkipWithError(("no demo recording at " LUMORANT_BENCH_DEMO ": " + demo.error()).c_str());
        return;
    }
    constexpr double kShift = 7.3;
    const Channel* c = nullptr;
    for (const Channel& ch : demo->channels)
        if (ch.name == "gps_speed_kmh") c = &ch;
    if (!c) {
        state.SkipWithError("the demo lacks gps_speed_kmh");
        return;
    }
    const std::vector<double>& t = channel_times(*demo, *c);
    std::vector<double> later = t;
    for (double& x : later) x += kShift;
    const std::vector<AlignPair> pairs = {{t, c->values, later, c->values}};
    const double third = (t.back() - t.front()) / 3.0, base = t.front() + third, w = 0.5 * third;
    time_align(state, pairs, base, third, w, kShift);
}

Dataset hour_recording(double epoch, int seed) {
    Dataset d;
    d.epoch_utc = epoch;
    d.time = {0.0, 3600.0};
    for (int k = 0; k < 8; ++k) {
        Channel c;
        c.name = "fast_" + std::to_string(k);
        const std::size_t n = 3'600'000;
        std::vector<double> t(n), v(n);
        for (std::size_t i = 0; i < n; ++i) {
            t[i] = double(i) * 0.001;
            v[i] = signal(k + seed, t[i]);
        }
        c.time = std::move(t);
        c.values = std::move(v);
        d.channels.push_back(std::move(c));
    }
    for (int k = 0; k < 40; ++k) {
        Channel c;
        c.name = "slow_" + std::to_string(k);
        const std::size_t n = 72'000;
        std::vector<double> t(n), v(n);
        for (std::size_t i = 0; i < n; ++i) {
            t[i] = double(i) * 0.05;
            v[i] = std::cos(t[i] * 0.01 * (k + 1));
        }
        c.time = std::move(t);
        c.values = std::move(v);
        d.channels.push_back(std::move(c));
    }
    return d;
}

const std::vector<Dataset>& merge_inputs() {
    static const std::vector<Dataset> d = {hour_recording(1.7e9, 0), hour_recording(1.7e9 + 12.5, 3)};
    return d;
}

std::size_t sample_bytes(const Dataset& d) {
    std::size_t b = 0;
    for (const Channel& c : d.channels) b += (c.values.size() + (c.time ? c.time->size() : 0)) * sizeof(double);
    return b;
}

void BM_Merge(benchmark::State& state) {
    const std::vector<Dataset>& in = merge_inputs();
    const std::vector<MergeInput> sources = {{&in[0], "a", 0.0}, {&in[1], "b", 0.0}};
    std::size_t out_bytes = 0;
    long growth_kb = 0;
    for (auto _ : state) {
        const long before = bench::reset_peak_kb();
        Result<MergeOutput> r = merge_sources(sources);
        growth_kb = bench::status_kb("VmHWM") - before;
        out_bytes = sample_bytes(r->merged);
        benchmark::DoNotOptimize(r);
    }
    state.counters["output_MB"] = double(out_bytes) / 1e6;
    state.counters["peak_growth_MB"] = double(growth_kb) * 1024.0 / 1e6;
    state.counters["inputs_MB"] = double(sample_bytes(in[0]) + sample_bytes(in[1])) / 1e6;
}

// What any merge must do at least: each channel's values and a shifted axis, allocated and written once.
void BM_MergeAnchor(benchmark::State& state) {
    const std::vector<Dataset>& in = merge_inputs();
    for (auto _ : state) {
        std::vector<std::vector<double>> values, axes;
        for (std::size_t s = 0; s < in.size(); ++s) {
            const double shift = s == 0 ? 0.0 : 12.5;
            for (const Channel& c : in[s].channels) {
                values.push_back(c.values);
                const std::vector<double>& t = *c.time;
                std::vector<double> a(t.size());
                for (std::size_t i = 0; i < t.size(); ++i) a[i] = t[i] + shift;
                axes.push_back(std::move(a));
            }
        }
        benchmark::DoNotOptimize(values);
        benchmark::DoNotOptimize(axes);
    }
}

BENCHMARK(BM_Align)->Name("Align/8x2h1kHz")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AlignDemo)->Name("Align/demo2ch_shift3s")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AlignDemoMiddle)
    ->Name("Align/demoSpeedMiddleThird_shift7.3s")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_AlignLong)->Name("Align/demo2h100Hz")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Merge)->Name("Merge/2x1h")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MergeAnchor)->Name("Merge/Anchor")->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
