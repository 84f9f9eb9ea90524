/*
 * Runs one frame of the floating windows over the central panel. Windows are placed from the area,
 * arranged in a grid while a countdown lasts, then drawn, and the frames they report are snapped
 * and stored back relative to the area. Closed windows and a closed map are dropped at the end.
 */
#include "windows/central_area_draw.h"

#include <algorithm>

#include "app.h"
#include "platform/panel_layout.h"
#include "windows/central_area.h"
#include "windows/window_frame_window.h"

namespace lum {

void draw_central_area(AppState& app) {
    ui::begin_central_panel("##central_area");
    const ImVec4 r = ui::central_rect();
    const ScreenRect area{r.x, r.y, r.z, r.w};
    if (!app.dataset) draw_empty_hint();
    ui::end_central_panel();

    MapView* map = app.map ? &*app.map : nullptr;
    place_proportionally(app.windows, map, area, app.central_rect);
    const FrameMargins margins = window_frame_margins();
    if (app.arrange_frames > 0) {
        arrange_in_grid(app.windows, map, area, margins);
        --app.arrange_frames;
    }

    if (const Dataset* shown = app.shown()) {
        const std::vector<Lap>& laps = app.lap_view ? app.lap_view_laps : app.laps;
        const std::vector<OverlaySegment> overlays = build_compare_overlays(
            app.compare_mode, app.compare_selections, app.compare_focus, laps, app.compared_files, shown);
        std::vector<ShownWindow> reports;
        // Reports carry indices into app.windows, so the vector must keep its order and size until
        // they are used up; that is why closed windows are erased last.
        for (std::size_t i = 0; i < app.windows.size(); ++i) {
            if (std::optional<ShownFrame> f = show_plot_window(app.windows[i], *shown, app.cursor, area, overlays))
                reports.push_back({i, f->outer, f->dragging});
        }
        snap_windows(app.windows, reports, area, margins);
        // Stored after the snapping step, as a rectangle normalised to the area.
        for (const ShownWindow& s : reports)
            if (s.index < app.windows.size()) app.windows[s.index].rect = normalised_rect(s.outer, area);
    }
    app.windows.erase(std::remove_if(app.windows.begin(), app.windows.end(), [](const PlotWindow& w) { return !w.open; }),
                      app.windows.end());
    if (app.map && !app.map->open) app.map.reset();
}

}  // namespace lum
