/*
 * Supplies time graphs with their numbers: the series of a curve, its extremes and statistics, the
 * reduced points to draw, and the Y bands, ranges and ticks. Preparing a curve stores its derived
 * series and, for long ones, a summary of block extremes at several levels. Each frame, stale
 * windows then turn the samples in view into a point cache, reduced by pixel column when there are
 * many, and range queries reuse that cache when it matches the view. Curves showing the same
 * buffers over the same view share one reduction through a locked memo. That memo and the caches
 * recognise a series by its addresses, so it must be emptied before a buffer can be replaced.
 */
#include "windows/time_graph/curve_data.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <exception>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "analysis/dsp.h"
#include "base/text.h"
#include "base/threads.h"
#include "windows/time_graph/derived_series.h"

namespace lum {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Used as the smallest divisor, so that a span or range of zero does not divide by zero.
constexpr double kEps = 2.220446049250313e-16;  // 2^-52
// Marks an extreme not found yet; real sample indices stay far below it.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Declared here because preparing a curve empties the memo, which is defined much further down.
void forget_shared_reductions();

const Channel* curve_channel(const PlotCurve& c, const Dataset& ds) {
    return c.channel < ds.channels.size() ? &ds.channels[c.channel] : nullptr;
}

// First index in [0, n) whose time is >= a. A hand-written bisection: on an axis that steps back
// or holds NaN it still returns some index in [0, n], never outside.
std::size_t first_at_or_after(std::span<const double> t, std::size_t n, double a) {
    std::size_t lo = 0, hi = std::min(n, t.size());
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        // A comparison with NaN is false, so a NaN time sends the search to the left, as if it
        // were late enough.
        if (t[mid] < a) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// First index in [from, n) whose time is > b.
std::size_t first_after(std::span<const double> t, std::size_t from, std::size_t n, double b) {
    // For the times 0, 1, 1, 2 and the limit 1 this gives 3, where the search above gives 1:
    // together they bound [1, 3), both samples at 1 included.
    std::size_t lo = from, hi = std::min(n, t.size());
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (t[mid] <= b) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Nearest sample to x: i is the first index whose time is >= x; a tie goes to the earlier sample.
std::size_t nearest_index(std::span<const double> t, double x) {
    // Callers must rule out an empty axis first, as index 0 would come back for it too. With times
    // 0 and 10, x = 5 is equally far from both and gives index 0.
    const std::size_t i = first_at_or_after(t, t.size(), x);
    if (i == 0) return 0;
    if (i >= t.size()) return t.size() - 1;
    return std::abs(t[i - 1] - x) > std::abs(t[i] - x) ? i : i - 1;
}

// The address of the time axis stands for the identity of the series in the point cache; the
// samples are not compared.
const void* source_of(const PlotCurve& c, const Dataset& ds) { return curve_times(c, ds).data(); }

// Extremes of the finite values met so far, first index winning ties.
struct Extremes {
    // The infinities let the first finite value win both comparisons. An index still at kNone
    // after a scan means that no finite value was met.
    double lo = kInf, hi = -kInf;
    std::size_t lo_at = kNone, hi_at = kNone;
    // Set when a NaN or an infinity was passed over, so that the reduction can mark the break.
    bool gap = false;
    // The times of lo_at / hi_at when they came from a block; NaN when a sample scan found them.
    double lo_t = kNaN, hi_t = kNaN;

    // Samples in index order after everything taken so far.
    void scan(const double* v, std::size_t s, std::size_t e) {
        for (std::size_t i = s; i < e; ++i) {
            const double x = v[i];
            if (!std::isfinite(x)) {
                gap = true;
                continue;
            }
            if (x < lo) {
                lo = x;
                lo_at = i;
                // Drops the time of an earlier block's extreme; kept, it would be paired with the
                // new index.
                lo_t = kNaN;
            }
            // Not an else: the first finite value is both the lowest and the highest so far.
            if (x > hi) {
                hi = x;
                hi_at = i;
                hi_t = kNaN;
            }
        }
    }
    // A block after everything taken so far, like `scan`.
    void take(const SeriesSummary::Block& b) {
        // A block without finite values holds the infinities, loses both comparisons and passes on
        // nothing but its gap.
        if (b.lo < lo) {
            lo = b.lo;
            lo_at = b.lo_at;
            lo_t = b.lo_t;
        }
        if (b.hi > hi) {
            hi = b.hi;
            hi_at = b.hi_at;
            hi_t = b.hi_t;
        }
        gap = gap || b.gap;
    }
    // As a block of a summary over the axis t.
    SeriesSummary::Block block(const double* t) const {
        SeriesSummary::Block b{};
        b.lo = lo;
        b.hi = hi;
        // The time is kept in the block so that drawing needs no look-up in the axis. Without an
        // extreme the time and index are 0, and the infinite value tells that they mean nothing.
        b.lo_t = lo_at == kNone ? 0.0 : std::isnan(lo_t) ? t[lo_at] : lo_t;
        b.hi_t = hi_at == kNone ? 0.0 : std::isnan(hi_t) ? t[hi_at] : hi_t;
        // Narrowed to 32 bits; the summary is refused for series of 2^31 samples or more, so no
        // index is cut.
        b.lo_at = static_cast<std::uint32_t>(lo_at == kNone ? 0 : lo_at);
        b.hi_at = static_cast<std::uint32_t>(hi_at == kNone ? 0 : hi_at);
        b.gap = gap;
        return b;
    }
};

// First-level blocks [a, b) through the levels, in index order: the unaligned blocks at the start
// of each level going up, the middle on the highest level reached, the unaligned ends coming down.
void take_blocks(const SeriesSummary& s, std::size_t a, std::size_t b, Extremes& x) {
    constexpr std::size_t F = SeriesSummary::kFan;
    // The unaligned end of each level, kept for the way down. Levels shrink by the fan and the
    // series is below 2^31 samples, so 32 entries are enough.
    std::array<std::array<std::size_t, 2>, 32> tails{};
    std::size_t j = 0;
    for (; j < s.levels.size(); ++j) {
        const auto& l = s.levels[j];
        // Under two fans of blocks, rounding both ends inwards might leave no whole group, so the
        // blocks are taken one by one. Above that, the rounded start cannot pass the rounded end.
        if (j + 1 == s.levels.size() || b - a < 2 * F) {
            for (std::size_t k = a; k < b; ++k) x.take(l[k]);
            break;
        }
        // With a fan of 4, blocks [3, 21) give block 3 here, the end [20, 21) put aside, and
        // groups [1, 5) on the next level.
        const std::size_t a2 = (a + F - 1) / F * F, b2 = b / F * F;
        for (std::size_t k = a; k < a2; ++k) x.take(l[k]);
        tails[j] = {b2, b};
        a = a2 / F;
        b = b2 / F;
    }
    // From the highest level down, which is rising index order: the tail of a coarser level lies
    // before that of a finer one. The order matters because ties keep the extreme taken first.
    while (j-- > 0) {
        for (std::size_t k = tails[j][0]; k < tails[j][1]; ++k) x.take(s.levels[j][k]);
    }
}

void scan_with_summary(const SeriesSummary& s, const double* v, std::size_t a, std::size_t b, Extremes& x) {
    constexpr std::size_t B = SeriesSummary::kBlock;
    // From two blocks on, at least one whole block lies inside, so the rounded start below cannot
    // pass the rounded end.
    if (b - a < 2 * B) {
        x.scan(v, a, b);
        return;
    }
    // With blocks of 100, samples [250, 730) split into the part [250, 300), the whole blocks 3 to
    // 6, and the part [700, 730).
    const std::size_t s0 = (a + B - 1) / B * B, e0 = b / B * B;
    // A part [from, to) of block k holding both of the block's first extremes and no gap in the
    // block has them as its own first extremes: the block answers without reading the samples.
    auto part = [&](std::size_t from, std::size_t to) {
        if (from >= to) return;
        const std::size_t k = from / B;
        const bool whole = k < s.levels[0].size();  // the samples after the last block have none
        // Block 0 merely gives the reference something to bind to; `whole` is tested before any
        // field is read.
        const auto& blk = s.levels[0][whole ? k : 0];
        if (whole && !blk.gap && blk.lo_at >= from && blk.lo_at < to && blk.hi_at >= from && blk.hi_at < to)
            x.take(blk);
        else x.scan(v, from, to);
    };
    part(a, s0);
    take_blocks(s, s0 / B, e0 / B, x);
    part(e0, b);  // the highest indices last: the strict comparison keeps earlier ties
}

// First block in [a, b) whose last time is > e, or b. The search starts at the guessed block and
// gallops from there, so that a good guess costs a few probes close together.
std::size_t first_block_after(const std::vector<double>& last, std::size_t a, std::size_t b, std::size_t guess,
                              double e) {
    if (a >= b) return b;
    // The guess may lie outside the range; brought inside, it costs probes but not correctness.
    // The last times must be ascending for the search to hold.
    guess = std::clamp(guess, a, b - 1);
    std::size_t lo, hi;
    if (last[guess] <= e) {
        // Forward: the answer lies after `guess`.
        std::size_t at = guess, step = 1;
        while (at + step < b && last[at + step] <= e) {
            at += step;
            step *= 2;
        }
        // Block `at` still ends at or before e, and block at + step either ends later or is past
        // the range, so the answer is after the first and no further than the second.
        lo = at + 1;
        hi = std::min(at + step, b);
    } else {
        // Backward: `guess` qualifies; look for an earlier block that does too.
        hi = guess;
        std::size_t step = 1;
        for (;;) {
            // Tested as a sum because hi - step would wrap round on unsigned numbers when the step
            // reaches past the start.
            if (hi < a + step) {
                lo = a;
                break;
            }
            const std::size_t c = hi - step;
            if (last[c] > e) {
                hi = c;
                step *= 2;
            } else {
                lo = c + 1;
                break;
            }
        }
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (last[mid] <= e) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// First index in [from, end) whose time is > e on an ascending axis with its summary;
// `rate` (samples per second of the reduced range) guesses where to look.
std::size_t column_end_ascending(const SeriesSummary& s, std::span<const double> t, std::size_t from,
                                 std::size_t end, double e, double rate) {
    constexpr std::size_t B = SeriesSummary::kBlock;
    // Short columns: a few samples read in order beat any search.
    const std::size_t near = std::min(end, from + 8);
    std::size_t p = from;
    while (p < near && t[p] <= e) ++p;
    // Either the end was found among the first samples, or the range ran out. Otherwise at least
    // one sample was passed, so t[p - 1] below exists.
    if (p < near || p == end) return p;
    // With 1000 samples per second and a column ending 0.25 s after the last sample read, the
    // guess lies 250 samples on.
    const double ahead = (e - t[p - 1]) * rate;
    const std::size_t guess =
        ahead > 0 && ahead < static_cast<double>(end - p) ? p + static_cast<std::size_t>(ahead) : end - 1;
    // On a steady rate the guess lands within a few samples of the end: when the end lies in
    // [a, b], count the samples up to it, loads that go out together rather than one after another.
    const std::size_t a = std::max(p, guess > 8 ? guess - 8 : 0), b = std::min(end, guess + 8);
    // The guess is checked, not trusted: the sample before a must be within the column and the one
    // at b beyond it. On an ascending axis the count then gives the exact end.
    if ((a == p || t[a - 1] <= e) && (b == end || t[b] > e)) {
        std::size_t n = 0;
        for (std::size_t i = a; i < b; ++i) n += t[i] <= e ? 1 : 0;
        return a + n;
    }
    // The steady-rate guess missed, so the block holding the end is found first and then searched.
    // When no complete block ends after e, kb is the partial block at the end of the range.
    const std::size_t kb =
        first_block_after(s.block_last_time, p / B, std::min(end / B, s.block_last_time.size()), guess / B, e);
    const std::size_t lo = std::max(p, kb * B);
    const std::size_t hi = std::min(end, (kb + 1) * B);
    return lo < hi ? first_after(t, lo, hi, e) : hi;
}

// Tells whether a summary may be used for these very buffers. Addresses and lengths are compared,
// not contents, and a null summary or one over an unordered axis is refused, which sends the
// caller to the plain scan.
bool summary_fits(const SeriesSummary* s, std::span<const double> times, std::span<const double> values) {
    return s && s->times_ascending && s->values == values.data() && s->value_count == values.size() &&
           s->times == times.data() && s->time_count == times.size();
}

}  // namespace

// ---- the series of a curve -------------------------------------------------------------------

std::span<const double> curve_values(const PlotCurve& curve, const Dataset& ds) {
    // The processed series comes first. A curve whose computation did not succeed gives an empty
    // span, not the raw samples, which would pass for the filtered ones.
    if (curve.processed) return *curve.processed;
    if (curve.not_computed) return {};
    if (const Channel* ch = curve_channel(curve, ds)) return ch->values;
    return {};
}

std::span<const double> curve_times(const PlotCurve& curve, const Dataset& ds) {
    if (const Channel* ch = curve_channel(curve, ds)) return channel_times(ds, *ch);
    // A curve without a valid channel still gets the recording's common time axis.
    return ds.time;
}

std::string curve_label(const PlotCurve& curve, const Dataset& ds) {
    const Channel* ch = curve_channel(curve, ds);
    if (!ch) return {};
    if (ch->cal) {
        const std::string& u = ch->cal->unit;
        const auto b = u.find_first_not_of(" \t\r\n\f\v");
        // A unit made of blanks counts as none. A channel P with the unit " bar " is labelled "P
        // [bar]".
        if (b != std::string::npos) {
            const auto e = u.find_last_not_of(" \t\r\n\f\v");
            return fmt::format("{} [{}]", ch->name, u.substr(b, e - b + 1));
        }
    }
    return ch->name;
}

std::size_t SeriesSummary::bytes() const {
    // Counts the elements in use, not the capacity the vectors may have reserved.
    std::size_t total = sizeof(*this) + block_last_time.size() * sizeof(double);
    for (const auto& l : levels) total += l.size() * sizeof(Block);
    return total;
}

std::shared_ptr<const SeriesSummary> build_series_summary(std::span<const double> times,
                                                          std::span<const double> values) {
    constexpr std::size_t B = SeriesSummary::kBlock, F = SeriesSummary::kFan;
    const std::size_t n = values.size();
    // Short series are as quick to read directly, and longer ones than this would not fit the
    // blocks' 32-bit indices. Callers take null as "no summary".
    if (n < 4 * B || n >= (std::size_t{1} << 31)) return nullptr;
    auto s = std::make_shared<SeriesSummary>();
    s->values = values.data();
    s->value_count = n;
    s->times = times.data();
    s->time_count = times.size();
    const std::size_t m = std::min(n, times.size());
    // The first time has no predecessor to be compared with, so its NaN test is separate.
    bool asc = m == 0 || !std::isnan(times[0]);
    for (std::size_t i = 1; i < m && asc; ++i) asc = times[i] >= times[i - 1];  // NaN fails too
    const std::size_t nf = n / B;
    // An axis shorter than the values: read them one by one too.
    s->times_ascending = asc && m >= nf * B;
    // This summary has no levels at all; its false flag keeps the fast paths from touching them.
    if (!s->times_ascending) return s;

    s->block_last_time.resize(nf);
    // Samples after the last whole block have no entry here, nor in any level; users of the
    // summary read them directly.
    for (std::size_t k = 0; k < nf; ++k) s->block_last_time[k] = times[(k + 1) * B - 1];
    auto& first = s->levels.emplace_back(nf);
    for (std::size_t k = 0; k < nf; ++k) {
        Extremes x;
        x.scan(values.data(), k * B, (k + 1) * B);
        first[k] = x.block(times.data());
    }
    // Stops when a further level could no longer save anything: the walk through the levels takes
    // fewer than two fans of blocks one by one.
    while (s->levels.back().size() >= 2 * F) {
        const auto& below = s->levels.back();
        // The division drops an incomplete last group. Its blocks stay reachable on the level
        // below, where the walk takes them as an unaligned end.
        std::vector<SeriesSummary::Block> up(below.size() / F);
        for (std::size_t j = 0; j < up.size(); ++j) {
            Extremes x;
            for (std::size_t k = j * F; k < (j + 1) * F; ++k) x.take(below[k]);
            up[j] = x.block(times.data());
        }
        // May move the levels in memory, which ends the validity of `below`; it is taken again at
        // the next turn.
        s->levels.push_back(std::move(up));
    }
    return s;
}

// ---- preparation and queries ------------------------------------------------------------------

void prepare_curve_data(PlotCurve& curve, const Dataset& ds) {
    static std::atomic<std::uint64_t> stamps{0};
    // A new number at each preparation, drawn from one atomic counter, so curves prepared on
    // different threads do not get the same one.
    curve.stamp = ++stamps;
    assert(!curve.point_cache_borrowed);
    // Must happen before the buffers below are let go: a new series could be allocated at an old
    // address and be taken for the one in the memo.
    forget_shared_reductions();
    curve.point_cache.reset();
    // What the curve held goes first: its room may be what the new series needs.
    curve.processed.reset();
    curve.summary.reset();
    curve.not_computed = false;
    curve.min = 0.0;
    curve.max = 1.0;
    const Channel* ch = curve_channel(curve, ds);
    // Without a channel the curve keeps the range 0 to 1 set above and is not counted among those
    // not computed.
    if (!ch) return;
    curve.fit_coeffs.reset();
    curve.fit_degree = 0;
    curve.mean = 0.0;
    // Left out until its series is had: a throw on the way leaves it so, never drawn as raw samples.
    curve.not_computed = true;
    const std::shared_ptr<const DerivedSeries> s =
        derived_series({ch->values, channel_times(ds, *ch), ch->cal, ch->filter, curve.filter});
    if (!s) return;
    curve.not_computed = false;
    curve.min = s->min;
    curve.max = s->max;
    curve.mean = s->mean;
    // These pointers aim at a part but share ownership of the whole derived series, so it lives as
    // long as either is held. Without its own values here, the curve reads the channel's samples.
    if (s->values) curve.processed = std::shared_ptr<const std::vector<double>>(s, &*s->values);
    if (s->summary) curve.summary = std::shared_ptr<const SeriesSummary>(s, s->summary.get());
}

std::size_t curves_not_computed(std::span<const PlotWindow> windows) {
    std::size_t n = 0;
    for (const PlotWindow& w : windows) {
        // Adds 1 for each curve whose flag is set.
        for (const PlotCurve& c : w.curves) n += c.not_computed;
        for (const PlotCurve& c : w.xy_x_curves) n += c.not_computed;
        n += w.instrument_not_computed;
    }
    return n;
}

std::optional<std::string> curves_not_computed_notice(std::size_t count) {
    if (count == 0) return std::nullopt;
    return trf("{} courbe(s) non calculée(s) : mémoire insuffisante", "{} curve(s) not computed: not enough memory",
               count);
}

// The Y range of one curve over the view t0 to t1, according to its mode. The full range comes
// from preparation, the fixed one from the settings, and the visible one from the point cache or,
// failing that, from the samples.
Range2 curve_y_range(const PlotCurve& curve, const Dataset& ds, double t0, double t1) {
    switch (curve.y_mode.kind) {
        case CurveYModeKind::AutoFull: return {curve.min, curve.max};
        case CurveYModeKind::Fixed: return {curve.y_mode.min, curve.y_mode.max};
        case CurveYModeKind::AutoVisible: break;
    }
    double lo = kInf, hi = -kInf;
    const auto& pc = curve.point_cache;
    // The extremes in the cache serve if it was made for this view, shift and series. The plot
    // width is not compared, because a reduction keeps the extremes at any width.
    if (pc && pc->t0 == t0 && pc->t1 == t1 && pc->shift_x == curve.shift_x && pc->source == source_of(curve, ds)) {
        lo = pc->vmin;
        hi = pc->vmax;
    } else {
        const auto times = curve_times(curve, ds);
        const auto vals = curve_values(curve, ds);
        // The shift is added to times when they are drawn, so it is taken off the view's limits
        // before searching the raw axis.
        const std::size_t lower = first_at_or_after(times, times.size(), t0 - curve.shift_x);
        const std::size_t upper = first_after(times, 0, times.size(), t1 - curve.shift_x);
        for (std::size_t i = lower; i < upper && i < vals.size(); ++i) {
            if (!std::isfinite(vals[i])) continue;
            lo = std::min(lo, vals[i]);
            hi = std::max(hi, vals[i]);
        }
    }
    // Nothing finite in view: the range of the whole series keeps the axis usable.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {curve.min, curve.max};
    if (hi > lo) return {lo, hi};
    // A flat curve needs some height: a constant 100 gives 95 to 105, and a constant 0 gives -0.5
    // to 0.5.
    const double m = std::max(std::abs(lo) * 0.05, 0.5);
    return {lo - m, lo + m};
}

std::optional<MinMaxRow> curve_range_stats(const PlotCurve& curve, const Dataset& ds, double t0, double t1,
                                           bool whole_series) {
    const auto times = curve_times(curve, ds);
    const auto vals = curve_values(curve, ds);
    const std::size_t n = std::min(times.size(), vals.size());
    std::size_t from = 0, to = n;
    if (!whole_series) {
        if (times.empty()) {
            to = 0;
        } else {
            from = first_at_or_after(times, times.size(), t0 - curve.shift_x);
            const std::size_t upper = first_after(times, 0, times.size(), t1 - curve.shift_x);
            // On an axis that steps back the two searches may disagree; the end is then raised to
            // the start, which makes the range empty instead of reversed.
            to = std::min(n, std::max(upper, from));
        }
    }
    MinMaxRow row;
    double sum = 0, sum_abs = 0, sum_sq = 0;
    bool any = false;
    for (std::size_t i = from; i < to; ++i) {
        const double v = vals[i];
        if (!std::isfinite(v)) continue;
        // The first finite value sets both extremes whatever the row held; after that the strict
        // comparison keeps the earliest of equal ones.
        if (!any || v < row.min) {
            row.min = v;
            row.min_x = times[i] + curve.shift_x;
        }
        if (!any || v > row.max) {
            row.max = v;
            row.max_x = times[i] + curve.shift_x;
        }
        any = true;
        ++row.n;
        sum += v;
        sum_abs += std::abs(v);
        sum_sq += v * v;
    }
    if (!any) return std::nullopt;
    const double n_d = static_cast<double>(row.n);
    row.avg = sum / n_d;
    row.avg_abs = sum_abs / n_d;
    // Divides by the number of values, not by one less: 1 and 3 give a mean square of 5, less the
    // squared mean 4, so sigma is 1. Rounding can bring the difference just under zero, where the
    // square root would be NaN.
    row.sigma = std::sqrt(std::max(sum_sq / n_d - row.avg * row.avg, 0.0));
    row.label = curve_label(curve, ds);
    row.color = curve.color;
    return row;
}

// Moves a time to the nearest sample of the visible curve that has the most values. Without a
// visible curve, or without times, it comes back unchanged.
double snap_to_sample(const std::vector<PlotCurve>& curves, const Dataset& ds, double t) {
    const PlotCurve* pick = nullptr;
    std::size_t best = 0;
    for (const auto& c : curves) {
        if (c.hidden) continue;
        const std::size_t len = curve_values(c, ds).size();
        // With equal lengths the later curve in the list wins.
        if (!pick || len >= best) {
            pick = &c;
            best = len;
        }
    }
    if (!pick) return t;
    const auto times = curve_times(*pick, ds);
    if (times.empty()) return t;
    // The search runs on the raw axis, so the shift is taken off first and put back on the result.
    return times[nearest_index(times, t - pick->shift_x)] + pick->shift_x;
}

double curve_value_at(const PlotCurve& curve, const Dataset& ds, double u) {
    const auto times = curve_times(curve, ds);
    if (times.empty()) return kNaN;
    const auto vals = curve_values(curve, ds);
    const std::size_t i = nearest_index(times, u - curve.shift_x);
    // An axis longer than its values has times with nothing to show; NaN says so.
    return i < vals.size() ? vals[i] : kNaN;
}

// The limits are in the series' own time: unlike the other range queries, this one does not take
// the curve's shift off, so the caller must pass unshifted times.
std::optional<Range2> curve_period_extremes(const PlotCurve& curve, const Dataset& ds, double p0, double p1) {
    const auto times = curve_times(curve, ds);
    const auto vals = curve_values(curve, ds);
    const std::size_t a = first_at_or_after(times, times.size(), p0);
    const std::size_t b = std::min(first_after(times, 0, times.size(), p1), vals.size());
    if (a >= b) return std::nullopt;
    Extremes x;
    const SeriesSummary* s = curve.summary.get();
    if (summary_fits(s, times, vals)) scan_with_summary(*s, vals.data(), a, b, x);
    else x.scan(vals.data(), a, b);
    // The period holds samples, but none that is finite.
    if (x.lo_at == kNone) return std::nullopt;
    return Range2{x.lo, x.hi};
}

std::optional<std::array<float, 2>> paired_sample_point(std::span<const double> x_values,
                                                        std::span<const double> x_times,
                                                        std::span<const double> y_times,
                                                        std::span<const double> y_values,
                                                        std::array<float, 2> origin, double scale, std::size_t i) {
    if (i >= x_values.size() || i >= x_times.size()) return std::nullopt;
    const double x = x_values[i];
    double y = kNaN;
    if (!y_times.empty()) {
        // The two channels may have different rates, so the Y value is the one nearest in time,
        // not the one at the same index.
        const std::size_t j = nearest_index(y_times, x_times[i]);
        if (j < y_values.size()) y = y_values[j];
    }
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    // Screen Y grows downwards, hence the minus: origin (100, 100), scale 2 and the values 3 and 4
    // give the point (106, 92).
    return std::array<float, 2>{origin[0] + static_cast<float>(x * scale), origin[1] - static_cast<float>(y * scale)};
}

// ---- plotted-point cache ----------------------------------------------------------------------

PointCacheRef::PointCacheRef(PlotCurve& curve) : curve_(&curve) {
    // One borrower at a time, and the cache must exist. The flag is what lets a rebuild or a new
    // preparation assert that nobody is reading the points.
    assert(!curve.point_cache_borrowed && curve.point_cache);
    curve.point_cache_borrowed = true;
}

void PointCacheRef::release() {
    // Clearing the pointer afterwards makes a second release do nothing.
    if (curve_) curve_->point_cache_borrowed = false;
    curve_ = nullptr;
}

std::array<std::size_t, 2> view_sample_range(std::span<const double> times, std::size_t m, double a, double b) {
    m = std::min(m, times.size());
    if (m == 0) return {0, 0};
    const std::size_t lower = first_at_or_after(times, m, a);
    const std::size_t upper = first_after(times, 0, m, b);
    // One sample more on each side, so that lines run to the edges of the plot. With times 0 to 9
    // and a view from 2.5 to 5.5, samples 2 to 6 are kept.
    const std::size_t first = lower > 0 ? lower - 1 : 0;
    const std::size_t end = std::min(std::max(upper, lower) + 1, m);
    return {first, std::max(first, end)};
}

namespace {

// The reduction into `points` (cleared first; its capacity is kept).
void reduce_into(std::span<const double> times, std::span<const double> values, std::size_t first, std::size_t end,
                 std::size_t columns, double shift, const SeriesSummary* summary, std::vector<PlotPoint>& points,
                 double& view_min, double& view_max) {
    points.clear();
    view_min = kInf;
    view_max = -kInf;
    end = std::min({end, times.size(), values.size()});
    if (first >= end || columns == 0) return;
    const double W = static_cast<double>(columns);
    const double D = times[first], E = times[end - 1];
    // A single sample, equal times or an axis ending before its start would give a span of zero or
    // less; the floor keeps the division defined.
    const double span = std::max(E - D, kEps);
    // Decided once for the whole reduction: both ways are meant for the same columns, the fast one
    // skipping samples that the summary answers for.
    const bool fast = summary_fits(summary, times, values);
    const double rate = static_cast<double>(end - 1 - first) / span;
    const double* t = times.data();
    const double* v = values.data();
    // Up to four points a column: entry, two extremes and exit. Columns with gaps add a fifth, for
    // which the vector may still have to grow.
    points.reserve(4 * std::min(columns, end - first) + 8);
    // A point at sample i with its value; `when` is its time when a block gave it, else NaN.
    auto emit = [&](std::size_t i, double value, double when) {
        points.push_back({(std::isnan(when) ? t[i] : when) + shift, value});
    };

    std::size_t g = first;
    while (g < end) {
        // Kept in floating point: on a broken axis the column number may be huge, negative or NaN.
        const double c = std::floor(std::min((t[g] - D) / span * W, W - 1));
        // With times from 0 to 10 and 5 columns, a sample at 5 falls in column 2, which ends at 6.
        // The last sample would compute as column 5 and is held in column 4 by the minimum above.
        const double e = (c + 1) * span / W + D;
        std::size_t k;
        if (fast) {
            // Starts after g, as does the other branch, so a column takes at least one sample and
            // the loop moves on even when the times are NaN or step back.
            k = column_end_ascending(*summary, times, g + 1, end, e, rate);
        } else {
            k = g + 1;
            while (k < end && t[k] <= e) ++k;
        }
        const std::size_t last = k - 1;
        Extremes x;
        if (fast) scan_with_summary(*summary, v, g, last + 1, x);
        else x.scan(v, g, last + 1);
        if (x.lo_at != kNone) {
            view_min = std::min(view_min, x.lo);
            view_max = std::max(view_max, x.hi);
        }
        // Entry, both extremes in time order, exit; an index already written is not repeated.
        struct Pick {
            std::size_t i;
            double value, when;
        };
        // In a column without finite values both stay at the entry sample, which is then not
        // written again.
        Pick lo{g, v[g], kNaN}, hi{g, v[g], kNaN};
        if (x.lo_at != kNone) lo = {x.lo_at, x.lo, x.lo_t};
        if (x.hi_at != kNone) hi = {x.hi_at, x.hi, x.hi_t};
        // By index, not by value, so that the line visits the two in the order they were recorded.
        if (hi.i < lo.i) std::swap(lo, hi);
        std::size_t prev = g;
        emit(g, v[g], kNaN);
        // For samples 10 to 19 with the maximum at 12 and the minimum at 15, the points are 10,
        // 12, 15 and 19. As the indices never go down here, comparing with the previous one is
        // enough to avoid repeats.
        for (const Pick& p : {lo, hi, Pick{last, v[last], kNaN}}) {
            if (p.i != prev) {
                emit(p.i, p.value, p.when);
                prev = p.i;
            }
        }
        // A missing value inside the column would vanish in the reduction; the NaN point carries
        // it over.
        if (x.gap) points.push_back({t[last] + shift, kNaN});
        g = last + 1;
    }
}

// Reductions shared by the curves that show one series over one view, as time graphs in several
// windows often do. An entry is known by the buffers' addresses and lengths, so entries are kept
// only while those buffers cannot change under them: the memo is emptied by every refresh before
// drawing (once a frame) and whenever a curve is prepared. The first curve to ask computes; the
// others asking at the same time wait for it.
struct SharedKey {
    // Everything that shapes the points is in the key, the shift included, since it is already
    // added to the stored times.
    const double* times;
    std::size_t time_count;
    const double* values;
    std::size_t value_count;
    std::size_t first, end, columns;
    double shift;
    bool operator==(const SharedKey&) const = default;
};
struct SharedReduction {
    std::vector<PlotPoint> points;
    double vmin = kInf, vmax = -kInf;
};
using SharedResult = std::shared_future<std::shared_ptr<const SharedReduction>>;
struct SharedMemo {
    // Guards the list alone. A reduction is computed and waited for outside the lock.
    std::mutex mutex;
    std::vector<std::pair<SharedKey, SharedResult>> entries;
};
constexpr std::size_t kSharedMax = 64;

SharedMemo& shared_memo() {
    static SharedMemo memo;
    return memo;
}

void forget_shared_reductions() {
    SharedMemo& memo = shared_memo();
    std::lock_guard lock(memo.mutex);
    // Threads still waiting are not disturbed, as they hold their own copy of the shared future.
    memo.entries.clear();
}

// The reduction of `key` (with the summary that may speed it up) into `points`.
void shared_reduce(const SharedKey& key, const SeriesSummary* summary, std::vector<PlotPoint>& points,
                   double& vmin, double& vmax) {
    SharedMemo& memo = shared_memo();
    std::promise<std::shared_ptr<const SharedReduction>> mine;
    SharedResult result;
    bool owner = false;
    {
        // Look-up and insertion happen under one lock, so two threads asking for the same key
        // cannot both become the owner.
        std::lock_guard lock(memo.mutex);
        for (const auto& [k, r] : memo.entries) {
            if (k == key) {
                result = r;
                break;
            }
        }
        if (!result.valid()) {
            // The oldest entry makes room. Its result stays valid for those who already hold the
            // future.
            if (memo.entries.size() >= kSharedMax) memo.entries.erase(memo.entries.begin());
            result = mine.get_future().share();
            memo.entries.emplace_back(key, result);
            owner = true;
        }
    }
    // Outside the lock, so reductions of other series can run at the same time.
    if (owner) {
        try {
            auto r = std::make_shared<SharedReduction>();
            reduce_into({key.times, key.time_count}, {key.values, key.value_count}, key.first, key.end, key.columns,
                        key.shift, summary, r->points, r->vmin, r->vmax);
            mine.set_value(std::move(r));
        } catch (...) {
            mine.set_exception(std::current_exception());  // those waiting get it too
            std::lock_guard lock(memo.mutex);
            std::erase_if(memo.entries, [&](const auto& e) { return e.first == key; });  // the next ask tries again
        }
    }
    // Waits if another thread is computing, and throws what that computation threw, for the owner
    // as well. The local future keeps the result alive during the copy.
    const SharedReduction& r = *result.get();
    // Copied, not shared, because each curve owns its point cache; assigning reuses the memory the
    // caller's vector has.
    points.assign(r.points.begin(), r.points.end());
    vmin = r.vmin;
    vmax = r.vmax;
}

}  // namespace

// The same reduction without the memo or a curve's cache, for callers that hold the buffers
// themselves.
ReducedPoints reduce_by_columns(std::span<const double> times, std::span<const double> values, std::size_t first,
                                std::size_t end, std::size_t columns, double shift, const SeriesSummary* summary) {
    ReducedPoints out;
    reduce_into(times, values, first, end, columns, shift, summary, out.points, out.view_min, out.view_max);
    return out;
}

bool point_cache_matches(const PlotCurve& curve, const Dataset& ds, double t0, double t1, std::uint64_t width) {
    const auto& pc = curve.point_cache;
    // The sample count and the source address catch a series that was replaced while the view
    // stayed the same.
    return pc && pc->t0 == t0 && pc->t1 == t1 && pc->plot_width_px == width && pc->shift_x == curve.shift_x &&
           pc->sample_count == curve_values(curve, ds).size() && pc->source == source_of(curve, ds);
}

// Returns the curve's points for this view, rebuilding them if they do not match, and borrows them
// through the returned reference. The reference must be released before the curve is prepared
// again or its cache rebuilt.
PointCacheRef plot_point_cache(PlotCurve& curve, const Dataset& ds, double t0, double t1, std::uint64_t width) {
    if (point_cache_matches(curve, ds, t0, t1, width)) return PointCacheRef(curve);
    assert(!curve.point_cache_borrowed);  // rebuilding under a reader is a programming error

    const auto times = curve_times(curve, ds);
    const auto vals = curve_values(curve, ds);
    const std::size_t m = std::min(times.size(), vals.size());
    const auto [first, end] = view_sample_range(times, m, t0 - curve.shift_x, t1 - curve.shift_x);
    // A width of 0, before the plot has been laid out, still gives 16 columns. The cache records
    // the width as asked, not as limited, so that the next comparison matches.
    const std::size_t cols = static_cast<std::size_t>(std::clamp<std::uint64_t>(width, 16, 8192));
    const std::size_t n = end - first;

    PointCache pc;
    if (curve.point_cache) pc.points = std::move(curve.point_cache->points);  // keep its memory
    pc.points.clear();
    pc.t0 = t0;
    pc.t1 = t1;
    pc.plot_width_px = width;
    pc.shift_x = curve.shift_x;
    pc.sample_count = vals.size();
    pc.source = times.data();
    pc.vmin = kInf;
    pc.vmax = -kInf;
    // Up to four samples a column, a reduction would hardly save points, so the samples are
    // copied: at 1000 columns, 4000 samples are kept as they are and 4001 are reduced.
    if (n > 4 * cols) {
        const SharedKey key{times.data(), times.size(), vals.data(), vals.size(), first, end, cols, curve.shift_x};
        shared_reduce(key, curve.summary.get(), pc.points, pc.vmin, pc.vmax);
    } else if (n > 0) {
        pc.points.reserve(n);
        for (std::size_t i = first; i < end; ++i) {
            pc.points.push_back({times[i] + curve.shift_x, vals[i]});
            if (std::isfinite(vals[i])) {
                pc.vmin = std::min(pc.vmin, vals[i]);
                pc.vmax = std::max(pc.vmax, vals[i]);
            }
        }
    }
    // Counts the capacity, since the memory kept from an earlier, larger view is still held.
    pc.share.set(pc.points.capacity() * sizeof(PlotPoint));
    curve.point_cache = std::move(pc);
    return PointCacheRef(curve);
}

bool plot_cache_stale(const PlotWindow& window, const Dataset& ds) {
    if (window.kind != WindowKind::Time) return false;
    for (const auto& c : window.curves) {
        // Hidden curves are not drawn, so an old cache on them does not make the window stale; the
        // rebuild below passes over them too.
        if (c.hidden) continue;
        if (!point_cache_matches(c, ds, window.view_x[0], window.view_x[1], window.plot_width_px)) return true;
    }
    return false;
}

void recompute_window_caches(PlotWindow& window, const Dataset& ds) {
    for (auto& c : window.curves) {
        if (c.hidden) continue;
        // The rebuilt cache is what is wanted here, so the borrow ends at once and drawing can
        // take its own later.
        plot_point_cache(c, ds, window.view_x[0], window.view_x[1], window.plot_width_px).release();
    }
}

void recompute_curves_parallel(std::span<PlotWindow* const> windows, const Dataset& ds) {
    std::mutex lock;
    std::exception_ptr thrown;
    auto recompute = [&](PlotWindow& w) {
        try {
            recompute_window_caches(w, ds);
        } catch (...) {
            // An exception leaving a thread's function would end the program, so the first one is
            // kept for the caller. The other windows are still recomputed.
            std::lock_guard l(lock);
            if (!thrown) thrown = std::current_exception();
        }
    };
    // A thread per core at most, each taking the next window: a thousand stale windows are not a
    // thousand threads.
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        // The atomic counter hands each window to exactly one thread, so no two of them write the
        // same curves.
        for (std::size_t i = next++; i < windows.size(); i = next++) recompute(*windows[i]);
    };
    {
        // The library may answer 0 when it does not know the number of cores.
        const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
        const std::size_t count = std::min(windows.size(), cores);
        std::vector<OwnedThread> workers;
        workers.reserve(count);
        // Starts at 1 because the calling thread works too: three windows on eight cores start two
        // threads.
        for (std::size_t k = 1; k < count; ++k) {
            OwnedThread t = start_owned_thread("lum-curves", kPieceStack, drain, {});
            if (!t.joinable()) break;  // no more threads to be had: the others and this one do the rest
            workers.push_back(std::move(t));
        }
        drain();
    }  // joins them
    // What one window's thread threw is the caller's, as if it had run there.
    if (thrown) std::rethrow_exception(thrown);
}

std::size_t refresh_stale_caches(std::vector<PlotWindow>& windows, const Dataset* shown, bool compare_mode) {
    // Comes before the early return, so the memo is emptied even in frames that refresh nothing.
    forget_shared_reductions();  // a new frame: buffers may have changed since the last one
    if (!shown || compare_mode) return 0;
    std::vector<PlotWindow*> stale;
    for (auto& w : windows) {
        // Closed or covered windows are left stale; they are caught here once they can be seen
        // again.
        if (w.open && !w.covered && !w.plot_covered && plot_cache_stale(w, *shown)) stale.push_back(&w);
    }
    // A single window is done on this thread, which spares starting others.
    if (stale.size() == 1) recompute_window_caches(*stale[0], *shown);
    else if (stale.size() > 1) recompute_curves_parallel(stale, *shown);
    return stale.size();
}

void overlay_segment_points(double start, double offset, std::span<const double> times,
                            std::span<const double> values, const std::optional<BandMapping>& mapping,
                            std::vector<PlotPoint>& out) {
    const std::size_t n = std::min(times.size(), values.size());
    // Adds to what `out` already holds, so several segments can be gathered in one vector.
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
        // Makes the segment start at the offset: a sample at 125 in a segment from 120 with offset
        // 2 is drawn at 7.
        const double x = times[i] - start + offset;
        const double y = mapping ? band_map(values[i], mapping->range, mapping->band) : values[i];
        out.push_back({x, y});
    }
}

// ---- Y layouts and bands ----------------------------------------------------------------------

double band_map(double v, Range2 range, Range2 band) {
    // The value 5 in a range of 0 to 10 lands at 0.75 in the band 0.5 to 1. Nothing is clamped: a
    // value outside the range lands outside its band.
    return band[0] + (v - range[0]) / std::max(range[1] - range[0], kEps) * (band[1] - band[0]);
}

std::vector<Range2> area_bands(const std::vector<float>& heights, std::size_t count) {
    std::vector<double> h;
    if (heights.empty()) h.push_back(1.0);
    for (std::size_t i = 0; i < heights.size(); ++i) h.push_back(heights[i] > 0.05f ? heights[i] : 0.05);
    // Missing heights are filled with 1 and surplus ones dropped, so there is one band per area
    // and at least one in all.
    h.resize(std::max<std::size_t>(count, 1), 1.0);
    double total = 0;
    for (double x : h) total += x;
    std::vector<Range2> out;
    double above = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        // Areas run from the top down while the axis runs up: heights 1 and 3 give [0.75, 1] and
        // then [0, 0.75].
        const double upper = 1.0 - above / total;
        above += h[i];
        // The last area ends at exactly 0, whatever rounding the sums have gathered.
        const double lower = i + 1 == h.size() ? 0.0 : 1.0 - above / total;
        out.push_back({lower, upper});
    }
    return out;
}

namespace {
std::size_t area_count(const PlotWindow& w) { return std::clamp<std::size_t>(w.area_heights.size(), 1, 10); }
bool per_curve_layout(YLayoutKind k) {
    return k == YLayoutKind::Overlay || k == YLayoutKind::Lanes || k == YLayoutKind::Manual;
}
}  // namespace

bool band_mode(const PlotWindow& window) {
    // Several areas or a layout with a place per curve need bands; otherwise the values are
    // plotted on a common axis.
    return area_count(window) > 1 || per_curve_layout(window.y_layout.kind);
}

std::size_t curve_area(const PlotCurve& curve, std::size_t areas) {
    // A curve assigned to an area that no longer exists is shown in the last one.
    return std::min(curve.area, std::max<std::size_t>(areas, 1) - 1);
}

std::optional<std::vector<Range2>> curve_bands(const PlotWindow& window, const std::vector<Range2>& areas) {
    // No bands means that the points keep their own values; see the mapping of points further
    // down.
    if (!band_mode(window) || areas.empty()) return std::nullopt;
    std::vector<Range2> out;
    out.reserve(window.curves.size());
    for (std::size_t ci = 0; ci < window.curves.size(); ++ci) {
        const PlotCurve& c = window.curves[ci];
        const std::size_t area = curve_area(c, areas.size());
        const double a = areas[area][0], b = areas[area][1], d = b - a;
        switch (window.y_layout.kind) {
            case YLayoutKind::Lanes: {
                // n counts the curves of this area and j those before this one. The curve counts
                // itself, so n is never 0 in the division. Hidden curves count too and keep their
                // lane, so hiding one does not move the others.
                std::size_t n = 0, j = 0;
                for (std::size_t k = 0; k < window.curves.size(); ++k) {
                    if (curve_area(window.curves[k], areas.size()) != area) continue;
                    if (k < ci) ++j;
                    ++n;
                }
                const double lane = d / static_cast<double>(n);
                // The first curve goes on top: two curves in an area from 0 to 1 get [0.53, 0.98]
                // and [0.03, 0.48], the rest of each lane being a margin.
                const double base = a + static_cast<double>(n - 1 - j) * lane;
                out.push_back({base + 0.06 * lane, base + 0.96 * lane});
                break;
            }
            case YLayoutKind::Manual: {
                const double t = std::clamp(static_cast<double>(c.man_top), 0.0, 0.98);
                // Both fractions are measured down from the top of the area, and the bottom stays
                // at least 0.02 below the top so that the band keeps some height. Top 0.25 and
                // bottom 0.5 in an area from 0 to 1 give [0.5, 0.75].
                const double u = std::clamp(static_cast<double>(c.man_bottom), t + 0.02, 1.0);
                out.push_back({b - u * d, b - t * d});
                break;
            }
            default: out.push_back({a + 0.03 * d, b - 0.03 * d}); break;
        }
    }
    return out;
}

namespace {
// The smallest `min` and largest `max` of every curve, or (0, 1).
Range2 whole_series_range(const PlotWindow& window) {
    double lo = kInf, hi = -kInf;
    for (const auto& c : window.curves) {
        if (std::isfinite(c.min)) lo = std::min(lo, c.min);
        if (std::isfinite(c.max)) hi = std::max(hi, c.max);
    }
    // Equal extremes are refused as well, so the range returned always has a height.
    if (std::isfinite(lo) && std::isfinite(hi) && lo < hi) return {lo, hi};
    return {0.0, 1.0};
}
}  // namespace

// One range for the visible curves together over the view. Each curve gives the extremes of its
// point cache when that fits, or has its samples read, and a flat result is widened as for a
// single curve.
Range2 shared_visible_range(const PlotWindow& window, const Dataset& ds, double t0, double t1) {
    double lo = kInf, hi = -kInf;
    for (const auto& c : window.curves) {
        if (c.hidden) continue;
        const auto& pc = c.point_cache;
        if (pc && pc->t0 == t0 && pc->t1 == t1 && pc->shift_x == c.shift_x && pc->source == source_of(c, ds)) {
            lo = std::min(lo, pc->vmin);
            hi = std::max(hi, pc->vmax);
            continue;
        }
        const auto times = curve_times(c, ds);
        const auto vals = curve_values(c, ds);
        const std::size_t from = first_at_or_after(times, times.size(), t0 - c.shift_x);
        const std::size_t to = first_after(times, 0, times.size(), t1 - c.shift_x);
        for (std::size_t i = from; i < to && i < vals.size(); ++i) {
            if (!std::isfinite(vals[i])) continue;
            lo = std::min(lo, vals[i]);
            hi = std::max(hi, vals[i]);
        }
    }
    // No visible curve has a finite value in view, so the range falls back to the full series,
    // hidden curves included.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return whole_series_range(window);
    if (hi > lo) return {lo, hi};
    const double p = std::max(0.05 * std::abs(lo), 0.5);
    return {lo - p, lo + p};
}

std::vector<Range2> curve_value_ranges(const PlotWindow& window, const Dataset& ds, double t0, double t1) {
    const YLayoutKind k = window.y_layout.kind;
    // Several areas with a shared layout: the curves get one common range, each mapped into its
    // own area. In the remaining cases each curve follows its own Y mode.
    if (band_mode(window) && !per_curve_layout(k)) {
        Range2 r{0, 1};
        if (k == YLayoutKind::SharedAuto) r = whole_series_range(window);
        else if (k == YLayoutKind::SharedAutoVisible) r = shared_visible_range(window, ds, t0, t1);
        else r = {window.y_layout.min, window.y_layout.max};
        // One entry per curve, hidden ones too, so that the index matches the curve list.
        return std::vector<Range2>(window.curves.size(), r);
    }
    std::vector<Range2> out;
    out.reserve(window.curves.size());
    for (const auto& c : window.curves) out.push_back(curve_y_range(c, ds, t0, t1));
    return out;
}

std::vector<PlotPoint> time_band_points(std::span<const PlotPoint> points,
                                        const std::optional<std::vector<Range2>>& bands, std::size_t curve,
                                        Range2 range) {
    std::vector<PlotPoint> out(points.begin(), points.end());
    if (!bands || curve >= bands->size()) return out;
    const Range2 band = (*bands)[curve];
    // Just the value is mapped; the time stays. A NaN point remains NaN, so gaps survive the
    // mapping.
    for (auto& p : out) p[1] = band_map(p[1], range, band);
    return out;
}

std::optional<Range2> plot_y_bounds(const PlotWindow& window, const Dataset& ds, double t0, double t1) {
    // In band mode the axis is fixed, since the values have already been mapped into bands on it.
    if (band_mode(window)) return kBandBounds;
    switch (window.y_layout.kind) {
        case YLayoutKind::SharedAutoVisible: {
            const Range2 r = shared_visible_range(window, ds, t0, t1);
            // A margin of 5 % on each side: 0 to 10 becomes -0.5 to 10.5.
            const double m = std::max(0.05 * (r[1] - r[0]), kEps);
            return Range2{r[0] - m, r[1] + m};
        }
        case YLayoutKind::SharedFixed: return Range2{window.y_layout.min, window.y_layout.max};
        default: return std::nullopt;
    }
}

ValueAxisTicks value_axis_ticks(double vmin, double vmax, double band_px) {
    ValueAxisTicks out;
    // Written as a negation so that NaN limits give no ticks either.
    if (!(vmin < vmax)) return out;
    const double px = std::abs(band_px);
    // About one tick per 40 pixels, from 2 to 12 intervals. The inner minimum keeps the conversion
    // to int in range for very large heights.
    const int n = std::clamp(std::isfinite(px) ? static_cast<int>(std::min(px / 40.0, 1e6)) : 12, 2, 12);
    const double raw = std::max(vmax - vmin, 1e-12) / n;
    const double m = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / m;
    // Rounds to 1, 2, 5 or 10 times a power of ten. For 0 to 10 over 200 pixels there are 5
    // intervals, the raw step is 2, and the ticks are 0, 2, 4, 6, 8 and 10.
    const double step = m * (r < 1.5 ? 1 : r < 3.5 ? 2 : r < 7.5 ? 5 : 10);
    if (!std::isfinite(step) || !(step > 0) || !std::isnormal(step)) return out;
    out.step = step;
    // Enough decimals to tell neighbouring ticks apart, up to six: a step of 0.05 needs 2.
    out.decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(-std::floor(std::log10(step))));
    const double k0 = std::ceil(vmin / step);
    // Bounded, because with very large limits adding one step may not change the number. Each tick
    // is a multiple of the step, not a running sum, so errors do not build up.
    for (int i = 0; i < 64; ++i) {
        const double v = (k0 + i) * step;
        // The small tolerance keeps a tick that rounding puts just above the upper limit.
        if (!(v <= vmax + 1e-6 * step)) break;
        out.values.push_back(v);
    }
    return out;
}

void area_divider_drag(std::vector<float>& h, std::size_t i, float dy_px, float plot_px) {
    if (i + 1 >= h.size()) return;
    double total = 0;
    for (float x : h) total += std::max(x, 0.05f);
    // Neither neighbour should fall under 8 % of the total height.
    const double minimum = 0.08 * total;
    const double H = std::max(static_cast<double>(plot_px), 1.0);
    double d = total * dy_px / H;
    // Heights 1 and 1 on 400 pixels, dragged down by 100, give d = 0.5 and so 1.5 and 0.5. Dragged
    // by 300, d is held at 0.84, which leaves the lower area the minimum of 0.16.
    d = std::max(std::min(d, h[i + 1] - minimum), minimum - h[i]);
    h[i] = static_cast<float>(h[i] + d);
    // What one area gains the other loses, so the total, and with it the other areas' shares,
    // stays the same.
    h[i + 1] = static_cast<float>(h[i + 1] - d);
}

Range2 time_data_range(const Dataset& ds) {
    // Needs an end after the start, so an empty axis, a single sample or a NaN at either end gives
    // the default range, which always has a width.
    if (!ds.time.empty() && ds.time.back() > ds.time.front()) return {ds.time.front(), ds.time.back()};
    return {0.0, 1.0};
}

}  // namespace lum
