/*
 * Draws a pannable, zoomable tile map into the remaining window space and returns the view it
 * used. Input comes first: the attribution link and the map button are submitted, then drag and
 * wheel change both the frame's view and the memory that carries it to the next frame. Tiles,
 * overlay, failure text and attribution are painted afterwards from that updated view, so the
 * picture follows the pointer without a frame of delay. With no source, the background and the
 * overlay are still drawn.
 */
#include "widgets/web_map.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "platform/services.h"
#include "platform/ui.h"

namespace lum {

namespace {

constexpr Rgba kBackground{222, 222, 218, 255};
constexpr double kWheelStep = 0.5;  // zoom levels per wheel notch

std::string tile_name(const TileKey& k) { return fmt::format("{}/{}/{}", k.z, k.x, k.y); }

}  // namespace

MercatorView web_map(MapTileSource* source, MapMemory& memory, LonLat home, const MapOverlayPaint& overlay) {
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f));
    // The attribution link first: the earlier item takes the pointer where the two overlap.
    std::string attribution;
    ImVec2 attr_at{}, attr_size{};
    bool attr_clicked = false;
    if (source && !source->provider().attribution.empty()) {
        attribution = ui::to_toolkit(source->provider().attribution);
        attr_size = ImGui::CalcTextSize(attribution.c_str());
        // The outer max keeps the link's corner inside a map smaller than its text.
        attr_at = ImVec2(std::max(p0.x, p0.x + size.x - attr_size.x - 6.0f), std::max(p0.y, p0.y + size.y - attr_size.y - 4.0f));
        ImGui::SetCursorScreenPos(attr_at);
        attr_clicked = ImGui::InvisibleButton("##map_attribution", ImVec2(std::max(attr_size.x, 1.0f), std::max(attr_size.y, 1.0f)));
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ui::record_last_item("link", source->provider().attribution, attr_clicked);
        if (attr_clicked && !source->provider().attribution_url.empty())
            platform::request_open_url(source->provider().attribution_url);
        // Back to the corner, so that the map button covers the whole area, including the part
        // under the link.
        ImGui::SetCursorScreenPos(p0);
    }
    ImGui::InvisibleButton("##web_map", size);
    ui::record_last_item("map", "web_map", false);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const ImGuiIO& io = ImGui::GetIO();
    const double max_zoom = source ? double(source->provider().max_zoom) : kMaxMapZoom;

    MercatorView view;
    view.rect = {p0.x, p0.y, p0.x + size.x, p0.y + size.y};
    // The clamp applies to this frame's view; the remembered zoom is left as it is until the wheel
    // changes it.
    view.zoom = std::clamp(memory.zoom, 0.0, max_zoom);
    view.centre = mercator_world(memory.centre.value_or(home));

    // Drag pans: the world point under the pointer stays under it.
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f) && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
        // Dividing by the scale turns pixels into world units. The signs are negative because
        // dragging right brings in what lies to the left. The vertical centre is held within 0 …
        // 1, the horizontal one is not clamped here.
        const double s = view.scale();
        view.centre = {view.centre[0] - io.MouseDelta.x / s, std::clamp(view.centre[1] - io.MouseDelta.y / s, 0.0, 1.0)};
        memory.center_at(mercator_lon_lat(view.centre));
    }
    if (hovered && io.MouseWheel != 0.0f) {
        const std::array<double, 2> at{io.MousePos.x, io.MousePos.y};
        // Must be read before the zoom changes: it is the world point the new centre is solved
        // for. With the pointer 100 pixels right of the middle, the centre ends up 100 / s left of
        // that point.
        const std::array<double, 2> under = view.screen_to_world(at);
        const double z = std::clamp(view.zoom + io.MouseWheel * kWheelStep, 0.0, max_zoom);
        // The centre moves only when the memory reports the zoom as set; otherwise the view stays
        // whole.
        if (memory.set_zoom(z)) {
            view.zoom = z;
            const double s = view.scale();
            const double mx = (view.rect[0] + view.rect[2]) * 0.5, my = (view.rect[1] + view.rect[3]) * 0.5;
            view.centre = {under[0] - (at[0] - mx) / s, std::clamp(under[1] - (at[1] - my) / s, 0.0, 1.0)};
            memory.center_at(mercator_lon_lat(view.centre));
        }
    }

    MapInteraction in;
    in.hovered = hovered;
    if (ImGui::IsMousePosValid()) in.pointer = std::array<double, 2>{io.MousePos.x, io.MousePos.y};
    // A click is a press and release on the map without a drag in between.
    const float threshold = io.MouseDragThreshold;
    // IsItemDeactivated speaks of the last submitted item, so no other item may be submitted
    // between the map button and this test. The distances are compared squared, and a press that
    // wandered past the threshold and came back is no click.
    if (ImGui::IsItemDeactivated() && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
        io.MouseDragMaxDistanceSqr[0] < threshold * threshold && in.pointer)
        in.click = in.pointer;

    Painter painter(ImGui::GetWindowDrawList());
    const PaintPoint a{float(view.rect[0]), float(view.rect[1])}, b{float(view.rect[2]), float(view.rect[3])};
    painter.push_clip(a, b);
    painter.draw(paint_rect(a, b, kBackground, 0.0f, true));
    if (source) {
        const double now = ImGui::GetTime();
        // Tile requests are made between begin_frame and end_frame, with one time for the whole
        // frame.
        source->begin_frame(now);
        // The view's zoom is fractional while tiles come in whole levels, capped at the provider's
        // highest.
        const int z = std::min(tile_zoom_for(view.zoom), source->provider().max_zoom);
        for (const VisibleTile& t : visible_tiles(view, z)) {
            const std::optional<MapTileSource::Drawn> d = source->tile(t.key, now);
            if (!d || !d->texture) continue;  // no texture without a GPU layer
            PaintShape img = paint_image({float(t.screen[0]), float(t.screen[1])}, {float(t.screen[2]), float(t.screen[3])},
                                         d->texture);
            // The tile drawn may be another than the one asked for, so its texture part and its
            // name come from the answer.
            img.uv = d->uv;
            img.text = tile_name(d->from);  // which tile, for the record
            painter.draw(img);
        }
        source->end_frame();
        // Arriving tiles are looked for while any is on its way.
        if (source->busy()) platform::request_repaint_after(0.1);
    }
    // Runs before the clip is popped, so that the overlay cannot paint outside the map.
    if (overlay) overlay(view, in, painter);
    painter.pop_clip();

    // Failing tiles say why at the top of the map, wrapped to its width, over a light band.
    if (source) {
        const std::string failure = tile_failure_text(source->failures());
        if (!failure.empty()) {
            const std::string t = ui::to_toolkit(failure);
            const float wrap = std::max(size.x - 12.0f, 40.0f);
            // Measured with the same wrap width as the drawing below, because the band's height
            // follows from the number of wrapped lines.
            const ImVec2 ts = ImGui::CalcTextSize(t.c_str(), nullptr, false, wrap);
            const ImVec2 at(p0.x + 6.0f, p0.y + 4.0f);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->PushClipRect(p0, ImVec2(p0.x + size.x, p0.y + size.y), true);
            dl->AddRectFilled(ImVec2(p0.x, p0.y), ImVec2(p0.x + size.x, at.y + ts.y + 4.0f), IM_COL32(255, 255, 255, 215));
            dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, IM_COL32(170, 30, 30, 255), t.c_str(), nullptr, wrap);
            dl->PopClipRect();
            ui::record_text_at(failure, Rgba{170, 30, 30, 255}, at, ts);
        }
    }

    // The attribution, bottom right, over a light band.
    if (!attribution.empty()) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Painted last to lie above tiles and overlay, at the position where the link's button was
        // submitted earlier.
        dl->AddRectFilled(ImVec2(attr_at.x - 3.0f, attr_at.y - 1.0f), ImVec2(p0.x + size.x, p0.y + size.y),
                          IM_COL32(255, 255, 255, 190));
        dl->AddText(attr_at, IM_COL32(40, 40, 40, 255), attribution.c_str());
        ui::record_text(source->provider().attribution);
    }
    return view;
}

}  // namespace lum
