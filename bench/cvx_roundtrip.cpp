// Saving and loading the benchmark recording (400 000 rows x 24 channels, 10 ms, four decimals)
// as a cvx file, beside loading the CSV it came from. Before the timings it prints the sizes and
// the ratios against their goals: cvx load at least 5x faster than the CSV load (the two loads
// alternate, and the ratio of each pair is reported), file at most 0.45 of the CSV, and the save
// speed-up on every processor against one worker.
//   bench_cvx_roundtrip [--csv FILE] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_data.h"
#include "base/run_pieces.h"
#include "model/cvx.h"
#include "model/cvx_encoding.h"
#include "model/logger_csv.h"

namespace {

std::filesystem::path g_dir;
std::filesystem::path g_csv;
std::filesystem::path g_cvx;
lum::Dataset g_data;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

template <class Fn>
double median_seconds(int runs, Fn&& fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void prepare(const char* csv_arg) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumorant-cvx-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) die("cannot create a temporary directory");
    g_dir = tmpl;
    g_cvx = g_dir / "bench.cvx";
    if (csv_arg) {
        g_csv = csv_arg;
    } else {
        g_csv = g_dir / "bench.csv";
        if (!lum::bench::write_benchmark_csv(g_csv)) die("cannot write the benchmark CSV");
    }
    auto ds = lum::read_logger_csv(g_csv);
    if (!ds) die("CSV load failed: " + ds.error());
    g_data = std::move(ds.value());
    if (auto st = lum::write_cvx(g_cvx, g_data, lum::LapConfig{}, {}); !st) die("save failed: " + st.error());
}

double seconds_of(auto&& fn) {
    auto a = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report() {
    const double csv_size = static_cast<double>(std::filesystem::file_size(g_csv));
    const double cvx_size = static_cast<double>(std::filesystem::file_size(g_cvx));
    const unsigned procs = lum::available_processors();
    double load[3] = {0, 0, 0};
    const bool have_load = ::getloadavg(load, 3) == 3;
    // The two loads alternate, so that each pair meets the same load of a shared machine.
    std::vector<double> csv_load, cvx_load, ratio;
    for (int i = 0; i < 7; ++i) {
        csv_load.push_back(seconds_of([] {
            auto r = lum::read_logger_csv(g_csv);
            benchmark::DoNotOptimize(r);
        }));
        cvx_load.push_back(seconds_of([] {
            auto r = lum::read_cvx(g_cvx);
            if (!r) die("cvx load failed: " + r.error());
            benchmark::DoNotOptimize(r);
        }));
        ratio.push_back(csv_load.back() / cvx_load.back());
    }
    const double save_one = median_seconds(3, [] {
        auto r = lum::encode_cvx(g_data, lum::LapConfig{}, {}, 1);
        benchmark::DoNotOptimize(r);
    });
    const double save_all = median_seconds(5, [] {
        auto r = lum::encode_cvx(g_data, lum::LapConfig{}, {}, 0);
        benchmark::DoNotOptimize(r);
    });
    const double save_file = median_seconds(5, [] {
        if (auto st = lum::write_cvx(g_cvx, g_data, lum::LapConfig{}, {}); !st) die(st.error());
    });
    std::printf("recording: %zu rows x %zu channels\n", g_data.time.size(), g_data.channels.size());
    if (have_load) std::printf("machine: %u processors, load average %.2f %.2f %.2f\n", procs, load[0], load[1], load[2]);
    std::printf("size: CSV %.1f MB, cvx %.1f MB, ratio %.3f (goal <= 0.45)\n", csv_size / 1e6, cvx_size / 1e6,
                cvx_size / csv_size);
    std::printf("load (median of %zu): CSV %.1f ms, cvx %.1f ms\n", ratio.size(), median(csv_load) * 1e3,
                median(cvx_load) * 1e3);
    std::printf("load speed-up per pair: min %.1fx, median %.1fx, max %.1fx (goal >= 5x)\n",
                *std::min_element(ratio.begin(), ratio.end()), median(ratio),
                *std::max_element(ratio.begin(), ratio.end()));
    std::printf("save in memory: 1 worker %.1f ms, %u processors %.1f ms, speed-up %.2fx\n", save_one * 1e3, procs,
                save_all * 1e3, save_one / save_all);
    std::printf("save to disk (with fsync): %.1f ms\n", save_file * 1e3);
    std::fflush(stdout);
}

void BM_LoadCsv(benchmark::State& state) {
    for (auto _ : state) {
        auto r = lum::read_logger_csv(g_csv);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LoadCsv)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_LoadCvx(benchmark::State& state) {
    for (auto _ : state) {
        auto r = lum::read_cvx(g_cvx);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LoadCvx)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Argument: workers (0 = one per processor).
void BM_EncodeCvx(benchmark::State& state) {
    const unsigned workers = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        auto r = lum::encode_cvx(g_data, lum::LapConfig{}, {}, workers);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_EncodeCvx)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    const char* csv = nullptr;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) csv = argv[++i];
        else args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    prepare(csv);
    report();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}
