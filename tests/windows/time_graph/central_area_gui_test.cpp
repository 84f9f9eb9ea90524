// The central area run headlessly in both arrangements: one tile per window and the map, the
// splitters, closing a tile, and switching between tiles and floating windows from the menu.
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "persistence/settings_bounds.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "support/app_harness.h"
#include "support/app_harness.h"
#include "shell/open_save.h"
#include "shell/panels.h"
#include "widgets/plot.h"
#include "widgets/tiles.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

using test::GuiHarness;

Dataset recording() {
    Dataset ds;
    for (int i = 0; i <= 50; ++i) ds.time.push_back(i * 0.2);
    Channel speed, lat, lng;
    speed.name = "speed";
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    for (int i = 0; i <= 50; ++i) {
        speed.values.push_back(i);
        lat.values.push_back(45.0 + 0.001 * i);
        lng.values.push_back(7.0 + 0.002 * (i % 10));
    }
    ds.channels = {speed, lat, lng};
    return ds;
}

struct CentralApp : test::AppHarness {
    explicit CentralApp(std::size_t windows, bool map, bool loaded = true) {
        if (loaded) install_recording(*app, recording(), std::nullopt);
        for (std::size_t i = 0; i < windows; ++i) {
            PlotWindow w = new_plot_window(10 + i, "Window " + std::to_string(i), {new_plot_curve(0, {255, 0, 0, 255})},
                                           YLayout{});
            prepare_curve_data(w.curves[0], *app->dataset);
            app->windows.push_back(std::move(w));
        }
        if (map) {
            app->map = MapView{};
            app->map->id = 40;
        }
    }
    const Panel& panel() const { return app->panels[app->active_panel]; }
    void pick_mode(const char* entry) {
        ASSERT_TRUE(h.click("Layout", body));
        ASSERT_TRUE(h.click(entry, body));
        h.frame(body);
    }
};

TEST(CentralAreaGui, TilesHoldEveryWindowAndTheMapAndMenuSwitchKeepsThem) {
    CentralApp t(2, true);
    t.h.frame(t.body);
    t.pick_mode("Tiles (grid)");
    ASSERT_EQ(t.app->layout_mode, LayoutMode::Tiles);
    ASSERT_TRUE(t.panel().tree);
    EXPECT_EQ(t.panel().tree->panes, (std::vector<Pane>{Pane::window(10), Pane::window(11), Pane::map()}));
    EXPECT_TRUE(t.h.has_text("Window 0"));
    EXPECT_TRUE(t.h.has_text("Window 1"));
    // One close button per window tile and one on the map's own title bar; "Fermer" also in English.
    const auto closes = t.h.find_all("close_button");
    ASSERT_EQ(closes.size(), 3u);
    EXPECT_EQ(std::count_if(closes.begin(), closes.end(), [](const ui::ItemRecord* c) { return c->hover == "Fermer"; }), 2);
    // The title sits left of its tile's close button, in the title colour of the theme.
    const ui::TextRecord* title = t.h.find_text("Window 0");
    EXPECT_LT(title->pos.x, closes[0]->min.x);
    EXPECT_TRUE(title->has_color);
    // The floating frame's own title row is not drawn in a tile; only the map's own title bar has one.
    EXPECT_EQ(t.h.find_all("maximize_button").size(), 1u);

    t.pick_mode("Floating windows");
    ASSERT_EQ(t.app->layout_mode, LayoutMode::Floating);
    EXPECT_EQ(t.app->windows.size(), 2u);
    ASSERT_TRUE(t.app->map);
    EXPECT_EQ(t.h.find_all("maximize_button").size(), 3u);
    EXPECT_TRUE(t.h.has_text("🗺  GPS map"));  // the floating map window's title
    EXPECT_TRUE(t.app->map->rect);
    EXPECT_TRUE(t.panel().tree);  // the floating mode leaves the grid alone

    t.pick_mode("Tiles (grid)");
    EXPECT_EQ(t.h.find_all("close_button").size(), 3u);
}

// Drags the splitter between the first two columns by `dx` points.
void drag_first_column_splitter(CentralApp& t, float dx) {
    const auto closes = t.h.find_all("close_button");
    ASSERT_GE(closes.size(), 2u);
    const ui::TextRecord* right_title = t.h.find_text("Window 1");
    ASSERT_NE(right_title, nullptr);
    // The splitter is the gap just left of the second tile, whose title sits one padding in.
    ImGui::SetCurrentContext(t.h.context());
    const float pad = ImGui::GetStyle().WindowPadding.x;
    const ImVec2 grip(right_title->pos.x - pad - kTileGap * 0.5f, closes[0]->center().y + 100.0f);
    t.h.move_mouse(grip);
    t.h.frame(t.body);
    t.h.press_mouse();
    t.h.frame(t.body);
    t.h.move_mouse(ImVec2(grip.x + dx, grip.y));
    t.h.frame(t.body);
    t.h.release_mouse();
    t.h.frame(t.body);
}

TEST(CentralAreaGui, SplitterDragResizesTilesUntilThePaneListChanges) {
    CentralApp t(2, false);
    t.app->layout_mode = LayoutMode::Tiles;
    t.h.frames(2, t.body);
    const float right_x0 = t.h.find_text("Window 1")->pos.x;
    drag_first_column_splitter(t, 120.0f);

    const std::vector<float> shares = t.panel().tree->shares;
    ASSERT_EQ(shares.size(), 3u);  // two columns, one row
    EXPECT_GT(shares[0], shares[1]);
    EXPECT_NEAR(t.h.find_text("Window 1")->pos.x - right_x0, 120.0f, 1.0f);

    // Moving the cursor keeps the grid; a new window rebuilds it with equal shares.
    t.app->cursor = 3.0;
    t.h.frame(t.body);
    EXPECT_EQ(t.panel().tree->shares, shares);
    t.app->windows.push_back(new_plot_window(12, "Window 2", {}, YLayout{}));
    t.h.frame(t.body);
    EXPECT_EQ(t.panel().tree->panes.size(), 3u);
    EXPECT_TRUE(t.panel().tree->shares.empty());
}

TEST(CentralAreaGui, ClosingATileClosesItsWindowAndTheGridIsRebuilt) {
    CentralApp t(3, true);
    t.app->layout_mode = LayoutMode::Tiles;
    t.h.frames(2, t.body);
    ASSERT_TRUE(t.h.click("close_button", t.body, 1));
    ASSERT_EQ(t.app->windows.size(), 2u);
    EXPECT_EQ(t.app->windows[0].id, 10u);
    EXPECT_EQ(t.app->windows[1].id, 12u);
    EXPECT_TRUE(t.app->map);
    t.h.frame(t.body);
    EXPECT_EQ(t.panel().tree->panes, (std::vector<Pane>{Pane::window(10), Pane::window(12), Pane::map()}));
    EXPECT_FALSE(t.h.has_text("Window 1"));

    // The map closes from its floating window only; back in tiles the grid has no map tile.
    t.app->map->open = false;
    t.app->layout_mode = LayoutMode::Floating;
    t.h.frame(t.body);
    EXPECT_FALSE(t.app->map);
    t.app->layout_mode = LayoutMode::Tiles;
    t.h.frame(t.body);
    EXPECT_EQ(t.panel().tree->panes, (std::vector<Pane>{Pane::window(10), Pane::window(12)}));
}

TEST(CentralAreaGui, WithoutRecordingBothModesShowTheHintAndNoTiles) {
    for (LayoutMode mode : {LayoutMode::Floating, LayoutMode::Tiles}) {
        CentralApp t(0, false, false);
        t.app->layout_mode = mode;
        t.h.frame(t.body);
        EXPECT_TRUE(t.h.has_text("No data.  “Open file…” at the top left.")) << int(mode);
        EXPECT_EQ(t.h.find("close_button"), nullptr);
    }
    // A loaded panel without windows or map: an empty grid and no hint.
    CentralApp t(0, false);
    t.app->layout_mode = LayoutMode::Tiles;
    t.h.frame(t.body);
    ASSERT_TRUE(t.panel().tree);
    EXPECT_TRUE(t.panel().tree->panes.empty());
    EXPECT_FALSE(t.h.has_text("No data.  “Open file…” at the top left."));
}

TEST(CentralAreaGui, PanelsKeepTheirOwnResizedGrids) {
    CentralApp t(2, false);
    t.app->layout_mode = LayoutMode::Tiles;
    t.h.frames(2, t.body);
    drag_first_column_splitter(t, -80.0f);
    const std::vector<float> first = t.panel().tree->shares;
    ASSERT_EQ(first.size(), 3u);
    EXPECT_LT(first[0], first[1]);

    new_panel(*t.app);
    t.app->windows.push_back(new_plot_window(20, "Other", {}, YLayout{}));
    t.h.frame(t.body);
    EXPECT_EQ(t.panel().tree->panes, (std::vector<Pane>{Pane::window(20)}));
    EXPECT_TRUE(t.h.has_text("Other"));
    EXPECT_FALSE(t.h.has_text("Window 0"));

    stash_active_panel(*t.app);
    activate_panel(*t.app, 0);
    t.h.frame(t.body);
    EXPECT_EQ(t.panel().tree->shares, first);
    EXPECT_TRUE(t.h.has_text("Window 0"));
    EXPECT_EQ(t.app->panels[1].tree->panes, (std::vector<Pane>{Pane::window(20)}));
}

}  // namespace
}  // namespace lum

namespace lum {
namespace {

TEST(CentralAreaGui, ThreeDoubleClickedWindowsOpenAtThreePlaces) {
    CentralApp t(0, false);
    t.frame();
    for (const char* name : {"📈  speed", "📈  gps_lat", "📈  speed"}) {
        ASSERT_TRUE(t.h.double_click(name, t.body)) << name;
        t.h.frames(2, t.body);
    }
    ASSERT_EQ(t.app->windows.size(), 3u);
    const auto& area = *t.app->central_rect;
    std::vector<std::array<float, 2>> corners;
    for (const PlotWindow& w : t.app->windows) {
        ASSERT_TRUE(w.rect) << w.title;
        corners.push_back({area[0] + (*w.rect)[0] * (area[2] - area[0]), area[1] + (*w.rect)[1] * (area[3] - area[1])});
    }
    EXPECT_NEAR(corners[0][0], area[0], 0.5f);
    EXPECT_NEAR(corners[0][1], area[1], 0.5f);
    const float step = corners[1][0] - corners[0][0];
    EXPECT_GT(step, 15.0f) << "about a title row";
    for (std::size_t k = 1; k < 3; ++k) {
        EXPECT_NEAR(corners[k][0] - corners[k - 1][0], step, 0.5f) << k;
        EXPECT_NEAR(corners[k][1] - corners[k - 1][1], step, 0.5f) << k;
    }
}

}  // namespace
}  // namespace lum

namespace lum {
namespace {

// A press on the title row is held for a few frames before the pointer moves, as a hand does. A
// window that starts on the area's corner, where the first window opens, must still follow it.
TEST(CentralAreaGui, AWindowOnAnEdgeIsDraggedAwayByItsTitleRow) {
    CentralApp t(0, false);
    t.frame();
    ASSERT_TRUE(t.h.double_click("📈  speed", t.body));
    t.h.frames(3, t.body);
    ASSERT_EQ(t.app->windows.size(), 1u);
    const auto& area = *t.app->central_rect;
    auto corner = [&] {
        const Rect4& r = *t.app->windows[0].rect;
        return std::array<float, 2>{area[0] + r[0] * (area[2] - area[0]), area[1] + r[1] * (area[3] - area[1])};
    };
    const std::array<float, 2> start = corner();
    ASSERT_NEAR(start[0], area[0], 0.5f);
    ASSERT_NEAR(start[1], area[1], 0.5f);
    const ImVec2 from(start[0] + 300.0f, start[1] + 10.0f);
    t.h.move_mouse(from);
    t.h.frame(t.body);
    t.h.press_mouse();
    t.h.frames(4, t.body);
    for (int k = 1; k <= 6; ++k) {
        t.h.move_mouse(ImVec2(from.x + 20.0f * float(k), from.y + 15.0f * float(k)));
        t.h.frames(3, t.body);
    }
    t.h.release_mouse();
    t.h.frames(3, t.body);
    const std::array<float, 2> end = corner();
    EXPECT_NEAR(end[0], start[0] + 120.0f, 1.0f);
    EXPECT_NEAR(end[1], start[1] + 90.0f, 1.0f);
}

// A window dragged past the area's edges is kept inside it, and the place recorded is one the
// layout may hold: the layout the program saves opens again with no notice.
TEST(CentralAreaGui, AWindowDraggedPastTheAreasEdgesIsSavedWithinTheLayoutsBounds) {
    CentralApp t(0, false);
    t.frame();
    ASSERT_TRUE(t.h.double_click("📈  speed", t.body));
    t.h.frames(3, t.body);
    ASSERT_EQ(t.app->windows.size(), 1u);
    const auto& area = *t.app->central_rect;
    const ImVec2 from(area[0] + 200.0f, area[1] + 10.0f);
    t.h.move_mouse(from);
    t.h.frame(t.body);
    t.h.press_mouse();
    t.h.frames(4, t.body);
    for (int k = 1; k <= 10; ++k) {
        t.h.move_mouse(ImVec2(from.x + 150.0f * float(k), from.y + 100.0f * float(k)));
        t.h.frames(2, t.body);
    }
    t.h.release_mouse();
    t.h.frames(3, t.body);
    ASSERT_TRUE(t.app->windows[0].rect.has_value());
    const Rect4 r = *t.app->windows[0].rect;
    EXPECT_NEAR(r[0] + r[2], 1.0f, 0.01f) << "against the right edge";
    EXPECT_NEAR(r[1] + r[3], 1.0f, 0.01f) << "against the bottom edge";

    std::optional<LayoutConfig> saved = load_layout_file(layout_path());
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->tabs.at(0).windows.size(), 1u);
    const std::optional<std::string> notice = bound_layout(*saved);
    EXPECT_FALSE(notice.has_value()) << *notice;
    EXPECT_EQ(saved->tabs[0].windows[0].rect, r) << "its place kept";
}

}  // namespace
}  // namespace lum

namespace lum {
namespace {

// Floating windows stacked on one place: those under the top one do no curve work, not even for a
// new view, until they show again; the top one follows the view.
TEST(CentralAreaGui, WindowsWhollyUnderOthersDoNoCurveWork) {
    CentralApp t(3, false);
    for (PlotWindow& w : t.app->windows) w.pending_rect = Rect4{0.0f, 0.0f, 0.5f, 0.5f};
    t.h.frames(4, t.body);
    std::vector<PlotWindow>& ws = t.app->windows;
    EXPECT_TRUE(ws[0].covered);
    EXPECT_TRUE(ws[1].covered);
    EXPECT_FALSE(ws[2].covered);
    const Range2 first = ws[2].view_x;

    zoom_windows_to_range(ws, t.app->cursor, 2.0, 4.0);
    t.h.frames(3, t.body);
    ASSERT_TRUE(ws[2].curves[0].point_cache);
    EXPECT_EQ(ws[2].curves[0].point_cache->t0, 2.0);
    EXPECT_EQ(ws[2].curves[0].point_cache->t1, 4.0);
    for (std::size_t i : {0u, 1u}) {
        EXPECT_TRUE(ws[i].covered) << i;
        EXPECT_EQ(ws[i].view_x, first) << i;
        if (ws[i].curves[0].point_cache) {
            EXPECT_NE(ws[i].curves[0].point_cache->t0, 2.0) << i;
        }
    }

    // The top window moved aside: the one under it shows, at the view asked for meanwhile.
    ws[2].pending_rect = Rect4{0.5f, 0.5f, 0.5f, 0.5f};
    t.h.frames(4, t.body);
    EXPECT_FALSE(ws[2].covered);
    EXPECT_FALSE(ws[1].covered);
    EXPECT_TRUE(ws[0].covered);
    ASSERT_TRUE(ws[1].curves[0].point_cache);
    EXPECT_EQ(ws[1].curves[0].point_cache->t0, 2.0);
    EXPECT_EQ(ws[1].curves[0].point_cache->t1, 4.0);

    // In tiles every window shows.
    t.pick_mode("Tiles (grid)");
    t.h.frames(3, t.body);
    EXPECT_FALSE(ws[0].covered);
    ASSERT_TRUE(ws[0].curves[0].point_cache);
    EXPECT_EQ(ws[0].curves[0].point_cache->t0, 2.0);
}

// A plot whose body lies under the next window of a cascade, only its edge showing, draws its
// frame but no curve.
TEST(CentralAreaGui, ACascadeDrawsTheCurvesOfItsTopWindowOnly) {
    CentralApp t(2, false);
    t.app->windows[0].pending_rect = Rect4{0.0f, 0.0f, 0.5f, 0.5f};
    t.app->windows[1].pending_rect = Rect4{0.03f, 0.03f, 0.5f, 0.5f};
    t.h.frames(4, t.body);
    const std::vector<PlotWindow>& ws = t.app->windows;
    EXPECT_FALSE(ws[0].covered) << "its edge shows";
    EXPECT_FALSE(ws[1].covered);
    t.app->windows[0].curves[0].point_cache.reset();
    t.app->windows[1].curves[0].point_cache.reset();
    t.h.frames(2, t.body);
    EXPECT_FALSE(ws[0].curves[0].point_cache) << "its plot lies under the other window";
    EXPECT_TRUE(ws[1].curves[0].point_cache);
}

}  // namespace
}  // namespace lum
