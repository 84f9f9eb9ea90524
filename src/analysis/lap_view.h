#pragma once
// The lap view: selected laps laid end to end on one gap-free axis from 0, as a recording of its
// own that every window shows instead of the loaded one, and the way back from its times to the
// recording's.
//
// When the selected laps hold fewer than two samples of the shared axis, the view's shared axis
// is the two times [0, total] while channels on it carry 0 or 1 values: readers of a lap view
// take the shorter of axis and values.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/data.h"
#include "persistence/settings_types.h"
#include "windows/frame/window_enums.h"

namespace lum {

// One selected lap as a piece of the view.
struct LapSegment {
    double start = 0.0;   // on the recording's time scale (s)
    double end = 0.0;     // on the recording's time scale (s)
    double offset = 0.0;  // where the piece starts on the view's axis (s)
    bool operator==(const LapSegment&) const = default;
};

struct StitchedLaps {
    Dataset data;
    std::vector<LapSegment> segments;  // in view order
    double total = 0.0;                // duration of the view (s)
    std::vector<Lap> laps;             // recording lap numbers, times on the view's axis
};

// Pairs (source sample index, view time) of the recording's shared axis, in view order.
std::vector<std::pair<std::size_t, double>> stitched_time_axis(std::span<const LapSegment> segments,
                                                               const Dataset& recording);

// One recording channel remapped onto the view; raw samples are copied, never interpolated.
Channel stitch_channel(const Channel& channel, std::span<const std::pair<std::size_t, double>> axis,
                       std::span<const LapSegment> segments);

// The laps (any order, at least one) laid end to end in order of start.
StitchedLaps stitch_laps(const Dataset& recording, std::span<const Lap> laps);

// View times back to recording times; an empty table returns them unchanged.
std::vector<double> map_stitched_times(std::vector<double> times, std::span<const LapSegment> segments);

// What a save of a recording with edited laps stores: the remaining laps stitched, with manual
// cuts at the view starts of the second and later laps, no trigger, no gate, minimum lap 0.
struct StitchedSave {
    Dataset data;
    LapConfig laps;
};
StitchedSave stitch_for_save(const Dataset& recording, std::span<const Lap> laps);

// The lap-view fields of the application state, by reference.
struct LapViewFields {
    std::optional<Dataset>& lap_view;
    std::optional<std::pair<std::vector<LapSegment>, double>>& lap_segments;  // with the total
    std::vector<Lap>& lap_view_laps;
    double& cursor;
};

struct LapViewChange {
    bool had_view = false;
    bool has_view = false;
    // The displayed data set may have changed: maps must rebuild their tracks from it.
    bool maps_stale() const { return had_view || has_view; }
};

// Clears the view, then builds it from the selected laps when compare mode is off and a recording
// is loaded, clamping the cursor into [0, total]. Curves are re-prepared by the caller against the
// displayed data set; maps too when `maps_stale()`.
LapViewChange apply_lap_selection(const Dataset* recording, std::span<const Lap> laps,
                                  std::span<const std::size_t> selection, bool compare_mode, LapViewFields out);

}  // namespace lum
