// Arbitrary series (unsorted, repeated, NaN or infinite times and values), spans and search
// widths through the alignment: nothing may crash or read out of bounds, interpolation on an
// ascending axis stays inside the value range, and the offset found is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/align.h"

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    double real() {
        double v = 0.0;
        if (n >= sizeof v) {
            std::memcpy(&v, p, sizeof v);
            p += sizeof v;
            n -= sizeof v;
        }
        return v;
    }
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // Small bytes become tame numbers, so the search also meets series that overlap.
    double sample() {
        const std::uint8_t tag = byte();
        if (tag < 200) return double(tag) * 0.25;
        return real();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    const std::size_t pairs_n = 1 + r.byte() % 3;
    std::vector<std::vector<double>> store;
    store.reserve(pairs_n * 4);
    std::vector<lum::AlignPair> pairs;
    for (std::size_t k = 0; k < pairs_n; ++k) {
        std::span<const double> s[4];
        for (int j = 0; j < 4; ++j) {
            const std::size_t len = r.byte() % 200;
            std::vector<double> v(len);
            double acc = 0.0;
            for (double& x : v) {
                // Axes mostly ascending (a running sum), values as they come.
                const double d = r.sample();
                x = (j % 2 == 0) ? (acc += d) : d;
            }
            store.push_back(std::move(v));
            s[j] = store.back();
        }
        pairs.push_back({s[0], s[1], s[2], s[3]});
    }
    const double base = r.sample(), duration = r.sample(), start = r.sample(), half = r.sample();

    for (const lum::AlignPair& p : pairs) {
        const double t = r.sample();
        const double v = lum::interp_linear(p.ref_time, p.ref_values, t);
        const std::size_t n = std::min(p.ref_time.size(), p.ref_values.size());
        bool sorted = true;
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isfinite(p.ref_time[i]) || (i > 0 && p.ref_time[i] < p.ref_time[i - 1])) sorted = false;
        if (sorted && std::isfinite(v) && std::isfinite(t)) {
            // On an ascending axis a finite result lies between two of the values.
            double lo = INFINITY, hi = -INFINITY;
            for (std::size_t i = 0; i < n; ++i) {
                lo = std::min(lo, p.ref_values[i]);
                hi = std::max(hi, p.ref_values[i]);
            }
            if (std::isfinite(lo) && std::isfinite(hi) && (v < lo - 1e-9 * std::fabs(lo) - 1e-300 ||
                                                            v > hi + 1e-9 * std::fabs(hi) + 1e-300) &&
                (hi - lo) < 1e300)
                std::abort();
        }
    }
    const double offset = lum::align_offset(pairs, base, duration, start, half);
    if (!std::isfinite(offset)) std::abort();
    // The scan as defined, through the public cost: the fast search must give the same offset.
    double want = 0.0;
    if (!pairs.empty() && duration > 0.0 && half > 0.0) {
        const std::vector<double> p = lum::alignment_probe_times(duration);
        const std::vector<lum::PairProbes> pr = lum::alignment_probes(pairs, p, base);
        double cost = INFINITY;
        auto consider = [&](double x) {
            const double c = lum::alignment_cost(pairs, pr, p, start, x);
            if (c < cost) cost = c, want = x;
        };
        for (int h = 0; h <= 400; ++h) consider(h * (2 * half) / 400 - half);
        const double step = 2 * half / 400, lo = want - step, span = (want + step) - lo;
        for (int c = 0; c <= 40; ++c) consider(c * span / 40 + lo);
        if (!std::isfinite(cost)) want = 0.0;
    }
    if (!(offset == want)) std::abort();
    return 0;
}
