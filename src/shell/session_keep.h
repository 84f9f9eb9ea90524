#pragma once
// What installing a recording or applying a layout changes, set aside until the new state is
// whole, so that an action which throws part way leaves the session as it found it:
//
//   SessionKeep before(app, SessionKeep::Take::Recording);
//   try { ...install... } catch (...) { before.put_back(app); throw; }
//
// Everything kept by copy is copied before anything is moved: a copy that throws leaves the
// session untouched. A recording being replaced is moved aside (the new one is built beside it).
// A layout never changes the samples of the open recording, only its channel list around them:
// the keep holds that list without its arrays (the recorded samples stay shared in the recording,
// the alias copies and formula results the layout removes are moved aside as it removes them), so
// that applying a layout costs what it builds, never a second recording.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/state.h"

namespace lum {

// The fields of AppState set aside, by how each action treats them.
// A new recording replaces these; a layout rebuilds the views of laps and keeps the recording's
// samples where they are.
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

// Called after each copy the keep makes, with what it copied ("glossary", "channel list"), when
// set: tests throw there.
inline void (*g_session_keep_copied)(std::string_view what) = nullptr;

class SessionKeep {
public:
    enum class Take : std::uint8_t { Recording, Layout };
    SessionKeep(AppState& app, Take take);
    // The state as it was; only once.
    void put_back(AppState& app) noexcept;
    // Recording: what the windows and formulas set aside derived from the old recording (curve
    // series, summaries, points, instrument pictures, formula results) is dropped, so that its room
    // goes to the new recording's layout. Only the old arrays are what a failed install puts back;
    // its curves are then marked not computed until prepare_curves_not_computed builds them again.
    void give_back_derived() noexcept;
    // The elevation job of the recording set aside, which a completed install abandons.
    std::optional<ElevationJob>& replaced_elevation_job() { return elevation_job_; }
    // Layout: removes every formula channel of `ds`, their results held here until the layout is
    // applied whole.
    void remove_formula_channels(Dataset& ds) noexcept;

private:
    void keep_channel_list(Dataset& ds, const std::vector<std::string>& alias_copies);
    void set_alias_copies_aside(Dataset& ds) noexcept;
    void put_channel_list_back(Dataset& ds) noexcept;
    void bring_arrays(std::size_t k, std::vector<Channel>& chs, std::size_t& from) noexcept;

    // Where a channel's arrays were as the layout began.
    struct SharedArrays {
        const double* values = nullptr;
        std::size_t value_count = 0;
        const double* time = nullptr;
        std::size_t time_count = 0;
        bool alias_copy = false;
        bool formula = false;
        bool held = false;  // the arrays are here, in the kept list, no longer in the recording
    };

    Take take_;
    // Layout: the channel list as it was, holding the arrays the layout removed.
    std::vector<Channel> channels_;
    std::vector<SharedArrays> arrays_;
    bool kept_list_ = false;
#define LUM_SESSION_KEEP_MEMBER(f) decltype(AppState::f) f##_{};
    LUM_SESSION_KEEP_DATA(LUM_SESSION_KEEP_MEMBER)
    LUM_SESSION_KEEP_RECORDING(LUM_SESSION_KEEP_MEMBER)
    LUM_SESSION_KEEP_REBUILT(LUM_SESSION_KEEP_MEMBER)
    LUM_SESSION_KEEP_SETTINGS(LUM_SESSION_KEEP_MEMBER)
#undef LUM_SESSION_KEEP_MEMBER
};

}  // namespace lum
