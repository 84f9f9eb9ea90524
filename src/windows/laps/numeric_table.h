#pragma once
// The numeric table as numbers and texts: the regular row grid over the recording at the
// window's rate, the cursor row, the nearest-sample value of each curve at a row, the rate
// groups of the menu and the tab-separated copy. The window (table_window.cpp) lays it out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/data.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

inline constexpr std::size_t kTableMaxRows = 2'000'000;
inline constexpr std::size_t kTableMaxCopyValues = 200'000;

// Row i stands for first + i * step.
struct TableGrid {
    double first = 0.0;
    double last = 1.0;
    double hz = 1.0;
    double step = 1.0;
    int decimals = 2;  // of the time column
    std::size_t rows = 1;
    double row_time(std::size_t i) const { return first + double(i) * step; }
};

// `table_hz` used within [0.01, 10000] over the shared axis, or over [0, 1] s when it spans nothing.
TableGrid table_grid(const Dataset& ds, double table_hz);
// The row nearest to the cursor, halves away from zero, kept within the grid.
std::size_t table_cursor_row(const TableGrid& grid, double cursor);
// The row under a point `y` below the top of the visible rows, scrolled by `scroll`.
std::size_t table_row_at(const TableGrid& grid, double y, double scroll, double row_height);

// The value cell: the curve's nearest sample at the row time less its shift, 3 decimals or "NaN".
std::string table_value_text(const PlotCurve& curve, const Dataset& ds, double row_time);
std::string table_time_text(const TableGrid& grid, std::size_t row);

// A line of the menu's rate choice: channels whose native rates lie within 1 % of each other.
struct TableRateGroup {
    double rate = 0.0;
    std::string names;  // ", "-separated, in curve order
};
// Highest rate first; channels without a rate are left out. Each rate is the native-rate estimate to
// nine significant digits, free of the time axis's rounding.
std::vector<TableRateGroup> table_rate_groups(const std::vector<PlotCurve>& curves, const Dataset& ds);
// "{rate}  ·  {names}": shortest rate text above 1 Hz, two decimals below; names of 43 characters
// or more cut to 41 and "…".
std::string table_rate_line(const TableRateGroup& group);
bool table_rate_selected(double table_hz, double rate);

// The rows that Copy takes: at most 200,000 values.
std::size_t table_copy_rows(const TableGrid& grid, std::size_t curve_count);
// Header and rows, tab-separated, each line ending with a line feed.
std::string table_copy_text(const std::vector<PlotCurve>& curves, const Dataset& ds, const TableGrid& grid);
// Under the Copy button while the copy leaves rows out; empty otherwise.
std::string table_copy_note(const TableGrid& grid, std::size_t curve_count);

}  // namespace lum
