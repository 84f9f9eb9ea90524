#include "shell/panels.h"

#include <gtest/gtest.h>

namespace lum {
namespace {

// Panels named A, B, C...; each holds one window whose id tells the panel apart.
AppState with_panels(std::size_t n, std::size_t active) {
    set_current_lang(Lang::En);
    AppState app = make_app_state(Lang::En, Theme::Dark);
    app.panels.clear();
    for (std::size_t i = 0; i < n; ++i) {
        Panel p;
        p.name = std::string(1, char('A' + i));
        p.windows.push_back(new_plot_window(100 + i, "w", {}, YLayout{}));
        app.panels.push_back(std::move(p));
    }
    activate_panel(app, active);
    return app;
}

std::string names(const AppState& app) {
    std::string s;
    for (const Panel& p : app.panels) s += p.name + ",";
    return s;
}

TEST(PanelRequests, CloseKeepsTheRightPanelActive) {
    struct Case {
        std::size_t count, active, close;
        std::string names_after;
        std::size_t active_after;
        std::uint64_t active_window_after;  // identifies which panel is now shown
    };
    const Case cases[] = {
        {3, 2, 2, "A,B,", 1, 101},      // the active last panel: the new last one
        {3, 1, 1, "A,C,", 1, 102},      // the active middle panel: the one that took its place
        {3, 2, 0, "B,C,", 1, 102},      // left of the active one: same panel, index down by one
        {3, 0, 2, "A,B,", 0, 100},      // right of it: nothing moves
        {1, 0, 0, "A,", 0, 100},        // the last remaining panel cannot be closed
        {2, 0, 5, "A,B,", 0, 100},      // a stale index is ignored
    };
    for (const Case& c : cases) {
        AppState app = with_panels(c.count, c.active);
        TabBarResult r;
        r.close = c.close;
        apply_tab_requests(app, r);
        EXPECT_EQ(names(app), c.names_after) << c.count << "/" << c.active << "/" << c.close;
        EXPECT_EQ(app.active_panel, c.active_after);
        ASSERT_EQ(app.windows.size(), 1u);
        EXPECT_EQ(app.windows[0].id, c.active_window_after);
        EXPECT_TRUE(app.panels[app.active_panel].windows.empty());
    }
}

TEST(PanelRequests, NewPanelIsNumberedByTheCountAndTheLanguageOfItsCreation) {
    AppState app = with_panels(2, 1);
    TabBarResult add;
    add.add_clicked = true;
    apply_tab_requests(app, add);
    EXPECT_EQ(names(app), "A,B,Panel 3,");
    EXPECT_EQ(app.active_panel, 2u);
    EXPECT_TRUE(app.windows.empty());
    EXPECT_EQ(app.panels[1].windows.size(), 1u);  // B kept its window while inactive

    TabBarResult close;
    close.close = 1;
    apply_tab_requests(app, close);
    set_current_lang(Lang::Fr);
    apply_tab_requests(app, add);
    set_current_lang(Lang::En);
    EXPECT_EQ(names(app), "A,Panel 3,Panneau 3,");  // two panels before it: number 3 again
}

TEST(PanelRequests, SwitchingBackAndForthReturnsEachPanelsWindowsAndMap) {
    AppState app = with_panels(2, 0);
    app.map = MapView{};
    app.map->id = 7;
    app.windows[0].view_x = {3.0, 4.0};
    TabBarResult to1, to0;
    to1.clicked = 1;
    to0.clicked = 0;
    apply_tab_requests(app, to1);
    EXPECT_FALSE(app.map.has_value());
    EXPECT_EQ(app.windows[0].id, 101u);
    apply_tab_requests(app, to0);
    ASSERT_TRUE(app.map.has_value());
    EXPECT_EQ(app.map->id, 7u);
    EXPECT_EQ(app.windows[0].view_x, (Range2{3.0, 4.0}));
    // Selecting the active panel does nothing, a stale index neither.
    TabBarResult same, stale;
    same.clicked = 0;
    stale.clicked = 9;
    apply_tab_requests(app, same);
    apply_tab_requests(app, stale);
    EXPECT_EQ(app.active_panel, 0u);
    EXPECT_EQ(app.windows.size(), 1u);
}

TEST(PanelRequests, RenameTrimsAndKeepsTheOldNameWhenNothingRemains) {
    struct Case {
        std::string typed, expected;
    };
    for (const Case& c : {Case{"  Laps  ", "Laps"}, Case{"   ", "B"}, Case{"", "B"}, Case{"\tX y\n", "X y"}}) {
        AppState app = with_panels(2, 0);
        TabBarResult begin;
        begin.double_clicked = 1;
        apply_tab_requests(app, begin);
        EXPECT_EQ(app.renaming_tab, std::optional<std::size_t>(1));
        EXPECT_EQ(app.rename_text, "B");
        EXPECT_TRUE(app.rename_focus);
        app.rename_text = c.typed;
        TabBarResult commit;
        commit.commit = true;
        apply_tab_requests(app, commit);
        EXPECT_EQ(app.panels[1].name, c.expected) << "typed '" << c.typed << "'";
        EXPECT_FALSE(app.renaming_tab.has_value());
    }
}

TEST(PanelRequests, SelectingAddingOrClosingEndsARename) {
    for (int action = 0; action < 3; ++action) {
        AppState app = with_panels(3, 0);
        app.renaming_tab = 2;
        TabBarResult r;
        if (action == 0) r.clicked = 1;
        if (action == 1) r.add_clicked = true;
        if (action == 2) r.close = 1;
        apply_tab_requests(app, r);
        EXPECT_FALSE(app.renaming_tab.has_value()) << action;
    }
}

}  // namespace
}  // namespace lum
