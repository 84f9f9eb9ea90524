#pragma once
// The frame steps that live in the subsystems, declared for the frame update.

#include <cstdint>
#include <optional>
#include <vector>

#include <imgui.h>

#include "analysis/channel_panel.h"
#include "fusion/fusion_window.h"
#include "environment/splat_window.h"
#include "scene3d/scene3d_window.h"
#include "shell/fusion_run.h"
#include "shell/state.h"
#include "windows/time_graph/central_area_draw.h"
#include "windows/time_graph/curve_data.h"
#include "windows/frame/switcher_window.h"

namespace lum {

// Manual lap-cut mode keys, while split mode is on.
void lap_cut_keys(AppState& app);

// Menus of the menu bar other than File.
void draw_view_menu(AppState& app, bool has_recording);
void draw_tools_menu(bool has_recording, AppState& app, bool has_gps);
void draw_layout_menu(AppState& app, bool has_recording);
void draw_help_menu(AppState& app);

// The lap selector of the menu bar: one toggle per lap and "All"; reports into the two slots.
struct LapClick {
    bool all = false;
    std::optional<std::size_t> lap;
    bool any() const { return all || lap.has_value(); }
};
struct LapMarkerChange {
    std::size_t lap = 0;
    std::uint8_t code = 254;  // 254: no change reported
};
void lap_strip(const std::vector<Lap>& laps, const std::vector<std::size_t>& selection,
               const std::vector<std::uint8_t>& tags, LapClick& click, LapMarkerChange& marker);
// The marker popup of one lap button.
void lap_marker_menu(std::uint8_t current, std::size_t lap, LapMarkerChange& marker);

// The merge window and its actions, while `merge_open`.
void merge_window_step(AppState& app);
// The merge window's body: edits prefixes and offsets in place and reports what was clicked.
struct MergeWindowRequests {
    std::optional<std::size_t> remove;
    bool add = false;
    bool merge = false;
    bool close = false;
};
MergeWindowRequests show_merge_window(const std::string& base_label, std::optional<double> base_epoch,
                                      std::vector<MergeSource>& sources);

// Side panels.
void show_compare_panel(AppState& app);

// Dialog contents.
struct LapsWindowResult {
    bool recompute = false;
    std::optional<Range2> zoom;
};
LapsWindowResult show_laps_window(AppState& app);
bool show_aliases_window(const Dataset* recording, std::vector<AliasConfig>& aliases);
// A failed export leaves its message in `status_message`.
void show_glossary_window(const Dataset* recording, std::map<std::string, std::string>& glossary,
                          std::string& search, std::optional<std::string>& status_message);
void draw_maptiler_dialog(AppState& app);

// Steps with logic of their own.
void apply_cut_requests(AppState& app, std::vector<double> cuts);  // lap cuts placed in windows
void apply_alias_table(AppState& app);          // with curve rebinding
void split_confirm_step(AppState& app);         // the split-confirmation dialog
// The confirmation's content: the pending cuts, "✓ Apply" and "Cancel".
void confirm_cuts_dialog(const std::vector<double>& pending_cuts, bool& confirm, bool& cancel);
void apply_calibration_requests(AppState& app);
void show_function_reference(FunctionReferenceState& state);
// The virtual channels window while its editor is open; true when channels were added, changed or deleted.
bool show_virtual_channels_window(VirtualChannelEditor& editor, Dataset& ds);
void virtual_channels_step(AppState& app);
void rtk_window_step(AppState& app);
void poll_elevation_job(AppState& app);
// Starts the track-elevation job with source 0 (Open-Meteo), 1 (SRTM) or 2 (EU-DEM).
void start_elevation_job(AppState& app, std::uint8_t source);

// The toolkit's GPU render state for the 3D environment window, when it offers one.
std::optional<platform::GpuRenderState> toolkit_render_state();

}  // namespace lum
