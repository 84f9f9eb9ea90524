#include "platform/toolkit_stacks.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace lum::platform {

namespace {

// Every loop below ends: a stack the toolkit would not shrink (a window that skips its items
// ignores some ends) is left after this many tries rather than spun on.
constexpr int kMostPops = 4096;

struct Depths {
    int ids, fonts, colors, style_vars, focus_scopes, item_flags, groups, disabled, item_widths, text_wraps, tree_depth;
};

// Pops what the current window holds above `to`. The shared stacks go first: a scrolling table's
// end closes its child window, which checks them. Item widths go last: a table's end checks that
// those pushed before it are still there.
void pop_to(ImGuiWindow* window, const Depths& to) {
    ImGuiContext& g = *GImGui;
    while (g.FontStack.Size > to.fonts) ImGui::PopFont();
    while (g.DisabledStackSize > to.disabled && g.ItemFlagsStack.Size > 1) ImGui::EndDisabled();
    while (g.ItemFlagsStack.Size > to.item_flags && g.ItemFlagsStack.Size > 1) ImGui::PopItemFlag();
    if (g.ColorStack.Size > to.colors) ImGui::PopStyleColor(g.ColorStack.Size - to.colors);
    if (g.StyleVarStack.Size > to.style_vars) ImGui::PopStyleVar(g.StyleVarStack.Size - to.style_vars);
    while (g.FocusScopeStack.Size > to.focus_scopes) ImGui::PopFocusScope();
    for (int n = 0; g.CurrentTable != nullptr && n < kMostPops; ++n) {
        ImGuiTable* table = g.CurrentTable;
        if (table->OuterWindow != window && table->InnerWindow != window) break;
        // The table's end checks that its own id is on top.
        ImGuiWindow* inner = table->InnerWindow;
        const ImGuiID own = table->ID + ImGuiID(table->InstanceCurrent);
        while (inner->IDStack.Size > 1 && inner->IDStack.back() != own) inner->IDStack.pop_back();
        ImGui::EndTable();
        if (g.CurrentWindow != window) return;  // it closed its child window, the current one
        if (g.CurrentTable == table) break;
    }
    for (int n = 0; g.CurrentTabBar != nullptr && !window->SkipItems && n < kMostPops; ++n) ImGui::EndTabBar();
    for (int n = 0; window->DC.TreeDepth > to.tree_depth && window->IDStack.Size > 1 && n < kMostPops; ++n)
        ImGui::TreePop();
    for (int n = 0; g.GroupStack.Size > to.groups && n < kMostPops; ++n) ImGui::EndGroup();
    while (window->IDStack.Size > to.ids && window->IDStack.Size > 1) ImGui::PopID();
    while (window->DC.ItemWidthStack.Size > to.item_widths) ImGui::PopItemWidth();
    while (window->DC.TextWrapPosStack.Size > to.text_wraps) ImGui::PopTextWrapPos();
}

}  // namespace

ToolkitStacks record_toolkit_stacks() {
    const ImGuiContext& g = *GImGui;
    ToolkitStacks s;
    s.windows = g.CurrentWindowStack.Size;
    s.fonts = g.FontStack.Size;
    s.colors = g.ColorStack.Size;
    s.style_vars = g.StyleVarStack.Size;
    s.focus_scopes = g.FocusScopeStack.Size;
    s.item_flags = g.ItemFlagsStack.Size;
    s.groups = g.GroupStack.Size;
    s.disabled = g.DisabledStackSize;
    if (const ImGuiWindow* w = g.CurrentWindow) {
        s.ids = w->IDStack.Size;
        s.item_widths = w->DC.ItemWidthStack.Size;
        s.text_wraps = w->DC.TextWrapPosStack.Size;
        s.tree_depth = w->DC.TreeDepth;
    }
    s.alpha = g.Style.Alpha;
    return s;
}

void unwind_toolkit_stacks(const ToolkitStacks& at) {
    ImGuiContext& g = *GImGui;
    // What was asked for the next window or item would fall on whatever comes next.
    g.NextWindowData.ClearFlags();
    g.NextItemData.ClearFlags();
    for (int n = 0; g.CurrentWindowStack.Size > at.windows && g.CurrentWindowStack.Size > 1 && n < kMostPops; ++n) {
        ImGuiWindow* window = g.CurrentWindow;
        // Back to what the window began with: its end compares the stacks with that.
        const ImGuiStackSizes& begin = g.CurrentWindowStack.back().StackSizesOnBegin;
        pop_to(window, Depths{begin.SizeOfIDStack, begin.SizeOfFontStack, begin.SizeOfColorStack,
                              begin.SizeOfStyleVarStack, begin.SizeOfFocusScopeStack, begin.SizeOfItemFlagsStack,
                              begin.SizeOfGroupStack, begin.SizeOfDisabledStack, 0, 0, 0});
        if (g.CurrentWindow != window) continue;  // a scrolling table's end closed its child
        if ((window->Flags & ImGuiWindowFlags_Popup) != 0)
            ImGui::EndPopup();
        else if ((window->Flags & ImGuiWindowFlags_ChildWindow) != 0)
            ImGui::EndChild();
        else
            ImGui::End();
    }
    if (ImGuiWindow* window = g.CurrentWindow)
        pop_to(window, Depths{at.ids, at.fonts, at.colors, at.style_vars, at.focus_scopes, at.item_flags, at.groups,
                              at.disabled, at.item_widths, at.text_wraps, at.tree_depth});
    g.Style.Alpha = at.alpha;
}

}  // namespace lum::platform
