#include "map/map_window.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "base/text.h"
#include "map/mini_track.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/instrument_background_draw.h"

namespace lum {

std::string map_window_title() { return tr("🗺  Carte GPS", "🗺  GPS map"); }

void draw_mini_track(const MapView& map, const Dataset& ds, ImDrawList* painter, const std::array<float, 4>& rect) {
    const std::vector<std::array<float, 2>> pts = mini_track_points(map, ds, rect);
    if (pts.size() < 2) return;
    std::vector<ImVec2> v;
    v.reserve(pts.size());
    for (const auto& p : pts) v.emplace_back(p[0], p[1]);
    painter->AddPolyline(v.data(), int(v.size()), ui::to_u32(current_palette()[11]), ImDrawFlags_None, 1.6f);
}

void show_map_view(MapView& map, const Dataset& shown, double& cursor) {
    (void)cursor;
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const std::array<float, 4> r{p0.x, p0.y, p0.x + std::max(avail.x, 1.0f), p0.y + std::max(avail.y, 1.0f)};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    instrument_background(dl, r[0], r[1], r[2], r[3]);
    draw_mini_track(map, shown, dl, r);
    ImGui::SetCursorScreenPos(ImVec2(r[0] + 8.0f, r[1] + 6.0f));
    ui::label_dimmed(tr("Fond de carte à venir", "Map tiles not available yet"));
}

std::optional<std::array<float, 4>> show_map_window(MapView& map, const Dataset& shown, double& cursor) {
    if (!map.open) return std::nullopt;
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::SetNextWindowSize(ImVec2(580, 380), ImGuiCond_FirstUseEver);
    if (map.placement_request) {
        const PlacementRequest& pr = *map.placement_request;
        ImGui::SetNextWindowPos(ImVec2(pr.pos[0], pr.pos[1]), ImGuiCond_Always);
        if (pr.size) {
            const ImGuiStyle& st = ImGui::GetStyle();
            const auto sz = *pr.size;  // inner size
            ImGui::SetNextWindowSize(ImVec2(sz[0] + st.WindowPadding.x * 2.0f, sz[1] + st.WindowPadding.y * 2.0f),
                                     ImGuiCond_Always);
            flags |= ImGuiWindowFlags_NoResize;
        }
        map.placement_request.reset();
    }
    const std::string title = map_window_title();
    const std::string label = ui::to_toolkit(title) + "###gps_map_window" + std::to_string(map.id);
    if (ImGui::Begin(label.c_str(), &map.open, flags)) {
        ui::record_text(title);
        show_map_view(map, shown, cursor);
    }
    const ImGuiWindow* win = ImGui::GetCurrentWindow();
    const std::array<float, 4> outer{win->Pos.x, win->Pos.y, win->Pos.x + win->Size.x, win->Pos.y + win->Size.y};
    ImGui::End();
    return outer;
}

}  // namespace lum
