/*
 * Runs one frame of the central area in either layout mode. In floating mode the placement
 * functions put requests on the windows, the windows are shown and report their outer rectangles,
 * and these are snapped and then stored back as fractions of the area. In tile mode the active
 * panel's tree is first matched to the open windows and the map, then drawn pane by pane through a
 * TileBehavior of references into the application state. Closing is deferred in both modes:
 * windows and map are removed after the drawing that still refers to them.
 */
#include "windows/time_graph/central_area_draw.h"

#include <algorithm>
#include <cfloat>

#include <fmt/format.h>
#include <imgui.h>

#include "base/ellipsis.h"
#include "base/text.h"
#include "map/map_window.h"
#include "platform/panel_layout.h"
#include "platform/ui.h"
#include "shell/status_text.h"
#include "shell/theme.h"
#include "shell/tile_layout.h"
#include "widgets/tiles.h"
#include "windows/time_graph/central_area.h"
#include "windows/frame/window_frame_window.h"

namespace lum {

void draw_empty_hint() {
    std::string text = tr("Aucune donnée.  « Ouvrir fichier… » en haut à gauche.",
                          "No data.  “Open file…” at the top left.");
    std::string t = ui::to_toolkit(text);
    ImVec2 size = ImGui::CalcTextSize(t.c_str());
    ImVec2 avail = ImGui::GetContentRegionAvail();
    ImVec2 pos = ImGui::GetCursorPos();
    // A text wider or higher than the room starts at the cursor instead of before it; in 400
    // points of room, a text of 100 is moved by 150.
    ImGui::SetCursorPos(ImVec2(pos.x + std::max(0.0f, (avail.x - size.x) * 0.5f),
                               pos.y + std::max(0.0f, (avail.y - size.y) * 0.5f)));
    ui::label(text);
}

namespace {

// The laps come from the lap view while it is on, otherwise from the application's own list, so
// the overlays follow what is on screen.
std::vector<OverlaySegment> frame_overlays(const AppState& app, const Dataset* shown) {
    const std::vector<Lap>& laps = app.lap_view ? app.lap_view_laps : app.laps;
    return build_compare_overlays(app.compare_mode, app.compare_selections, app.compare_focus, laps,
                                  app.compared_files, shown);
}

void draw_floating(AppState& app) {
    ui::begin_central_panel("##central_area");
    const ImVec4 r = ui::central_rect();
    const ScreenRect area{r.x, r.y, r.z, r.w};
    if (!app.dataset) draw_empty_hint();
    ui::end_central_panel();

    // Points into the optional, so it must not be used once the map is reset at the end of the
    // frame.
    MapView* map = app.map ? &*app.map : nullptr;
    const FrameMargins margins = window_frame_margins();
    place_proportionally(app.windows, map, area, app.central_rect, margins);
    // Runs after the proportional placement and writes the same request field, so the grid wins
    // while the count lasts.
    if (app.arrange_frames > 0) {
        arrange_in_grid(app.windows, map, area, margins);
        --app.arrange_frames;
    }
    // Last of the three, because it places just the windows that the two steps above left without
    // a request or rectangle.
    cascade_new_windows(app.windows, area, window_title_height(), margins);

    const Dataset* shown = app.shown();
    if (shown) {
        const std::vector<OverlaySegment> overlays = frame_overlays(app, shown);
        std::vector<ShownWindow> reports;
        for (std::size_t i = 0; i < app.windows.size(); ++i) {
            if (std::optional<ShownFrame> f = show_plot_window(app.windows[i], *shown, app.cursor, area, overlays))
                reports.push_back({i, f->outer, f->dragging});
        }
        // Must come before the loop that stores the rectangles: it recognises a resize by
        // comparing the reports with what was stored before this frame.
        snap_windows(app.windows, reports, area, margins);
        for (const ShownWindow& s : reports)
            if (s.index < app.windows.size()) app.windows[s.index].rect = normalised_rect(s.outer, area);
    }
    // The reports hold positions in the list, so closed windows are taken out after the last use
    // of those positions.
    std::erase_if(app.windows, [](const PlotWindow& w) { return !w.open; });
    if (app.map && shown) {
        if (std::optional<std::array<float, 4>> outer = show_map_window(*app.map, *shown, app.cursor, area))
            app.map->rect = normalised_rect(*outer, area);
    }
    if (app.map && !app.map->open) app.map.reset();
}

void draw_tile_mode(AppState& app) {
    // An active panel number past the end gives null, and the grid is then skipped.
    Panel* panel = app.active_panel < app.panels.size() ? &app.panels[app.active_panel] : nullptr;
    // Done before drawing so that the tree has a pane for each window opened since the last frame
    // and none for those removed.
    if (panel) sync_tile_tree(*panel, pane_list(app.windows, app.map));
    ui::begin_central_panel("##central_area");
    std::vector<Pane> closed;
    if (panel && panel->tree) {
        // Taken out of the panel while it is drawn, and put back.
        TileTree tree = std::move(*panel->tree);
        closed = draw_tiles(app, tree);
        panel->tree = std::move(tree);
    } else if (!app.dataset) {
        draw_empty_hint();
    }
    ui::end_central_panel();
    // Applied once the grid is finished, since the drawing holds references into the window list
    // that a removal would upset.
    apply_closed_panes(app, closed);
    // The map pane's own title bar closes the map.
    if (app.map && !app.map->open) app.map.reset();
}

}  // namespace

void draw_central_area(AppState& app) {
    if (app.layout_mode == LayoutMode::Tiles) draw_tile_mode(app);
    else draw_floating(app);
}

void draw_pane_header(const std::vector<PlotWindow>& windows, std::uint64_t window_id, bool& close) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The close button keeps its place at the right; the title takes what is left, cut with "…".
    const TitleButton buttons[] = {{TitleButton::Kind::Close, "", "Fermer"}};
    const TitleRow r = title_bar_buttons(buttons, true, TitleMenu{"»##pane_more", tr("Autres boutons", "More buttons"), false, {}});
    if (r.clicked) close = true;
    ImFont* bold = ui::font(ui::Font::Bold);
    constexpr float kTitleSize = 14.0f;
    // Measured with the font and size used for drawing below; another font would cut the title at
    // the wrong place.
    const auto width_of = [&](std::string_view s) {
        const std::string k = ui::to_toolkit(s);
        return bold->CalcTextSizeA(kTitleSize, FLT_MAX, 0.0f, k.c_str(), k.c_str() + k.size()).x;
    };
    const float room = r.title_right - r.title_left;
    std::string title = fit_with_ellipsis(pane_title(windows, Pane::window(window_id)), std::max(room, 0.0f), width_of);
    // When even the shortened title is too wide, nothing is drawn rather than running under the
    // buttons.
    if (width_of(title) > room) title.clear();
    const std::string t = ui::to_toolkit(title);
    const Rgba colour = current_palette()[10];
    const float row = std::max(r.height, kTitleSize);
    const ImVec2 ts = bold->CalcTextSizeA(kTitleSize, FLT_MAX, 0.0f, t.c_str(), t.c_str() + t.size());
    const ImVec2 at(r.title_left, p.y + (row - ts.y) * 0.5f);
    if (!title.empty()) {
        ImGui::GetWindowDrawList()->AddText(bold, kTitleSize, at, ui::to_u32(colour), t.c_str(), t.c_str() + t.size());
        ui::record_text_at(title, colour, at, ts);
    }
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + row));
    // Dear ImGui wants an item after the cursor is moved by hand for the move to count in the
    // window's extent; an empty one is enough.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

void draw_pane(TileBehavior& b, const Pane& pane) {
    if (pane.kind == Pane::Kind::Map) {
        if (b.map) show_map_view(*b.map, b.shown, b.cursor);
        return;
    }
    auto it = std::find_if(b.windows.begin(), b.windows.end(),
                           [&](const PlotWindow& w) { return w.id == pane.window_id; });
    // A pane whose window is no longer in the list draws nothing and is not reported as closed.
    if (it == b.windows.end()) return;
    // Keeps widgets with the same label in two tiles apart. The pop below must be reached, so
    // there is no return between them.
    ImGui::PushID(static_cast<int>(pane.window_id));
    bool close = false;
    draw_pane_header(b.windows, pane.window_id, close);
    ImGui::Separator();
    it->covered = false;  // a tile is drawn whole; what floating mode found under others no longer holds
    plot_window_body(*it, b.shown, b.cursor, b.overlays);
    ImGui::PopID();
    // Collected instead of acted on: erasing the window here would shift the list under the panes
    // still to be drawn.
    if (close) b.closed.push_back(pane);
}

std::vector<Pane> draw_tiles(AppState& app, TileTree& tree) {
    const Dataset* shown = app.shown();
    if (!shown) {
        draw_empty_hint();
        return {};
    }
    const std::vector<OverlaySegment> overlays = frame_overlays(app, shown);
    // The behaviour holds references to locals such as `overlays`, so it must not outlive this
    // call.
    TileBehavior b{{}, app.windows, app.map, *shown, app.cursor, overlays};
    // The panel number is part of the id, so two panels do not share the grid's toolkit state.
    const std::string id = fmt::format("tiles{}", app.active_panel);
    draw_tile_grid(id.c_str(), tree.panes.size(), tree.shares, [&](std::size_t k) { draw_pane(b, tree.panes[k]); });
    // A member is not moved on return by itself, so without std::move the list would be copied.
    return std::move(b.closed);
}

}  // namespace lum
