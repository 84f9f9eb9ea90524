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
    const std::string area = "##" + widget.id + "touch_gear";
    ImGui::SetNextWindowPos(ImVec2(widget.max.x - kTouchGearInset, widget.min.y + kTouchGearTop), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(area.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar(2);
    // In front of the windows, but not of an open menu.
    if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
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
    ImGui::End();
}

}  // namespace lum
