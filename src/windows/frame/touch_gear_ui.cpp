#include "windows/frame/touch_gear_ui.h"

#include <imgui_internal.h>

#include "platform/ui.h"

namespace lum {

float touch_gear_bottom(const GearWidget& widget) {
    // The gear area has no padding: the button is its whole height.
    ui::push_font(ui::Font::Heading);
    const float h = ImGui::GetFrameHeight();
    ui::pop_font();
    return widget.min.y + kTouchGearTop + h;
}

void touch_gear_button(const GearWidget& widget, bool touch, const std::function<void()>& contents) {
    if (!touch) {
        if (widget.secondary_clicked) ImGui::OpenPopup(widget.id.c_str());
        if (ImGui::BeginPopup(widget.id.c_str())) {
            contents();
            ImGui::EndPopup();
        }
        return;
    }
    // The gear is a small child of the window it serves, so that it takes that window's place among
    // the others: drawn in its layer, clipped to what covers it, and hovered only where that window
    // is the front one. It takes no room in the window's layout.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* host = ImGui::GetCurrentWindow();
    const ImVec2 cursor = host->DC.CursorPos, prev_line = host->DC.CursorPosPrevLine, max = host->DC.CursorMaxPos,
                 ideal = host->DC.IdealMaxPos, line = host->DC.CurrLineSize, prev_size = host->DC.PrevLineSize;
    const float base = host->DC.CurrLineTextBaseOffset, prev_base = host->DC.PrevLineTextBaseOffset;
    const ImGuiLastItemData last_item = g.LastItemData;

    ui::push_font(ui::Font::Heading);
    const ImVec2 size(ImGui::CalcTextSize("⚙").x + 2.0f * ImGui::GetStyle().FramePadding.x, ImGui::GetFrameHeight());
    ui::pop_font();
    ImGui::SetCursorScreenPos(ImVec2(widget.max.x - kTouchGearInset, widget.min.y + kTouchGearTop));
    const std::string area = "##" + widget.id + "touch_gear";
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::BeginChild(area.c_str(), size, false,
                      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                          ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
    if (widget.in_menu) {
        // The submenu keeps the menu's text size: a font pushed around it would outlive its popup.
        if (ui::begin_menu("⚙")) {
            contents();
            ui::end_menu();
        }
    } else {
        ui::push_font(ui::Font::Heading);
        const bool pressed = ui::button("⚙");
        ui::pop_font();
        if (pressed) ImGui::OpenPopup("menu");
        if (ImGui::BeginPopup("menu")) {
            contents();
            ImGui::EndPopup();
        }
    }
    ImGui::EndChild();

    host->DC.CursorPos = cursor;
    host->DC.CursorPosPrevLine = prev_line;
    host->DC.CursorMaxPos = max;
    host->DC.IdealMaxPos = ideal;
    host->DC.CurrLineSize = line;
    host->DC.PrevLineSize = prev_size;
    host->DC.CurrLineTextBaseOffset = base;
    host->DC.PrevLineTextBaseOffset = prev_base;
    g.LastItemData = last_item;
}

}  // namespace lum
