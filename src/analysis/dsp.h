#pragma once
// Channel filters and the one linear resampler. Pure functions: no state, inputs untouched, no failure.

#include <span>
#include <vector>

#include "base/uninit_vector.h"
#include "model/data.h"

namespace lum {

// A filtered copy of `values`, same length. `times[i]` is the time of `values[i]`; a value past the end
// of `times` has no known time: the low-pass passes it through (unknown step) and the moving average
// gives NaN for it and leaves it out of every window.
std::vector<double> apply_channel_filter(const Filter& filter, std::span<const double> times,
                                         std::span<const double> values);

// Linear interpolation of (source_times, source_values) at each target time, in non-decreasing order.
// NaN outside the source span and next to a missing source sample; no extrapolation.
std::vector<double> resample_to_times(std::span<const double> source_times, std::span<const double> source_values,
                                      std::span<const double> target_times);

// The same values, the targets split over the shared workers (one thread below some 64 K targets).
UninitVector<double> resample_to_times_shared(std::span<const double> source_times,
                                              std::span<const double> source_values,
                                              std::span<const double> target_times);

}  // namespace lum
