#include "windows/laps/lap_stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/run_pieces.h"
#include "windows/time_graph/curve_data.h"

namespace lum {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr LapStat kEmpty{kNaN, kNaN, kNaN, 0};
// Below this many samples in all, threads would cost more than they share.
constexpr std::size_t kSamplesPerThread = std::size_t{1} << 20;

#if defined(__SSE2__)
// Eight values into the four lane pairs, non-finite ones left out.
inline void fold_masked(const double* v, __m128d* lo, __m128d* hi, __m128d* sum, __m128d* count, __m128d inf,
                        __m128d ninf, __m128d one) {
    for (int m = 0; m < 4; ++m) {
        const __m128d x = _mm_loadu_pd(v + 2 * m);
        const __m128d ok = _mm_cmpeq_pd(_mm_sub_pd(x, x), _mm_setzero_pd());
        const __m128d kept = _mm_and_pd(ok, x);
        // min(y, lo) is y < lo ? y : lo, as std::min(lo, y); max likewise.
        lo[m] = _mm_min_pd(_mm_or_pd(kept, _mm_andnot_pd(ok, inf)), lo[m]);
        hi[m] = _mm_max_pd(_mm_or_pd(kept, _mm_andnot_pd(ok, ninf)), hi[m]);
        sum[m] = _mm_add_pd(sum[m], kept);
        count[m] = _mm_add_pd(count[m], _mm_and_pd(ok, one));
    }
}
#endif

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
#if defined(__SSE2__)
    // The same eight lanes, two to a register: the compiler leaves the lanes above unvectorised.
    {
        __m128d vlo[4], vhi[4], vsum[4], vcount[4];
        for (int m = 0; m < 4; ++m) {
            vlo[m] = _mm_set1_pd(INFINITY);
            vhi[m] = _mm_set1_pd(-INFINITY);
            vsum[m] = _mm_setzero_pd();
            vcount[m] = _mm_setzero_pd();
        }
        const __m128d inf = _mm_set1_pd(INFINITY), ninf = _mm_set1_pd(-INFINITY), one = _mm_set1_pd(1.0);
        // A block of finite values needs neither the masks nor the counts: it is folded plainly,
        // x - x summed on the side (zero unless a value was not finite); a block that proves
        // otherwise is folded again from where it started, with the masks, in the same order.
        constexpr std::size_t kBlock = 64;
        while (i + kBlock <= n) {
            __m128d slo[4], shi[4], ssum[4];
            for (int m = 0; m < 4; ++m) {
                slo[m] = vlo[m];
                shi[m] = vhi[m];
                ssum[m] = vsum[m];
            }
            __m128d bad[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
            for (const std::size_t end = i + kBlock; i < end; i += L) {
                for (int m = 0; m < 4; ++m) {
                    const __m128d x = _mm_loadu_pd(v + i + 2 * m);
                    bad[m & 1] = _mm_add_pd(bad[m & 1], _mm_sub_pd(x, x));
                    vlo[m] = _mm_min_pd(x, vlo[m]);
                    vhi[m] = _mm_max_pd(x, vhi[m]);
                    vsum[m] = _mm_add_pd(vsum[m], x);
                }
            }
            if (_mm_movemask_pd(_mm_cmpeq_pd(_mm_add_pd(bad[0], bad[1]), _mm_setzero_pd())) == 3) {
                for (int m = 0; m < 4; ++m) vcount[m] = _mm_add_pd(vcount[m], _mm_set1_pd(double(kBlock / L)));
                continue;
            }
            i -= kBlock;
            for (int m = 0; m < 4; ++m) {
                vlo[m] = slo[m];
                vhi[m] = shi[m];
                vsum[m] = ssum[m];
            }
            for (const std::size_t end = i + kBlock; i < end; i += L) fold_masked(v + i, vlo, vhi, vsum, vcount, inf, ninf, one);
        }
        for (; i + L <= n; i += L) fold_masked(v + i, vlo, vhi, vsum, vcount, inf, ninf, one);
        for (int m = 0; m < 4; ++m) {
            _mm_storeu_pd(lo + 2 * m, vlo[m]);
            _mm_storeu_pd(hi + 2 * m, vhi[m]);
            _mm_storeu_pd(sum + 2 * m, vsum[m]);
            _mm_storeu_pd(count + 2 * m, vcount[m]);
        }
    }
#endif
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
    LapStatsTable out(curves.size());
    // Curves are independent: over a long run each is a pass over its whole series, side by side.
    std::size_t samples = 0;
    for (const PlotCurve& c : curves) samples += curve_values(c, ds).size();
    const std::size_t workers =
        samples < kSamplesPerThread ? 1 : std::min<std::size_t>(curves.size(), available_processors());
    run_shared_pieces(curves.size(), workers, [&](std::size_t k) {
        out[k] = fold_lap_stats(laps, curve_times(curves[k], ds), curve_values(curves[k], ds));
    });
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
    w.instrument_not_computed = 0;
    if (!w.lap_stats || w.lap_stats_key != key) {
        DerivedShare work;
        if (!work.take(std::uint64_t{w.curves.size()} * laps.size() * sizeof(LapStat))) {
            // No figures: every curve's list empty, tried again at the next refresh.
            w.lap_stats.reset();
            w.lap_stats_share.set(0);
            for (const PlotCurve& c : w.curves) w.instrument_not_computed += !c.not_computed;  // else counted as such
            return LapStatsTable(w.curves.size());
        }
        w.lap_stats = collect_curve_lap_stats(w.curves, ds, laps);
        w.lap_stats_key = key;
        std::uint64_t bytes = 0;
        for (const std::vector<LapStat>& c : *w.lap_stats) bytes += c.capacity() * sizeof(LapStat);
        w.lap_stats_share.set(bytes);
    }
    return *w.lap_stats;
}

}  // namespace lum
