// Saving and loading the benchmark recording (400 000 rows x 24 channels, 10 ms, four decimals)
// as a cvx file, against the floor of any cvx reader: reading the file once, inflating every blob
// with libdeflate straight into its channel's array and widening the stored samples in place to
// doubles, on the same workers as the reader (the shared axis written once from its runs). The
// recording's values are uniform random digits, so its blobs barely compress and inflating them is
// most of a load. Printed first: the sizes, the peak memory of one cvx load against the file and its
// values, then the cvx load as a multiple of the floor (goal <= 1.25x in this process, <= 1.5x as a
// whole lumorant-inspect process against a whole floor process), the CSV load beside it (a figure,
// no goal), and the save speed-up on every processor against one worker. The smallest address
// limit under which a fresh process reads the cvx is printed beside the CSV's.
// In this process each timed load follows an untimed one of its own kind, so that neither side
// meets the pool or caches another kind of load left behind; whole processes are fresh ones started
// alternately. The ratio of each round is taken, and the median of those is the figure.
//   bench_cvx_roundtrip [--csv FILE | --rows N] [--inspect PATH] [benchmark flags]
// --rows 6400000 is the 1.4 GB case (6.4 M rows x 24 channels), written in the bench's temporary
// folder and deleted with it; run it by hand. --inspect names the lumorant-inspect to time (by
// default the one of this build tree, when there is one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libdeflate.h>

#include "bench_data.h"
#include "base/files.h"
#include "base/huge_pages.h"
#include "base/run_pieces.h"
#include "base/uninit_vector.h"
#include "model/cvx.h"
#include "model/cvx_encoding.h"
#include "model/cvx_meta.h"
#include "model/logger_csv.h"
#include "process_memory.h"

namespace {

std::filesystem::path g_dir;
std::filesystem::path g_csv;
std::filesystem::path g_cvx;
std::filesystem::path g_inspect;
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
    double peak = 0;
    if (!lum::bench::run_quietly(program, file, peak)) die(std::string(program) + " failed on " + file);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    peak_mb = peak / 1e6;
}

// A whole lumorant-inspect process describing `file`: its wall time, and its peak resident size.
// It is started from a fresh start of this program (--time-process), whose size is small: a child
// forked from here would count this process's memory in its peak until it execs.
double process_seconds(const char* program, const char* arg, double& peak_mb) {
    const std::string text = lum::bench::fresh_start_output("bench_cvx_roundtrip", "--time-process", program, arg);
    double seconds = 0;
    if (std::sscanf(text.c_str(), "%lf %lf", &seconds, &peak_mb) != 2) die(std::string(program) + " could not be timed");
    return seconds;
}

double inspect_seconds(const std::filesystem::path& file, double& peak_mb) {
    return process_seconds(g_inspect.c_str(), file.c_str(), peak_mb);
}

// ---- the floor ----

std::uint32_t u32_at(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // the file is little-endian, as this machine
}

template <class T, bool Scaled>
void widen_into(std::vector<double>& out, const std::uint8_t* stored, std::size_t n, double scale, double offset) {
    lum::append_generated(out, n, [=](std::size_t i) {
        T v;
        std::memcpy(&v, stored + i * sizeof(T), sizeof(T));
        if constexpr (Scaled) return static_cast<double>(v) * scale + offset;
        return static_cast<double>(v);
    });
}

void widen_all(std::vector<double>& out, const std::uint8_t* stored, const lum::ValEnc& enc, std::size_t n) {
    switch (enc.kind) {
        case lum::ValEncKind::U8: return widen_into<std::uint8_t, true>(out, stored, n, enc.scale, enc.offset);
        case lum::ValEncKind::U16: return widen_into<std::uint16_t, true>(out, stored, n, enc.scale, enc.offset);
        case lum::ValEncKind::U32: return widen_into<std::uint32_t, true>(out, stored, n, enc.scale, enc.offset);
        case lum::ValEncKind::F32: return widen_into<float, false>(out, stored, n, 1.0, 0.0);
        case lum::ValEncKind::F64: return widen_into<double, false>(out, stored, n, 1.0, 0.0);
    }
}

// The file read once, its metadata read, then every blob inflated by libdeflate into the top of
// its array's room (present in one call, as the reader's) and widened there front to back; the
// blobs go to the workers the reader uses, the largest first. Each blob's bytes of the file go back
// to the system once inflated, as the reader hands them back, so that the arrays made next reuse
// those pages: a reader cannot go below this. Nothing is checked: the file is the bench's own.
// Returns the samples made.
std::size_t floor_load(const std::filesystem::path& path) {
    auto bytes = lum::read_file_buffer(path);
    if (!bytes) die("floor: " + bytes.error());
    std::uint8_t* const file = bytes.value().data();
    const std::uint32_t m = u32_at(file + 8), l = u32_at(file + 12);
    std::string text(l, '\0');
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (libdeflate_zlib_decompress(d, file + 16, m, text.data(), l, nullptr) != LIBDEFLATE_SUCCESS) die("floor: meta");
    libdeflate_free_decompressor(d);
    auto meta = lum::parse_meta_json(text);
    if (!meta) die("floor: " + meta.error());
    struct Blob {
        std::uint64_t pos = 0;
        std::uint32_t z = 0, r = 0;
        const lum::ChanMeta* channel = nullptr;  // null: the shared axis's stamps
    };
    std::vector<Blob> blobs;
    std::uint64_t pos = 20 + std::uint64_t{m};
    auto next_blob = [&](const lum::ChanMeta* c) {
        blobs.push_back({pos + 8, u32_at(file + pos), u32_at(file + pos + 4), c});
        pos += 8 + std::uint64_t{blobs.back().z};
    };
    if (meta->time.kind == lum::TimeEncKind::Array) next_blob(nullptr);
    for (const lum::ChanMeta& c : meta->channels) next_blob(&c);
    std::vector<std::size_t> order(blobs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return blobs[a].z + blobs[a].r > blobs[b].z + blobs[b].r; });

    std::vector<double> shared;
    std::vector<std::vector<double>> values(blobs.size()), stamps(blobs.size());
    const bool runs = meta->time.kind == lum::TimeEncKind::Segments;
    const std::size_t tasks = blobs.size() + (runs ? 1 : 0);
    std::atomic<std::size_t> next{0};
    const std::size_t threads = std::min<std::size_t>(lum::available_processors(), tasks);
    lum::run_pieces(threads, [&](std::size_t) {
        libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
        std::vector<std::uint8_t> raw;
        for (std::size_t k; (k = next.fetch_add(1)) < tasks;) {
            if (k == blobs.size()) {
                lum::reserve_populated(shared, static_cast<std::size_t>(lum::segments_length(meta->time.segments)));
                for (const lum::TimeSegment& s : meta->time.segments) {
                    const double t0 = s.t0, dt = s.dt;
                    lum::append_generated(shared, s.n, [=](std::size_t j) { return static_cast<double>(j) * dt + t0; });
                }
                continue;
            }
            const Blob& b = blobs[order[k]];
            const lum::ValEnc enc = b.channel ? b.channel->enc : lum::ValEnc{lum::ValEncKind::F64, 1.0, 0.0};
            const std::size_t width = lum::value_width(enc.kind);
            const std::size_t n = b.channel ? static_cast<std::size_t>(b.channel->n) : b.r / 8;
            std::vector<double>& out = b.channel ? values[order[k]] : shared;
            lum::reserve_populated(out, n);
            const bool own_stamps = b.channel && b.channel->time.kind == lum::TimeEncKind::Array;
            std::uint8_t* room = reinterpret_cast<std::uint8_t*>(out.data()) + (sizeof(double) - width) * n;
            if (own_stamps) raw.resize(b.r);
            if (!own_stamps && b.r != width * n) die("floor: a blob holds more than its values");
            std::uint8_t* into = own_stamps ? raw.data() : room;
            if (libdeflate_zlib_decompress(dec, file + b.pos, b.z, into, b.r, nullptr) != LIBDEFLATE_SUCCESS)
                die("floor: blob");
            lum::release_pages(file + b.pos, b.z);
            widen_all(out, into, enc, n);
            if (own_stamps) widen_all(stamps[order[k]], raw.data() + width * n, {lum::ValEncKind::F64, 1.0, 0.0}, n);
        }
        libdeflate_free_decompressor(dec);
    });
    std::size_t made = shared.size();
    for (std::size_t i = 0; i < blobs.size(); ++i) made += values[i].size() + stamps[i].size();
    benchmark::DoNotOptimize(made);
    return made;
}

// `what`: `mine` against `base`, the median of each and min / median / max of the per-round ratio.
void print_rounds(const char* what, const char* mine_name, const std::vector<double>& mine, const char* base_name,
                  const std::vector<double>& base, const char* goal) {
    std::vector<double> ratio;
    for (std::size_t i = 0; i < mine.size(); ++i) ratio.push_back(mine[i] / base[i]);
    std::printf("%s (%zu rounds): %s %.1f ms, %s %.1f ms (medians); %s / %s per round: min %.2fx, median %.2fx, "
                "max %.2fx%s\n",
                what, ratio.size(), mine_name, median(mine) * 1e3, base_name, median(base) * 1e3, mine_name, base_name,
                *std::min_element(ratio.begin(), ratio.end()), median(ratio),
                *std::max_element(ratio.begin(), ratio.end()), goal);
}

// The smallest address limit under which a fresh process of this program reads the cvx, and the
// CSV it was saved from (--read=FILE): what a user's limit must leave for the program. Every
// reader holds its arrays, so the values are the floor; the cvx goal is the CSV's figure or less
// (a file the program writes opens wherever its source opened).
void report_address_limits(double values) {
    const auto lo = static_cast<std::uint64_t>(values);
    const std::uint64_t hi = 3 * lo + (std::uint64_t{512} << 20);
    const std::string cvx_arg = "--read=" + g_cvx.string(), csv_arg = "--read=" + g_csv.string();
    const double cvx = static_cast<double>(lum::bench::smallest_address_limit("bench_cvx_roundtrip", cvx_arg.c_str(), lo, hi));
    const double csv = static_cast<double>(lum::bench::smallest_address_limit("bench_cvx_roundtrip", csv_arg.c_str(), lo, hi));
    std::printf("address limit: smallest that reads the cvx %.0f MB, the CSV %.0f MB, for %.0f MB of values "
                "(cvx / CSV %.2fx, goal <= 1.0x; 0 MB: not even at %.0f MB)\n",
                cvx / 1e6, csv / 1e6, values / 1e6, csv > 0 ? cvx / csv : 0.0, static_cast<double>(hi) / 1e6);
}

// Reads FILE as the program would (a cvx by its extension, else the logger CSV): 0 when it loads.
int read_only(const std::filesystem::path& file) {
    if (file.extension() == ".cvx") return lum::read_cvx(file).ok() ? 0 : 1;
    return lum::read_logger_csv(file).ok() ? 0 : 1;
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
    report_address_limits(values);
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
    // The kinds of load take turns, so that each round meets the same load of a shared machine; each
    // timed load follows an untimed one of its own kind. A large recording takes fewer rounds.
    const bool large = csv_size > 500e6;
    const int rounds = large ? 3 : 7;
    auto load_csv = [] {
        auto r = lum::read_logger_csv(g_csv);
        if (!r) die("CSV load failed: " + r.error());
        benchmark::DoNotOptimize(r);
    };
    auto load_cvx = [] {
        auto r = lum::read_cvx(g_cvx);
        if (!r) die("cvx load failed: " + r.error());
        benchmark::DoNotOptimize(r);
    };
    auto load_floor = [] { benchmark::DoNotOptimize(floor_load(g_cvx)); };
    std::vector<double> csv_load, cvx_load, floor_load_s;
    for (int i = 0; i < rounds; ++i) {
        load_floor();
        floor_load_s.push_back(seconds_of(load_floor));
        load_cvx();
        cvx_load.push_back(seconds_of(load_cvx));
        load_csv();
        csv_load.push_back(seconds_of(load_csv));
    }
    std::vector<double> csv_process, cvx_process, floor_process;
    double csv_peak = 0, cvx_peak = 0, floor_peak = 0;
    const std::string floor_arg = "--floor=" + g_cvx.string();
    if (!g_inspect.empty()) {
        for (int i = 0; i < rounds; ++i) {
            floor_process.push_back(process_seconds("/proc/self/exe", floor_arg.c_str(), floor_peak));
            cvx_process.push_back(inspect_seconds(g_cvx, cvx_peak));
            csv_process.push_back(inspect_seconds(g_csv, csv_peak));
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
    std::printf("floor: read the file, inflate every blob with libdeflate into its array, widen it once; %u "
                "workers\n",
                procs);
    print_rounds("load in this process", "cvx", cvx_load, "floor", floor_load_s, " (goal <= 1.25x)");
    print_rounds("load in this process", "CSV", csv_load, "cvx", cvx_load, " (times faster: a figure, no goal)");
    if (!g_inspect.empty()) {
        print_rounds("whole process", "lumorant-inspect cvx", cvx_process, "floor process", floor_process,
                     " (goal <= 1.5x)");
        print_rounds("whole process", "lumorant-inspect CSV", csv_process, "lumorant-inspect cvx", cvx_process,
                     " (times faster: a figure, no goal)");
        std::printf("peak RSS: lumorant-inspect CSV %.1f MB, cvx %.1f MB, floor process %.1f MB\n", csv_peak, cvx_peak,
                    floor_peak);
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

void BM_LoadFloor(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(floor_load(g_cvx));
}
BENCHMARK(BM_LoadFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0);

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
    if (argc == 2 && std::strncmp(argv[1], "--floor=", 8) == 0) return floor_load(argv[1] + 8) > 0 ? 0 : 1;
    if (argc == 2 && std::strncmp(argv[1], "--read=", 7) == 0) {
        // As the program starts: without it, each worker's malloc arena reserves 64 MiB of the limit.
        (void)mallopt(M_ARENA_MAX, 2);
        return read_only(argv[1] + 7);
    }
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
