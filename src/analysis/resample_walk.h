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

// out[i] = the walk's value for targets i in [from, to) that share the bracket k: the
// interpolation is the walk's own expression with its two differences taken once, so the values
// are the same bit for bit. The loops have no branch, so that they vectorize: the line is drawn
// first and the targets outside the source's span are then set to NaN, as a division kept behind
// a branch stays one sample at a time; the comparisons are the quiet ones for the same reason.
template <class Target>
[[gnu::always_inline]] inline void fill_bracket(const double* st, const double* sv, std::size_t m, std::size_t k,
                                                const Target& target, std::size_t from, std::size_t to, double* out) {
    const double t_lo = st[0], t_hi = st[m - 1];
    auto outside = [t_lo, t_hi](double c) { return std::isless(c, t_lo) | std::isgreater(c, t_hi); };
    double held = sv[m - 1];  // on the last sample; else the bracket's left end when it has no width
    if (k + 1 < m) {
        const double a = sv[k], b = sv[k + 1];
        const double ta = st[k], tb = st[k + 1];
        if (!std::isfinite(a) || !std::isfinite(b)) {
            std::fill(out + from, out + to, kNaN);
            return;
        }
        held = a;
        if (tb > ta) {
            const double rise = b - a, span = tb - ta;
            for (std::size_t j = from; j < to; ++j) out[j] = a + (target(j) - ta) * rise / span;
            for (std::size_t j = from; j < to; ++j) out[j] = outside(target(j)) ? kNaN : out[j];
            return;
        }
    }
    for (std::size_t j = from; j < to; ++j) out[j] = outside(target(j)) ? kNaN : held;
}

// The first target in [from, to) that reaches `next`, for targets in order: a gallop then a
// bisection, as a bracket holds a run of many targets (a 20 Hz input read at 1 kHz) or just one.
template <class Target>
[[gnu::always_inline]] inline std::size_t first_reaching(const Target& target, std::size_t from, std::size_t to, double next) {
    std::size_t lo = from, step = 1;  // every target before lo stays below next
    while (step < to - lo && target(lo + step - 1) < next) {
        lo += step;
        step *= 2;
    }
    std::size_t hi = std::min(to, lo + step);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (target(mid) < next)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Whether target(from … to) are in order after `prev` (a NaN is out of order): four comparisons
// side by side, kept as integers so that no chain of dependent steps holds the loop back.
template <class Target>
[[gnu::always_inline]] inline bool in_order_from(const Target& target, std::size_t from, std::size_t to, double prev) {
    if (from >= to) return true;
    unsigned drops = !(target(from) >= prev);
    std::size_t j = from + 1;
    unsigned d0 = 0, d1 = 0, d2 = 0, d3 = 0;
    for (; j + 4 <= to; j += 4) {
        const double x0 = target(j - 1), x1 = target(j), x2 = target(j + 1), x3 = target(j + 2), x4 = target(j + 3);
        d0 |= !(x1 >= x0);
        d1 |= !(x2 >= x1);
        d2 |= !(x3 >= x2);
        d3 |= !(x4 >= x3);
    }
    for (; j < to; ++j) drops |= !(target(j) >= target(j - 1));
    return (drops | d0 | d1 | d2 | d3) == 0;
}

// out[i] for targets i in [from, to), the walk standing at source sample k. Returns the sample it
// stands at afterwards. `in_order` is cleared when a source time it steps over is below the one
// before it, or a target below the previous one (`prev` holds the target before `from`).
// Per target: the bracket moves on while the target reaches the next source time; then NaN
// outside the source's span, the last sample as stored on it, NaN beside a missing sample, else
// the line between the bracket's ends. The targets that leave the bracket where it is come as one
// run, computed together; with the targets in order (checked first, in one pass) a run ends at
// the first target reaching the bracket's right end, found without reading every target.
template <class Target>
[[gnu::always_inline]] inline std::size_t walk(const double* st, const double* sv, std::size_t m, const Target& target, std::size_t from,
                 std::size_t to, std::size_t k, double* out, double prev, bool& in_order) {
    const bool sorted = in_order_from(target, from, to, prev);
    bool ordered = sorted;
    std::size_t j = from;
    while (j < to) {
        const double c = target(j);
        while (k + 1 < m && c >= st[k + 1]) {
            ordered &= st[k + 1] >= st[k];
            ++k;
        }
        std::size_t end = to;
        if (k + 1 < m) {
            const double next = st[k + 1];
            if (sorted) {
                end = first_reaching(target, j + 1, to, next);
            } else {
                end = j + 1;
                while (end < to && !(target(end) >= next)) ++end;
            }
        }
        fill_bracket(st, sv, m, k, target, j, end, out);
        j = end;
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
