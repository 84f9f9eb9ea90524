#pragma once
// The histogram's numbers: the bin count used, the period key, the per-curve distributions with
// their keys, the bin of a value, and the picture as shapes (histogram_window.cpp paints them).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/paint_shapes.h"
#include "base/text_fit.h"
#include "model/data.h"
#include "shell/theme.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// The stored request clamped to 5 … 200.
unsigned histogram_bin_count(std::uint64_t requested);
// (t0, t1) of the linked zoom while following (no check that t0 < t1), else (-inf, +inf).
Range2 histogram_period_key(const PlotWindow& window);

// Appends fresh entries or drops the extra ones so that the list holds n.
void resize_histogram_states(std::vector<HistogramCurveState>& states, std::size_t n);

// Bin of v over (lo, hi) in nb bins, clamped in floating point so that NaN and any size of value
// give a bin in 0 … nb − 1 (hi itself falls in the last one).
std::size_t histogram_bin(double v, double lo, double hi, unsigned nb);

// Finite range and counts of one value span: the plain loop behind an entry.
struct HistogramCounts {
    std::vector<std::size_t> counts;
    std::size_t total = 0;
    double lo = 0.0, hi = 1.0;
};
HistogramCounts histogram_counts(std::span<const double> values, unsigned nb);

// The entry of one curve for nb bins over the key (the whole series when it is unbounded).
HistogramCurveState compute_histogram_entry(const PlotCurve& curve, const Dataset& ds, unsigned nb, Range2 key);
// Brings the window's entries up to date; returns how many were recomputed. An entry without room
// in the derived budget is left empty and counted in the window's `instrument_not_computed`.
std::size_t refresh_histogram_states(PlotWindow& window, const Dataset& ds);

// The bars, baselines, labels, cursor bins and separators over `area` (left, top, right, bottom),
// from the window's entries (refresh them first). No background. With a `measure`, a band's label
// is cut with "…" where it would reach its peak text.
std::vector<PaintShape> histogram_shapes(const PlotWindow& window, const Dataset& ds, double cursor,
                                         std::array<float, 4> area, const Palette& palette,
                                         const TextMeasure& measure = {});

}  // namespace lum
