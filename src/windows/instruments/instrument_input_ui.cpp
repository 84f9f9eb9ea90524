#include "windows/instruments/instrument_input_ui.h"

#include <imgui.h>

namespace lum {

InstrumentPointer instrument_pointer() {
    InstrumentPointer p;
    const ImGuiIO& io = ImGui::GetIO();
    const bool hovered = ImGui::IsItemHovered();
    // Not in the frame of the press: the pointer may have jumped there since the last frame.
    if (ImGui::IsItemActive() && !ImGui::IsItemActivated() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
        p.drag_dx = io.MouseDelta.x;
        p.drag_dy = io.MouseDelta.y;
    }
    if (hovered) p.wheel = io.MouseWheel * kWheelPointsPerNotch;
    const float slop = io.MouseDragThreshold;
    if (ImGui::IsItemDeactivated() && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
        io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] < slop * slop && ImGui::IsMouseHoveringRect(
            ImGui::GetItemRectMin(), ImGui::GetItemRectMax()))
        p.click = PaintPoint{io.MousePos.x, io.MousePos.y};
    return p;
}

}  // namespace lum
