// The window carousel run headlessly: keyboard opening, browsing, Ctrl release and clicks.
#include <gtest/gtest.h>

#include <filesystem>

#include <imgui_internal.h>

#include "app/app.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "support/app_harness.h"
#include "support/app_harness.h"
#include "shell/open_save.h"
#include "windows/time_graph/curve_data.h"
#include "windows/frame/switcher.h"

namespace lum {
namespace {

using test::GuiHarness;

// The carousel lists the plot windows in order and the map last, so with three windows the map is
// entry 3. Window ids count up from 20 and the map has 30, which keeps them distinct for up to ten
// windows.
struct SwitcherApp : test::AppHarness {
    explicit SwitcherApp(std::size_t windows, bool map) {
        Dataset ds;
        ds.time = {0, 1};
        Channel c;
        c.name = "speed";
        c.values = {1, 2};
        ds.channels = {c};
        install_recording(*app, std::move(ds), std::nullopt);
        for (std::size_t i = 0; i < windows; ++i)
            app->windows.push_back(new_plot_window(20 + i, "Window " + std::to_string(i), {}, YLayout{}));
        if (map) {
            app->map = MapView{};
            app->map->id = 30;
        }
        frame();
    }
    void ctrl_tab(std::uint8_t extra = ui::ModNone) {
        h.press_key(ui::Key::Tab, std::uint8_t(ui::ModCtrl | extra));
        h.frame(body);
    }
};

// The harness lets go of Ctrl after each frame, so every press is followed by its release.
TEST(SwitcherGui, CtrlTabOpensHeldAndCtrlReleaseActivates) {
    SwitcherApp t(3, true);
    t.ctrl_tab();
    EXPECT_TRUE(t.app->switcher_open);
    EXPECT_EQ(GImGui->NavWindowingTarget, nullptr);  // the toolkit's own Ctrl+Tab list stays closed
    EXPECT_TRUE(t.app->switcher_held);
    // Opening already steps one entry on from the first window; with Shift it steps back from 0
    // and wraps round to the last of the four entries.
    EXPECT_EQ(t.app->switcher_index, 1u);
    EXPECT_TRUE(t.h.has_text("Window 1"));
    EXPECT_TRUE(t.h.has_text("Tab / wheel: browse · Enter / click: activate · Esc: close"));
    // This is the frame that sees Ctrl released, which closes the carousel.
    t.h.frame(t.body);
    EXPECT_FALSE(t.app->switcher_open);
    EXPECT_FALSE(t.app->switcher_held);

    // Backwards from closed: the last entry, the map.
    t.ctrl_tab(ui::ModShift);
    EXPECT_TRUE(t.app->switcher_open);
    EXPECT_EQ(t.app->switcher_index, 3u);
    EXPECT_TRUE(t.h.has_text("GPS map"));
}

TEST(SwitcherGui, SingleWindowDoesNotOpenAndClicksHighlightOrClose) {
    SwitcherApp one(1, false);
    one.ctrl_tab();
    EXPECT_FALSE(one.app->switcher_open);

    SwitcherApp t(3, false);
    open_switcher_from_menu(*t.app);
    t.h.frames(3, t.body);
    SwitcherRect r = t.app->central_rect ? *t.app->central_rect
                                         : SwitcherRect{0, 0, ImGui::GetIO().DisplaySize.x, ImGui::GetIO().DisplaySize.y};
    // The test lays the cards out with the carousel's own function and current angle, so it knows
    // where to click. The frames above must come first, since the angle is read from the state
    // they leave.
    std::vector<SwitcherCard> cards = switcher_cards(3, t.app->switcher_angle, r);
    const SwitcherCard& side = cards[cards.size() - 2];  // entry 1, behind the front
    // A rectangle is left, top, right, bottom. The point lies 2 pixels inside the top right
    // corner, a part of the side card that the front card does not cover.
    t.h.click_at(ImVec2(side.rect[2] - 2.0f, side.rect[1] + 2.0f), t.body);
    EXPECT_TRUE(t.app->switcher_open);
    EXPECT_EQ(t.app->switcher_index, side.entry);
    // A click on a side card only moves the highlight; one beside the cards closes the carousel.
    t.h.click_at(ImVec2(r[0] + 2.0f, r[3] - 2.0f), t.body);  // empty corner
    EXPECT_FALSE(t.app->switcher_open);
}

TEST(SwitcherGui, CardsShowLiveThumbnails) {
    SwitcherApp t(2, false);
    PlotWindow& value = t.app->windows[1];
    value.kind = WindowKind::Value;
    value.curves.push_back(new_plot_curve(0, {255, 0, 0, 255}));
    prepare_curve_data(value.curves[0], *t.app->dataset);
    t.app->cursor = 1.0;
    open_switcher_from_menu(*t.app);
    t.h.frame(t.body);
    EXPECT_TRUE(t.h.has_text("2.000"));  // "speed" at the cursor, on the value window's card
    // The cursor moves while the carousel stays open, so a card drawn once and kept would still
    // read 2.000.
    t.app->cursor = 0.0;
    t.h.frame(t.body);
    EXPECT_TRUE(t.h.has_text("1.000"));
}

}  // namespace
}  // namespace lum
