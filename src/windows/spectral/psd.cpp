/*
 * Keeps one power spectral density per curve in the window and prepares its points and texts.
 * refresh_psd_states compares each curve's cached key with the current settings and recomputes on
 * a mismatch: it slices the series to the period, claims working memory, then runs the Welch
 * estimate. The plot and legend helpers work on the cached results, so the refresh has to come
 * first. A cached state can be valid, empty or refused, and the legend tells these apart.
 */
#include "windows/spectral/psd.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "analysis/spectral.h"
#include "base/text.h"
#include "windows/time_graph/curve_data.h"

namespace lum {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

std::uint64_t psd_effective_fft_length(std::uint64_t requested) {
    return normalised_fft_length(requested, kPsdWindowFftMin, kPsdWindowFftMax);
}

// An empty result stands for the whole series, also when following is on but no linked zoom
// exists.
std::optional<Range2> psd_period(const PlotWindow& w) {
    if (w.psd_follow && w.linked_zoom) return *w.linked_zoom;
    return std::nullopt;
}

void resize_psd_states(std::vector<PsdCurveState>& states, std::size_t count) { states.resize(count); }

SeriesSlice psd_curve_slice(const PlotCurve& c, const Dataset& ds, const std::optional<Range2>& period) {
    const std::span<const double> times = curve_times(c, ds), values = curve_values(c, ds);
    if (!period) return {times.first(std::min(times.size(), values.size())), values};
    const double s = c.shift_x;
    // The period is on the shifted axis, the samples are not: a period of 10 to 20 s with a shift
    // of 2 selects stamps from 8 to 18 s, both ends included. The searches need ascending times.
    const double lo = (*period)[0] - s, hi = (*period)[1] - s;
    const std::size_t b = std::size_t(std::lower_bound(times.begin(), times.end(), lo) - times.begin());
    // The max turns a reversed period into an empty slice instead of a wrapped-around length.
    const std::size_t e = std::max(b, std::size_t(std::upper_bound(times.begin(), times.end(), hi) - times.begin()));
    const std::size_t tc = times.size(), vc = values.size();
    // Values may be shorter than times, so both ends are held to their count: with 5 values, b = 3
    // and e = 7 give 2 values, and b = 6 gives none.
    return {times.subspan(b, std::min(tc, e) - b),
            values.subspan(std::min(vc, b), std::min(vc, e) - std::min(vc, b))};
}

std::size_t refresh_psd_states(PlotWindow& w, const Dataset& ds) {
    // States are matched to curves by position. After a curve is removed, later curves meet a
    // neighbour's state, and the key check below decides whether it can stay.
    resize_psd_states(w.psd_cache, w.curves.size());
    const std::optional<Range2> period = psd_period(w);
    // Infinities stand for no period because they compare equal to themselves, as NaN would not;
    // the cache would otherwise miss at every refresh.
    const double p0 = period ? (*period)[0] : -kInf, p1 = period ? (*period)[1] : kInf;
    // The key holds the normalised length, so requests that normalise to the same length share a
    // result.
    const std::uint64_t n = psd_effective_fft_length(w.psd_nfft);
    std::size_t recomputed = 0, refused = 0;
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const PlotCurve& c = w.curves[i];
        PsdCurveState& st = w.psd_cache[i];
        const std::size_t count = curve_values(c, ds).size();
        if (st.channel_index == c.channel && st.fft_length == n && st.period_start == p0 && st.period_end == p1 &&
            st.window_function == w.psd_window && st.sample_count == count && st.stamp == c.stamp)
            continue;
        const SeriesSlice slice = psd_curve_slice(c, ds, period);
        const double rate = estimate_sample_rate(ds, c.channel);
        DerivedShare work;
        // Room is claimed before the transform starts, so a refusal costs no computation.
        if (!work.take(psd_welch_bytes(uniform_grid_count(slice.times, rate), n))) {
            st = PsdCurveState{};  // tried again at the next refresh
            st.refused = true;
            refused += !c.not_computed;  // a curve without its series is counted as such
            continue;
        }
        std::optional<PsdResult> r = psd_welch(slice.times, slice.values, rate, n, w.psd_window);
        // A failed estimate leaves empty lists, yet the key below is still stored, so a series
        // that is too short is not tried again until something in the key changes.
        st.frequencies = r ? std::move(r->frequencies) : std::vector<double>{};
        st.densities = r ? std::move(r->density) : std::vector<double>{};
        st.analysed_until = r ? analysed_until(slice.times, rate) : std::nullopt;
        st.channel_index = c.channel;
        st.fft_length = n;
        st.period_start = p0;
        st.period_end = p1;
        st.window_function = w.psd_window;
        st.sample_count = count;
        st.stamp = c.stamp;
        st.refused = false;
        // Counts capacity rather than size, since that is the memory the vectors really hold.
        st.share.set((st.frequencies.capacity() + st.densities.capacity()) * sizeof(double));
        ++recomputed;
    }
    w.instrument_not_computed = refused;
    return recomputed;
}

std::vector<std::array<double, 2>> psd_plot_points(std::span<const double> f, std::span<const double> d, bool db) {
    const std::size_t n = std::min(f.size(), d.size());
    std::vector<std::array<double, 2>> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        double p = d[i];
        // Zero, negative and NaN densities are raised to 1e-30, which draws them at -300 dB and
        // keeps the logarithm finite; 0.01 gives -20 dB. Linear values pass unchanged.
        if (db) p = 10.0 * std::log10(std::isnan(p) || p < 1e-30 ? 1e-30 : p);
        out[i] = {f[i], p};
    }
    return out;
}

std::string analysed_until_suffix(double until) {
    return trf(" — analysée jusqu'à {:.1f} s", " — analysed up to {:.1f} s", until);
}

std::string psd_legend_text(const PlotCurve& c, const Dataset& ds, const PsdCurveState& st) {
    std::string out = curve_label(c, ds);
    // Tested before the empty list: a refused state was reset and has no frequencies either, so it
    // would otherwise be reported as too short.
    if (st.refused) return out;  // the status strip says why
    if (st.frequencies.empty()) out += tr(" — série trop courte / cadence inconnue", " — series too short / unknown rate");
    else if (st.analysed_until) out += analysed_until_suffix(*st.analysed_until);
    return out;
}

// Shortens the exponent by dropping its plus sign and leading zeros: 1.5e-7 is formatted as
// 1.500e-07 and returned as 1.500e-7.
std::string short_exponent_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    const std::string t = fmt::format("{:.3e}", v);
    const std::size_t e = t.find('e');
    if (e == std::string::npos) return t;
    std::string exp = t.substr(e + 1);
    const bool negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
    const std::size_t nz = exp.find_first_not_of('0');
    // An exponent of zeros alone keeps one digit, so 1 reads 1.000e0.
    exp = nz == std::string::npos ? "0" : exp.substr(nz);
    return t.substr(0, e + 1) + (negative ? "-" : "") + exp;
}

std::string psd_hover_text(double f, double v, bool db) {
    if (db) return fmt::format("{:.2f} Hz\n{:+.1f} dB", f, v);
    return fmt::format("{:.2f} Hz\n{}", f, short_exponent_text(v));
}

std::string psd_period_text(const std::optional<Range2>& period) {
    if (!period) return fmt::format("{} {}", tr("Période :", "Period:"), tr("toute la série", "whole series"));
    return fmt::format("{} {:.1f} s – {:.1f} s", tr("Période :", "Period:"), (*period)[0], (*period)[1]);
}

}  // namespace lum
