/*
 * Builds the starting application state and resets the central area for a recording; both leave
 * exactly one empty panel, with active_panel at 0 so that it indexes that panel.
 */
#include "shell/state.h"

#include "shell/hooks.h"

namespace lum {

std::string panel_title(std::size_t n) { return trf("Panneau {}", "Panel {}", n); }

void clear_to_one_panel(AppState& app) {
    app.windows.clear();
    app.map.reset();
    app.panels.clear();
    Panel first;
    first.name = panel_title(1);
    app.panels.push_back(std::move(first));
    app.active_panel = 0;
    // Ids can restart at 0 because no window or pane holding an earlier one is left.
    app.next_window_id = 0;
}

Prefs prefs_of(const AppState& app) { return Prefs{app.theme, app.lang, app.channel_panel_width}; }

AppState make_app_state(Lang lang, Theme theme) {
    AppState app;
    app.lang = lang;
    app.theme = theme;
    Panel first;
    first.name = panel_title(1);
    app.panels.push_back(std::move(first));
    app.environment = default_environment_state();
    return app;
}

}  // namespace lum
