// Loading the 90 MB benchmark logger CSV (400 000 rows x 24 channels), beside the raw read of the
// same bytes. Before the timings it prints the resident-memory growth of one load against the
// decoded samples, and the peak resident size of a whole lumorant-inspect process reading the file
// against them (goal < 1.4x both). bench/compare_pandas.sh runs pandas on the same file for the ratio.
//   bench_csv_load [--csv FILE] [--inspect PATH] [benchmark flags]   load FILE instead of a
//                                   generated one; PATH: the lumorant-inspect to run (by default
//                                   the one of this build tree, when there is one)
//   bench_csv_load --write-csv FILE [ROWS]          only write the benchmark file, of ROWS rows
//                                   (7200000: two hours at 100 Hz, 1.44 GB of values, for the
//                                   memory checks of a real window)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "bench_data.h"
#include "model/logger_csv.h"
#include "process_memory.h"

namespace {

using lum::bench::reset_peak_kb;
using lum::bench::status_kb;

std::filesystem::path g_csv;

std::filesystem::path g_inspect;

// Runs `program file`, its output dropped: its peak resident size in bytes, 0 when it failed.
double peak_of_process(const char* program, const char* file) {
    double peak = 0;
    return lum::bench::run_quietly(program, file, peak) ? peak : 0;
}

// The peak resident size of a whole lumorant-inspect process reading the CSV, against the decoded
// samples. It is started from a fresh start of this program (--peak-of), whose size is small: a
// child forked from here would count this process's memory in its peak until it execs.
void report_process_memory(double decoded) {
    if (g_inspect.empty()) return;
    const std::string text = lum::bench::fresh_start_output("bench_csv_load", "--peak-of", g_inspect.c_str(), g_csv.c_str());
    const double peak = std::atof(text.c_str());
    if (peak <= 0) {
        std::fprintf(stderr, "%s could not be measured\n", g_inspect.c_str());
        return;
    }
    std::printf("memory: whole lumorant-inspect process peak RSS %.1f MB for %.1f MB of decoded samples (%.2fx, "
                "goal < 1.4x)\n",
                peak / 1e6, decoded / 1e6, peak / decoded);
    std::fflush(stdout);
}

// Peak RSS growth of one load, against 8 bytes per value plus the time axis; the decoded bytes.
double report_memory() {
    const long before = reset_peak_kb();
    auto r = lum::read_logger_csv(g_csv);
    const long peak = status_kb("VmHWM");
    if (!r.ok()) {
        std::fprintf(stderr, "load failed: %s\n", r.error().c_str());
        std::exit(1);
    }
    double decoded = static_cast<double>(r->time.size()) * 8.0;
    for (const auto& c : r->channels) decoded += static_cast<double>(c.values.size()) * 8.0;
    const double growth = static_cast<double>(peak - before) * 1024.0;
    std::printf("file %.1f MB, %zu rows x %zu channels\n", static_cast<double>(std::filesystem::file_size(g_csv)) / 1e6,
                r->time.size(), r->channels.size());
    std::printf("memory: peak RSS growth %.1f MB for %.1f MB of decoded samples (%.2fx, goal < 1.4x)\n", growth / 1e6,
                decoded / 1e6, growth / decoded);
    std::fflush(stdout);
    return decoded;
}

void BM_ReadLoggerCsv(benchmark::State& state) {
    lum::CsvReadTuning tuning;
    tuning.threads = static_cast<unsigned>(state.range(0));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto r = lum::read_logger_csv(g_csv, tuning);
        if (!r.ok()) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        rows = r->time.size();
        benchmark::DoNotOptimize(r->channels.data());
    }
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(g_csv));
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["rows"] = static_cast<double>(rows);
}
// 0: one thread per core (the program's setting); else that many threads.
BENCHMARK(BM_ReadLoggerCsv)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: reading the bytes of the file without parsing them.
void BM_ReadFileBytes(benchmark::State& state) {
    for (auto _ : state) {
        auto r = lum::read_file_bytes(g_csv);
        benchmark::DoNotOptimize(r.ok());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(g_csv)));
}
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak-of") == 0) {
        std::printf("%.0f\n", peak_of_process(argv[2], argv[3]));
        return 0;
    }
    std::vector<char*> rest = {argv[0]};
    std::filesystem::path given;
    // The program of this build tree, beside the benchmarks' folder.
    std::error_code ec;
    const auto beside = std::filesystem::canonical("/proc/self/exe", ec).parent_path().parent_path() / "lumorant-inspect";
    if (!ec && std::filesystem::exists(beside)) g_inspect = beside;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--write-csv") == 0 && i + 1 < argc) {
            const std::size_t rows = i + 2 < argc ? std::strtoull(argv[i + 2], nullptr, 10) : 400000;
            if (rows == 0) return 1;
            return lum::bench::write_benchmark_csv(argv[i + 1], rows) ? 0 : 1;
        } else if (std::strcmp(argv[i], "--inspect") == 0 && i + 1 < argc) {
            g_inspect = argv[++i];
        } else if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
            given = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    std::filesystem::path dir;
    if (given.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumorant-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return 1;
        dir = tmpl;
        g_csv = dir / "benchmark.csv";
        if (!lum::bench::write_benchmark_csv(g_csv)) return 1;
    } else {
        g_csv = given;
    }
    report_process_memory(report_memory());
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!dir.empty()) std::filesystem::remove_all(dir);
    return 0;
}
