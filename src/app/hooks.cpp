/*
 * Joins the frame update to the subsystems: the steps here take what a window or a job hands back,
 * change the application state with it, then do the follow-up. That follow-up is a lap
 * recomputation, a notice in the status strip or a request for another frame. The order inside a
 * step matters, since the follow-up reads the state just changed.
 */
#include "app/hooks.h"

#include <algorithm>

#include "app/app.h"
#include "platform/gpu.h"
#include "platform/panel_layout.h"
#include "platform/ui.h"
#include "analysis/aliases.h"
#include "analysis/vchan.h"
#include "persistence/settings_bounds.h"
#include "gnss/rtk_window.h"
#include "platform/services.h"
#include "shell/elevation_job.h"
#include "shell/hooks.h"
#include "shell/lap_actions.h"
#include "shell/rebind.h"

namespace lum {

void draw_help_menu(AppState& app) {
    if (ui::menu_item(tr("📖  Guide d'utilisation", "📖  User guide"))) show_user_guide(app);
    ui::hover_text(tr("Ouvre l'aide dans le navigateur", "Opens the help in your browser"));
    if (ui::menu_item(tr("ℹ  À propos", "ℹ  About"))) app.about_open = true;
}

void apply_cut_requests(AppState& app, std::vector<double> cuts) {
    // Windows show the lap view's axis while one exists: their cuts are mapped back first.
    add_window_cuts(app.lap_config.manual, std::move(cuts), shown_segments(app));
    // The manual cuts changed above are an input of the laps, so the laps are rebuilt after them.
    recompute_laps(app);
}

void apply_alias_table(AppState& app) {
    apply_aliases_rebinding(app);
    // With a count of 0 the status message already showing stays.
    if (app.aliases_over_budget > 0) {
        BoundCuts cuts;
        cuts.aliases_over_budget = app.aliases_over_budget;
        cuts.alias_budget_bytes = alias_copy_budget();
        app.status_message = bounds_notice(cuts);
    }
}
void apply_calibration_requests(AppState& app) {
    bool evaluated = false;
    // The flag is captured by reference, so the callback must not outlive this call; it stays
    // false when no formula was evaluated.
    apply_cal_requests(app, [&evaluated](Dataset& ds) {
        evaluated = true;
        return eval_virtual_channels(ds);
    });
    if (evaluated) say_formulas_not_computed(app);
}
void virtual_channels_step(AppState& app) {
    // Taken before the window is drawn, because the window may rename or remove the channels that
    // curves refer to.
    const AllCurveNames names = save_all_curve_names(app);
    if (show_virtual_channels_window(app.vchan_editor, *app.dataset)) {
        formula_channels_changed(app, names);
        say_formulas_not_computed(app);
    }
}
// Dereferences the dataset unchecked: the caller tests it first.
void rtk_window_step(AppState& app) {
    if (std::optional<std::vector<ComputedChannel>> channels = show_rtk_window(app.rtk_window, *app.dataset))
        add_computed_channels(app, std::move(*channels));
}
void poll_elevation_job(AppState& app) {
    // The worker wakes the frame loop when it delivers or starts a wait: only a countdown asks for frames.
    (void)poll_elevation_result(app);
    // A negative step means that no countdown needs a frame.
    const double step = elevation_countdown_step(app, steady_seconds());
    if (step >= 0.0) platform::request_repaint_after(step);
}

std::optional<platform::GpuRenderState> toolkit_render_state() { return platform::gpu_render_state(); }

}  // namespace lum
