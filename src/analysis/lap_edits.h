#pragma once
// Edits of the lap settings and of the lap list that the laps window and the cursor split mode
// make, without drawing: cuts at the cursor, the default trigger, erasing and merging laps,
// the split-mode keys and the confirmation of pending cuts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/lap_view.h"
#include "model/data.h"
#include "persistence/settings_types.h"
#include "windows/frame/window_enums.h"

namespace lum {

// Two cut times closer than this are the same cut.
inline constexpr double kSameCut = 1e-6;

// Bounds of the minimum lap time field (s).
inline constexpr double kMinLapLow = 0.5;
inline constexpr double kMinLapHigh = 3600.0;

// A time on the displayed axis as a recording time (through the lap view's segments, if any).
double recording_time(double shown_time, std::span<const LapSegment> segments);

// "Cut at cursor": the cursor mapped back, appended, the list sorted (duplicates allowed). This
// and the other additions of cuts below add none past kMaxLapCuts in all.
void add_manual_cut(std::vector<double>& manual, double cursor, std::span<const LapSegment> segments);

// The trigger a newly ticked box makes: the first channel, threshold 1, rising edge.
TriggerConfig default_trigger(const Dataset& ds);

// The shortest lap (the first of equal ones), only when there are at least two laps.
std::optional<std::size_t> best_lap_index(std::span<const Lap> laps);

// The lap list with what follows its positions.
struct LapListFields {
    std::vector<Lap>& laps;
    std::vector<std::size_t>& selection;
    std::vector<std::uint8_t>& markers;
    bool& laps_edited;
};

// Lap i spans to the end of lap i + 1, which goes with its marker and selection entries; laps
// renumbered. False (nothing changed) when lap i has no next lap.
bool merge_lap_with_next(LapListFields f, std::size_t i);
// Lap i removed with its marker and selection entries; laps renumbered. False when out of range.
bool erase_lap(LapListFields f, std::size_t i);

// The keys of the cursor split mode in one frame.
struct SplitKeys {
    bool l = false;
    bool enter = false;
    bool escape = false;
};

struct SplitFields {
    bool& split_mode;
    bool& confirm_open;
    std::vector<double>& pending;  // on the displayed axis, ascending
};

// One frame of split-mode keys (call only while the mode is on and no field holds the keys):
// Escape leaves the mode and drops the pending cuts; otherwise, while the confirmation is closed,
// L marks a cut at the cursor (not twice at one place) and Enter asks for confirmation.
void split_key_step(SplitFields f, SplitKeys keys, bool has_recording, double cursor);

// A pending cut at `t` unless one lies within kSameCut; the list stays sorted.
void add_pending_cut(std::vector<double>& pending, double t);

// Confirmed pending cuts: taken out of `pending`, mapped back through `segments`, appended to
// `manual`, which is sorted and rid of near duplicates (the first of a run stays).
void confirm_pending_cuts(std::vector<double>& manual, std::vector<double>& pending,
                          std::span<const LapSegment> segments);

// Cuts asked for by windows: mapped back, appended, the list sorted (not de-duplicated).
void add_window_cuts(std::vector<double>& manual, std::vector<double> cuts, std::span<const LapSegment> segments);

}  // namespace lum
