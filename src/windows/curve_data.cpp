/*
 * Prepares the values of plot curves and answers questions about them: ranges, statistics, nearest
 * samples, and the points to draw. A curve is first prepared, which calibrates and filters its
 * channel and builds a block summary of extremes. For a view, the visible samples are then copied
 * or reduced to a few points per pixel column, using the summary when it fits, and kept in the
 * curve's point cache. Range queries reuse that cache when it belongs to the same view. The last
 * part maps values into areas, lanes and axis ticks.
 */
#include "windows/curve_data.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "analysis/dsp.h"

namespace lum {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = 2.220446049250313e-16;  // 2^-52
// Stands for "no finite sample met", since 0 is a valid index.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

const Channel* curve_channel(const PlotCurve& c, const Dataset& ds) {
    return c.channel < ds.channels.size() ? &ds.channels[c.channel] : nullptr;
}

// First index in [0, n) whose time is >= a. A hand-written bisection: on an axis that steps back
// or holds NaN it still returns some index in [0, n], never outside.
std::size_t first_at_or_after(std::span<const double> t, std::size_t n, double a) {
    std::size_t lo = 0, hi = std::min(n, t.size());
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (t[mid] < a) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// First index in [from, n) whose time is > b.
std::size_t first_after(std::span<const double> t, std::size_t from, std::size_t n, double b) {
    // When `from` is already at or past the end, the loop does not run and `from` comes back
    // unchanged.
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
    // Needs a non-empty axis, because size() − 1 would wrap. For times 0 and 1 and x = 0.5, i is
    // 1, the distances are equal and index 0 is returned.
    const std::size_t i = first_at_or_after(t, t.size(), x);
    if (i == 0) return 0;
    if (i >= t.size()) return t.size() - 1;
    return std::abs(t[i - 1] - x) > std::abs(t[i] - x) ? i : i - 1;
}

// The address of the time samples serves as the identity of the axis in cache checks; their
// contents are not compared.
const void* source_of(const PlotCurve& c, const Dataset& ds) { return curve_times(c, ds).data(); }

// Extremes of the finite values met so far, first index winning ties.
struct Extremes {
    // Starting from opposite infinities lets the first finite value set both ends. If none comes,
    // both indices stay kNone.
    double lo = kInf, hi = -kInf;
    std::size_t lo_at = kNone, hi_at = kNone;
    bool gap = false;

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
            }
            if (x > hi) {
                hi = x;
                hi_at = i;
            }
        }
    }
    // Blocks must be taken in ascending order for the first index to win ties. A block without
    // finite values holds infinities, which fail both strict comparisons, so its placeholder index
    // is not picked up.
    void take(const SeriesSummary::Level& l, std::size_t k) {
        if (l.lo[k] < lo) {
            lo = l.lo[k];
            lo_at = l.lo_at[k];
        }
        if (l.hi[k] > hi) {
            hi = l.hi[k];
            hi_at = l.hi_at[k];
        }
        gap = gap || l.gap[k];
    }
};

// Splits [a, b) into loose samples up to a block boundary, whole blocks, and a loose tail. Were B
// 4 and G 2, the range 3 … 18 would scan sample 3, take fine block 1 and coarse block 1 (fine 2
// and 3), then scan samples 16 and 17.
void scan_with_summary(const SeriesSummary& s, const double* v, std::size_t a, std::size_t b, Extremes& x) {
    constexpr std::size_t B = SeriesSummary::kBlock, G = SeriesSummary::kGroup;
    // A short range may hold no whole block, and then s0 could lie beyond e0; from 2 × B samples
    // on, at least one block fits.
    if (b - a < 2 * B) {
        x.scan(v, a, b);
        return;
    }
    const std::size_t s0 = (a + B - 1) / B * B, e0 = b / B * B;
    x.scan(v, a, s0);
    std::size_t k = s0 / B;
    const std::size_t ke = e0 / B;
    while (k < ke) {
        // A coarse entry is used when it starts here, ends within the range and exists: fine
        // blocks left over after the last full group have none.
        if (k % G == 0 && k + G <= ke && k / G < s.coarse.lo.size()) {
            x.take(s.coarse, k / G);
            k += G;
        } else {
            x.take(s.fine, k);
            ++k;
        }
    }
    x.scan(v, e0, b);
}

// First block in [a, b) whose last time is > e, or b. The search starts at the guessed block and
// gallops from there, so that a good guess costs a few probes close together.
std::size_t first_block_after(const std::vector<double>& last, std::size_t a, std::size_t b, std::size_t guess,
                              double e) {
    if (a >= b) return b;
    // The clamp makes any guess a valid index, so a bad one costs probes but does not change the
    // answer.
    guess = std::clamp(guess, a, b - 1);
    std::size_t lo, hi;
    if (last[guess] <= e) {
        // Forward: the answer lies after `guess`.
        std::size_t at = guess, step = 1;
        // Steps double while blocks still end at or before e. With a guess of 10 and the answer at
        // 17, the probes are 11, 13 and 17, which leaves 14 … 17 to bisect.
        while (at + step < b && last[at + step] <= e) {
            at += step;
            step *= 2;
        }
        lo = at + 1;
        hi = std::min(at + step, b);
    } else {
        // Backward: `guess` qualifies; look for an earlier block that does too.
        hi = guess;
        std::size_t step = 1;
        for (;;) {
            // Tested before subtracting, as hi − step would wrap below zero for unsigned indices.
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
    // `hi` is either known to qualify or is the end of the range, so it can be returned without
    // another probe.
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
    // Getting past this line means that all eight samples tried lie at or before e, so t[p − 1]
    // below is valid.
    if (p < near || p == end) return p;
    // Time left until e multiplied by samples per second: 0.5 s at 1000 per second looks 500
    // samples on. An estimate outside the range falls back to the last sample.
    const double ahead = (e - t[p - 1]) * rate;
    const std::size_t guess =
        ahead > 0 && ahead < static_cast<double>(end - p) ? p + static_cast<std::size_t>(ahead) : end - 1;
    // The search covers blocks that end within the range. If none of them reaches past e, the
    // block number returned is the bound itself, and the partial block before `end` is searched
    // instead.
    const std::size_t kb =
        first_block_after(s.fine_last_time, p / B, std::min(end / B, s.fine_last_time.size()), guess / B, e);
    // The block found may begin before p, where the samples are already known to lie at or before
    // e.
    const std::size_t lo = std::max(p, kb * B);
    const std::size_t hi = std::min(end, (kb + 1) * B);
    return lo < hi ? first_after(t, lo, hi, e) : hi;
}

// A summary counts only for the very arrays it was built from, by address and length, and only
// with ascending times. Otherwise its indices and block times would not describe these samples.
bool summary_fits(const SeriesSummary* s, std::span<const double> times, std::span<const double> values) {
    return s && s->times_ascending && s->values == values.data() && s->value_count == values.size() &&
           s->times == times.data() && s->time_count == times.size();
}

}  // namespace

// ---- the series of a curve -------------------------------------------------------------------

std::span<const double> curve_values(const PlotCurve& curve, const Dataset& ds) {
    // Processed values take precedence over the channel's own. The span borrows from the curve or
    // the dataset, so it must not be kept across prepare_curve_data.
    if (curve.processed) return *curve.processed;
    if (const Channel* ch = curve_channel(curve, ds)) return ch->values;
    return {};
}

std::span<const double> curve_times(const PlotCurve& curve, const Dataset& ds) {
    if (const Channel* ch = curve_channel(curve, ds)) return channel_times(ds, *ch);
    return ds.time;
}

// The calibration unit is trimmed before use: a channel "Speed" with unit " km/h " becomes "Speed
// [km/h]", and a unit of blanks alone gives just "Speed".
std::string curve_label(const PlotCurve& curve, const Dataset& ds) {
    const Channel* ch = curve_channel(curve, ds);
    if (!ch) return {};
    if (ch->cal) {
        const std::string& u = ch->cal->unit;
        const auto b = u.find_first_not_of(" \t\r\n\f\v");
        if (b != std::string::npos) {
            const auto e = u.find_last_not_of(" \t\r\n\f\v");
            return fmt::format("{} [{}]", ch->name, u.substr(b, e - b + 1));
        }
    }
    return ch->name;
}

// Counts `lo` and `lo_at` twice to cover `hi` and `hi_at`, which `fill` gives the same length.
std::size_t SeriesSummary::bytes() const {
    auto level = [](const Level& l) {
        return l.lo.size() * sizeof(double) * 2 + l.lo_at.size() * sizeof(std::uint32_t) * 2 + l.gap.size();
    };
    return sizeof(*this) + level(fine) + level(coarse) + fine_last_time.size() * sizeof(double);
}

std::shared_ptr<const SeriesSummary> build_series_summary(std::span<const double> times,
                                                          std::span<const double> values) {
    constexpr std::size_t B = SeriesSummary::kBlock, G = SeriesSummary::kGroup;
    const std::size_t n = values.size();
    // Below four blocks no summary is built, and indices are stored in 32 bits, which bounds the
    // length from above. Callers get null and scan directly.
    if (n < 4 * B || n >= std::numeric_limits<std::uint32_t>::max()) return nullptr;
    auto s = std::make_shared<SeriesSummary>();
    s->values = values.data();
    s->value_count = n;
    s->times = times.data();
    s->time_count = times.size();
    const std::size_t m = std::min(n, times.size());
    // The loop compares neighbours from the second sample on, so a NaN in first place needs its
    // own test.
    bool asc = m == 0 || !std::isnan(times[0]);
    for (std::size_t i = 1; i < m && asc; ++i) asc = times[i] >= times[i - 1];  // NaN fails too
    s->times_ascending = asc;
    if (!asc) return s;  // the cache reads samples one by one on such an axis

    auto fill = [](SeriesSummary::Level& l, std::size_t count) {
        l.lo.resize(count);
        l.hi.resize(count);
        l.lo_at.resize(count);
        l.hi_at.resize(count);
        l.gap.resize(count);
    };
    // Whole blocks only; a remainder at the end has no entry and is scanned by scan_with_summary.
    const std::size_t nf = n / B;
    fill(s->fine, nf);
    for (std::size_t k = 0; k < nf; ++k) {
        Extremes x;
        x.scan(values.data(), k * B, (k + 1) * B);
        s->fine.lo[k] = x.lo;
        s->fine.hi[k] = x.hi;
        // Index 0 is a mere placeholder in a block without finite values; its infinite extremes
        // mark it as empty.
        s->fine.lo_at[k] = static_cast<std::uint32_t>(x.lo_at == kNone ? 0 : x.lo_at);
        s->fine.hi_at[k] = static_cast<std::uint32_t>(x.hi_at == kNone ? 0 : x.hi_at);
        s->fine.gap[k] = x.gap;
    }
    if (m >= nf * B) {
        s->fine_last_time.resize(nf);
        // On an ascending axis the last time of a block is its largest, and these times ascend
        // too, so they can be bisected.
        for (std::size_t k = 0; k < nf; ++k) s->fine_last_time[k] = times[(k + 1) * B - 1];
    } else {
        s->times_ascending = false;  // an axis shorter than the values: read them one by one
    }
    const std::size_t nc = nf / G;
    fill(s->coarse, nc);
    // Groups are built from the fine blocks rather than the samples, in order, so that the
    // earliest index still wins ties.
    for (std::size_t j = 0; j < nc; ++j) {
        Extremes x;
        for (std::size_t k = j * G; k < (j + 1) * G; ++k) x.take(s->fine, k);
        s->coarse.lo[j] = x.lo;
        s->coarse.hi[j] = x.hi;
        s->coarse.lo_at[j] = static_cast<std::uint32_t>(x.lo_at == kNone ? 0 : x.lo_at);
        s->coarse.hi_at[j] = static_cast<std::uint32_t>(x.hi_at == kNone ? 0 : x.hi_at);
        s->coarse.gap[j] = x.gap;
    }
    return s;
}

// ---- preparation and queries ------------------------------------------------------------------

void prepare_curve_data(PlotCurve& curve, const Dataset& ds) {
    // Must not run while a PointCacheRef is held. The cache is dropped here because
    // point_cache_matches looks at the time axis and the sample count, and would not notice that
    // the values changed.
    assert(!curve.point_cache_borrowed);
    curve.point_cache.reset();
    const Channel* ch = curve_channel(curve, ds);
    if (!ch) {
        curve.processed.reset();
        curve.summary.reset();
        curve.min = 0.0;
        curve.max = 1.0;
        return;
    }
    const std::span<const double> times = channel_times(ds, *ch);
    // Stays empty when there is neither calibration nor a filter, so that the channel's own values
    // are used without a copy.
    std::optional<std::vector<double>> cur;
    if (ch->cal) {
        const double scale = ch->cal->scale, offset = ch->cal->offset;
        cur.emplace(ch->values.size());
        for (std::size_t i = 0; i < ch->values.size(); ++i) {
            const double scaled = ch->values[i] * scale;  // multiply, then add: never fused
            (*cur)[i] = scaled + offset;
        }
    }
    curve.fit_coeffs.reset();
    curve.fit_degree = 0;
    // The order matters: calibration, then the channel's filter, then the curve's own, each
    // working on the result of the step before.
    if (!ch->filter.is_none()) cur = apply_channel_filter(ch->filter, times, cur ? *cur : ch->values);
    if (!curve.filter.is_none()) cur = apply_channel_filter(curve.filter, times, cur ? *cur : ch->values);

    const std::span<const double> v = cur ? std::span<const double>(*cur) : std::span<const double>(ch->values);
    double lo = kInf, hi = -kInf, sum = 0.0;
    std::size_t count = 0;
    for (double x : v) {
        if (!std::isfinite(x)) continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        sum += x;
        ++count;
    }
    // A constant series and one without finite values both get 0 … 1, so the range has a positive
    // height. The mean still tells a constant 5 as 5.
    if (count > 0 && hi > lo) {
        curve.min = lo;
        curve.max = hi;
    } else {
        curve.min = 0.0;
        curve.max = 1.0;
    }
    curve.mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    curve.processed = std::move(cur);
    // Built after `processed` is in place, since the summary remembers the address of the values
    // that curve_values hands out from now on.
    curve.summary = build_series_summary(times, curve_values(curve, ds));
}

// Answers from the stored full range or the fixed limits where the mode says so; otherwise it
// looks for the extremes in view, first in the point cache and then by scanning the samples.
Range2 curve_y_range(const PlotCurve& curve, const Dataset& ds, double t0, double t1) {
    switch (curve.y_mode.kind) {
        case CurveYModeKind::AutoFull: return {curve.min, curve.max};
        case CurveYModeKind::Fixed: return {curve.y_mode.min, curve.y_mode.max};
        case CurveYModeKind::AutoVisible: break;
    }
    double lo = kInf, hi = -kInf;
    const auto& pc = curve.point_cache;
    // The plot width is not compared: the cached extremes come from all samples of the view,
    // whether or not the points were reduced. They include one neighbour beyond each edge where
    // there is one.
    if (pc && pc->t0 == t0 && pc->t1 == t1 && pc->shift_x == curve.shift_x && pc->source == source_of(curve, ds)) {
        lo = pc->vmin;
        hi = pc->vmax;
    } else {
        const auto times = curve_times(curve, ds);
        const auto vals = curve_values(curve, ds);
        // The view is in shifted time, so the shift is taken off before searching the curve's own
        // axis.
        const std::size_t lower = first_at_or_after(times, times.size(), t0 - curve.shift_x);
        const std::size_t upper = first_after(times, 0, times.size(), t1 - curve.shift_x);
        for (std::size_t i = lower; i < upper && i < vals.size(); ++i) {
            if (!std::isfinite(vals[i])) continue;
            lo = std::min(lo, vals[i]);
            hi = std::max(hi, vals[i]);
        }
    }
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {curve.min, curve.max};
    if (hi > lo) return {lo, hi};
    // A flat stretch gets room around it: 20 becomes 19 … 21, while 2 gets the minimum margin of
    // 0.5 and becomes 1.5 … 2.5.
    const double m = std::max(std::abs(lo) * 0.05, 0.5);
    return {lo - m, lo + m};
}

// Gathers extremes, means and deviation in one pass over the finite samples of the window or the
// whole series, and returns nothing if there are none. Times in the row include the curve's shift.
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
            // Keeps `to` from falling below `from` when the window is reversed or the axis steps
            // back, which gives an empty range.
            to = std::min(n, std::max(upper, from));
        }
    }
    MinMaxRow row;
    double sum = 0, sum_abs = 0, sum_sq = 0;
    bool any = false;
    for (std::size_t i = from; i < to; ++i) {
        const double v = vals[i];
        if (!std::isfinite(v)) continue;
        // Strict comparison keeps the time of the earliest sample when an extreme repeats.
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
    // Mean of squares minus square of the mean: values 1 and 3 give 5 − 4 = 1, so sigma is 1.
    // Rounding can push the difference just below zero for near-constant data, and the max keeps
    // the root from turning into NaN.
    row.sigma = std::sqrt(std::max(sum_sq / n_d - row.avg * row.avg, 0.0));
    row.label = curve_label(curve, ds);
    row.color = curve.color;
    return row;
}

// Snaps to the visible curve with the most samples, the later one on a tie, and returns t
// unchanged when there is no visible curve or no time axis.
double snap_to_sample(const std::vector<PlotCurve>& curves, const Dataset& ds, double t) {
    const PlotCurve* pick = nullptr;
    std::size_t best = 0;
    for (const auto& c : curves) {
        if (c.hidden) continue;
        const std::size_t len = curve_values(c, ds).size();
        if (!pick || len >= best) {
            pick = &c;
            best = len;
        }
    }
    if (!pick) return t;
    const auto times = curve_times(*pick, ds);
    if (times.empty()) return t;
    return times[nearest_index(times, t - pick->shift_x)] + pick->shift_x;
}

// Takes the nearest sample without interpolating, so a time outside the axis yields the first or
// last value. An axis longer than the values gives NaN past their end.
double curve_value_at(const PlotCurve& curve, const Dataset& ds, double u) {
    const auto times = curve_times(curve, ds);
    if (times.empty()) return kNaN;
    const auto vals = curve_values(curve, ds);
    const std::size_t i = nearest_index(times, u - curve.shift_x);
    return i < vals.size() ? vals[i] : kNaN;
}

// Pairs x sample i with the y sample nearest to it in time, as the two may have different axes.
// Screen y grows downwards, hence the minus: origin (100, 100), scale 2 and the pair (3, 4) give
// (106, 92).
std::optional<std::array<float, 2>> paired_sample_point(std::span<const double> x_values,
                                                        std::span<const double> x_times,
                                                        std::span<const double> y_times,
                                                        std::span<const double> y_values,
                                                        std::array<float, 2> origin, double scale, std::size_t i) {
    if (i >= x_values.size() || i >= x_times.size()) return std::nullopt;
    const double x = x_values[i];
    double y = kNaN;
    if (!y_times.empty()) {
        const std::size_t j = nearest_index(y_times, x_times[i]);
        if (j < y_values.size()) y = y_values[j];
    }
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return std::array<float, 2>{origin[0] + static_cast<float>(x * scale), origin[1] - static_cast<float>(y * scale)};
}

// ---- plotted-point cache ----------------------------------------------------------------------

PointCacheRef::PointCacheRef(PlotCurve& curve) : curve_(&curve) {
    // Marks the curve's cache as being read. The curve is held by pointer, so it must stay in
    // place until the release.
    assert(!curve.point_cache_borrowed && curve.point_cache);
    curve.point_cache_borrowed = true;
}

// Clearing the pointer makes a second call harmless to a borrow taken by someone else in the
// meantime.
void PointCacheRef::release() {
    if (curve_) curve_->point_cache_borrowed = false;
    curve_ = nullptr;
}

// Widens the view by one sample on either side, so that a line reaches the edges of the plot. For
// times 0 … 5 and a view of 1.5 … 3.5 the result is [1, 5), the samples 1 to 4.
std::array<std::size_t, 2> view_sample_range(std::span<const double> times, std::size_t m, double a, double b) {
    m = std::min(m, times.size());
    if (m == 0) return {0, 0};
    const std::size_t lower = first_at_or_after(times, m, a);
    const std::size_t upper = first_after(times, 0, m, b);
    const std::size_t first = lower > 0 ? lower - 1 : 0;
    // Taking the larger index guards against an axis that steps back, where the two searches may
    // cross.
    const std::size_t end = std::min(std::max(upper, lower) + 1, m);
    return {first, std::max(first, end)};
}

// Keeps at most four samples of each column, namely its first, lowest, highest and last, in index
// order, so that spikes survive the reduction and neighbouring columns join up. The summary
// changes the speed, not the choice of samples.
ReducedPoints reduce_by_columns(std::span<const double> times, std::span<const double> values, std::size_t first,
                                std::size_t end, std::size_t columns, double shift, const SeriesSummary* summary) {
    ReducedPoints out;
    out.view_min = kInf;
    out.view_max = -kInf;
    end = std::min({end, times.size(), values.size()});
    if (first >= end || columns == 0) return out;
    const double W = static_cast<double>(columns);
    const double D = times[first], E = times[end - 1];
    // The lower bound avoids dividing by zero when all times are equal.
    const double span = std::max(E - D, kEps);
    const bool fast = summary_fits(summary, times, values);
    const double rate = static_cast<double>(end - 1 - first) / span;
    const double* t = times.data();
    const double* v = values.data();
    out.points.reserve(4 * columns + 8);
    auto emit = [&](std::size_t i) { out.points.push_back({t[i] + shift, v[i]}); };

    std::size_t g = first;
    while (g < end) {
        // Kept in floating point: on a broken axis the column number may be huge, negative or NaN.
        const double c = std::floor(std::min((t[g] - D) / span * W, W - 1));
        // The time where the column ends, itself included. For times 0 … 10 in 5 columns, a sample
        // at 4 falls in column 2, which ends at 3 × 10 / 5 = 6.
        const double e = (c + 1) * span / W + D;
        std::size_t k;
        if (fast) {
            // Searching from g + 1 puts at least one sample in each column, so the loop advances
            // even when e is NaN.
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
            out.view_min = std::min(out.view_min, x.lo);
            out.view_max = std::max(out.view_max, x.hi);
        }
        // Without a finite value both positions collapse onto the first sample, leaving the first
        // and the last to emit.
        const std::size_t lo_i = x.lo_at == kNone ? g : x.lo_at;
        const std::size_t hi_i = x.hi_at == kNone ? g : x.hi_at;
        std::size_t prev = g;
        emit(g);
        // The indices come in ascending order, so comparing with the previous one is enough to
        // drop repeats, as when the first sample is also the lowest.
        for (std::size_t i : {std::min(lo_i, hi_i), std::max(lo_i, hi_i), last}) {
            if (i != prev) {
                emit(i);
                prev = i;
            }
        }
        // Non-finite samples inside the column may not have been emitted, so a NaN point after it
        // records the gap.
        if (x.gap) out.points.push_back({t[last] + shift, kNaN});
        g = last + 1;
    }
    return out;
}

// View and shift are compared exactly, so the slightest pan or zoom counts as a new view.
bool point_cache_matches(const PlotCurve& curve, const Dataset& ds, double t0, double t1, std::uint64_t width) {
    const auto& pc = curve.point_cache;
    return pc && pc->t0 == t0 && pc->t1 == t1 && pc->plot_width_px == width && pc->shift_x == curve.shift_x &&
           pc->sample_count == curve_values(curve, ds).size() && pc->source == source_of(curve, ds);
}

// Returns the cache as borrowed, rebuilding it first if it belongs to another view, width, shift
// or axis. The caller must release it before the next rebuild.
PointCacheRef plot_point_cache(PlotCurve& curve, const Dataset& ds, double t0, double t1, std::uint64_t width) {
    if (point_cache_matches(curve, ds, t0, t1, width)) return PointCacheRef(curve);
    assert(!curve.point_cache_borrowed);  // rebuilding under a reader is a programming error

    const auto times = curve_times(curve, ds);
    const auto vals = curve_values(curve, ds);
    const std::size_t m = std::min(times.size(), vals.size());
    const auto [first, end] = view_sample_range(times, m, t0 - curve.shift_x, t1 - curve.shift_x);
    // Limits the work for extreme widths, while the cache keeps the width as given so that the
    // next comparison matches.
    const std::size_t cols = static_cast<std::size_t>(std::clamp<std::uint64_t>(width, 16, 8192));
    const std::size_t n = end - first;

    PointCache pc;
    pc.t0 = t0;
    pc.t1 = t1;
    pc.plot_width_px = width;
    pc.shift_x = curve.shift_x;
    pc.sample_count = vals.size();
    pc.source = times.data();
    pc.vmin = kInf;
    pc.vmax = -kInf;
    // A reduction yields about four points per column, so it pays only above that: at a width of
    // 1000, more than 4000 samples. Below it the samples are copied as they are, non-finite ones
    // included.
    if (n > 4 * cols) {
        auto r = reduce_by_columns(times, vals, first, end, cols, curve.shift_x, curve.summary.get());
        pc.points = std::move(r.points);
        pc.vmin = r.view_min;
        pc.vmax = r.view_max;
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
    curve.point_cache = std::move(pc);
    return PointCacheRef(curve);
}

// Looks at time plots and their visible curves; a hidden curve may keep an outdated cache until it
// is shown.
bool plot_cache_stale(const PlotWindow& window, const Dataset& ds) {
    if (window.kind != WindowKind::Time) return false;
    for (const auto& c : window.curves) {
        if (c.hidden) continue;
        if (!point_cache_matches(c, ds, window.view_x[0], window.view_x[1], window.plot_width_px)) return true;
    }
    return false;
}

void recompute_window_caches(PlotWindow& window, const Dataset& ds) {
    for (auto& c : window.curves) {
        if (c.hidden) continue;
        // Released at once, since the aim here is to fill the cache and not to read it.
        plot_point_cache(c, ds, window.view_x[0], window.view_x[1], window.plot_width_px).release();
    }
}

// One thread per window, each writing the caches of its own curves and reading the shared dataset.
// The windows must therefore be distinct, and the joins must come before returning because the
// threads hold a reference to `ds`.
void recompute_curves_parallel(std::span<PlotWindow* const> windows, const Dataset& ds) {
    std::vector<std::thread> workers;
    workers.reserve(windows.size());
    for (PlotWindow* w : windows) {
        try {
            workers.emplace_back([w, &ds] { recompute_window_caches(*w, ds); });
        } catch (const std::system_error&) {
            recompute_window_caches(*w, ds);  // no thread to be had: same result on this one
        }
    }
    for (auto& t : workers) t.join();
}

std::size_t refresh_stale_caches(std::vector<PlotWindow>& windows, const Dataset* shown, bool compare_mode) {
    if (!shown || compare_mode) return 0;
    std::vector<PlotWindow*> stale;
    for (auto& w : windows) {
        if (w.open && plot_cache_stale(w, *shown)) stale.push_back(&w);
    }
    // A single stale window is done on the calling thread, which spares starting one.
    if (stale.size() == 1) recompute_window_caches(*stale[0], *shown);
    else if (stale.size() > 1) recompute_curves_parallel(stale, *shown);
    return stale.size();
}

// Appends to `out` rather than replacing it, moving the segment's start to `offset`: with start
// 120 and offset 5, a sample at 123 lands at 8.
void overlay_segment_points(double start, double offset, std::span<const double> times,
                            std::span<const double> values, const std::optional<BandMapping>& mapping,
                            std::vector<PlotPoint>& out) {
    const std::size_t n = std::min(times.size(), values.size());
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = times[i] - start + offset;
        const double y = mapping ? band_map(values[i], mapping->range, mapping->band) : values[i];
        out.push_back({x, y});
    }
}

// ---- Y layouts and bands ----------------------------------------------------------------------

double band_map(double v, Range2 range, Range2 band) {
    // Linear and unclamped, so values outside the range land outside the band: 15 in 10 … 20 onto
    // 0.5 … 1 gives 0.75. The lower bound on the divisor covers a range of zero height.
    return band[0] + (v - range[0]) / std::max(range[1] - range[0], kEps) * (band[1] - band[0]);
}

// Stacks the areas from the top of 0 … 1 downwards in proportion to their heights: {1, 3} gives
// 0.75 … 1 and 0 … 0.75. Heights too small or NaN count as 0.05, and absent ones as 1.
std::vector<Range2> area_bands(const std::vector<float>& heights, std::size_t count) {
    std::vector<double> h;
    if (heights.empty()) h.push_back(1.0);
    for (std::size_t i = 0; i < heights.size(); ++i) h.push_back(heights[i] > 0.05f ? heights[i] : 0.05);
    h.resize(std::max<std::size_t>(count, 1), 1.0);
    double total = 0;
    for (double x : h) total += x;
    std::vector<Range2> out;
    double above = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const double upper = 1.0 - above / total;
        above += h[i];
        // The last area ends at exactly 0, whatever the rounding of the sums.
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

// In band mode the plot's vertical axis runs over 0 … 1 and values are mapped into bands.
bool band_mode(const PlotWindow& window) {
    return area_count(window) > 1 || per_curve_layout(window.y_layout.kind);
}

// A curve assigned to an area that does not exist goes to the last one.
std::size_t curve_area(const PlotCurve& curve, std::size_t areas) {
    return std::min(curve.area, std::max<std::size_t>(areas, 1) - 1);
}

// Returns one band per curve, by curve index and hidden ones included, or nothing when values are
// plotted directly.
std::optional<std::vector<Range2>> curve_bands(const PlotWindow& window, const std::vector<Range2>& areas) {
    if (!band_mode(window) || areas.empty()) return std::nullopt;
    std::vector<Range2> out;
    out.reserve(window.curves.size());
    for (std::size_t ci = 0; ci < window.curves.size(); ++ci) {
        const PlotCurve& c = window.curves[ci];
        const std::size_t area = curve_area(c, areas.size());
        const double a = areas[area][0], b = areas[area][1], d = b - a;
        switch (window.y_layout.kind) {
            case YLayoutKind::Lanes: {
                // n counts the curves sharing this area, this one included, so it is at least 1; j
                // is its place among them. The first curve gets the top lane: with two curves in 0
                // … 1 it spans 0.53 … 0.98.
                std::size_t n = 0, j = 0;
                for (std::size_t k = 0; k < window.curves.size(); ++k) {
                    if (curve_area(window.curves[k], areas.size()) != area) continue;
                    if (k < ci) ++j;
                    ++n;
                }
                const double lane = d / static_cast<double>(n);
                const double base = a + static_cast<double>(n - 1 - j) * lane;
                out.push_back({base + 0.06 * lane, base + 0.96 * lane});
                break;
            }
            case YLayoutKind::Manual: {
                // Both are fractions measured down from the area's top. Stopping the top at 0.98
                // leaves room for the minimum height of 0.02.
                const double t = std::clamp(static_cast<double>(c.man_top), 0.0, 0.98);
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
    if (std::isfinite(lo) && std::isfinite(hi) && lo < hi) return {lo, hi};
    return {0.0, 1.0};
}
}  // namespace

// Joins the visible extremes of the curves that are not hidden, reusing matching caches. A cache
// without finite values holds infinities, which leave the result unchanged.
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
    // With nothing finite in view, the range of the whole series stands in.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return whole_series_range(window);
    if (hi > lo) return {lo, hi};
    const double p = std::max(0.05 * std::abs(lo), 0.5);
    return {lo - p, lo + p};
}

// Shared layouts give all curves the same range, so their values stay comparable within the bands;
// the other layouts give each curve its own.
std::vector<Range2> curve_value_ranges(const PlotWindow& window, const Dataset& ds, double t0, double t1) {
    const YLayoutKind k = window.y_layout.kind;
    if (band_mode(window) && !per_curve_layout(k)) {
        Range2 r{0, 1};
        if (k == YLayoutKind::SharedAuto) r = whole_series_range(window);
        else if (k == YLayoutKind::SharedAutoVisible) r = shared_visible_range(window, ds, t0, t1);
        else r = {window.y_layout.min, window.y_layout.max};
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
    // Works on a copy, so cached points stay in data units. NaN points remain NaN through the
    // mapping, which preserves the gaps.
    std::vector<PlotPoint> out(points.begin(), points.end());
    if (!bands || curve >= bands->size()) return out;
    const Range2 band = (*bands)[curve];
    for (auto& p : out) p[1] = band_map(p[1], range, band);
    return out;
}

// Band mode gets a small margin around 0 … 1, and the shared visible range 5 % of its height on
// either side. No value means that no common bounds apply.
std::optional<Range2> plot_y_bounds(const PlotWindow& window, const Dataset& ds, double t0, double t1) {
    if (band_mode(window)) return Range2{-0.015, 1.015};
    switch (window.y_layout.kind) {
        case YLayoutKind::SharedAutoVisible: {
            const Range2 r = shared_visible_range(window, ds, t0, t1);
            const double m = std::max(0.05 * (r[1] - r[0]), kEps);
            return Range2{r[0] - m, r[1] + m};
        }
        case YLayoutKind::SharedFixed: return Range2{window.y_layout.min, window.y_layout.max};
        default: return std::nullopt;
    }
}

// Aims at a tick about every 40 pixels, with a step of 1, 2, 5 or 10 times a power of ten. For 0 …
// 10 on 200 pixels, n is 5, the raw step 2 and the ticks are 0, 2, 4, 6, 8, 10.
ValueAxisTicks value_axis_ticks(double vmin, double vmax, double band_px) {
    ValueAxisTicks out;
    if (!(vmin < vmax)) return out;
    const double px = std::abs(band_px);
    // Capped before the cast, as a huge double does not fit an int.
    const int n = std::clamp(std::isfinite(px) ? static_cast<int>(std::min(px / 40.0, 1e6)) : 12, 2, 12);
    const double raw = std::max(vmax - vmin, 1e-12) / n;
    const double m = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / m;
    const double step = m * (r < 1.5 ? 1 : r < 3.5 ? 2 : r < 7.5 ? 5 : 10);
    if (!std::isfinite(step) || !(step > 0) || !std::isnormal(step)) return out;
    out.step = step;
    // Enough digits to tell neighbouring ticks apart: a step of 0.2 has floor(log10) = −1 and so
    // gets one decimal.
    out.decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(-std::floor(std::log10(step))));
    const double k0 = std::ceil(vmin / step);
    for (int i = 0; i < 64; ++i) {
        // Multiplying from k0 keeps rounding errors from adding up, and the small tolerance below
        // retains a top tick that lands a hair above vmax.
        const double v = (k0 + i) * step;
        if (!(v <= vmax + 1e-6 * step)) break;
        out.values.push_back(v);
    }
    return out;
}

// Moves height from the area below the divider to the one above, so their sum stays the same.
// Heights {1, 1} on 200 pixels with a drag of 20 give d = 0.2 and {1.2, 0.8}.
void area_divider_drag(std::vector<float>& h, std::size_t i, float dy_px, float plot_px) {
    if (i + 1 >= h.size()) return;
    double total = 0;
    for (float x : h) total += std::max(x, 0.05f);
    const double minimum = 0.08 * total;
    const double H = std::max(static_cast<double>(plot_px), 1.0);
    double d = total * dy_px / H;
    // Stops where a neighbour would fall below 8 % of the total; if both limits conflict, the
    // upper area's wins.
    d = std::max(std::min(d, h[i + 1] - minimum), minimum - h[i]);
    h[i] = static_cast<float>(h[i] + d);
    h[i + 1] = static_cast<float>(h[i + 1] - d);
}

// Reads just the first and last time. An empty axis, or one that does not end later than it
// starts, gives 0 … 1.
Range2 time_data_range(const Dataset& ds) {
    if (!ds.time.empty() && ds.time.back() > ds.time.front()) return {ds.time.front(), ds.time.back()};
    return {0.0, 1.0};
}

}  // namespace lum
