// Loading foreign logs against the raw cost of the same work. For .ld and .pds the anchor reads
// the file's bytes from disk and writes the decoded output (every channel's values and its own
// 64-bit time axis) once to memory; goal: a load within 2x. The .mat and WinTAX files are
// compressed, so their anchor also inflates every compressed member with libdeflate, on as many
// threads as the reader uses, writing the output once from there; goal: a .mat load within 1.25x
// of it, and the WinTAX load is printed against it. Peak memory stays below file size + decoded
// output.
//
//   bench_import [--benchmark_filter=...]   (LUMORANT_BENCH_LD_MB sets the .ld size, default 200)
#include <benchmark/benchmark.h>

#include <libdeflate.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/huge_pages.h"
#include "base/run_pieces.h"
#include "base/uninit_vector.h"
#include "importers/motec.h"
#include "importers/pds.h"
#include "importers/read_data_file.h"
#include "importers/wintax.h"
#include "model/cvx_encoding.h"
#include "model/zip.h"
#include "pds_wintax_fixtures.h"
#include "process_memory.h"

namespace {

namespace fs = std::filesystem;
using lum::bench::peak_since_kb;
using lum::bench::reset_peak_kb;

// ---- a generated .ld file ----------------------------------------------------------------

struct LdChannelSpec {
    std::string name;
    std::uint16_t size;
    std::uint16_t kind;  // offset 18: 3 integer, 7 float
    std::uint16_t rate;
    std::int16_t decimals;
};

struct LdFixture {
    fs::path path;
    std::uint64_t file_bytes = 0;
    std::uint64_t samples = 0;  // over all channels
    std::vector<std::uint64_t> counts;
};

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Forty channels as a logger writes them: 16- and 32-bit integers with decimal places and
// 32-bit floats, at 1000, 500, 100 and 20 Hz.
LdFixture make_ld(const fs::path& dir, std::uint64_t target_bytes) {
    std::vector<LdChannelSpec> specs;
    const std::uint16_t rates[] = {1000, 500, 100, 20};
    for (int i = 0; i < 40; ++i) {
        const std::uint16_t rate = rates[i % 4];
        switch (i % 3) {
            case 0: specs.push_back({"Int16 " + std::to_string(i), 2, 3, rate, 1}); break;
            case 1: specs.push_back({"Int32 " + std::to_string(i), 4, 3, rate, 2}); break;
            default: specs.push_back({"Float " + std::to_string(i), 4, 7, rate, 0}); break;
        }
    }
    std::uint64_t bytes_per_second = 0;
    for (const auto& s : specs) bytes_per_second += std::uint64_t{s.size} * s.rate;
    const std::uint64_t seconds = std::max<std::uint64_t>(1, target_bytes / bytes_per_second);

    const std::uint32_t first = 0x3448, stride = 124;
    const std::uint64_t data_area = first + stride * specs.size();
    std::uint64_t total = data_area;
    LdFixture fx;
    for (const auto& s : specs) {
        fx.counts.push_back(seconds * s.rate);
        total += fx.counts.back() * s.size;
        fx.samples += fx.counts.back();
    }
    std::vector<std::uint8_t> b(total, 0);
    put32(b, 0, 0x40);
    put32(b, 8, first);
    put32(b, 12, static_cast<std::uint32_t>(data_area));
    put16(b, 86, static_cast<std::uint16_t>(specs.size()));
    std::memcpy(b.data() + 94, "23/07/2019", 10);
    std::memcpy(b.data() + 126, "14:03:27", 8);
    std::uint64_t data = data_area;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto& s = specs[i];
        const std::size_t r = first + stride * i;
        put32(b, r, i == 0 ? 0 : static_cast<std::uint32_t>(r - stride));
        put32(b, r + 4, i + 1 < specs.size() ? static_cast<std::uint32_t>(r + stride) : 0);
        put32(b, r + 8, static_cast<std::uint32_t>(data));
        put32(b, r + 12, static_cast<std::uint32_t>(fx.counts[i]));
        put16(b, r + 18, s.kind);
        put16(b, r + 20, s.size);
        put16(b, r + 22, s.rate);
        put16(b, r + 26, 1);
        put16(b, r + 28, 1);
        put16(b, r + 30, static_cast<std::uint16_t>(s.decimals));
        std::memcpy(b.data() + r + 32, s.name.data(), s.name.size());
        std::memcpy(b.data() + r + 64, "unit", 4);
        // A slow wave with noise-like low bits, so the samples are not all alike.
        std::uint8_t* p = b.data() + data;
        for (std::uint64_t k = 0; k < fx.counts[i]; ++k, p += s.size) {
            const double v = 1000.0 * std::sin(static_cast<double>(k) * 0.001 * (i + 1)) + static_cast<double>(k % 7);
            if (s.kind == 7) {
                const float f = static_cast<float>(v);
                std::memcpy(p, &f, 4);
            } else if (s.size == 2) {
                const auto x = static_cast<std::int16_t>(v * 10);
                std::memcpy(p, &x, 2);
            } else {
                const auto x = static_cast<std::int32_t>(v * 100);
                std::memcpy(p, &x, 4);
            }
        }
        data += fx.counts[i] * s.size;
    }
    fx.path = dir / "bench.ld";
    if (!lum::write_file_atomic(fx.path, b).ok()) {
        std::fprintf(stderr, "cannot write %s\n", fx.path.c_str());
        std::exit(1);
    }
    fx.file_bytes = b.size();
    return fx;
}

struct Fixtures {
    fs::path dir;
    LdFixture ld;
    lum::bench::LoadFixture pds, wintax;
    ~Fixtures() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixtures* g_fixtures = nullptr;

// Wall times of each case, for the closing comparison.
struct Figures {
    std::vector<double> anchor_s, load_s;
    double load_peak_mb = 0;
    double bound_mb = 0;
} g_ld, g_pds, g_wintax;

double best(std::vector<double> v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void keep(std::vector<double>& runs, double s) { runs.push_back(s); }

// Every timed run starts as a file opened in the program does, after the last one is closed: with
// no kept block to reuse, so that the anchor and the loads both pay for fresh pages.
void fresh_memory() { lum::release_unused_memory(); }

// Values and a time axis per channel, 8 bytes each.
std::uint64_t decoded_bytes(std::uint64_t samples) { return samples * 16; }

// ---- the anchor and the loads ------------------------------------------------------------

// Reads the file and writes as many doubles as the decoded output holds, once, into fresh memory.
void read_and_write_output(benchmark::State& state, const fs::path& path, const std::vector<std::uint64_t>& counts,
                           Figures& figures = g_ld) {
    long peak = 0;
    for (auto _ : state) {
        fresh_memory();
        const long base = reset_peak_kb();
        const auto t0 = std::chrono::steady_clock::now();
        {
            auto bytes = lum::read_file_bytes(path);
            benchmark::DoNotOptimize(bytes.value().data());
            std::vector<std::unique_ptr<double[]>> out;
            for (std::uint64_t n : counts) {
                for (int axis = 0; axis < 2; ++axis) {
                    std::unique_ptr<double[]> v(new double[n]);
                    double* p = v.get();
                    for (std::uint64_t i = 0; i < n; ++i) p[i] = static_cast<double>(i);
                    benchmark::DoNotOptimize(p);
                    out.push_back(std::move(v));
                }
            }
            benchmark::ClobberMemory();
            peak = std::max(peak, peak_since_kb(base));
        }
        keep(figures.anchor_s, seconds_since(t0));
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

void BM_ReadBytesAndWriteOutput_Ld(benchmark::State& state) {
    read_and_write_output(state, g_fixtures->ld.path, g_fixtures->ld.counts);
    state.counters["file_MB"] = static_cast<double>(g_fixtures->ld.file_bytes) / 1048576.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_fixtures->ld.file_bytes));
}

void BM_LoadLd(benchmark::State& state) {
    const LdFixture& fx = g_fixtures->ld;
    long peak = 0;
    for (auto _ : state) {
        fresh_memory();
        const long base = reset_peak_kb();
        const auto t0 = std::chrono::steady_clock::now();
        {
            auto ds = lum::read_motec_ld(fx.path);
            if (!ds) {
                state.SkipWithError(ds.error().c_str());
                return;
            }
            benchmark::DoNotOptimize(ds->channels.data());
            peak = std::max(peak, peak_since_kb(base));
        }
        keep(g_ld.load_s, seconds_since(t0));
    }
    const double file_mb = static_cast<double>(fx.file_bytes) / 1048576.0;
    const double decoded_mb = static_cast<double>(decoded_bytes(fx.samples)) / 1048576.0;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["file_MB"] = file_mb;
    state.counters["decoded_MB"] = decoded_mb;
    g_ld.load_peak_mb = static_cast<double>(peak) / 1024.0;
    g_ld.bound_mb = file_mb + decoded_mb;
    state.counters["peak_vs_bound"] = static_cast<double>(peak) / 1024.0 / (file_mb + decoded_mb);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.file_bytes));
}

BENCHMARK(BM_ReadBytesAndWriteOutput_Ld)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LoadLd)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---- PDS and WinTAX ------------------------------------------------------------------------

// One load of `fx` through `load`, timed and with its peak resident memory against the bound.
template <class Load>
void load_case(benchmark::State& state, const lum::bench::LoadFixture& fx, Figures& figures, Load load) {
    long peak = 0;
    for (auto _ : state) {
        fresh_memory();
        const long base = reset_peak_kb();
        const auto t0 = std::chrono::steady_clock::now();
        {
            lum::Result<lum::Dataset> ds = load(fx.path);
            if (!ds) {
                state.SkipWithError(ds.error().c_str());
                return;
            }
            benchmark::DoNotOptimize(ds->channels.data());
            peak = std::max(peak, peak_since_kb(base));
        }
        keep(figures.load_s, seconds_since(t0));
    }
    const double file_mb = static_cast<double>(fx.file_bytes) / 1048576.0;
    const double decoded_mb = static_cast<double>(decoded_bytes(fx.samples)) / 1048576.0;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["file_MB"] = file_mb;
    state.counters["decoded_MB"] = decoded_mb;
    figures.load_peak_mb = static_cast<double>(peak) / 1024.0;
    figures.bound_mb = file_mb + decoded_mb;
    state.counters["peak_vs_bound"] = static_cast<double>(peak) / 1024.0 / (file_mb + decoded_mb);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.file_bytes));
}

void BM_ReadBytesAndWriteOutput_Pds(benchmark::State& state) {
    read_and_write_output(state, g_fixtures->pds.path, g_fixtures->pds.counts, g_pds);
    state.counters["file_MB"] = static_cast<double>(g_fixtures->pds.file_bytes) / 1048576.0;
}

void BM_LoadPds(benchmark::State& state) {
    load_case(state, g_fixtures->pds, g_pds, [](const fs::path& p) { return lum::read_pds(p); });
}

// The anchor of a compressed file: `inflate(bytes, decompressor, out)` fills the decoded output from
// the file's bytes, on `threads` threads that each get a libdeflate decompressor of their own.
template <class Inflate>
void read_inflate_and_write_output(benchmark::State& state, const fs::path& path, Figures& figures, Inflate inflate) {
    long peak = 0;
    for (auto _ : state) {
        fresh_memory();
        const long base = reset_peak_kb();
        const auto t0 = std::chrono::steady_clock::now();
        {
            auto bytes = lum::read_file_buffer(path);
            if (!bytes) {
                state.SkipWithError(bytes.error().c_str());
                return;
            }
            std::vector<std::unique_ptr<double[]>> out;
            inflate(lum::Bytes(bytes.value()), out);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
            peak = std::max(peak, peak_since_kb(base));
        }
        keep(figures.anchor_s, seconds_since(t0));
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

// Runs task(decompressor, buffer, k) for k = 0 … count − 1 on `threads` threads taking the next
// task in turn, each with a libdeflate decompressor and a buffer of its own.
template <class Task>
void on_threads(std::size_t count, unsigned threads, Task task) {
    std::atomic<std::size_t> next{0};
    lum::run_pieces(std::min<std::size_t>(threads, count), [&](std::size_t) {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        lum::UninitVector<std::uint8_t> buffer;
        for (std::size_t k; (k = next.fetch_add(1)) < count;) task(d, buffer, k);
        libdeflate_free_decompressor(d);
    });
}

// Where a ZIP entry's data starts: after its local header, read without any check.
std::size_t local_data(lum::Bytes zip, const lum::ZipEntry& e) {
    const std::uint8_t* h = zip.data() + e.local_offset;
    return e.local_offset + 30 + (h[26] | h[27] << 8) + (h[28] | h[29] << 8);
}

// A WinTAX run: its segments' ".sar" members (64-bit samples, raw DEFLATE) inflated straight into
// their channel's values, segment after segment, and every channel's time axis written once, on
// the reader's threads. The directories are read first, as any reader must.
void inflate_wintax(lum::Bytes run, std::vector<std::unique_ptr<double[]>>& out) {
    const auto& counts = g_fixtures->wintax.counts;
    struct Member {
        lum::Bytes stream;
        double* into;
        std::size_t samples;
    };
    std::vector<Member> members;
    std::vector<std::size_t> filled(counts.size(), 0);
    // Fresh arrays, their pages made present in one call each, as the readers' are.
    auto fresh = [](std::size_t n) {
        double* p = new double[n];
        lum::populate_for_write(p, n * sizeof(double));
        return p;
    };
    for (std::uint64_t n : counts) out.emplace_back(fresh(n));
    auto entries = lum::zip_read_directory(run);
    if (!entries) std::exit(1);
    for (const lum::ZipEntry& seg : entries.value()) {
        if (!seg.name.ends_with(".ztx")) continue;
        const lum::Bytes archive = run.subspan(local_data(run, seg), seg.compressed_size);
        auto inner = lum::zip_read_directory(archive);
        if (!inner) std::exit(1);
        for (const lum::ZipEntry& e : inner.value()) {
            if (!e.name.ends_with(".sar")) continue;
            const std::size_t c = std::stoul(e.name.substr(4));
            members.push_back({archive.subspan(local_data(archive, e), e.compressed_size), out[c].get() + filled[c],
                               e.uncompressed_size / 8});
            filled[c] += e.uncompressed_size / 8;
        }
    }
    const std::size_t channels = counts.size();
    for (std::size_t c = 0; c < channels; ++c) out.emplace_back(fresh(counts[c]));
    on_threads(members.size() + channels, lum::wintax_default_workers(),
               [&](libdeflate_decompressor* d, lum::UninitVector<std::uint8_t>&, std::size_t k) {
        if (k >= members.size()) {
            double* t = out[channels + k - members.size()].get();
            const std::size_t n = counts[k - members.size()];
            for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i) * 0.002;
            return;
        }
        const Member& m = members[k];
        if (libdeflate_deflate_decompress(d, m.stream.data(), m.stream.size(), m.into, m.samples * 8, nullptr) !=
            LIBDEFLATE_SUCCESS)
            std::exit(1);
    });
}

void BM_ReadInflateAndWriteOutput_Wintax(benchmark::State& state) {
    read_inflate_and_write_output(state, g_fixtures->wintax.path, g_wintax, inflate_wintax);
    state.counters["file_MB"] = static_cast<double>(g_fixtures->wintax.file_bytes) / 1048576.0;
}

void BM_LoadWintax(benchmark::State& state) {
    load_case(state, g_fixtures->wintax, g_wintax, [](const fs::path& p) -> lum::Result<lum::Dataset> {
        // Read as the program opens a run (read_zip): a plain vector would be copied into the
        // run's buffer on the way in, a second file's worth of memory the program never holds.
        auto bytes = lum::read_file_buffer(p);
        if (!bytes) return std::move(bytes).take_error();
        return lum::read_wintax_zip_run(std::move(bytes).value(), p);
    });
}

BENCHMARK(BM_ReadBytesAndWriteOutput_Pds)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LoadPds)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReadInflateAndWriteOutput_Wintax)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LoadWintax)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---- MATLAB level 5 ----------------------------------------------------------------------

// A Pi Toolbox-like export: every channel an n x 2 double matrix (times, then values) in its own
// compressed element, as MATLAB and scipy write them. Compressed elements are always inflated
// with zlib, chunk by chunk, within the reading's budget.
Figures g_mat;

void mat_put(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

lum::bench::LoadFixture make_mat(const fs::path& dir, int channels, std::uint32_t rows) {
    lum::bench::LoadFixture fx;
    fx.path = dir / "export.mat";
    std::vector<std::uint8_t> file(128, ' ');
    file[124] = 0x00, file[125] = 0x01, file[126] = 'I', file[127] = 'M';
    for (int c = 0; c < channels; ++c) {
        std::vector<std::uint8_t> m;
        mat_put(m, 6), mat_put(m, 8), mat_put(m, 6), mat_put(m, 0);                     // flags: double
        mat_put(m, 5), mat_put(m, 8), mat_put(m, rows), mat_put(m, 2);                  // dims
        const std::string name = "Channel_" + std::to_string(c);
        mat_put(m, 1), mat_put(m, static_cast<std::uint32_t>(name.size()));
        m.insert(m.end(), name.begin(), name.end());
        m.resize((m.size() + 7) & ~std::size_t{7}, 0);
        mat_put(m, 9), mat_put(m, rows * 16);
        const std::size_t at = m.size();
        m.resize(at + std::size_t{rows} * 16);
        for (std::uint32_t i = 0; i < rows; ++i) {
            const double t = i * 0.01;
            // Logged values: a few significant digits, as sensors give.
            const double v = std::round(1000.0 * std::sin(t * (c + 1) * 0.1)) / 10.0;
            std::memcpy(m.data() + at + std::size_t{i} * 8, &t, 8);
            std::memcpy(m.data() + at + (std::size_t{rows} + i) * 8, &v, 8);
        }
        std::vector<std::uint8_t> element;
        mat_put(element, 14), mat_put(element, static_cast<std::uint32_t>(m.size()));
        element.insert(element.end(), m.begin(), m.end());
        const auto z = lum::zlib_compress(element, 6);
        mat_put(file, 15), mat_put(file, static_cast<std::uint32_t>(z.size()));
        file.insert(file.end(), z.begin(), z.end());
        fx.counts.push_back(rows);
        fx.samples += rows;
    }
    std::ofstream(fx.path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
    fx.file_bytes = file.size();
    return fx;
}

lum::bench::LoadFixture* g_mat_fixture = nullptr;

// A MAT file: every compressed element inflated with libdeflate into its thread's buffer, and its
// times and values written from there into their own arrays, on the reader's threads.
void inflate_mat(lum::Bytes file, std::vector<std::unique_ptr<double[]>>& out) {
    struct Element {
        lum::Bytes stream;
        std::size_t rows;
    };
    std::vector<Element> elements;
    for (std::size_t pos = 128, c = 0; pos + 8 <= file.size(); ++c) {
        std::uint32_t size;
        std::memcpy(&size, file.data() + pos + 4, 4);
        elements.push_back({file.subspan(pos + 8, size), g_mat_fixture->counts[c]});
        pos += 8 + size;
    }
    out.resize(2 * elements.size());
    const unsigned threads = std::min(lum::available_processors(), 4u);  // as the reader
    on_threads(elements.size(), threads,
               [&](libdeflate_decompressor* d, lum::UninitVector<std::uint8_t>& buffer, std::size_t k) {
        const Element& e = elements[k];
        buffer.resize(e.rows * 16 + 4096);
        std::size_t got = 0;
        if (libdeflate_zlib_decompress(d, e.stream.data(), e.stream.size(), buffer.data(), buffer.size(), &got) !=
            LIBDEFLATE_SUCCESS)
            std::exit(1);
        // The matrix's numbers end the element: the times column, then the values.
        const std::uint8_t* numbers = buffer.data() + got - e.rows * 16;
        for (std::size_t column = 0; column < 2; ++column) {
            out[2 * k + column].reset(new double[e.rows]);
            lum::populate_for_write(out[2 * k + column].get(), e.rows * 8);
            std::memcpy(out[2 * k + column].get(), numbers + column * e.rows * 8, e.rows * 8);
        }
    });
}

void BM_ReadInflateAndWriteOutput_Mat(benchmark::State& state) {
    read_inflate_and_write_output(state, g_mat_fixture->path, g_mat, inflate_mat);
    state.counters["file_MB"] = static_cast<double>(g_mat_fixture->file_bytes) / 1048576.0;
}

void BM_LoadMat(benchmark::State& state) {
    load_case(state, *g_mat_fixture, g_mat, [](const fs::path& p) { return lum::read_data_file(p); });
}

BENCHMARK(BM_ReadInflateAndWriteOutput_Mat)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LoadMat)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Each figure with its verdict; `goal` 0: the time is printed against its anchor without a goal.
// Returns how many goals were missed.
int print_ratio(const char* what, const Figures& f, const char* anchor, double goal) {
    if (f.anchor_s.empty() || f.load_s.empty()) return 0;
    const double ratio = median(f.load_s) / median(f.anchor_s);
    const bool time_ok = goal <= 0.0 || ratio <= goal;
    const bool peak_ok = f.load_peak_mb <= f.bound_mb;
    char goal_text[64] = " (against its floor, no goal)";
    if (goal > 0.0) std::snprintf(goal_text, sizeof goal_text, " (goal <= %.3gx) %s", goal, time_ok ? "ok" : "MISSED");
    std::printf("%s load %.3f s, %s %.3f s (medians of %zu): %.2fx%s; best %.2fx; peak %.0f MB, file + decoded "
                "%.0f MB (goal: peak below it) %s\n",
                what, median(f.load_s), anchor, median(f.anchor_s), f.load_s.size(), ratio, goal_text,
                best(f.load_s) / best(f.anchor_s), f.load_peak_mb, f.bound_mb, peak_ok ? "ok" : "MISSED");
    return (time_ok ? 0 : 1) + (peak_ok ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    // A fixed threshold: every large block is its own mapping, handed back when freed, so the
    // resident size after one load does not hide the next load's peak.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    benchmark::Initialize(&argc, argv);
    std::uint64_t mb = 200;
    if (const char* e = std::getenv("LUMORANT_BENCH_LD_MB")) mb = std::strtoull(e, nullptr, 10);
    std::string tmpl = (fs::temp_directory_path() / "lumorant-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    Fixtures fx;
    fx.dir = tmpl;
    fx.ld = make_ld(fx.dir, mb * 1000 * 1000);
    std::uint64_t pds_mb = 100;
    if (const char* e = std::getenv("LUMORANT_BENCH_PDS_MB")) pds_mb = std::strtoull(e, nullptr, 10);
    fx.pds = lum::bench::make_pds(fx.dir, pds_mb * 1000 * 1000);
    fx.wintax = lum::bench::make_wintax(fx.dir, 50);
    g_fixtures = &fx;
    lum::bench::LoadFixture mat = make_mat(fx.dir, 20, 1000000);
    g_mat_fixture = &mat;
    std::printf("generated .mat: %.1f MB of compressed elements, %llu samples\n",
                static_cast<double>(mat.file_bytes) / 1e6, static_cast<unsigned long long>(mat.samples));
    std::printf("generated .pds: %.1f MB, %llu samples; WinTAX run of 50 segments: %.1f MB, %llu samples\n",
                static_cast<double>(fx.pds.file_bytes) / 1e6, static_cast<unsigned long long>(fx.pds.samples),
                static_cast<double>(fx.wintax.file_bytes) / 1e6, static_cast<unsigned long long>(fx.wintax.samples));
    std::printf("generated .ld: %.1f MB, %llu samples, decoded output %.1f MB\n",
                static_cast<double>(fx.ld.file_bytes) / 1e6, static_cast<unsigned long long>(fx.ld.samples),
                static_cast<double>(decoded_bytes(fx.ld.samples)) / 1e6);
    benchmark::RunSpecifiedBenchmarks();
    int missed = print_ratio(".ld", g_ld, "read + write output", 2.0);
    missed += print_ratio(".pds", g_pds, "read + write output", 2.0);
    missed += print_ratio("WinTAX", g_wintax, "read + inflate + write output", 0.0);
    missed += print_ratio(".mat", g_mat, "read + inflate + write output", 1.25);
    std::printf("%d goal(s) missed\n", missed);
    benchmark::Shutdown();
    return 0;
}
