#pragma once
// Minimum, maximum and mean of every curve of a window inside every lap, for the lap report and
// the lap trend. The table is cached in the window under a hash of everything it depends on (lap
// bounds, and per curve its channel, whole-series extremes, sample count and preparation), so a
// frame only hashes a few words and copies the table.

#include <cstdint>
#include <span>
#include <vector>

#include "model/data.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// One entry per lap: samples with start <= t <= end, non-finite values skipped. A value list
// shorter than its axis counts as far as it goes.
std::vector<LapStat> fold_lap_stats(std::span<const Lap> laps, std::span<const double> times,
                                    std::span<const double> values);

// One list per curve, in curve order.
LapStatsTable collect_curve_lap_stats(const std::vector<PlotCurve>& curves, const Dataset& ds,
                                      std::span<const Lap> laps);

// FNV-1a over 64-bit words: each lap's start and end, then per curve its channel, min, max,
// sample count and preparation stamp.
std::uint64_t lap_stats_key(const std::vector<PlotCurve>& curves, const Dataset& ds, std::span<const Lap> laps);

// Brings the window's cache up to date for these laps and returns a copy of the table. Without
// room in the derived budget the table has an empty list per curve (no figures), every curve
// counted in `instrument_not_computed`.
LapStatsTable compute_lap_statistics(PlotWindow& window, const Dataset& ds, std::span<const Lap> laps);

}  // namespace lum
