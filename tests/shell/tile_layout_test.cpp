/*
 * Checks how the open windows and the map drive the tile grid of a panel. pane_list puts them into
 * one ordered list, and sync_tile_tree compares it with what the panel holds and returns true when
 * it builds a new tree. In the other direction, apply_closed_panes takes closed panes out of the
 * app state. Panes refer to windows by id, not by position.
 */
#include "shell/tile_layout.h"

#include <gtest/gtest.h>

namespace lum {
namespace {

PlotWindow win(std::uint64_t id) { return new_plot_window(id, "Time — #" + std::to_string(id), {}, YLayout{}); }

TEST(TileLayout, PaneListRebuildRule) {
    Panel panel;
    std::vector<PlotWindow> windows{win(1), win(2)};
    std::optional<MapView> map = MapView{};

    // First frame builds; map comes after the windows.
    std::vector<Pane> panes = pane_list(windows, map);
    ASSERT_EQ(panes, (std::vector<Pane>{Pane::window(1), Pane::window(2), Pane::map()}));
    EXPECT_TRUE(sync_tile_tree(panel, panes));
    panel.tree->shares = {0.7f, 0.3f, 0.5f, 0.5f};  // the user resized the grid

    struct Case {
        const char* what;
        std::vector<std::uint64_t> ids;
        bool with_map;
        bool rebuilt;
    };
    const Case cases[] = {
        {"same list keeps the tree and its sizes", {1, 2}, true, false},
        {"a map with another id is still the map", {1, 2}, true, false},
        {"new window goes before the map", {1, 2, 3}, true, true},
        {"reordered windows", {2, 1}, true, true},
        {"map closed", {1, 2}, false, true},
        {"nothing left", {}, false, true},
    };
    for (const Case& c : cases) {
        // Each case works on its own copy with panes 1, 2 and map and the resized shares, so a
        // rebuild in one cannot reach the next.
        Panel p = panel;
        std::vector<PlotWindow> ws;
        for (auto id : c.ids) ws.push_back(win(id));
        std::optional<MapView> m;
        if (c.with_map) {
            m = MapView{};
            // Pane::map() carries no id, so a map numbered 77 still gives an equal list and the
            // shares survive.
            m->id = 77;
        }
        std::vector<Pane> list = pane_list(ws, m);
        EXPECT_EQ(sync_tile_tree(p, list), c.rebuilt) << c.what;
        // The tree must exist even for the empty list, as the checks below read through it.
        ASSERT_TRUE(p.tree) << c.what;
        EXPECT_EQ(p.tree->panes, list) << c.what;
        EXPECT_EQ(p.panes, list) << c.what;
        // A rebuilt grid returns to default proportions.
        EXPECT_EQ(p.tree->shares.empty(), c.rebuilt) << c.what;
        if (!c.rebuilt) {
            EXPECT_EQ(p.tree->shares[0], 0.7f) << c.what;
        }
    }
    // A panel with panes but no tree yet (e.g. a freshly loaded layout) builds one.
    Panel fresh;
    // The panel's list already equals the wanted one, so comparing lists alone would skip the
    // build; the missing tree has to force it.
    fresh.panes = panes;
    EXPECT_TRUE(sync_tile_tree(fresh, panes));
    EXPECT_TRUE(fresh.tree);
}

TEST(TileLayout, ClosedPanesRemoveWindowsAndMap) {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    app.windows = {win(1), win(2), win(3)};
    app.map = MapView{};
    // No window has id 99, and such a pane is passed over without effect.
    apply_closed_panes(app, {Pane::window(2), Pane::window(99)});
    ASSERT_EQ(app.windows.size(), 2u);
    EXPECT_EQ(app.windows[0].id, 1u);
    EXPECT_EQ(app.windows[1].id, 3u);
    EXPECT_TRUE(app.map);
    app.windows[0].open = false;  // closed elsewhere this frame
    // Only the map is named, yet the window whose open flag was cleared goes as well, which leaves
    // one of two.
    apply_closed_panes(app, {Pane::map()});
    EXPECT_FALSE(app.map);
    ASSERT_EQ(app.windows.size(), 1u);
    app.map = MapView{};
    app.map->open = false;  // its own close button in floating mode
    apply_closed_panes(app, {});
    EXPECT_FALSE(app.map);
}

TEST(TileLayout, PaneTitles) {
    std::vector<PlotWindow> ws{win(4)};
    set_current_lang(Lang::En);
    EXPECT_EQ(pane_title(ws, Pane::map()), "🗺  GPS map");
    EXPECT_EQ(pane_title(ws, Pane::window(4)), "Time — #4");
    EXPECT_EQ(pane_title(ws, Pane::window(5)), "");
    set_current_lang(Lang::Fr);
    EXPECT_EQ(pane_title(ws, Pane::map()), "🗺  Carte GPS");
    set_current_lang(Lang::En);
}

}  // namespace
}  // namespace lum
