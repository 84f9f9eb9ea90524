// Saving and loading the benchmark recording (400 000 rows x 24 channels, 10 ms, four decimals)
// as a cvx file, beside loading the CSV it came from. Before the timings it prints the sizes, the
// peak memory of one cvx load against the file and its values, and the ratios against their
// goals: cvx load at least 3x faster than the CSV load, in this process and for the whole
// lumorant-inspect process (the loads alternate, and the ratio of each pair is reported), file at
// most 0.45 of the CSV, and the save speed-up on every processor against one worker.
//   bench_cvx_roundtrip [--csv FILE | --rows N] [--inspect PATH] [benchmark flags]
// --rows 6400000 is the 1.4 GB case (6.4 M rows x 24 channels), written in the bench's temporary
// folder and deleted with it; run it by hand. --inspect names the lumorant-inspect to time (by
// default the one of this build tree, when there is one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_data.h"
#include "base/huge_pages.h"
#include "base/run_pieces.h"
#include "model/cvx.h"
#include "model/cvx_encoding.h"
#include "model/logger_csv.h"
#include "process_memory.h"

namespace {

std::filesystem::path g_dir;
std::filesystem::path g_csv;
std::filesystem::path g_cvx;
std::filesystem::path g_inspect;
std::string g_floor_arg;  // --write-values=BYTES:ARRAYS of the recording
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

void prepare(const char* csv_arg, std::size_t rows) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumorant-cvx-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) die("cannot create a temporary directory");
    g_dir = tmpl;
    g_cvx = g_dir / "bench.cvx";
    if (csv_arg) {
        g_csv = csv_arg;
    } else {
        g_csv = g_dir / "bench.csv";
        if (!lum::bench::write_benchmark_csv(g_csv, rows)) die("cannot write the benchmark CSV");
    }
    auto ds = lum::read_logger_csv(g_csv);
    if (!ds) die("CSV load failed: " + ds.error());
    g_data = std::move(ds.value());
    if (auto st = lum::write_cvx(g_cvx, g_data, lum::LapConfig{}, {}); !st) die("save failed: " + st.error());
    std::uint64_t bytes = 8 * g_data.time.size();
    for (const auto& c : g_data.channels) bytes += 8 * (c.values.size() + (c.time ? c.time->size() : 0));
    g_floor_arg = "--write-values=" + std::to_string(bytes) + ":" + std::to_string(g_data.channels.size() + 1);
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

// Runs `program file`, its output dropped: its wall time and its peak resident size in MB.
void run_process(const char* program, const char* file, double& seconds, double& peak_mb) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (std::FILE* sink = std::fopen("/dev/null", "w")) ::dup2(fileno(sink), 1);
        ::execl(program, program, file, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(std::string(program) + " failed on " + file);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    peak_mb = static_cast<double>(ru.ru_maxrss) * 1024.0 / 1e6;
}

// A whole lumorant-inspect process describing `file`: its wall time, and its peak resident size.
// It is started from a fresh start of this program (--time-process), whose size is small: a child
// forked from here would count this process's memory in its peak until it execs.
double process_seconds(const char* program, const char* arg, double& peak_mb) {
    int out[2];
    if (::pipe(out) != 0) die("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl("/proc/self/exe", "bench_cvx_roundtrip", "--time-process", program, arg, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char text[128] = {};
    std::size_t got = 0;
    for (ssize_t n; got + 1 < sizeof text && (n = ::read(out[0], text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<std::size_t>(n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    double seconds = 0;
    if (std::sscanf(text, "%lf %lf", &seconds, &peak_mb) != 2) die(std::string(program) + " could not be timed");
    return seconds;
}

double inspect_seconds(const std::filesystem::path& file, double& peak_mb) {
    return process_seconds(g_inspect.c_str(), file.c_str(), peak_mb);
}

// What no reader can go below in a fresh process: starting, writing the recording's values and
// stamps once into fresh arrays on the shared workers, their pages made present in one call each
// as the readers do, and exiting. Both loads pay it whole.
int write_values_and_exit(const char* sizes) {
    unsigned long long bytes = 0, arrays = 0;
    if (std::sscanf(sizes, "%llu:%llu", &bytes, &arrays) != 2 || arrays == 0) return 2;
    std::vector<std::vector<double>> out(arrays);
    const std::size_t each = static_cast<std::size_t>(bytes / arrays / sizeof(double));
    lum::run_pieces(out.size(), [&](std::size_t i) {
        lum::reserve_populated(out[i], each);
        out[i].assign(each, 1.0);
    });
    benchmark::DoNotOptimize(out.data());
    return 0;
}

void print_pairs(const char* what, const std::vector<double>& csv, const std::vector<double>& cvx, double unit,
                 const char* unit_name) {
    std::vector<double> ratio;
    for (std::size_t i = 0; i < csv.size(); ++i) ratio.push_back(csv[i] / cvx[i]);
    std::printf("%s (median of %zu): CSV %.1f %s, cvx %.1f %s; speed-up per pair: min %.1fx, median %.1fx, max %.1fx "
                "(goal >= 3x)\n",
                what, ratio.size(), median(csv) * unit, unit_name, median(cvx) * unit, unit_name,
                *std::min_element(ratio.begin(), ratio.end()), median(ratio),
                *std::max_element(ratio.begin(), ratio.end()));
}

// Peak RSS growth of one cvx load, against the file and its decoded samples together.
void report_memory() {
    // Blocks the CSV load left for reuse would hide part of the growth.
    lum::release_unused_memory();
    const long before = lum::bench::reset_peak_kb();
    auto r = lum::read_cvx(g_cvx);
    const long peak = lum::bench::status_kb("VmHWM");
    if (!r) die("cvx load failed: " + r.error());
    double values = static_cast<double>(r->dataset.time.size()) * 8.0;
    for (const auto& c : r->dataset.channels)
        values += static_cast<double>(c.values.size() + (c.time ? c.time->size() : 0)) * 8.0;
    const double file = static_cast<double>(std::filesystem::file_size(g_cvx));
    const double growth = static_cast<double>(peak - before) * 1024.0;
    std::printf("memory: cvx load peak RSS growth %.1f MB for a %.1f MB file and %.1f MB of values (%.2fx of both, "
                "goal <= 1.05x)\n",
                growth / 1e6, file / 1e6, values / 1e6, growth / (file + values));
}

void report() {
    const double csv_size = static_cast<double>(std::filesystem::file_size(g_csv));
    const double cvx_size = static_cast<double>(std::filesystem::file_size(g_cvx));
    const unsigned procs = lum::available_processors();
    double load[3] = {0, 0, 0};
    const bool have_load = ::getloadavg(load, 3) == 3;
    std::printf("recording: %zu rows x %zu channels\n", g_data.time.size(), g_data.channels.size());
    if (have_load) std::printf("machine: %u processors, load average %.2f %.2f %.2f\n", procs, load[0], load[1], load[2]);
    std::printf("size: CSV %.1f MB, cvx %.1f MB, ratio %.3f (goal <= 0.45)\n", csv_size / 1e6, cvx_size / 1e6,
                cvx_size / csv_size);
    report_memory();
    std::fflush(stdout);
    // The two loads alternate, so that each pair meets the same load of a shared machine. A large
    // recording takes fewer rounds.
    const bool large = csv_size > 500e6;
    const int pairs = large ? 3 : 7;
    std::vector<double> csv_load, cvx_load;
    for (int i = 0; i < pairs; ++i) {
        csv_load.push_back(seconds_of([] {
            auto r = lum::read_logger_csv(g_csv);
            benchmark::DoNotOptimize(r);
        }));
        cvx_load.push_back(seconds_of([] {
            auto r = lum::read_cvx(g_cvx);
            if (!r) die("cvx load failed: " + r.error());
            benchmark::DoNotOptimize(r);
        }));
    }
    std::vector<double> csv_process, cvx_process;
    double csv_peak = 0, cvx_peak = 0;
    std::vector<double> floor_process;
    if (!g_inspect.empty()) {
        double floor_peak = 0;
        for (int i = 0; i < pairs; ++i) {
            csv_process.push_back(inspect_seconds(g_csv, csv_peak));
            cvx_process.push_back(inspect_seconds(g_cvx, cvx_peak));
            floor_process.push_back(process_seconds("/proc/self/exe", g_floor_arg.c_str(), floor_peak));
        }
    }
    const int saves = large ? 1 : 3;
    const double save_one = median_seconds(saves, [] {
        auto r = lum::encode_cvx(g_data, lum::LapConfig{}, {}, 1);
        benchmark::DoNotOptimize(r);
    });
    const double save_all = median_seconds(large ? 1 : 5, [] {
        auto r = lum::encode_cvx(g_data, lum::LapConfig{}, {}, 0);
        benchmark::DoNotOptimize(r);
    });
    const double save_file = median_seconds(large ? 1 : 5, [] {
        if (auto st = lum::write_cvx(g_cvx, g_data, lum::LapConfig{}, {}); !st) die(st.error());
    });
    print_pairs("load in this process", csv_load, cvx_load, 1e3, "ms");
    if (!g_inspect.empty()) {
        print_pairs("whole lumorant-inspect process", csv_process, cvx_process, 1e3, "ms");
        std::printf("lumorant-inspect peak RSS: CSV %.1f MB, cvx %.1f MB\n", csv_peak, cvx_peak);
        // Below a third of the CSV's process, no cvx reader could reach the goal.
        std::printf("floor: a process that only writes the values once (median of %zu) %.1f ms, a third of the "
                    "CSV's process %.1f ms\n",
                    floor_process.size(), median(floor_process) * 1e3, median(csv_process) * 1e3 / 3);
    }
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
    if (argc == 2 && std::strncmp(argv[1], "--write-values=", 15) == 0) return write_values_and_exit(argv[1] + 15);
    if (argc == 4 && std::strcmp(argv[1], "--time-process") == 0) {
        double seconds = 0, peak_mb = 0;
        run_process(argv[2], argv[3], seconds, peak_mb);
        std::printf("%.6f %.3f\n", seconds, peak_mb);
        return 0;
    }
    const char* csv = nullptr;
    std::size_t rows = 400000;
    std::vector<char*> args;
    // The program of this build tree, beside the benchmarks' folder.
    std::error_code ec;
    const auto beside = std::filesystem::canonical("/proc/self/exe", ec).parent_path().parent_path() / "lumorant-inspect";
    if (!ec && std::filesystem::exists(beside)) g_inspect = beside;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) csv = argv[++i];
        else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) rows = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--inspect") == 0 && i + 1 < argc) g_inspect = argv[++i];
        else args.push_back(argv[i]);
    }
    if (rows == 0) die("--rows needs a positive count");
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    prepare(csv, rows);
    report();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}
