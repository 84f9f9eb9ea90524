/*
 * Turns each curve's samples into a distribution and the distributions into shapes.
 * refresh_histogram_states has to run first: it matches the cache to the curve list by position
 * and calls compute_histogram_entry for entries whose key no longer fits. That function cuts the
 * series to the period and leaves the range and the counting to histogram_counts. histogram_shapes
 * then only reads the cache, and places the cursor with histogram_bin, whose formula must stay the
 * same as the counting loop's or the marker would stand on the wrong bar.
 */
#include "windows/instruments/histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "base/ellipsis.h"
#include "base/text.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/frame/touch_gear.h"
#include "windows/instruments/instrument_conventions.h"

namespace lum {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Floor for a range's width, so that the bin formulas never divide by zero.
constexpr double kEps = 2.220446049250313e-16;

// Index of the first time at or after x. Together with count_not_above it gives a half-open index
// range that includes samples lying exactly on either bound; both need ascending times.
std::size_t count_below(std::span<const double> t, double x) {
    return std::size_t(std::lower_bound(t.begin(), t.end(), x) - t.begin());
}
std::size_t count_not_above(std::span<const double> t, double x) {
    return std::size_t(std::upper_bound(t.begin(), t.end(), x) - t.begin());
}

}  // namespace

// Clamps in 64 bits before narrowing: a request of 4294967301 gives 200, where narrowing first
// would give 5.
unsigned histogram_bin_count(std::uint64_t requested) { return unsigned(std::clamp<std::uint64_t>(requested, 5, 200)); }

// The infinite pair is the marker that compute_histogram_entry recognises as the whole series.
Range2 histogram_period_key(const PlotWindow& w) {
    if (w.hist_follow && w.linked_zoom) return *w.linked_zoom;
    return {-kInf, kInf};
}

void resize_histogram_states(std::vector<HistogramCurveState>& states, std::size_t n) { states.resize(n); }

// With lo 0, hi 10 and 5 bins, 3.9 gives 1.95 and so bin 1, while 10 gives 5 and is held to bin 4.
// Values outside the range go to the nearest end bin.
std::size_t histogram_bin(double v, double lo, double hi, unsigned nb) {
    if (nb == 0) return 0;
    const double k = std::trunc((v - lo) / std::max(hi - lo, kEps) * double(nb));
    if (!(k > 0.0)) return 0;  // also NaN
    return k >= double(nb - 1) ? nb - 1 : std::size_t(k);
}

// Works in two passes, since the bins can't be placed before the finite minimum and maximum are
// known. Non-finite values are skipped in both passes, so they count neither in a bin nor in the
// total.
HistogramCounts histogram_counts(std::span<const double> values, unsigned nb) {
    HistogramCounts out;
    out.counts.assign(nb, 0);
    double mn = kInf, mx = -kInf;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        mn = std::min(mn, v);
        mx = std::max(mx, v);
    }
    if (mn < mx) {
        out.lo = mn;
        out.hi = mx;
    } else if (mn == mx) {
        // A constant series has no width, so one is made around it: 4 gives 3.5 … 4.5 and 100
        // gives 95 … 105. The value then falls in the middle of the bins.
        const double d = std::max(0.05 * std::abs(mn), 0.5);
        out.lo = mn - d;
        out.hi = mn + d;
    } else {
        return out;  // no finite value: 0 … 1, nothing counted
    }
    // Must come before `nb - 1`, which would wrap around for an unsigned zero. The range found is
    // still returned.
    if (nb == 0) return out;
    const double width = std::max(out.hi - out.lo, kEps), bins = double(nb), last = double(nb - 1);
    const double lo = out.lo;
    std::size_t total = 0;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        double k = std::trunc((v - lo) / width * bins);
        k = k > 0.0 ? k : 0.0;  // also NaN (inf / inf over a range wider than the doubles)
        // The maximum itself computes to nb, one past the end, and is brought back into the last
        // bin.
        k = k < last ? k : last;
        ++out.counts[std::size_t(k)];
        ++total;
    }
    out.total = total;
    return out;
}

// Builds an entry from scratch, without looking at the cached one. The key fields stored with it
// are those that refresh_histogram_states compares later, so a new input to the result needs a
// field here and a test there.
HistogramCurveState compute_histogram_entry(const PlotCurve& curve, const Dataset& ds, unsigned nb, Range2 key) {
    const auto values = curve_values(curve, ds);
    const auto times = curve_times(curve, ds);
    const std::size_t n = values.size();
    const bool whole = key[0] == -kInf && key[1] == kInf;
    std::size_t a = 0, b = n;
    // The whole series skips the time search, so its counts don't depend on the time axis.
    if (!whole) {
        // The key is in displayed time and the samples in the curve's own, so the shift is taken
        // off: with a shift of 2, a zoom of 10 … 20 selects the times 8 … 18.
        a = count_below(times, key[0] - curve.shift_x);
        // A reversed period would put the end before the start; the max makes it empty instead.
        b = std::max(count_not_above(times, key[1] - curve.shift_x), a);
    }
    // The time axis may be longer than the values, so both ends are limited before subspan, which
    // requires them in range.
    const std::size_t first = std::min(a, n), end = std::min(b, n);
    const HistogramCounts c = histogram_counts(values.subspan(first, end - first), nb);

    HistogramCurveState s;
    s.fractions.assign(nb, 0.0f);
    // Without a finite value the fractions stay at zero rather than becoming 0 / 0.
    if (c.total > 0)
        for (unsigned k = 0; k < nb; ++k) s.fractions[k] = float(c.counts[k]) / float(c.total);
    s.channel_index = curve.channel;
    s.bin_count = nb;
    s.period_start = key[0];
    s.period_end = key[1];
    // The length of the full series, not of the period, because the refresh compares it with the
    // full series.
    s.sample_count = n;
    s.stamp = curve.stamp;
    s.lo = c.lo;
    s.hi = c.hi;
    // Signed: an empty axis or an empty period gives last below first.
    const std::int64_t fi = std::int64_t(a), la = std::int64_t(std::min(times.size(), b)) - 1;
    // The duration runs from the first to the last selected time. A single sample or an empty
    // selection leaves the field at its default; the tests also keep both indices inside the axis.
    if (la >= fi && la >= 0 && std::size_t(la) < times.size() && times[std::size_t(la)] > times[std::size_t(fi)])
        s.duration = times[std::size_t(la)] - times[std::size_t(fi)];
    return s;
}

// Entries belong to curves by index only, so the list is resized before the loop, and the channel
// and stamp tests catch a curve that has taken another's place.
std::size_t refresh_histogram_states(PlotWindow& w, const Dataset& ds) {
    resize_histogram_states(w.hist_cache, w.curves.size());
    const unsigned nb = histogram_bin_count(w.hist_bins);
    const Range2 key = histogram_period_key(w);
    // Bounds are compared by bit pattern, so a NaN bound equals itself and does not force a
    // recomputation at each refresh.
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    std::size_t recomputed = 0, refused = 0;
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const PlotCurve& c = w.curves[i];
        const HistogramCurveState& e = w.hist_cache[i];
        // A blank entry fails the test on the number of fractions, since nb is at least 5.
        const bool valid = e.channel_index == c.channel && e.bin_count == nb && bits(e.period_start) == bits(key[0]) &&
                           bits(e.period_end) == bits(key[1]) && e.sample_count == curve_values(c, ds).size() &&
                           e.stamp == c.stamp && e.fractions.size() == nb;
        if (valid) continue;
        // The counts while they are made, and the fractions kept.
        DerivedShare work;
        // Room is claimed before the computation: 200 bins take 2400 bytes with an 8-byte size_t.
        // `work` lives for this iteration only; the kept fractions are accounted for in the
        // entry's own share.
        if (!work.take(std::uint64_t{nb} * (sizeof(std::size_t) + sizeof(float)))) {
            w.hist_cache[i] = HistogramCurveState{};  // tried again at the next refresh
            refused += !c.not_computed;  // a curve without its series is counted as such
            continue;
        }
        w.hist_cache[i] = compute_histogram_entry(c, ds, nb, key);
        w.hist_cache[i].share.set(w.hist_cache[i].fractions.capacity() * sizeof(float));
        ++recomputed;
    }
    w.instrument_not_computed = refused;
    return recomputed;
}

std::vector<PaintShape> histogram_shapes(const PlotWindow& w, const Dataset& ds, double cursor,
                                         std::array<float, 4> area, const Palette& pal, const TextMeasure& measure) {
    std::vector<PaintShape> out;
    // The smaller count keeps both lists in range if the cache was not refreshed after a curve was
    // added or removed.
    const std::size_t n = std::min(w.curves.size(), w.hist_cache.size());
    if (n == 0) return out;
    const auto [left, top, right, bottom] = area;
    const float W = right - left, H = bottom - top;
    // The texts at the right edge keep clear of the touch gear, in every band so that they align.
    const float text_right = readout_right(right, w.touch);
    const bool overlaid = w.hist_overlay && n >= 2;
    const float h = overlaid ? H : H / float(n);
    const float fill = overlaid ? 0.5f : 0.85f;
    // Overlaid curves share one band, so each curve after the first needs another label row of 15
    // points: three curves reserve 30.
    const float e = overlaid ? float(n - 1) * 15.0f : 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const PlotCurve& c = w.curves[i];
        const HistogramCurveState& s = w.hist_cache[i];
        const unsigned nb = s.bin_count;
        const float w_bin = nb ? W / float(nb) : W;
        const float band_top = overlaid ? top : top + float(i) * h;
        const float band_bottom = band_top + h;
        const float yb = band_bottom - 16.0f;
        // Leaves 16 points under the baseline and 18 + e above the tallest bar. For one curve with
        // h at 200 the baseline is at 184 and the bar is 166 high, so it ends at 18, where the
        // cursor line starts.
        const float m = std::max(h - 34.0f - e, 8.0f);
        float p = 0.0f;
        for (float f : s.fractions)
            if (f > p) p = f;  // NaN never wins
        // Bars are scaled to their own curve's peak, so overlaid heights don't compare between
        // curves. The floor avoids dividing by zero for an entry without counts.
        p = std::max(p, 0.000001f);
        const Rgba bar = colour_at(c.color, fill);
        for (std::size_t k = 0; k < s.fractions.size(); ++k) {
            const float f = s.fractions[k];
            if (!(f > 0.0f)) continue;
            out.push_back(paint_rect({left + float(k) * w_bin + 0.5f, yb - (f / p) * m},
                                     {left + float(k + 1) * w_bin - 0.5f, yb}, bar, 0.0f, true));
        }
        if (!overlaid || i == 0) out.push_back(paint_segment({left, yb}, {right, yb}, pal[12], 1.0f));
        // Decimals are chosen for a step of one hundredth of the range: 0.5 for a range of 50.
        const int d = label_decimals((s.hi - s.lo) / 100.0);
        const std::string label = curve_label(c, ds);
        const float label_y = band_top + 3.0f + (overlaid ? 15.0f * float(i) : 0.0f);
        const std::string word = tr("pic", "peak");
        // Seconds are the share of samples times the duration, which supposes even spacing: 0.25
        // of 40 s reads 10.0 s.
        const std::string peak = w.hist_percent ? fmt::format("{} {:.1f} %", word, double(p) * 100.0)
                                                : fmt::format("{} {:.1f} s", word, double(p) * s.duration);
        std::string name = overlaid ? fmt::format("{}   [{:.{}f} … {:.{}f}]", label, s.lo, d, s.hi, d) : label;
        if (measure) {
            // The width between the left margin and the peak text, less a gap of 6; it can be
            // negative in a narrow body, hence the max below.
            const float room = text_right - 6.0f - measure(TextFont::Mono, 11.0f, peak)[0] - 6.0f - (left + 6.0f);
            name = fit_with_ellipsis(name, std::max(room, 0.0f),
                                     [&](std::string_view t) { return measure(TextFont::Mono, 12.0f, t)[0]; });
        }
        out.push_back(paint_text({left + 6.0f, label_y}, TextAnchor::TopLeft, TextFont::Mono, 12.0f, c.color, name));
        out.push_back(paint_text({text_right - 6.0f, label_y}, TextAnchor::TopRight, TextFont::Mono, 11.0f,
                                 overlaid ? colour_at(c.color, 0.9f) : pal[9], peak));
        if (!overlaid) {
            const Rgba ends = colour_at(c.color, 0.8f);
            out.push_back(paint_text({left + 6.0f, band_bottom - 2.0f}, TextAnchor::BottomLeft, TextFont::Mono, 11.0f,
                                     ends, fmt::format("{:.{}f}", s.lo, d)));
            out.push_back(paint_text({text_right - 6.0f, band_bottom - 2.0f}, TextAnchor::BottomRight, TextFont::Mono, 11.0f,
                                     ends, fmt::format("{:.{}f}", s.hi, d)));
        }
        const double v = curve_value_at(c, ds, cursor);
        // The size test protects the index into fractions. A cursor value outside the counted
        // range still gets a marker, on the first or last bin.
        if (std::isfinite(v) && nb > 0 && s.fractions.size() == nb) {
            const std::size_t k = histogram_bin(v, s.lo, s.hi, nb);
            const float x = left + (float(k) + 0.5f) * w_bin;
            const Rgba col = overlaid ? c.color : pal[11];
            out.push_back(paint_segment({x, band_top + 18.0f + e}, {x, yb}, col, 1.4f));
            const double f = s.fractions[k];
            const std::string t = w.hist_percent ? fmt::format("{:.1f} %", f * 100.0)
                                                 : fmt::format("{:.1f} s", f * s.duration);
            // A body narrower than 60 points has no room for the limits: the text keeps to the middle.
            const float tx = left + 30.0f <= text_right - 30.0f ? std::clamp(x, left + 30.0f, text_right - 30.0f)
                                                                : 0.5f * (left + text_right);
            // Overlaid read-outs are stacked 13 points apart below the label rows, so that curves
            // in the same bin stay readable.
            const float ty = overlaid ? top + 16.0f + e + 13.0f * float(i) : band_top + 16.0f;
            out.push_back(paint_text({tx, ty}, TextAnchor::Top, TextFont::Mono, 11.0f, col, t));
        }
        if (!overlaid && i + 1 < n) out.push_back(paint_segment({left, band_bottom}, {right, band_bottom}, pal[13], 1.0f));
    }
    return out;
}

}  // namespace lum
