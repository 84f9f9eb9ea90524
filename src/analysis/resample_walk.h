#pragma once
// The interpolation walk of `resample_to_times`, and the same walk split over the shared workers.
// A piece starts where the walk of all the targets before it would stand: for targets in
// non-decreasing order that is the first source sample whose successor lies past the piece's first
// target, found by a binary search that the piece then confirms (source times in order up to
// there). When any piece meets targets or source times out of order, the whole walk is run again
// on one thread: the values are always those of the single walk.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "base/run_pieces.h"

namespace lum::resample_walk {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// out[i] for targets i in [from, to), the walk standing at source sample k. Returns the sample it
// stands at afterwards. `in_order` is cleared when a source time it steps over is below the one
// before it, or a target below the previous one (`prev` holds the target before `from`).
template <class Target>
std::size_t walk(const double* st, const double* sv, std::size_t m, const Target& target, std::size_t from,
                 std::size_t to, std::size_t k, double* out, double prev, bool& in_order) {
    const double t_lo = st[0], t_hi = st[m - 1];
    bool ordered = true;
    for (std::size_t j = from; j < to; ++j) {
        const double c = target(j);
        ordered &= c >= prev;
        prev = c;
        while (k + 1 < m && c >= st[k + 1]) {
            ordered &= st[k + 1] >= st[k];
            ++k;
        }
        if (c < t_lo || c > t_hi) {
            out[j] = kNaN;
            continue;
        }
        if (k == m - 1) {
            out[j] = sv[m - 1];
            continue;
        }
        const double a = sv[k], b = sv[k + 1];
        const double ta = st[k], tb = st[k + 1];
        if (!std::isfinite(a) || !std::isfinite(b)) {
            out[j] = kNaN;
            continue;
        }
        out[j] = tb > ta ? a + (c - ta) * (b - a) / (tb - ta) : a;
    }
    in_order = ordered;
    return k;
}

// out[0 … count) = the walk over target(0 … count) of (st, sv), in `pieces` pieces on at most
// `workers` threads. Every out[i] is written.
template <class Target>
void resample_split(std::span<const double> source_times, std::span<const double> source_values, std::size_t count,
                    const Target& target, double* out, std::size_t pieces, std::size_t workers) {
    const std::size_t m = std::min(source_times.size(), source_values.size());
    const double* st = source_times.data();
    const double* sv = source_values.data();
    if (m == 0) {
        run_shared_pieces(pieces, workers, [&](std::size_t p) {
            std::fill(out + count * p / pieces, out + count * (p + 1) / pieces, kNaN);
        });
        return;
    }
    constexpr double kLow = -std::numeric_limits<double>::infinity();
    pieces = std::max<std::size_t>(1, std::min(pieces, count));
    std::atomic<bool> all_in_order{true};
    run_shared_pieces(pieces, workers, [&](std::size_t p) {
        const std::size_t from = count * p / pieces, to = count * (p + 1) / pieces;
        std::size_t k = 0;
        double prev = kLow;
        if (p > 0) {
            // Where the single walk stands after target from − 1: the first k whose successor lies
            // past it, when the source times up to there are in order.
            prev = target(from - 1);
            k = std::size_t(std::upper_bound(st + 1, st + m, prev) - (st + 1));
            if (!(k == 0 || st[k] <= prev) || !(k + 1 == m || st[k + 1] > prev)) {
                all_in_order = false;
                return;
            }
        }
        bool in_order = true;
        const std::size_t end = walk(st, sv, m, target, from, to, k, out, prev, in_order);
        // The source times between here and where the next piece starts are in order too.
        if (in_order && to < count) {
            const double next = target(to - 1);
            const std::size_t next_k = std::size_t(std::upper_bound(st + 1, st + m, next) - (st + 1));
            for (std::size_t i = end; i < next_k && in_order; ++i) in_order = st[i + 1] >= st[i];
        }
        if (!in_order) all_in_order = false;
    });
    if (all_in_order) return;
    bool unused = true;
    walk(st, sv, m, target, 0, count, 0, out, kLow, unused);
}

}  // namespace lum::resample_walk
