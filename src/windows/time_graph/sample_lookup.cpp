/*
 * Finds samples by binary search, so the time axes must be ascending. nearest_sample_value reads
 * through nearest_sample_index, and resample_near cuts the source down to a window around the
 * targets before it hands over to resample_to_times. The functions share no state.
 */
#include "windows/time_graph/sample_lookup.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "analysis/dsp.h"

namespace lum {

std::size_t nearest_sample_index(std::span<const double> t, double x) {
    const std::size_t i = std::size_t(std::lower_bound(t.begin(), t.end(), x) - t.begin());
    // Keeps t[i - 1] from reading before the start; an empty axis also ends here, with index 0.
    if (i == 0) return 0;
    if (i >= t.size()) return t.size() - 1;
    return std::abs(t[i] - x) < std::abs(t[i - 1] - x) ? i : i - 1;
}

double nearest_sample_value(std::span<const double> times, std::span<const double> values, double x) {
    if (times.empty()) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t i = nearest_sample_index(times, x);
    return i < values.size() ? values[i] : std::numeric_limits<double>::quiet_NaN();
}

std::array<std::size_t, 2> period_index_span(std::span<const double> t, double t0, double t1) {
    const std::size_t a = std::size_t(std::lower_bound(t.begin(), t.end(), t0) - t.begin());
    const std::size_t b = std::size_t(std::upper_bound(t.begin(), t.end(), t1) - t.begin());
    return {a, std::max(a, b)};
}

std::vector<double> resample_near(std::span<const double> st, std::span<const double> sv,
                                  std::span<const double> targets) {
    const std::size_t m = std::min(st.size(), sv.size());
    if (m == 0 || targets.empty()) return resample_to_times(st, sv, targets);
    const auto t = st.first(m);
    std::size_t a = std::size_t(std::lower_bound(t.begin(), t.end(), targets.front()) - t.begin());
    std::size_t b = std::size_t(std::upper_bound(t.begin(), t.end(), targets.back()) - t.begin());
    // Keeps one more sample at both ends. With times 0 to 9 and targets 3.5 to 5.5, the searches
    // give 4 and 6, widened to samples 3 to 6.
    a = a > 0 ? a - 1 : 0;
    b = std::min(m, b + 1);
    if (b <= a) return resample_to_times(st, sv, targets);
    return resample_to_times(t.subspan(a, b - a), sv.subspan(a, b - a), targets);
}

std::string fixed3_text(double v) { return std::isnan(v) ? std::string("NaN") : fmt::format("{:.3f}", v); }

}  // namespace lum
