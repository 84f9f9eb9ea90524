// Installs a theme into the toolkit: a fresh base style, the theme's ten colours spread over the
// widget and window colours, corner radii and spacing.
#include "app/app.h"
#include "platform/panel_layout.h"
#include "platform/ui.h"
#include "shell/theme.h"

namespace lum {

// Builds a complete style in a local variable and installs it in one assignment at the end. A code
// above 4, such as 7, counts as Theme::Dark for the choices made here, while the two colour
// lookups receive the code as passed.
void apply_theme(std::uint8_t theme_code) {
    Theme theme = theme_code > 4 ? Theme::Dark : Theme(theme_code);
    const ThemeColours& c = theme_colours(theme_code);
    const Palette& pal = palette(theme_code);
    bool light = theme_is_light(theme);

    // Rebuilt from the base every time, so nothing of the previous theme remains.
    ImGuiStyle style;
    // The base must match the theme's brightness, because a colour slot not set below keeps the
    // value it gets here.
    if (light)
        ImGui::StyleColorsLight(&style);
    else
        ImGui::StyleColorsDark(&style);

    auto v = [](Rgba x) { return ui::to_vec4(x); };
    // Dark and Light fill their input frames from the palette. Other themes get a fully
    // transparent fill, so the window colour shows through.
    Rgba extreme = theme == Theme::Dark || theme == Theme::Light ? pal[8] : Rgba{0, 0, 0, 0};
    ImVec4* col = style.Colors;
    col[ImGuiCol_Text] = v(c[6]);
    col[ImGuiCol_TextDisabled] = v(c[7]);
    col[ImGuiCol_WindowBg] = v(c[2]);
    col[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    col[ImGuiCol_PopupBg] = v(c[2]);
    col[ImGuiCol_Border] = v(c[5]);
    col[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    col[ImGuiCol_FrameBg] = v(extreme);
    col[ImGuiCol_FrameBgHovered] = v(c[3]);
    col[ImGuiCol_FrameBgActive] = v(c[3]);
    col[ImGuiCol_TitleBg] = v(c[1]);
    col[ImGuiCol_TitleBgActive] = v(c[3]);
    col[ImGuiCol_TitleBgCollapsed] = v(c[1]);
    col[ImGuiCol_MenuBarBg] = v(c[0]);
    col[ImGuiCol_ScrollbarBg] = v(c[1]);
    col[ImGuiCol_ScrollbarGrab] = v(c[5]);
    col[ImGuiCol_ScrollbarGrabHovered] = v(c[7]);
    col[ImGuiCol_ScrollbarGrabActive] = v(c[8]);
    col[ImGuiCol_CheckMark] = v(c[6]);
    col[ImGuiCol_SliderGrab] = v(c[7]);
    col[ImGuiCol_SliderGrabActive] = v(c[8]);
    col[ImGuiCol_Button] = v(c[2]);
    col[ImGuiCol_ButtonHovered] = v(c[3]);
    col[ImGuiCol_ButtonActive] = v(c[8]);
    // Selected rows and selected text share a fill derived from c[8], the colour that pressed
    // buttons and active tabs use directly.
    col[ImGuiCol_Header] = v(selection_fill(c[8]));
    col[ImGuiCol_HeaderHovered] = v(c[3]);
    col[ImGuiCol_HeaderActive] = v(c[8]);
    col[ImGuiCol_Separator] = v(c[4]);
    col[ImGuiCol_SeparatorHovered] = v(c[5]);
    col[ImGuiCol_SeparatorActive] = v(c[8]);
    col[ImGuiCol_ResizeGrip] = v(c[4]);
    col[ImGuiCol_ResizeGripHovered] = v(c[5]);
    col[ImGuiCol_ResizeGripActive] = v(c[8]);
    col[ImGuiCol_Tab] = v(c[2]);
    col[ImGuiCol_TabHovered] = v(c[3]);
    col[ImGuiCol_TabActive] = v(c[8]);
    col[ImGuiCol_TabUnfocused] = v(c[1]);
    col[ImGuiCol_TabUnfocusedActive] = v(c[2]);
    col[ImGuiCol_TextSelectedBg] = v(selection_fill(c[8]));
    col[ImGuiCol_NavHighlight] = v(c[8]);
    col[ImGuiCol_PlotLines] = v(c[8]);
    col[ImGuiCol_PlotHistogram] = v(c[8]);
    // The veil behind a modal is black at about 16% opacity on a light theme (40/255) and 47% on a
    // dark one (120/255).
    col[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, light ? 40 / 255.0f : 120 / 255.0f);

    style.WindowBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    // Buttons at rest have the window's own colour, c[2], so this border is what outlines them.
    // ImGui's default is no frame border.
    style.FrameBorderSize = 1.0f;
    style.ChildBorderSize = 1.0f;
    style.FrameRounding = 6.0f;
    style.GrabRounding = 6.0f;
    style.TabRounding = 6.0f;
    style.PopupRounding = 6.0f;
    style.WindowRounding = 8.0f;
    style.ScrollbarRounding = 6.0f;
    style.ItemSpacing = ImVec2(8.0f, 5.0f);
    style.FramePadding = ImVec2(9.0f, 4.0f);
    style.WindowPadding = ImVec2(8.0f, 8.0f);

    // Replaces the whole style, so any size or colour set directly in it earlier is lost and has
    // to be applied again after this call.
    ImGui::GetStyle() = style;
    // The panel fill is handed over separately because it is not part of ImGuiStyle. It matches
    // the menu bar, c[0].
    ui::set_panel_fill(v(c[0]));
}

}  // namespace lum
