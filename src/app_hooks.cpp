/*
 * Connects the application's hooks to the menus, lap handling and channel code. The drawing hooks
 * either set a flag in the state or report a click to the caller, while the applying hooks change
 * the state and then call the shared routine that brings laps, aliases or curves into line. The
 * virtual-channel and GNSS steps follow one pattern: run the window, then pass on a change only if
 * it reports one. Hooks with an empty body leave the state as it is.
 */
#include "app_hooks.h"

#include <algorithm>

#include "app.h"
#include "platform/panel_layout.h"
#include "platform/ui.h"
#include "analysis/vchan.h"
#include "shell/hooks.h"
#include "shell/rebind.h"

namespace lum {

namespace {

// The virtual-channel editor belongs to the formula subsystem; until it is drawn nothing changes.
bool show_virtual_channels_window(VirtualChannelEditor&, Dataset&) { return false; }
// The GNSS correction window belongs to its own subsystem; until then it hands over nothing.
std::optional<std::vector<ComputedChannel>> show_rtk_window(RtkWindowState&, const Dataset&) { return std::nullopt; }

}  // namespace

void lap_cut_keys(AppState&) {}

void draw_help_menu(AppState& app) {
    if (ui::menu_item(tr("📖  Guide d'utilisation", "📖  User guide"))) show_user_guide(app);
    ui::hover_text(tr("Ouvre l'aide dans le navigateur", "Opens the help in your browser"));
    if (ui::menu_item(tr("ℹ  À propos", "ℹ  About"))) app.about_open = true;
}

// Draws the laps and the All button on one row and reports clicks through click; the selection
// itself is not changed here. Without laps nothing is drawn.
void lap_strip(const std::vector<Lap>& laps, const std::vector<std::size_t>& selection,
               const std::vector<std::uint8_t>&, LapClick& click, LapMarkerChange&) {
    for (std::size_t i = 0; i < laps.size(); ++i) {
        // The selection holds positions in laps, not lap numbers: a first lap numbered 5 is found,
        // and reported when clicked, as 0.
        bool sel = std::find(selection.begin(), selection.end(), i) != selection.end();
        if (ui::selectable(fmt::format("{}##lap{}", laps[i].number, i), sel)) click.lap = i;
        ImGui::SameLine();
    }
    if (!laps.empty()) {
        if (ui::button(tr("Tout", "All"))) click.all = true;
        ui::hover_text(tr("Afficher tout le fichier (désélectionner)", "Show the whole file (deselect)"));
    }
}

void merge_window_step(AppState&) {}

void show_compare_panel(AppState&) {}

LapsWindowResult show_laps_window(AppState&) { return {}; }
void show_glossary_window(const Dataset*, std::map<std::string, std::string>&, std::string&) {}
// Adds the cuts to the manual ones and keeps the list ascending. Duplicates stay: 10, 40 plus 25,
// 10 gives 10, 10, 25, 40. The laps are recomputed last, from the sorted list, even when cuts is
// empty.
void apply_cut_requests(AppState& app, std::vector<double> cuts) {
    auto& manual = app.lap_config.manual;
    manual.insert(manual.end(), cuts.begin(), cuts.end());
    std::sort(manual.begin(), manual.end());
    recompute_laps(app);
}

void apply_alias_table(AppState& app) { apply_aliases_rebinding(app); }
void split_confirm_step(AppState&) {}
void show_scene3d_window(Scene3dState&, const Dataset&, double&, ImVec4) {}
void show_environment_window(EnvironmentViewState&, const Dataset&, double&, ImVec4) {}
// Passes the formula evaluation in as a callback, so apply_cal_requests can have virtual channels
// computed on the dataset it supplies.
void apply_calibration_requests(AppState& app) {
    apply_cal_requests(app, [](Dataset& ds) { return eval_virtual_channels(ds); });
}
void show_function_reference(FunctionReferenceState&) {}
// Needs a loaded dataset, which is dereferenced unchecked. The curve names are saved first because
// the window may alter the dataset, and formula_channels_changed needs the names from before.
void virtual_channels_step(AppState& app) {
    const AllCurveNames names = save_all_curve_names(app);
    if (show_virtual_channels_window(app.vchan_editor, *app.dataset)) formula_channels_changed(app, names);
}
// Also needs a loaded dataset. The channels are moved on to add_computed_channels, and an empty
// optional adds nothing.
void rtk_window_step(AppState& app) {
    if (std::optional<std::vector<ComputedChannel>> channels = show_rtk_window(app.rtk_window, *app.dataset))
        add_computed_channels(app, std::move(*channels));
}
void poll_elevation_job(AppState&) {}

std::optional<GpuRenderState> toolkit_render_state() { return std::nullopt; }

}  // namespace lum
