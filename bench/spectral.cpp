// The spectral engine on one channel of 2 h at 1 kHz (7.2 M samples, cut to 4 M grid points),
// Hann window: Welch PSDs at n = 65 536, 16 384 (the PSD instrument's largest) and 1 024,
// spectrograms of 4 096 columns at n = 1 024 (4 094 columns) and 4 096 (1 952). Goal: each at
// most 0.5x numpy.interp onto the grid plus scipy.signal.welch / spectrogram; bench/compare_scipy.sh
// runs both and checks the values.
// Also prints each call's peak heap against 16 bytes a grid point + the result + 4 MB.
//
//   bench_spectral [--benchmark_filter=...]
//   LUMORANT_BENCH_DUMP=DIR bench_spectral   also writes the input and each result as raw arrays
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "analysis/spectral.h"
#include "base/huge_pages.h"

namespace {

// Live and peak heap bytes of the process, for the memory figures.
std::atomic<std::size_t> g_live{0}, g_peak{0};

}  // namespace

// Counted on the way to the program's own allocation, so that large arrays still come from its
// huge-page pool as they do in the program.
void* operator new(std::size_t n) {
    void* p = lum::allocate_bytes(n + 16);
    *static_cast<std::size_t*>(p) = n;
    const std::size_t live = g_live += n;
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(p) + 16;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    g_live -= *reinterpret_cast<std::size_t*>(base);
    lum::free_bytes(base);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr std::size_t kSamples = 7'200'000;
constexpr double kRate = 1000.0;

struct Input {
    std::vector<double> t, v;
};

const Input& input() {
    static const Input in = [] {
        Input x;
        x.t.resize(kSamples);
        x.v.resize(kSamples);
        std::uint64_t s = 12345;
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double t = double(i) / kRate;
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            const double noise = double(s >> 11) / 9007199254740992.0 - 0.5;
            x.t[i] = t;
            x.v[i] = 3.0 * std::sin(2 * M_PI * 12.0 * t) + std::sin(2 * M_PI * (40.0 + 0.02 * t) * t) + noise;
        }
        return x;
    }();
    return in;
}

void BM_Psd(benchmark::State& state) {
    const Input& in = input();
    const auto n = std::uint64_t(state.range(0));
    for (auto _ : state) {
        auto r = lum::psd_welch(in.t, in.v, kRate, n, lum::PsdWindow::Hann);
        benchmark::DoNotOptimize(r);
    }
}

void BM_Spectrogram(benchmark::State& state) {
    const Input& in = input();
    const auto n = std::uint64_t(state.range(0));
    for (auto _ : state) {
        auto r = lum::spectrogram(in.t, in.v, kRate, n, 4096, lum::PsdWindow::Hann);
        benchmark::DoNotOptimize(r);
    }
}

template <class T>
void write_raw(const std::string& path, const std::vector<T>& v) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
}

void dump(const std::string& dir) {
    const Input& in = input();
    write_raw(dir + "/time.f64", in.t);
    write_raw(dir + "/values.f64", in.v);
    for (std::uint64_t n : {65536u, 16384u, 1024u}) {
        const auto r = lum::psd_welch(in.t, in.v, kRate, n, lum::PsdWindow::Hann);
        if (r) write_raw(dir + "/psd_" + std::to_string(n) + ".f64", r->density);
    }
    std::ofstream meta(dir + "/spectrogram.txt");
    for (std::uint64_t n : {1024u, 4096u}) {
        const auto r = lum::spectrogram(in.t, in.v, kRate, n, 4096, lum::PsdWindow::Hann);
        if (!r) continue;
        write_raw(dir + "/spectrogram_" + std::to_string(n) + ".f32", r->powers);
        meta << n << ' ' << r->column_count() << ' ' << r->bins << '\n';
    }
}

// Peak heap of each call beyond what was live before, against its goal.
void report_memory() {
    const Input& in = input();
    const double grid = double(lum::uniform_grid_count(in.t, kRate));
    struct Case {
        const char* name;
        std::uint64_t n;
        bool psd;
    };
    for (const Case& c : {Case{"psd 65536", 65536, true}, Case{"psd 1024", 1024, true}, Case{"spectrogram 1024", 1024, false},
                          Case{"spectrogram 4096", 4096, false}}) {
        const std::size_t before = g_live.load();
        g_peak = before;
        double result = 0;
        if (c.psd) {
            auto r = lum::psd_welch(in.t, in.v, kRate, c.n, lum::PsdWindow::Hann);
            result = r ? double(r->density.size() + r->frequencies.size()) * 8.0 : 0.0;
        } else {
            auto r = lum::spectrogram(in.t, in.v, kRate, c.n, 4096, lum::PsdWindow::Hann);
            result = r ? double(r->powers.size()) * 4.0 : 0.0;
        }
        const double used = double(g_peak.load() - before);
        const double goal = 16.0 * grid + result + 4e6;
        std::printf("memory %-17s peak %.1f MB, goal <= %.1f MB (16 B x %.0f points + result %.1f MB + 4 MB)\n", c.name,
                    used / 1e6, goal / 1e6, grid, result / 1e6);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* dir = std::getenv("LUMORANT_BENCH_DUMP")) dump(dir);
    report_memory();
    for (int n : {65536, 16384, 1024})
        benchmark::RegisterBenchmark("BM_Psd", BM_Psd)->Arg(n)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    for (int n : {1024, 4096})
        benchmark::RegisterBenchmark("BM_Spectrogram", BM_Spectrogram)->Arg(n)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
