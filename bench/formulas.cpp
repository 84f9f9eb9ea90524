// Formula channels over 2 h at 1 kHz (7.2 M samples): five formulas typical of race engineering,
// each evaluated by `eval_virtual_channels` (parse, inputs, evaluation, store), twice over:
//   BM_FormulaFirst  the first evaluation on a fresh recording, as a layout applied to a new file
//                    runs it: the result's pages are fresh, as numpy's are at every call;
//   BM_Formula       a re-evaluation, which writes into the result it already holds.
// Goal: each at most 1x numpy on the same expressions and arrays, speed_vs_gps at most 0.8x;
// bench/compare_numpy.sh runs both.
//
//   bench_formulas [--benchmark_filter=...]
//   LUMORANT_BENCH_DUMP=DIR bench_formulas   also writes the inputs and each result as raw float64
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/vchan.h"
#include "base/huge_pages.h"

namespace {

constexpr std::size_t kFast = 7'200'000;  // 2 h at 1 kHz
constexpr std::size_t kGps = 144'000;     // 2 h at 20 Hz

struct Formula {
    const char* name;
    const char* text;
};

constexpr Formula kFormulas[] = {
    {"combined_g", "sqrt(acc_x^2 + acc_y^2)"},
    {"deriv_speed", "deriv(speed)"},
    {"distance", "integ(speed / 3.6)"},
    {"throttle_gate", "if(speed > 100 && rpm < 9000, throttle, 0)"},
    {"speed_vs_gps", "speed - gps_speed"},
};

lum::Channel make(const char* name, std::vector<double> v, std::optional<std::vector<double>> t = {}) {
    lum::Channel c;
    c.name = name;
    c.values = std::move(v);
    c.time = std::move(t);
    return c;
}

const lum::Dataset& recording() {
    static const lum::Dataset ds = [] {
        lum::Dataset d;
        d.time.resize(kFast);
        std::vector<double> ax(kFast), ay(kFast), speed(kFast), rpm(kFast), thr(kFast);
        for (std::size_t i = 0; i < kFast; ++i) {
            const double t = static_cast<double>(i) * 0.001;
            d.time[i] = t;
            ax[i] = 1.2 * std::sin(t * 0.7) + 0.05 * std::sin(t * 31.0);
            ay[i] = 1.8 * std::cos(t * 0.45) + 0.04 * std::cos(t * 17.0);
            speed[i] = 150.0 + 120.0 * std::sin(t * 0.05) + ((i % 100003) == 7 ? NAN : 0.0);
            rpm[i] = 9000.0 + 3000.0 * std::sin(t * 0.9);
            thr[i] = 50.0 + 50.0 * std::sin(t * 0.3);
        }
        std::vector<double> gt(kGps), gv(kGps);
        for (std::size_t i = 0; i < kGps; ++i) {
            gt[i] = static_cast<double>(i) * 0.05 + 0.013;
            gv[i] = 150.0 + 120.0 * std::sin(gt[i] * 0.05) + 0.5 * std::sin(gt[i]);
        }
        d.channels = {make("acc_x", std::move(ax)), make("acc_y", std::move(ay)), make("speed", std::move(speed)),
                      make("rpm", std::move(rpm)), make("throttle", std::move(thr)),
                      make("gps_speed", std::move(gv), std::move(gt))};
        return d;
    }();
    return ds;
}

lum::Dataset with_formula(const Formula& f) {
    lum::Dataset d = recording();
    lum::Channel c;
    c.name = f.name;
    c.formula = f.text;
    c.is_virtual = true;
    d.channels.push_back(std::move(c));
    return d;
}

void BM_Formula(benchmark::State& state, Formula f) {
    lum::Dataset d = with_formula(f);
    for (auto _ : state) {
        lum::eval_virtual_channels(d);
        benchmark::DoNotOptimize(d.channels.back().values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFast));
}

// Each round starts from the recording without the result, the allocator holding no block to
// reuse, so the evaluation pays for every page of what it makes.
void BM_FormulaFirst(benchmark::State& state, Formula f) {
    lum::Dataset d = with_formula(f);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<double>().swap(d.channels.back().values);
        d.channels.back().time.reset();
        lum::release_unused_memory();
        state.ResumeTiming();
        lum::eval_virtual_channels(d);
        benchmark::DoNotOptimize(d.channels.back().values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFast));
}

void write_raw(const std::string& path, const std::vector<double>& v) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
}

// Inputs and results for the numpy comparison.
void dump(const std::string& dir) {
    const lum::Dataset& d = recording();
    write_raw(dir + "/time.f64", d.time);
    for (const lum::Channel& c : d.channels) write_raw(dir + "/" + c.name + ".f64", c.values);
    write_raw(dir + "/gps_time.f64", *d.channels.back().time);
    for (const Formula& f : kFormulas) {
        lum::Dataset w = with_formula(f);
        lum::eval_virtual_channels(w);
        write_raw(dir + "/result_" + f.name + ".f64", w.channels.back().values);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* dir = std::getenv("LUMORANT_BENCH_DUMP")) dump(dir);
    for (const Formula& f : kFormulas) {
        benchmark::RegisterBenchmark((std::string("BM_FormulaFirst/") + f.name).c_str(), BM_FormulaFirst, f)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
        benchmark::RegisterBenchmark((std::string("BM_Formula/") + f.name).c_str(), BM_Formula, f)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
