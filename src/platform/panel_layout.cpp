/*
 * Lays ImGui windows along the edges of a free rectangle whose two corners, g_min and g_max, are
 * shared by the functions here. begin_panels resets the corners to the main viewport, then each
 * strip is placed against an edge and moves that edge inward by its own size. The order of calls
 * therefore decides who owns the corners of the screen: a bottom panel added before a side panel
 * runs under it. The central panel only reads what is left.
 */
#include "platform/panel_layout.h"

#include <algorithm>
#include <cfloat>

#include <imgui_internal.h>

namespace lum::ui {

namespace {

ImVec2 g_min, g_max;
ImVec4 g_panel_fill(0.07f, 0.09f, 0.11f, 1.0f);

enum class Edge { Top, Bottom, Left, Right };
Edge g_edge = Edge::Top;

// Resizing is not ruled out here because side panels need it; the other windows add NoResize.
// NoBringToFrontOnFocus keeps a click on a panel from raising it over floating windows.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing;

}  // namespace

void set_panel_fill(ImVec4 c) { g_panel_fill = c; }

void begin_panels() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    g_min = vp->Pos;
    g_max = ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
}

bool begin_top_menu_bar() {
    // A window of our own instead of the main menu bar, so that its height is known in the
    // frame that draws it.
    float h = ImGui::GetFrameHeight();
    ImGui::SetNextWindowPos(g_min);
    ImGui::SetNextWindowSize(ImVec2(g_max.x - g_min.x, h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The toolkit enlarges a window smaller than WindowMinSize, which could make the bar higher
    // than the h taken off the free rectangle.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
    ImGui::Begin("##menu_bar_panel", nullptr,
                 kPanelFlags | ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoResize);
    ImGui::PopStyleVar(4);
    g_min.y += h;
    // On false the window is already closed here, so end_top_menu_bar belongs only after true. The
    // strip is taken in both cases.
    if (ImGui::BeginMenuBar()) return true;
    ImGui::End();
    return false;
}

void end_top_menu_bar() {
    ImGui::EndMenuBar();
    ImGui::End();
}

void begin_bottom_panel(const char* id, float height) {
    const ImGuiStyle& st = ImGui::GetStyle();
    float h = height > 0.0f ? height : ImGui::GetFrameHeight() + st.WindowPadding.y * 2.0f;
    // Never takes more than is free, so the bottom edge cannot pass the top: with 20 points left,
    // a height of 50 becomes 20.
    h = std::min(h, std::max(0.0f, g_max.y - g_min.y));
    ImGui::SetNextWindowPos(ImVec2(g_min.x, g_max.y - h));
    ImGui::SetNextWindowSize(ImVec2(g_max.x - g_min.x, h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, g_panel_fill);
    ImGui::Begin(id, nullptr, kPanelFlags | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    g_max.y -= h;
    g_edge = Edge::Bottom;
}

float begin_side_panel(const char* id, Side side, float default_width, float min_width) {
    float h = std::max(0.0f, g_max.y - g_min.y);
    // Leaves 40 points for the rest unless the minimum needs them: 1000 free gives 960, while 120
    // free with a minimum of 96 gives 96. It is never below min_width, which the clamp further
    // down requires.
    float max_w = std::max(min_width, g_max.x - g_min.x - 40.0f);
    // Equal least and greatest heights pin the height to the free strip, so a drag changes the
    // width alone.
    ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, h), ImVec2(max_w, h));
    ImGui::SetNextWindowSize(ImVec2(default_width, h), ImGuiCond_FirstUseEver);
    // The width is the window's own (kept by the toolkit across frames); the position follows it.
    ImGuiWindow* w = ImGui::FindWindowByName(id);
    // Clamped because the kept width may date from a wider viewport: 500 kept with 400 free
    // becomes 360. A window not yet created has no width to read.
    float width = w != nullptr ? std::clamp(w->SizeFull.x, min_width, max_w) : default_width;
    float x = side == Side::Left ? g_min.x : g_max.x - width;
    ImGui::SetNextWindowPos(ImVec2(x, g_min.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, g_panel_fill);
    // Resized by dragging its inner edge; the corner grip is not shown.
    ImGui::PushStyleColor(ImGuiCol_ResizeGrip, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ResizeGripHovered, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ResizeGripActive, ImVec4(0, 0, 0, 0));
    ImGui::Begin(id, nullptr, kPanelFlags);
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    if (side == Side::Left)
        g_min.x += width;
    else
        g_max.x -= width;
    g_edge = side == Side::Left ? Edge::Left : Edge::Right;
    return width;
}

void end_panel() { ImGui::End(); }

ImVec4 central_rect() { return ImVec4(g_min.x, g_min.y, g_max.x, g_max.y); }

void begin_central_panel(const char* id) {
    ImGui::SetNextWindowPos(g_min);
    // Side panels keep their minimum width even when less is free, so the left and right edges can
    // cross; the size then stops at zero.
    ImGui::SetNextWindowSize(ImVec2(std::max(0.0f, g_max.x - g_min.x), std::max(0.0f, g_max.y - g_min.y)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, g_panel_fill);
    ImGui::Begin(id, nullptr, kPanelFlags | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                                  ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
}

void end_central_panel() { ImGui::End(); }

}  // namespace lum::ui
