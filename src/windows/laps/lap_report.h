#pragma once
// The lap report and the lap trend as numbers, texts and shapes: the report's rows (the laps, or
// the whole run when none is defined), its best lap and cell texts; the trend's plot rectangle,
// lap slots, hovered lap, per-curve range and points, labels and readout. The windows
// (lap_report_window.cpp, trend_window.cpp) lay them out and sense the pointer.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/paint_shapes.h"
#include "base/text_fit.h"
#include "model/data.h"
#include "shell/theme.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// ---- lap report ----

// The laps themselves, or the whole-run row over the shared axis when there is none; none when
// there is neither (no data).
struct LapReportRows {
    std::vector<Lap> laps;
    bool whole_run = false;
};
std::optional<LapReportRows> lap_report_rows(std::span<const Lap> laps, const Dataset& ds);

// The strictly shortest row, the first of equals; none below 2 rows.
std::optional<std::size_t> best_lap_row(std::span<const Lap> rows);

// A statistic cell: "{:.3f}", or "—" when not finite.
std::string lap_stat_text(double v);

// The texts of one row: lap label, start, duration, then min, max and mean of each curve.
std::vector<std::string> lap_report_row_texts(const Lap& lap, bool whole_run, const LapStatsTable& stats,
                                              std::size_t row);

// The columns' widths: each at least what its widest text needs; when they all fit in
// `available`, the room left is shared among them so that the table spans the width (no
// scrolling); otherwise the needed widths, and the table scrolls.
std::vector<float> lap_report_column_widths(std::span<const float> needed, float available);

// ---- lap trend ----

using TrendRect = std::array<float, 4>;  // left, top, right, bottom

// The plot rectangle P inside the area A: 14 in on both sides, 10 from the top, 24 from the bottom.
TrendRect trend_plot_rect(const TrendRect& area);
// Centre x of lap i's slot among n.
float trend_slot_x(const TrendRect& plot, std::size_t n, std::size_t i);
// The lap under the pointer's x, the margins counting as the first and last laps.
std::size_t trend_hovered_lap(const TrendRect& plot, std::size_t n, float x);
// Every i-th lap is labelled, i = max(1, n / 12).
std::size_t trend_label_step(std::size_t n);

// The chosen statistic of each lap; Range is max − min.
std::vector<double> trend_values(std::span<const LapStat> stats, TrendStat stat);
// Smallest to largest finite value, widened when flat, (0, 1) without one.
std::array<double, 2> trend_range(std::span<const double> values);
// The points of the finite values, in lap order.
std::vector<PaintPoint> trend_points(std::span<const double> values, double lo, double hi, std::size_t n,
                                     const TrendRect& plot);

std::string trend_stat_label(TrendStat stat);
// "Lap {}  ·  {:.3} s".
std::string trend_header_text(const Lap& lap);

// Everything the trend paints in the area, for laps and stats of equal count (at least 2);
// `hover_x` is the pointer's x while it is over the area. With a `measure`, a read-out line wider
// than the area gives way in its name, never in its value.
struct TrendPicture {
    std::vector<PaintShape> shapes;
    std::optional<std::size_t> hovered;
};
TrendPicture trend_picture(const PlotWindow& window, const Dataset& ds, std::span<const Lap> laps,
                           const LapStatsTable& stats, const TrendRect& area, std::optional<float> hover_x,
                           const Palette& palette, const TextMeasure& measure = {});

}  // namespace lum
