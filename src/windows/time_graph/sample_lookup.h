#pragma once
// Reading series the way the instruments do: the nearest sample on a time axis (ties to the
// earlier one, no interpolation), the index span of a period, and a value with three decimals.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace lum {

// Value at the sample nearest to x: NaN on an empty axis or when that index lies beyond the values.
double nearest_sample_value(std::span<const double> times, std::span<const double> values, double x);
// Index of the sample nearest to x on a non-empty axis.
std::size_t nearest_sample_index(std::span<const double> times, double x);

// [the number of times below t0, the number not above t1), the end raised to the start.
std::array<std::size_t, 2> period_index_span(std::span<const double> times, double t0, double t1);

// `resample_to_times` of ascending targets, walking only the source samples around them: the
// same values, without a walk from the start of a long series for a short period.
std::vector<double> resample_near(std::span<const double> source_times, std::span<const double> source_values,
                                  std::span<const double> targets);

// "{:.3f}", NaN as "NaN".
std::string fixed3_text(double v);

}  // namespace lum
