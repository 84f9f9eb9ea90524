#pragma once
// Automatic alignment of a compare selection onto the reference: the time offset that makes the
// displayed channels of both match in the least-squares sense, found by a coarse then a fine scan;
// where the channels change faster than the coarse step, or another coarse basin lies close enough
// above the best to hide a lower bottom, the basins that scan could step over are looked for on
// the channels averaged over it, and scanned at the channels' sample step.

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/compare_prep.h"
#include "model/data.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// One channel name's two series, each on its own time axis (or its data set's shared one).
struct AlignPair {
    std::span<const double> ref_time;
    std::span<const double> ref_values;
    std::span<const double> other_time;
    std::span<const double> other_values;
};

struct PairProbes {
    std::vector<double> values;  // the reference at B + P(k)
    double variance = 1e-12;
};

inline constexpr std::size_t kAlignProbes = 300;

// Linear interpolation by the search the alignment is defined with; NaN outside the axis.
double interp_linear(std::span<const double> axis, std::span<const double> values, double t);

// P(k) = k × D / 299, the last exactly D.
std::vector<double> alignment_probe_times(double duration);

std::vector<PairProbes> alignment_probes(std::span<const AlignPair> pairs, std::span<const double> probe_times,
                                         double base);

// Mean over the pairs that count at least half the probes of (mean squared error / variance);
// +infinity when none does.
double alignment_cost(std::span<const AlignPair> pairs, std::span<const PairProbes> probes,
                      std::span<const double> probe_times, double other_start, double x);

// The offset of the selection to align; 0 when nothing could be matched. The coarse and fine
// scans' result unless a lower basin lies elsewhere.
double align_offset(std::span<const AlignPair> pairs, double base, double duration, double other_start,
                    double half_width);

// What the compare panel hands to the alignment: the recording with its laps, the compared files,
// the selections and the channel names of the active panel's time windows.
struct AlignContext {
    const Dataset* recording = nullptr;
    std::span<const Lap> recording_laps;
    std::span<const CompareFile> files;
    std::span<const CompareSelection> selections;
    std::span<const std::string> names;
};

// Either the new offset of the selection, or the status message to show.
struct AlignOutcome {
    std::optional<double> offset;
    std::optional<std::string> message;
};

// The names of the channels of every curve (hidden ones too) of the time windows, without
// duplicates, in byte order.
std::vector<std::string> time_window_channel_names(std::span<const PlotWindow> windows, const Dataset& ds);

// Aligns selection `index` (1 ≤ index < count) onto selection 0. A request for the reference or
// past the list gives neither offset nor message.
AlignOutcome align_selection(const AlignContext& ctx, std::size_t index);

}  // namespace lum
