// Touch mode run headlessly: the interface zoom follows the touch size, and window menus move
// from the secondary click to a gear at the widget's top-right corner, which belongs to its window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include <imgui_internal.h>

#include "app/app.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "support/app_harness.h"
#include "platform/services.h"
#include "shell/open_save.h"
#include "widgets/plot.h"
#include "windows/time_graph/curve_data.h"
#include "windows/frame/touch_gear_ui.h"

namespace lum {
namespace {

using test::GuiHarness;

// Plays a secondary click at p, with the move, the press and the release each in a frame of their
// own, so the widget under the pointer is already hovered when the button goes down.
void right_click_at(GuiHarness& h, ImVec2 p, const GuiHarness::Body& body) {
    h.move_mouse(p);
    h.frame(body);
    h.press_mouse(1);
    h.frame(body);
    h.release_mouse(1);
    h.frame(body);
    h.frame(body);  // the menu opened on release draws its entries
}

// A widget of 300 × 200 points at (100, 80) in a host window, with its menu behind the gear.
struct GearHost {
    GuiHarness h;
    bool touch = false;
    int menu_frames = 0;
    // The lambda captures this, so a GearHost must stay where it was built: a copy's body would
    // still read touch from the original.
    GuiHarness::Body body = [this] {
        ImGui::SetNextWindowPos(ImVec2(50, 50));
        ImGui::SetNextWindowSize(ImVec2(500, 400));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoTitleBar);
        ImGui::SetCursorScreenPos(ImVec2(100, 80));
        ImGui::InvisibleButton("widget", ImVec2(300, 200), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
        const bool secondary = ImGui::IsItemClicked(ImGuiMouseButton_Right);
        touch_gear_button({"widget_menu", ImVec2(100, 80), ImVec2(400, 280), secondary}, touch, [this] {
            ++menu_frames;
            ui::menu_item("Entry");
        });
        ImGui::End();
    };
};

TEST(TouchModeGui, GearSitsAtTheTopRightAndReplacesTheSecondaryClick) {
    struct Case {
        bool touch;
        bool gear;
        bool right_click_opens;
    } cases[] = {{true, true, false}, {false, false, true}};
    for (const Case& c : cases) {
        GearHost g;
        g.touch = c.touch;
        g.h.frames(2, g.body);
        const ui::ItemRecord* gear = g.h.find("⚙");
        ASSERT_EQ(gear != nullptr, c.gear) << c.touch;
        if (gear) {
            // The gear's left edge lies 30 points inside the widget's right edge, 400 - 30 = 370,
            // and its top 4 points below the widget's, 80 + 4 = 84.
            EXPECT_FLOAT_EQ(gear->min.x, 370.0f);
            EXPECT_FLOAT_EQ(gear->min.y, 84.0f);
        }
        right_click_at(g.h, ImVec2(200, 200), g.body);
        EXPECT_EQ(g.h.find("Entry") != nullptr, c.right_click_opens) << c.touch;
        if (gear) {
            ASSERT_TRUE(g.h.click("⚙", g.body));
            g.h.frame(g.body);
            EXPECT_NE(g.h.find("Entry"), nullptr);
        }
    }
}

// Holds 101 samples at times 0 to 10.0 in steps of 0.1, with speed equal to the sample's index, so
// time 5.0 has speed 50.
Dataset recording() {
    Dataset ds;
    for (int i = 0; i <= 100; ++i) ds.time.push_back(i * 0.1);
    Channel speed;
    speed.name = "speed";
    for (int i = 0; i <= 100; ++i) speed.values.push_back(i);
    ds.channels = {speed};
    return ds;
}

struct App : test::AppHarness {
    App() {
        install_recording(*app, recording(), std::nullopt);
        PlotWindow w = new_plot_window(5, "speed — #5", {new_plot_curve(0, {255, 0, 0, 255})}, YLayout{});
        prepare_curve_data(w.curves[0], *app->dataset);
        w.placement_request = PlacementRequest{{300.0f, 100.0f}, std::array<float, 2>{600.0f, 400.0f}};
        app->windows.push_back(std::move(w));
    }
    // The zoom factor is held by the platform layer and not by the app, so it is put back to 1 for
    // the tests that run after this one.
    ~App() { platform::set_zoom_factor(1.0f); }
};

TEST(TouchModeGui, TimeWindowMenuFollowsTheTouchFlagInTheSameFrame) {
    App t;
    t.h.frames(2, t.body);
    EXPECT_EQ(t.h.find("⚙"), nullptr);
    right_click_at(t.h, ImVec2(600, 300), t.body);
    EXPECT_NE(t.h.find("Cursor"), nullptr);
    t.h.click_at(ImVec2(1100, 650), t.body);  // outside the menu and the window
    t.h.frame(t.body);
    ASSERT_EQ(t.h.find("Cursor"), nullptr);

    t.app->touch_mode = true;
    t.h.frame(t.body);
    const ui::ItemRecord* gear = t.h.find("⚙");
    ASSERT_NE(gear, nullptr);
    // Inside the window, at its top-right: the window spans x 300 … 600 + margins.
    EXPECT_GT(gear->min.x, 800.0f);
    EXPECT_LT(gear->max.x, 920.0f);
    EXPECT_LT(gear->min.y, 200.0f);
    right_click_at(t.h, ImVec2(600, 300), t.body);
    EXPECT_EQ(t.h.find("Cursor"), nullptr);
    ASSERT_TRUE(t.h.click("⚙", t.body));
    t.h.frame(t.body);
    EXPECT_NE(t.h.find("Cursor"), nullptr);
}

// Finds the first window whose name contains part, or null when there is none. ImGui's list also
// keeps windows no longer shown, hence the test on Active; the pointer stays owned by the context.
ImGuiWindow* window_named(const GuiHarness& h, std::string_view part) {
    for (ImGuiWindow* win : h.context()->Windows)
        if (win->Active && std::string_view(win->Name).find(part) != std::string_view::npos) return win;
    return nullptr;
}

// A second window in front covers the first one's gear: the gear is drawn under the front window,
// and a click there goes to the front window, not to the menu of the one behind.
TEST(TouchModeGui, AGearCoveredByAWindowInFrontIsUnderItAndTakesNoClick) {
    App t;
    PlotWindow front = new_plot_window(6, "speed — #6", {new_plot_curve(0, {0, 0, 255, 255})}, YLayout{});
    prepare_curve_data(front.curves[0], *t.app->dataset);
    // The front window spans x 760 to 1060 and y 60 to 310, while the first one spans 300 to 900
    // and 100 to 500, so the first one's top-right corner, where its gear sits, falls under it.
    front.placement_request = PlacementRequest{{760.0f, 60.0f}, std::array<float, 2>{300.0f, 250.0f}};
    t.app->windows.push_back(std::move(front));
    t.app->touch_mode = true;
    t.h.frames(3, t.body);
    const std::vector<const ui::ItemRecord*> gears = t.h.find_all("⚙");
    ASSERT_EQ(gears.size(), 2u);
    // The gears are told apart by position, not by list order: the window behind ends near x 900
    // and the front one near 1060.
    const ui::ItemRecord* behind = gears[0]->min.x < gears[1]->min.x ? gears[0] : gears[1];
    const ImVec2 behind_at = behind->center();
    const ImVec2 own_at = (gears[0] == behind ? gears[1] : gears[0])->center();
    ImGuiWindow* behind_gear = window_named(t.h, "time_menu5touch_gear");
    ImGuiWindow* front_window = window_named(t.h, "###plot_window6");
    ASSERT_NE(behind_gear, nullptr);
    ASSERT_NE(front_window, nullptr);
    // A child window's name contains its parent's, so the match may be a child; the root has the
    // full rectangle and the draw list compared below.
    front_window = front_window->RootWindow;
    ASSERT_TRUE(front_window->Rect().Contains(ImRect(behind->min, behind->max))) << "the fixture covers the gear";
    EXPECT_NE(behind_gear->RootWindow, front_window);
    // Drawn before the front window, so under it.
    const ImDrawData* drawn = ImGui::GetDrawData();
    // Lists are drawn in index order, later ones over earlier ones. -1 stands for not found; if
    // front_at kept it, the last comparison would fail, as gear_at is at least 0 by then.
    int gear_at = -1, front_at = -1;
    for (int i = 0; i < drawn->CmdListsCount; ++i) {
        if (drawn->CmdLists[i] == behind_gear->DrawList) gear_at = i;
        if (drawn->CmdLists[i] == front_window->DrawList) front_at = i;
    }
    ASSERT_GE(gear_at, 0);
    EXPECT_LT(gear_at, front_at);

    // Both windows wait for a click to place their datum, so the outcome shows which one the click
    // reached.
    for (PlotWindow& w : t.app->windows) w.datum_by_click = true;
    t.h.click_at(behind_at, t.body);
    t.h.frame(t.body);
    EXPECT_EQ(t.h.find("Cursor"), nullptr) << "the covered window's menu stays shut";
    EXPECT_TRUE(t.app->windows[0].datum_by_click);
    EXPECT_TRUE(t.app->windows[1].datum.has_value()) << "the front window took the click";
    // Its own gear, in front, still opens its menu.
    t.h.click_at(own_at, t.body);
    t.h.frame(t.body);
    EXPECT_NE(t.h.find("Cursor"), nullptr);
}

TEST(TouchModeGui, SmallTouchSizeChangesKeepTheZoomFactor) {
    App t;
    t.app->touch_mode = true;
    struct Case {
        float touch_zoom, factor;
    } cases[] = {{1.4f, 1.4f}, {1.4005f, 1.4f}, {1.402f, 1.402f}};
    for (const Case& c : cases) {
        t.app->touch_zoom = c.touch_zoom;
        t.h.frame(t.body);
        EXPECT_FLOAT_EQ(platform::zoom_factor(), c.factor) << c.touch_zoom;
    }
}

}  // namespace
}  // namespace lum
