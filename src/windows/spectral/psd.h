#pragma once
// The PSD window's data: which samples of each curve go through the Welch estimate, when a
// curve's cached result is stale, and the texts and points the window draws from the cache.
// The window itself (psd_window.cpp) only draws.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/data.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

inline constexpr std::uint64_t kPsdWindowFftMin = 256;
inline constexpr std::uint64_t kPsdWindowFftMax = 16384;

// The FFT length used for a stored request: a power of two in [256, 16384].
std::uint64_t psd_effective_fft_length(std::uint64_t requested);

// The followed zoom while `psd_follow` is set and there is one (even an inverted one), else none.
std::optional<Range2> psd_period(const PlotWindow& window);

// One entry per curve: extra entries dropped, new ones appended with their fresh keys.
void resize_psd_states(std::vector<PsdCurveState>& states, std::size_t count);

struct SeriesSlice {
    std::span<const double> times, values;
};
// The curve's samples that enter the estimate: the whole series, or those whose shifted time lies
// in the period.
SeriesSlice psd_curve_slice(const PlotCurve& curve, const Dataset& ds, const std::optional<Range2>& period);

// Recomputes the entries whose key differs from the curve's current inputs; the number recomputed.
// An entry without room in the derived budget for its estimate is left `refused`, without result.
std::size_t refresh_psd_states(PlotWindow& window, const Dataset& ds);

// (frequency, density) over the shorter list; in dB 10 · log10(max(p, 1e-30)), NaN as 1e-30.
std::vector<std::array<double, 2>> psd_plot_points(std::span<const double> frequencies,
                                                   std::span<const double> densities, bool db);

// The legend line: the channel label, the no-result suffix, the grid-cap suffix.
std::string psd_legend_text(const PlotCurve& curve, const Dataset& ds, const PsdCurveState& state);
// " — analysed up to 3999.9 s", for an analysis cut at that time.
std::string analysed_until_suffix(double until);
// "12.50 Hz\n-3.2 dB" or "12.50 Hz\n1.234e-5".
std::string psd_hover_text(double frequency, double value, bool db);
// A number in exponent form with three decimals, no plus sign and no leading zeros in the exponent.
std::string short_exponent_text(double v);
// The menu's period line.
std::string psd_period_text(const std::optional<Range2>& period);

}  // namespace lum
