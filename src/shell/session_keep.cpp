#include "shell/session_keep.h"

namespace lum {

namespace {

// `from` into `to`, leaving it empty when the action replaces it anyway, else copied.
template <class T>
void set_aside(T& to, T& from, bool move) {
    if (move)
        to = std::exchange(from, T{});
    else
        to = from;
}

}  // namespace

SessionKeep::SessionKeep(AppState& app, Take take) : take_(take) {
    const bool recording = take == Take::Recording;
    set_aside(dataset_, app.dataset, recording);
    set_aside(lap_view_, app.lap_view, recording);
    set_aside(lap_view_segments_, app.lap_view_segments, recording);
    if (recording) {
        // Only a new recording ends these; a layout leaves them as they are.
        elevation_job_ = std::exchange(app.elevation_job, std::nullopt);
        elevation_values_ = std::exchange(app.elevation_values, std::nullopt);
        rtk_channels_ = std::exchange(app.rtk_channels, std::nullopt);
        compared_files_ = std::exchange(app.compared_files, {});
    }
    // Both build the windows and panels anew.
    windows_ = std::exchange(app.windows, {});
    map_ = std::exchange(app.map, std::nullopt);
    panels_ = std::exchange(app.panels, {});
    status_message_ = app.status_message;
    warning_line_ = app.warning_line;
    cursor_ = app.cursor;
    shared_x_range_ = app.shared_x_range;
    last_layout_json_ = app.last_layout_json;
    active_panel_ = app.active_panel;
    next_window_id_ = app.next_window_id;
    renaming_tab_ = app.renaming_tab;
    layout_mode_ = app.layout_mode;
    touch_mode_ = app.touch_mode;
    touch_zoom_ = app.touch_zoom;
    maptiler_key_ = app.maptiler_key;
    channel_sort_az_ = app.channel_sort_az;
    lap_config_ = app.lap_config;
    laps_ = app.laps;
    pending_cuts_ = app.pending_cuts;
    split_mode_ = app.split_mode;
    split_confirm_open_ = app.split_confirm_open;
    laps_edited_ = app.laps_edited;
    lap_selection_ = app.lap_selection;
    lap_tags_ = app.lap_tags;
    lap_view_laps_ = app.lap_view_laps;
    compare_selections_ = app.compare_selections;
    compare_focus_ = app.compare_focus;
    compare_color_next_ = app.compare_color_next;
    aliases_ = app.aliases;
    alias_channels_ = app.alias_channels;
    aliases_over_budget_ = app.aliases_over_budget;
    glossary_ = app.glossary;
    fusion_config_ = app.fusion_config;
}

void SessionKeep::put_back(AppState& app) {
    app.dataset = std::move(dataset_);
    app.lap_view = std::move(lap_view_);
    app.lap_view_segments = std::move(lap_view_segments_);
    if (take_ == Take::Recording) {
        app.elevation_job = std::move(elevation_job_);
        app.elevation_values = std::move(elevation_values_);
        app.rtk_channels = std::move(rtk_channels_);
        app.compared_files = std::move(compared_files_);
    }
    app.windows = std::move(windows_);
    app.map = std::move(map_);
    app.panels = std::move(panels_);
    app.status_message = std::move(status_message_);
    app.warning_line = std::move(warning_line_);
    app.cursor = cursor_;
    app.shared_x_range = shared_x_range_;
    app.last_layout_json = std::move(last_layout_json_);
    app.active_panel = active_panel_;
    app.next_window_id = next_window_id_;
    app.renaming_tab = renaming_tab_;
    app.layout_mode = layout_mode_;
    app.touch_mode = touch_mode_;
    app.touch_zoom = touch_zoom_;
    app.maptiler_key = std::move(maptiler_key_);
    app.channel_sort_az = channel_sort_az_;
    app.lap_config = std::move(lap_config_);
    app.laps = std::move(laps_);
    app.pending_cuts = std::move(pending_cuts_);
    app.split_mode = split_mode_;
    app.split_confirm_open = split_confirm_open_;
    app.laps_edited = laps_edited_;
    app.lap_selection = std::move(lap_selection_);
    app.lap_tags = std::move(lap_tags_);
    app.lap_view_laps = std::move(lap_view_laps_);
    app.compare_selections = std::move(compare_selections_);
    app.compare_focus = compare_focus_;
    app.compare_color_next = compare_color_next_;
    app.aliases = std::move(aliases_);
    app.alias_channels = std::move(alias_channels_);
    app.aliases_over_budget = aliases_over_budget_;
    app.glossary = std::move(glossary_);
    app.fusion_config = std::move(fusion_config_);
}

}  // namespace lum
