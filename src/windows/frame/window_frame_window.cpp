#include "windows/frame/window_frame_window.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "base/text.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/frame/window_cover.h"
#include "windows/frame/window_frame.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

namespace {

struct SquareButton {
    bool clicked = false;
    ImVec2 g0, g1;
    ImU32 stroke = 0;
};

SquareButton title_bar_button(const char* id) {
    const float s = std::clamp(ImGui::GetFrameHeight(), 16.0f, 22.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    SquareButton b;
    b.clicked = ImGui::InvisibleButton(id, ImVec2(s, s));
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (hovered)
        dl->AddRectFilled(p, ImVec2(p.x + s, p.y + s),
                          ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered),
                          ImGui::GetStyle().FrameRounding);
    b.g0 = ImVec2(p.x + 0.3f * s, p.y + 0.3f * s);
    b.g1 = ImVec2(p.x + 0.7f * s, p.y + 0.7f * s);
    b.stroke = ImGui::GetColorU32(ImGuiCol_Text);
    return b;
}

}  // namespace

bool close_button() {
    const SquareButton b = title_bar_button("##close");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddLine(b.g0, b.g1, b.stroke, 1.0f);
    dl->AddLine(ImVec2(b.g1.x, b.g0.y), ImVec2(b.g0.x, b.g1.y), b.stroke, 1.0f);
    ui::record_last_item("button", "close_button", b.clicked);
    return b.clicked;
}

bool maximize_button() {
    const SquareButton b = title_bar_button("##maximize");
    ImGui::GetWindowDrawList()->AddRect(b.g0, b.g1, b.stroke, 0.0f, ImDrawFlags_None, 1.0f);
    ui::record_last_item("button", "maximize_button", b.clicked);
    return b.clicked;
}

void window_title_buttons(const std::string& title, WindowKind kind, bool& open, bool& maximize_request,
                          bool& fit_request) {
    if (close_button()) open = false;
    ui::hover_text(tr("Fermer", "Close"));
    ui::same_line();
    if (maximize_button()) maximize_request = true;
    ui::hover_text(tr("Agrandir au maximum", "Maximize"));
    if (kind == WindowKind::Xy) {
        ui::same_line();
        if (ui::button("Auto-zoom")) fit_request = true;
        ui::hover_text(tr("Recadrer sur l'étendue des données", "Fit to the data extent"));
    }
    ui::same_line();
    ImGui::AlignTextToFramePadding();
    ui::label_colored(current_palette()[10], title);
}

FrameMargins window_frame_margins() {
    const ImGuiStyle& st = ImGui::GetStyle();
    return {st.WindowPadding.x * 2.0f, st.WindowPadding.y * 2.0f};
}

float window_title_height() {
    const float row = std::max(std::clamp(ImGui::GetFrameHeight(), 16.0f, 22.0f), ImGui::GetFrameHeight());
    return ImGui::GetStyle().WindowPadding.y + row;
}

void plot_window_body(PlotWindow& w, const Dataset& shown, double& cursor, std::span<const OverlaySegment> overlays) {
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImRect body(p0, ImVec2(p0.x + std::max(avail.x, 1.0f), p0.y + std::max(avail.y, 1.0f)));
    window_kind_dispatch(w, {body.Min.x, body.Min.y, body.Max.x, body.Max.y}, shown, cursor, overlays);

    std::optional<std::size_t> dropped;
    if (ImGui::BeginDragDropTargetCustom(body, ImGui::GetID("body_drop"))) {
        if (const ImGuiPayload* pl = ImGui::AcceptDragDropPayload(kChannelPayload))
            if (pl->DataSize == int(sizeof(std::size_t))) dropped = *static_cast<const std::size_t*>(pl->Data);
        ImGui::EndDragDropTarget();
    }
    // Only channels can be dropped: anything else being dragged greys the body out.
    const ImGuiPayload* dragged = ImGui::GetDragDropPayload();
    const bool greyed = dragged && !dragged->IsDataType(kChannelPayload);
    if (greyed)
        ImGui::GetWindowDrawList()->AddRectFilled(body.Min, body.Max, ImGui::GetColorU32(ImGuiCol_ModalWindowDimBg));
    if (ui::recording()) {
        ui::ItemRecord zone;
        zone.kind = "drop_zone";
        zone.label = zone.id = "body_drop";
        zone.min = body.Min;
        zone.max = body.Max;
        zone.enabled = !greyed;
        ui::record().items.push_back(std::move(zone));
    }
    // The lap view keeps the loaded recording's channel list, so the index holds for both.
    if (dropped) add_dropped_channel(w, shown, *dropped);
}

bool box_under_windows_above(const ImGuiWindow* self, ScreenBox4 box) {
    const ImGuiContext& g = *GImGui;
    std::vector<ScreenBox4> above;
    bool past = false;
    for (const ImGuiWindow* o : g.Windows) {
        if (o == self) {
            past = true;
            continue;
        }
        if (!past || !o->WasActive || o->Hidden || (o->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip)))
            continue;
        above.push_back({o->Pos.x, o->Pos.y, o->Pos.x + o->Size.x, o->Pos.y + o->Size.y});
    }
    const ImVec2 d = g.IO.DisplaySize;
    return box_hidden(box, {0.0f, 0.0f, d.x, d.y}, above);
}

namespace {

// Whether the last frame left no pixel of `self` on screen: wholly under the windows drawn above
// it, or outside the display.
bool hidden_last_frame(const ImGuiWindow* self) {
    return box_under_windows_above(self, {self->Pos.x, self->Pos.y, self->Pos.x + self->Size.x, self->Pos.y + self->Size.y});
}

}  // namespace

std::optional<ShownFrame> show_plot_window(PlotWindow& w, const Dataset& shown, double& cursor,
                                           const ScreenRect& central, std::span<const OverlaySegment> overlays) {
    if (!w.open) return std::nullopt;
    const FrameMargins margins = window_frame_margins();
    if (w.maximize_request) {
        w.maximize_request = false;
        w.placement_request = maximize_placement(central, margins);
    }
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoScrollWithMouse;
    const std::string label = ui::to_toolkit(w.title) + "###plot_window" + std::to_string(w.id);
    const ImGuiWindow* before = ImGui::FindWindowByName(label.c_str());
    if (before)
        if (fills_area({before->Pos.x, before->Pos.y, before->Pos.x + before->Size.x, before->Pos.y + before->Size.y},
                       central))
            flags |= ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize;
    // Under other windows its body would be drawn for nobody: its curves wait until it shows again.
    w.covered = before && !w.placement_request && !w.maximize_request && hidden_last_frame(before);
    // Nor its frame: a software renderer fills every pixel of every window, seen or not.
    if (w.covered) {
        ImGui::SetNextWindowBgAlpha(0.0f);
        flags |= ImGuiWindowFlags_NoResize;
    }
    ImGui::SetNextWindowSize(ImVec2(kNewWindowSize[0], kNewWindowSize[1]), ImGuiCond_FirstUseEver);
    if (w.placement_request) {
        ImGui::SetNextWindowPos(ImVec2(w.placement_request->pos[0], w.placement_request->pos[1]), ImGuiCond_Always);
        if (w.placement_request->size) {
            const auto sz = *w.placement_request->size;  // inner size
            ImGui::SetNextWindowSize(ImVec2(sz[0] + margins.x, sz[1] + margins.y), ImGuiCond_Always);
            flags |= ImGuiWindowFlags_NoResize;
        }
        w.placement_request.reset();
    }
    ShownFrame out;
    if (w.covered) ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    const bool began = ImGui::Begin(label.c_str(), nullptr, flags);
    if (w.covered) ImGui::PopStyleVar();
    if (began && !w.covered) {
        ImGui::PushID(static_cast<int>(w.id));
        window_title_buttons(w.title, w.kind, w.open, w.maximize_request, w.fit_request);
        ImGui::Separator();
        plot_window_body(w, shown, cursor, overlays);
        ImGui::PopID();
    }
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    ImVec2 pos = win->Pos, size = win->Size;
    // Kept inside the central area: a window pushed past its edges comes back next frame.
    const float cx0 = central[0], cy0 = central[1];
    const float cx1 = std::max(central[2] - size.x, cx0), cy1 = std::max(central[3] - size.y, cy0);
    const ImVec2 kept(std::clamp(pos.x, cx0, cx1), std::clamp(pos.y, cy0, cy1));
    if (kept.x != pos.x || kept.y != pos.y) ImGui::SetWindowPos(kept);
    out.dragging = GImGui->MovingWindow == win;
    if (out.dragging && ImGui::IsMousePosValid()) {
        // Reported where the pointer takes the window, not where last frame's snap put it: a
        // window on an edge would otherwise snap onto that edge again and never leave it.
        const ImVec2 m = ImGui::GetIO().MousePos, off = GImGui->ActiveIdClickOffset;
        pos = ImVec2(std::clamp(m.x - off.x, cx0, cx1), std::clamp(m.y - off.y, cy0, cy1));
    }
    ImGui::End();
    out.outer = {pos.x, pos.y, pos.x + size.x, pos.y + size.y};
    return out;
}

void keep_above_central_windows() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* self = ImGui::GetCurrentWindow();
    for (int i = g.Windows.Size - 1; i >= 0 && g.Windows[i] != self; --i) {
        const std::string_view name = g.Windows[i]->Name;
        if (g.Windows[i]->Active && (name.find("###plot_window") != std::string_view::npos ||
                                     name.find("###gps_map_window") != std::string_view::npos)) {
            ImGui::BringWindowToDisplayFront(self);
            return;
        }
    }
}

}  // namespace lum
