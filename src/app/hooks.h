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
// The steps and windows of the analysis subsystem.
#include "analysis/aliases_window.h"
#include "analysis/compare_panel.h"
#include "analysis/function_reference_window.h"
#include "analysis/glossary_window.h"
#include "analysis/lap_selector_bar.h"
#include "analysis/laps_window.h"
#include "analysis/merge_window.h"
#include "analysis/split_confirm_dialog.h"
#include "analysis/vchan_window.h"
#include "windows/time_graph/central_area_draw.h"
#include "windows/time_graph/curve_data.h"
#include "windows/frame/switcher_window.h"

namespace lum {

// Menus of the menu bar other than File.
void draw_view_menu(AppState& app, bool has_recording);
void draw_tools_menu(bool has_recording, AppState& app, bool has_gps);
void draw_layout_menu(AppState& app, bool has_recording);
void draw_help_menu(AppState& app);

void draw_maptiler_dialog(AppState& app);

// Steps with logic of their own.
void apply_cut_requests(AppState& app, std::vector<double> cuts);  // lap cuts placed in windows
void apply_alias_table(AppState& app);          // with curve rebinding
void apply_calibration_requests(AppState& app);
void virtual_channels_step(AppState& app);
void rtk_window_step(AppState& app);
void poll_elevation_job(AppState& app);
// Starts the track-elevation job with source 0 (Open-Meteo), 1 (SRTM) or 2 (EU-DEM).
void start_elevation_job(AppState& app, std::uint8_t source);

// The toolkit's GPU render state for the 3D environment window, when it offers one.
std::optional<platform::GpuRenderState> toolkit_render_state();

}  // namespace lum
