#pragma once
// What installing a recording or applying a layout changes, set aside until the new state is
// whole, so that an action which throws part way leaves the session as it found it:
//
//   SessionKeep before(app, SessionKeep::Take::Recording);
//   try { ...install... } catch (...) { before.put_back(app); throw; }
//
// A recording being replaced is moved aside (the new one is built beside it); a layout applied to
// the open recording works on it in place, so the recording is copied first.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/state.h"

namespace lum {

// The fields of AppState set aside, by how each action treats them.
// Replaced by a new recording, kept by a layout (copied first, as the layout may change them).
#define LUM_SESSION_KEEP_DATA(X) X(dataset) X(lap_view) X(lap_view_segments)
// Only a new recording ends these; a layout leaves them as they are.
#define LUM_SESSION_KEEP_RECORDING(X) X(elevation_job) X(elevation_values) X(rtk_channels) X(compared_files)
// Both build these anew.
#define LUM_SESSION_KEEP_REBUILT(X) X(windows) X(map) X(panels)
// Both may change these, from the settings they bring.
#define LUM_SESSION_KEEP_SETTINGS(X)                                                                          \
    X(status_message) X(warning_line) X(cursor) X(shared_x_range) X(last_layout_json) X(active_panel)          \
    X(next_window_id) X(renaming_tab) X(layout_mode) X(touch_mode) X(touch_zoom) X(maptiler_key)               \
    X(channel_sort_az) X(lap_config) X(laps) X(pending_cuts) X(split_mode) X(split_confirm_open) X(laps_edited) \
    X(lap_selection) X(lap_tags) X(lap_view_laps) X(compare_selections) X(compare_focus) X(compare_color_next) \
    X(aliases) X(alias_channels) X(aliases_over_budget) X(glossary) X(fusion_config)

class SessionKeep {
public:
    enum class Take : std::uint8_t { Recording, Layout };
    SessionKeep(AppState& app, Take take);
    // The state as it was; only once.
    void put_back(AppState& app);
    // The elevation job of the recording set aside, which a completed install abandons.
    std::optional<ElevationJob>& replaced_elevation_job() { return elevation_job_; }

private:
    Take take_;
#define LUM_SESSION_KEEP_MEMBER(f) decltype(AppState::f) f##_{};
    LUM_SESSION_KEEP_DATA(LUM_SESSION_KEEP_MEMBER)
    LUM_SESSION_KEEP_RECORDING(LUM_SESSION_KEEP_MEMBER)
    LUM_SESSION_KEEP_REBUILT(LUM_SESSION_KEEP_MEMBER)
    LUM_SESSION_KEEP_SETTINGS(LUM_SESSION_KEEP_MEMBER)
#undef LUM_SESSION_KEEP_MEMBER
};

}  // namespace lum
