#include "windows/laps/lap_stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "windows/time_graph/curve_data.h"

namespace lum {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr LapStat kEmpty{kNaN, kNaN, kNaN, 0};

// Branch-free so that a lap of mixed finite and missing values costs the same as a clean one, and
// over eight interleaved lanes so that the compiler keeps them in vector registers instead of
// waiting on one chain of additions: the sum is that of the lanes, not of index order.
LapStat fold_range(const double* v, std::size_t n) {
    constexpr std::size_t L = 8;
    double lo[L], hi[L], sum[L], count[L];
    for (std::size_t j = 0; j < L; ++j) {
        lo[j] = INFINITY;
        hi[j] = -INFINITY;
        sum[j] = 0.0;
        count[j] = 0.0;
    }
    std::size_t i = 0;
    for (; i + L <= n; i += L) {
        for (std::size_t j = 0; j < L; ++j) {
            const double x = v[i + j];
            const bool ok = x - x == 0.0;  // false for NaN and the infinities
            lo[j] = std::min(lo[j], ok ? x : INFINITY);
            hi[j] = std::max(hi[j], ok ? x : -INFINITY);
            sum[j] += ok ? x : 0.0;
            count[j] += ok ? 1.0 : 0.0;
        }
    }
    for (; i < n; ++i) {
        const double x = v[i];
        const bool ok = x - x == 0.0;
        lo[0] = std::min(lo[0], ok ? x : INFINITY);
        hi[0] = std::max(hi[0], ok ? x : -INFINITY);
        sum[0] += ok ? x : 0.0;
        count[0] += ok ? 1.0 : 0.0;
    }
    double mn = lo[0], mx = hi[0], total = 0.0, c = 0.0;
    for (std::size_t j = 0; j < L; ++j) {
        mn = std::min(mn, lo[j]);
        mx = std::max(mx, hi[j]);
        total += sum[j];
        c += count[j];
    }
    const auto k = static_cast<std::uint64_t>(c);
    if (k == 0) return kEmpty;
    return {mn, mx, total / c, k};
}

std::size_t curve_sample_count(const PlotCurve& c, const Dataset& ds) {
    if (c.processed) return c.processed->size();
    return c.channel < ds.channels.size() ? ds.channels[c.channel].values.size() : 0;
}

}  // namespace

std::vector<LapStat> fold_lap_stats(std::span<const Lap> laps, std::span<const double> t, std::span<const double> v) {
    std::vector<LapStat> out(laps.size(), kEmpty);
    if (t.empty()) return out;
    for (std::size_t k = 0; k < laps.size(); ++k) {
        const Lap& lap = laps[k];
        const std::size_t i0 = std::size_t(std::lower_bound(t.begin(), t.end(), lap.start) - t.begin());
        const std::size_t i1 =
            std::min(std::size_t(std::upper_bound(t.begin(), t.end(), lap.end) - t.begin()), v.size());
        if (i1 > i0) out[k] = fold_range(v.data() + i0, i1 - i0);
    }
    return out;
}

LapStatsTable collect_curve_lap_stats(const std::vector<PlotCurve>& curves, const Dataset& ds,
                                      std::span<const Lap> laps) {
    LapStatsTable out;
    out.reserve(curves.size());
    for (const PlotCurve& c : curves) out.push_back(fold_lap_stats(laps, curve_times(c, ds), curve_values(c, ds)));
    return out;
}

std::uint64_t lap_stats_key(const std::vector<PlotCurve>& curves, const Dataset& ds, std::span<const Lap> laps) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto word = [&h](std::uint64_t w) { h = (h ^ w) * 0x100000001b3ull; };
    for (const Lap& lap : laps) {
        word(std::bit_cast<std::uint64_t>(lap.start));
        word(std::bit_cast<std::uint64_t>(lap.end));
    }
    for (const PlotCurve& c : curves) {
        word(c.channel);
        word(std::bit_cast<std::uint64_t>(c.min));
        word(std::bit_cast<std::uint64_t>(c.max));
        word(curve_sample_count(c, ds));
        word(c.stamp);  // a new filter or calibration that keeps extremes and length still refreshes
    }
    return h;
}

LapStatsTable compute_lap_statistics(PlotWindow& w, const Dataset& ds, std::span<const Lap> laps) {
    const std::uint64_t key = lap_stats_key(w.curves, ds, laps);
    if (!w.lap_stats || w.lap_stats_key != key) {
        w.lap_stats = collect_curve_lap_stats(w.curves, ds, laps);
        w.lap_stats_key = key;
    }
    return *w.lap_stats;
}

}  // namespace lum
