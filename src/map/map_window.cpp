/*
 * Draws the GPS map in a floating window, and a small track thumbnail. The window function settles
 * placement and flags, lets the view function draw the content, then pushes the window back into
 * the central area. Within the view the order matters: the title bar may rebuild the track or ask
 * for a fit, the fit and the follow mode then set centre and zoom, and only after that is the map
 * drawn with its overlay. A placement click travels back through a local variable and is applied
 * once the map is drawn.
 */
#include "map/map_window.h"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/ellipsis.h"
#include "base/text.h"
#include "map/map_frame.h"
#include "map/map_overlay.h"
#include "map/tile_cache.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "widgets/map_tiles.h"
#include "widgets/web_map.h"
#include "windows/time_graph/curve_menus.h"
#include "windows/frame/window_frame.h"
#include "windows/frame/window_frame_window.h"

namespace lum {

namespace {

constexpr Rgba kPromptColour{245, 166, 35, 255};
constexpr float kTitleSize = 14.0f;

// Reads the tile settings at the moment of the call. `show_map_view` keeps the result in the map,
// so this runs once per map and kind of tiles.
std::shared_ptr<MapTileSource> make_source(const TileProvider& p) {
    const MapTileSettings& s = map_tile_settings();
    return std::make_shared<MapTileSource>(p, s.fetch, http_tile_fetch(s.fetch), shared_tile_cache());
}

}  // namespace

std::string map_window_title() { return tr("🗺  Carte GPS", "🗺  GPS map"); }

std::shared_ptr<MapTileSource> osm_tiles() { return make_source(map_tile_settings().street); }
std::shared_ptr<MapTileSource> satellite_tiles() { return make_source(map_tile_settings().satellite); }

// Stretches longitude and latitude separately to fill the rectangle less 8 points on each side, so
// the drawing does not keep the track's proportions.
void draw_mini_track(const MapView& map, ImDrawList* dl, const std::array<float, 4>& rect) {
    const float x0 = rect[0] + 8.0f, y0 = rect[1] + 8.0f, x1 = rect[2] - 8.0f, y1 = rect[3] - 8.0f;
    const GpsTrack& t = map.track;
    Painter painter(dl);
    // A track with no extent in one direction would divide by zero below, so it gets the map
    // symbol instead. The negated comparisons also send NaN bounds this way.
    if (t.points.size() < 2 || !(t.lat_min < t.lat_max) || !(t.lon_min < t.lon_max)) {
        painter.draw(paint_text({(x0 + x1) * 0.5f, (y0 + y1) * 0.5f}, TextAnchor::Centre, TextFont::Proportional, 24.0f,
                                Rgba{160, 160, 160, 255}, "🗺"));
        return;
    }
    const double w = x1 - x0, h = y1 - y0;
    std::vector<PaintPoint> pts;
    // Each fix is latitude first. The lowest latitude lands on y1, the bottom edge, as screen y
    // grows downwards.
    for (const LatLon& f : mini_track_fixes(t))
        pts.push_back({float(x0 + (f[1] - t.lon_min) / (t.lon_max - t.lon_min) * w),
                       float(y1 - (f[0] - t.lat_min) / (t.lat_max - t.lat_min) * h)});
    painter.draw(paint_polyline(std::move(pts), Rgba{60, 156, 255, 255}, 1.6f));
}

void map_title_label(float max_width) {
    ImFont* bold = ui::font(ui::Font::Bold);
    // Measures the converted text, the form that is drawn below, so that the cut falls where the
    // drawn title really ends.
    const auto width_of = [&](std::string_view s) {
        const std::string k = ui::to_toolkit(s);
        return bold->CalcTextSizeA(kTitleSize, FLT_MAX, 0.0f, k.c_str(), k.c_str() + k.size()).x;
    };
    // In a narrow map the buttons keep their room and the title is cut.
    const std::string title = fit_with_ellipsis(map_window_title(), std::max(max_width, 0.0f), width_of);
    if (width_of(title) > max_width) return;  // not even "…" fits beside the buttons
    const std::string t = ui::to_toolkit(title);
    const Rgba colour = current_palette()[10];
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float row = ImGui::GetFrameHeight();
    const ImVec2 ts = bold->CalcTextSizeA(kTitleSize, FLT_MAX, 0.0f, t.c_str(), t.c_str() + t.size());
    // Centres the text in the height of a button row, level with the title buttons.
    const ImVec2 at(p.x, p.y + (row - ts.y) * 0.5f);
    ImGui::GetWindowDrawList()->AddText(bold, kTitleSize, at, ui::to_u32(colour), t.c_str(), t.c_str() + t.size());
    ui::record_text_at(title, colour, at, ts);
}

// The map keeps channel names, while the picker works with indices, so the name is looked up first
// and the choice written back as a name. A name the recording lacks leaves the picker without a
// current entry. `changed` is only ever set, never cleared, so one flag can serve both
// coordinates.
void pick_channel_by_name(const Dataset& shown, std::string& name, bool& changed) {
    std::optional<std::size_t> current;
    for (std::size_t i = 0; i < shown.channels.size(); ++i)
        if (shown.channels[i].name == name) {
            current = i;
            break;
        }
    if (const std::optional<std::size_t> picked = channel_picker(shown, current); picked && *picked < shown.channels.size()) {
        name = shown.channels[*picked].name;
        changed = true;
    }
}

void position_channels_menu(std::string& lat_channel, std::string& lon_channel, const Dataset& shown, bool& changed) {
    ui::label_dimmed(tr("Canaux de position (degrés)", "Position channels (degrees)"));
    // Submenus of one depth share the toolkit's window, so each pushes its own id: one search text each.
    if (ui::begin_menu(fmt::format("{} : {}", "Latitude", lat_channel) + "##map_lat")) {
        ImGui::PushID("map_lat");
        pick_channel_by_name(shown, lat_channel, changed);
        // The toolkit keeps its id stack per window, so the id is popped while the submenu's
        // window is still the current one.
        ImGui::PopID();
        ui::end_menu();
    }
    if (ui::begin_menu(fmt::format("{} : {}", "Longitude", lon_channel) + "##map_lon")) {
        ImGui::PushID("map_lon");
        pick_channel_by_name(shown, lon_channel, changed);
        ImGui::PopID();
        ui::end_menu();
    }
}

// Draws the buttons first, since they decide how much room is left for the title. Changes made
// here act on the rest of the same frame, except maximizing, which `show_map_window` picks up on
// its next call.
void map_title_bar(MapView& map, const Dataset& shown) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // From the right edge leftwards; in a narrow map the buttons that do not fit go into the ⚙ menu.
    const TitleButton buttons[] = {
        {TitleButton::Kind::Close, "", tr("Fermer", "Close")},
        {TitleButton::Kind::Maximize, "", tr("Agrandir au maximum", "Maximize")},
        {TitleButton::Kind::Button, "Auto-zoom", tr("Recadrer la carte sur tout le trajet", "Fit the map to the whole track")},
        {TitleButton::Kind::Toggle, tr("Centrage", "Center"),
         tr("Garder la voiture au centre de l'écran (suit le curseur)",
            "Keep the car centered on screen (follows the cursor)"),
         map.follow},
        {TitleButton::Kind::Toggle, "Satellite",
         tr("Basculer plan (OSM) / vue satellite (Esri)", "Toggle map (OSM) / satellite (Esri)"), map.satellite},
    };
    bool changed = false;
    const TitleRow r = title_bar_buttons(
        buttons, true,
        TitleMenu{"⚙##map_channels", tr("Choisir les canaux latitude / longitude", "Pick the latitude / longitude channels"),
                  true, [&] { position_channels_menu(map.lat_channel, map.lon_channel, shown, changed); }});
    // The case numbers are positions in `buttons` above, so the two must be changed together. No
    // click gives the array's size, 5, which falls to the default.
    switch (r.clicked.value_or(std::size(buttons))) {
        case 0: map.open = false; break;
        case 1: map.maximize_requested = true; break;
        // `fit_map` runs later in the same frame and does the work.
        case 2: map.fitted = false; break;
        case 3: map.follow = !map.follow; break;
        case 4: map.satellite = !map.satellite; break;
        default: break;
    }
    // Done once after the menu has closed its pass, with whatever names it left; the rebuild also
    // requests a new fit.
    if (changed) refresh_map_track(map, shown);
    // The title goes into the gap that the buttons left free.
    ImGui::SetCursorScreenPos(ImVec2(r.title_left, p.y));
    map_title_label(r.title_right - r.title_left);
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + r.height + st.ItemSpacing.y));
    // An empty item after moving the cursor by hand: the toolkit extends a window's content only
    // through items, not through cursor moves.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

// One frame of the map's content. All widgets sit under one pushed id, which is popped at the end;
// an early return in between would leave the id stack unbalanced.
void show_map_view(MapView& map, const Dataset& shown, double& cursor) {
    ImGui::PushID("gps_map_view");
    // 1–2. Where the marker stands and which way it points.
    const std::optional<LonLat> cursor_at = cursor_position(map.track, cursor);
    // Position and heading are taken before the title bar, so a track rebuilt there moves the
    // marker from the next frame on.
    const std::optional<double> heading = map_heading(shown, cursor);
    // 3. Title bar.
    map_title_bar(map, shown);
    // 4. The placement prompt; Escape ends the placement.
    if (map.placing_gate && ui::consume_key(ui::Key::Escape)) cancel_gate_placement(map);
    // The presence of the first point tells which of the two clicks is awaited.
    if (map.placing_gate)
        ui::label_colored(kPromptColour, map.gate_first
                                             ? tr("🏁 Porte : cliquez le SECOND point (Échap : annuler)",
                                                  "🏁 Gate: click the SECOND point (Esc: cancel)")
                                             : tr("🏁 Porte : cliquez le PREMIER point sur la carte (Échap : annuler)",
                                                  "🏁 Gate: click the FIRST point on the map (Esc: cancel)"));
    // 5. No fix.
    if (map.track.points.empty())
        ui::label_colored(kPromptColour,
                          tr("Aucune trace exploitable — choisissez les canaux latitude/longitude (menu ⚙).",
                             "No usable track — pick the latitude/longitude channels (⚙ menu)."));
    // 6–7. Fit, then follow.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Runs after the title bar and the prompts, so the area measured is what they leave for the
    // map. Following comes second: it replaces the fitted centre with the cursor's fix but keeps
    // the fitted zoom.
    fit_map(map, avail.x, avail.y);
    if (map.follow && cursor_at) map.memory.center_at(*cursor_at);
    // 8. Tile source, made on first use.
    std::shared_ptr<MapTileSource>& slot = map.satellite ? map.satellite_source : map.street_source;
    // Each kind of tiles has its own slot, so switching to satellite and back reuses the first
    // source.
    if (!slot) slot = map.satellite ? satellite_tiles() : osm_tiles();
    // 9–10. Highlight, overlay, map.
    std::optional<LatLon> clicked;
    MapOverlay overlay;
    overlay.highlight_range = highlight_range(map.track, map.highlight);
    overlay.cursor = cursor_at;
    overlay.heading = heading;
    overlay.gate = map.gate;
    overlay.gate_first = map.gate_first;
    overlay.placing_gate = map.placing_gate;
    // A view into the track's own storage: the track must not be rebuilt between here and the end
    // of `web_map`.
    overlay.world = map.track.world;
    overlay.clicked = &clicked;
    // Track and highlight need a cache each. They cover different ranges, so a shared one would be
    // rebuilt twice in every frame.
    overlay.track_cache = &map.track_lines;
    overlay.highlight_cache = &map.highlight_lines;
    overlay.track_generation = map.track_generation;
    web_map(slot.get(), map.memory, map.home, [&](const MercatorView& view, const MapInteraction& in, Painter& p) {
        for (const PaintShape& s : paint_map_overlay(overlay, view, in)) p.draw(s);
    });
    // 11. A placement click.
    if (clicked) take_gate_click(map, *clicked);
    ImGui::PopID();
}

// Returns the window's outer rectangle after it was moved into the area, or nothing for a closed
// map. A map closed through its title bar in this frame still returns its rectangle once.
std::optional<std::array<float, 4>> show_map_window(MapView& map, const Dataset& shown, double& cursor,
                                                    const ScreenRect& area) {
    if (!map.open) return std::nullopt;
    const FrameMargins margins = window_frame_margins();
    if (map.maximize_requested) {
        // Cleared as it is turned into a placement request, which is consumed further down in this
        // same call.
        map.maximize_requested = false;
        map.placement_request = maximize_placement(area, margins);
    }
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoScrollWithMouse;
    // The toolkit makes the window's identity from the part after ###, so the map's id alone keeps
    // several maps apart, whatever the text before it.
    const std::string label = "Carte GPS###gps_map_window" + std::to_string(map.id);
    // Looks at the window as the previous frame left it; one that fills the area can be neither
    // moved nor resized.
    if (const ImGuiWindow* before = ImGui::FindWindowByName(label.c_str()))
        if (fills_area({before->Pos.x, before->Pos.y, before->Pos.x + before->Size.x, before->Pos.y + before->Size.y},
                       area))
            flags |= ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize;
    // Only a default for a window never shown before; a requested size below replaces it.
    ImGui::SetNextWindowSize(ImVec2(520, 420), ImGuiCond_FirstUseEver);
    if (map.placement_request) {
        // Copied before the reset, which would destroy the value still being read.
        const PlacementRequest pr = *map.placement_request;
        map.placement_request.reset();
        ImGui::SetNextWindowPos(ImVec2(pr.pos[0], pr.pos[1]), ImGuiCond_Always);
        if (pr.size) {
            // The requested size excludes the frame, so the margins are added to get the outer
            // size. Resizing is blocked for this frame only, as the flags are built anew on each
            // call.
            ImGui::SetNextWindowSize(ImVec2((*pr.size)[0] + margins.x, (*pr.size)[1] + margins.y), ImGuiCond_Always);
            flags |= ImGuiWindowFlags_NoResize;
        }
    }
    std::array<float, 4> outer{};
    // A false result skips the content only; `End` is still called for it, as the toolkit demands.
    if (ImGui::Begin(label.c_str(), nullptr, flags)) show_map_view(map, shown, cursor);
    const ImGuiWindow* win = ImGui::GetCurrentWindow();
    // Kept inside the central area.
    const float w = std::min(win->Size.x, std::max(area[2] - area[0], 1.0f));
    const float h = std::min(win->Size.y, std::max(area[3] - area[1], 1.0f));
    // For an area from 0 to 1000 and a window 520 wide at x = 700, the upper limit is 480 and the
    // window moves there. The inner `max` keeps the upper limit from falling below the lower one,
    // which `clamp` does not allow.
    const float x = std::clamp(win->Pos.x, area[0], std::max(area[0], area[2] - w));
    const float y = std::clamp(win->Pos.y, area[1], std::max(area[1], area[3] - h));
    if (x != win->Pos.x || y != win->Pos.y) ImGui::SetWindowPos(ImVec2(x, y));
    // The position is the corrected one, the size the window's own, uncut even when it exceeds the
    // area.
    outer = {x, y, x + win->Size.x, y + win->Size.y};
    ImGui::End();
    return outer;
}

}  // namespace lum
