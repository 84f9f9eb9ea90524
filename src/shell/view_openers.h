#pragma once
// Windows opened from the View menu: each constructor appends one window of its kind to the
// active panel with the title "name — #id" and advances the window-id counter; the GPS layout
// builds a whole new panel. Nothing happens without a recording.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/state.h"

namespace lum {

// "name — #id".
std::string window_title(const std::string& name, std::uint64_t id);
// The number that ends a title of that form; none for any other title.
std::optional<std::uint64_t> window_title_number(std::string_view title);

void add_instrument_window(AppState& app, WindowKind kind, const std::string& name);
void add_xy_window(AppState& app);
void add_xyz_window(AppState& app);
void add_table_window(AppState& app);
void add_histogram_window(AppState& app);
void add_psd_window(AppState& app);
void add_rainfall_window(AppState& app);
void add_gg_window(AppState& app);  // with acc_y and acc_x when both exist

// A map for the active panel unless it has one. Returns whether one was made.
bool add_gps_map(AppState& app);

// One prepared curve per name found with `find_channel`, palette colours 0, 1, … in order.
std::vector<PlotCurve> curves_for_existing_channels(const std::vector<std::string>& names, const Dataset& ds);

// A new active panel "GPS" with speed, course, altitude and fix-status windows and the map.
void add_gps_layout_panel(AppState& app);

}  // namespace lum
