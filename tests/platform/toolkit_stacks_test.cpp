// A frame step that throws half way through its pushes: the stacks go back to what the frame began
// with, the frame ends without the toolkit stopping the program on a mismatch, and the next one draws.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/gui_harness.h"
#include "platform/toolkit_stacks.h"
#include "platform/ui.h"

namespace lum {
namespace {

// Alpha is a value of the style and not a stack, and it is compared exactly: an unwind has to
// bring back the same number.
bool same(const platform::ToolkitStacks& a, const platform::ToolkitStacks& b) {
    return a.windows == b.windows && a.fonts == b.fonts && a.colors == b.colors && a.style_vars == b.style_vars &&
           a.focus_scopes == b.focus_scopes && a.item_flags == b.item_flags && a.groups == b.groups &&
           a.disabled == b.disabled && a.ids == b.ids && a.item_widths == b.item_widths &&
           a.text_wraps == b.text_wraps && a.tree_depth == b.tree_depth && a.alpha == b.alpha;
}

[[noreturn]] void fail_here() { throw std::runtime_error("step failed"); }

TEST(ToolkitStacks, AThrowHalfWayThroughPushesUnwindsToTheFrameStartAndTheNextFrameDraws) {
    struct Case {
        const char* where;
        // Has to reach fail_here: a case whose Begin call returned false would end normally, leave
        // `thrown` false and fail the assert.
        std::function<void()> push_then_throw;
    };
    const Case cases[] = {
        {"font, style variable and colour in a window",
         [] {
             ImGui::Begin("guard_window");
             ui::push_font(ui::Font::Bold);
             ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(9.0f, 9.0f));
             ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 0, 0, 255));
             fail_here();
         }},
        {"a child window inside a window, each with its own font",
         [] {
             ImGui::Begin("guard_window");
             ui::push_font(ui::Font::Mono);
             ImGui::BeginChild("guard_child", ImVec2(200.0f, 100.0f));
             ui::push_font(ui::Font::Small);
             ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(1.0f, 1.0f));
             ImGui::PushItemWidth(40.0f);
             fail_here();
         }},
        {"an id pushed inside a table's cell",
         [] {
             ImGui::Begin("guard_window");
             ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 3.0f));
             // The throw leaves the table open with an id pushed in its cell, so the id has to go
             // before the table is ended.
             if (ImGui::BeginTable("guard_table", 2)) {
                 ImGui::TableNextRow();
                 ImGui::TableNextColumn();
                 ImGui::PushID(3);
                 ui::push_font(ui::Font::Bold);
                 fail_here();
             }
         }},
        {"a scrolling table, whose rows are a child window",
         [] {
             ImGui::Begin("guard_window");
             // With ScrollY the toolkit puts the rows in a child window of its own, so a window is
             // on the stack that no BeginChild here asked for.
             if (ImGui::BeginTable("guard_scroll", 2, ImGuiTableFlags_ScrollY, ImVec2(200.0f, 80.0f))) {
                 ImGui::TableNextRow();
                 ImGui::TableNextColumn();
                 ImGui::PushID("row");
                 ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 255, 0, 255));
                 fail_here();
             }
         }},
        {"a popup with disabled items and item flags",
         [] {
             ImGui::Begin("guard_window");
             ImGui::OpenPopup("guard_popup");
             if (ImGui::BeginPopup("guard_popup")) {
                 // BeginDisabled also pushes an item flag and the outer one dims the alpha, so the
                 // disabled levels and the plain item flag lie interleaved and have to come off in
                 // reverse order.
                 ImGui::BeginDisabled();
                 ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
                 ImGui::BeginDisabled();
                 ui::push_font(ui::Font::Heading);
                 fail_here();
             }
         }},
        {"a tree node, a group, a wrap width and an id",
         [] {
             ImGui::Begin("guard_window");
             // Forces the node open; a closed one makes TreeNode return false and the throw would
             // not be reached.
             ImGui::SetNextItemOpen(true);
             if (ImGui::TreeNode("guard_node")) {
                 ImGui::BeginGroup();
                 ImGui::PushTextWrapPos(100.0f);
                 ImGui::PushID("inner");
                 ImGui::PushAllowKeyboardFocus(false);
                 fail_here();
             }
         }},
        {"pushes at the frame's own level, outside every window",
         [] {
             // This case opens no window, so the unwind has to take these pushes off at the
             // frame's own level and cannot rely on closing windows.
             ui::push_font(ui::Font::Bold);
             ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 255, 255));
             ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
             ImGui::PushID("frame");
             // A request for the next window is on no stack, so matching stacks do not show that
             // it was dropped; the window size checked below does.
             ImGui::SetNextWindowSize(ImVec2(300.0f, 300.0f));
             fail_here();
         }},
    };
    for (const Case& c : cases) {
        test::GuiHarness h;
        platform::ToolkitStacks at, after;
        bool thrown = false;
        h.frame([&] {
            // Taken inside the frame, because the toolkit already has its own fallback window open
            // by then and the unwind must stop there.
            at = platform::record_toolkit_stacks();
            try {
                c.push_then_throw();
            } catch (const std::runtime_error&) {
                thrown = true;
                // Runs before the frame ends, since the toolkit checks its stacks there and would
                // stop on what is still pushed.
                platform::unwind_toolkit_stacks(at);
            }
            after = platform::record_toolkit_stacks();
        });
        ASSERT_TRUE(thrown) << c.where;
        EXPECT_TRUE(same(at, after)) << c.where;
        EXPECT_EQ(ImGui::GetStyle().Alpha, at.alpha) << c.where;
        // The window asked for next takes nothing the failed step asked for.
        h.frame([] {
            ImGui::Begin("next_window");
            ui::button("Next");
            ImGui::End();
        });
        const ui::ItemRecord* next = h.find("Next");
        ASSERT_NE(next, nullptr) << c.where;
        // 300 is the width the last case asked for; finding it here would mean the request leaked
        // into this frame.
        EXPECT_NE(ImGui::FindWindowByName("next_window")->Size.x, 300.0f) << c.where;
    }
}

}  // namespace
}  // namespace lum
