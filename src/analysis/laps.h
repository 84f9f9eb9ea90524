#pragma once
// Laps of a recording from three sources of cut times acting together (manual cuts, a threshold
// trigger on a channel, a GPS gate line), and the recomputation that keeps every lap list of the
// application, the selections and the markers in step with the lap settings.
//
//   compute_laps(ds, config, "gps_lat", "gps_lng")  -> laps numbered from 1, contiguous
//   recompute_laps(fields, map_channels)            -> refreshes laps, selections, markers, lap view

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/compare.h"
#include "analysis/lap_view.h"
#include "model/data.h"
#include "persistence/settings_types.h"
#include "windows/frame/window_enums.h"

namespace lum {

// Laps numbered 1..n, lap i spanning [bounds[i-1], bounds[i]].
std::vector<Lap> laps_from_bounds(std::span<const double> bounds);

// The calibrated samples of a channel on `reference`: as stored when the channel stands on that
// very axis (the same list, not equal values), else resampled onto it (NaN outside its span).
std::vector<double> lap_channel_values(const Dataset& ds, const std::vector<double>& reference,
                                       std::size_t channel);

// Laps of `ds` by the settings; the gate uses the channels named exactly `lat_name` / `lng_name`.
// Pure, never fails: no cut at all gives no lap.
std::vector<Lap> compute_laps(const Dataset& ds, const LapConfig& config, std::string_view lat_name,
                              std::string_view lng_name);

// Laps of every compared file with the same settings and names.
void compute_compare_laps(std::span<CompareFile> files, const LapConfig& config, std::string_view lat_name,
                          std::string_view lng_name);

// The position channels the gate is tested on: those chosen in the active panel's map when it
// has one, else the channels `find_channel` finds for gps_lat / gps_lng, else those names.
std::pair<std::string, std::string> lap_position_channels(
    const Dataset* recording, const std::optional<std::pair<std::string, std::string>>& map_channels);

inline constexpr std::uint8_t kNoLapMarker = 255;

// The lap fields of the application state, by reference.
struct LapFields {
    const Dataset* recording = nullptr;  // none: no recording loaded
    const LapConfig& config;
    bool compare_mode = false;
    std::vector<Lap>& laps;
    std::vector<std::size_t>& lap_selection;
    std::vector<std::uint8_t>& lap_markers;  // one per lap, kNoLapMarker = none
    bool& laps_edited;
    LapViewFields view;
    std::vector<CompareFile>& compare_files;
    std::vector<CompareSelection>& compare_selections;
    std::optional<std::size_t>& compare_drag_target;
};

// Recomputes the recording's laps and every compared file's, trims the lap selection, the
// markers and the compare selections to the new lists, clears `laps_edited`, then rebuilds the
// lap view (`apply_lap_selection`). Returns what `apply_lap_selection` returns.
LapViewChange recompute_laps(LapFields fields,
                             const std::optional<std::pair<std::string, std::string>>& map_channels);

}  // namespace lum
