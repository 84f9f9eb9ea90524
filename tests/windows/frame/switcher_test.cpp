#include "windows/frame/switcher.h"

#include <cmath>

#include <gtest/gtest.h>

#include "shell/state.h"

namespace lum {
namespace {

AppState with_entries(std::size_t windows, bool map) {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    app.dataset = Dataset{};
    for (std::size_t i = 0; i < windows; ++i) app.windows.push_back(new_plot_window(10 + i, "w", {}, YLayout{}));
    if (map) {
        app.map = MapView{};
        app.map->id = 99;
    }
    return app;
}

SwitcherInput held(bool tab = false, bool shift_tab = false) {
    SwitcherInput in;
    in.ctrl_tab = tab;
    in.ctrl_shift_tab = shift_tab;
    in.ctrl_down = true;
    in.dt = 0.016f;
    return in;
}

TEST(Switcher, CardGeometryAtRest) {
    // 1000 x 800 area at (100, 50): centre (600, 450).
    std::vector<SwitcherCard> cards = switcher_cards(3, 0.0f, {100, 50, 1100, 850});
    ASSERT_EQ(cards.size(), 3u);
    // Back to front: d = 2, 1, 0.
    EXPECT_EQ(cards[0].entry, 2u);
    EXPECT_EQ(cards[1].entry, 1u);
    EXPECT_EQ(cards[2].entry, 0u);
    const SwitcherCard& front = cards[2];
    EXPECT_FLOAT_EQ(front.centre[0], 510.0f);  // 600 − 90
    EXPECT_FLOAT_EQ(front.centre[1], 506.0f);  // 450 + 56
    EXPECT_FLOAT_EQ(front.size[0], 440.0f);
    EXPECT_FLOAT_EQ(front.size[1], 400.0f);
    EXPECT_FLOAT_EQ(front.rect[0], 290.0f);
    EXPECT_FLOAT_EQ(front.rect[3], 706.0f);
    const SwitcherCard& second = cards[1];
    EXPECT_FLOAT_EQ(second.scale, 0.86f);
    EXPECT_FLOAT_EQ(second.centre[0], 595.0f);
    EXPECT_FLOAT_EQ(second.centre[1], 458.0f);
    EXPECT_NEAR(second.size[0], 440.0f * 0.86f, 1e-3);
    // The face leans: left edge longer than the right by the slant.
    auto face = card_face(front);
    EXPECT_FLOAT_EQ(face[0][1], 306.0f - 20.0f);
    EXPECT_FLOAT_EQ(face[1][1], 306.0f + 7.0f);
    EXPECT_FLOAT_EQ(face[2][1], 706.0f - 7.0f);
    EXPECT_FLOAT_EQ(face[3][1], 706.0f + 20.0f);
    // Title under the front card at rest.
    Vec2f t = switcher_title_anchor({100, 50, 1100, 850});
    EXPECT_FLOAT_EQ(t[0], 510.0f);
    EXPECT_FLOAT_EQ(t[1], 450.0f + 56.0f + 200.0f + 24.0f);
}

TEST(Switcher, RingDistanceHidingAndFade) {
    struct Case {
        std::size_t i, n;
        float angle, d;
    };
    const Case cases[] = {{0, 4, 0.0f, 0.0f}, {3, 4, 0.0f, 3.0f}, {0, 4, 1.0f, 3.0f},
                          {1, 4, 0.5f, 0.5f}, {0, 4, 3.75f, 0.25f}, {2, 5, 4.0f, 3.0f}};
    for (const Case& c : cases) EXPECT_NEAR(ring_distance(c.i, c.angle, c.n), c.d, 1e-5) << c.i << "/" << c.angle;

    // Eight entries, entry 3 highlighted: entry 2 is 7 behind and hidden.
    std::vector<SwitcherCard> cards = switcher_cards(8, 3.0f, {0, 0, 800, 600});
    EXPECT_EQ(cards.size(), 7u);
    for (const SwitcherCard& c : cards) EXPECT_NE(c.entry, 2u);
    EXPECT_EQ(cards.back().entry, 3u);

    EXPECT_EQ(card_fade_alpha(0.0f), 0);
    EXPECT_EQ(card_fade_alpha(0.05f), 0);
    EXPECT_EQ(card_fade_alpha(1.0f), std::uint8_t(0.16f * 255.0f));
    EXPECT_EQ(card_fade_alpha(6.0f), std::uint8_t(0.6f * 255.0f));
}

TEST(Switcher, ClickHitsTheFrontCardFirst) {
    std::vector<SwitcherCard> cards = switcher_cards(3, 0.0f, {0, 0, 1000, 800});
    // The centre of the front card is also inside card 1, which lies behind.
    EXPECT_EQ(switcher_hit(cards, {cards.back().centre[0], cards.back().centre[1]}), 0u);
    // The far right of card 1 is outside the front card.
    const SwitcherCard& side = cards[1];
    EXPECT_EQ(switcher_hit(cards, {side.rect[2] - 1.0f, side.rect[1] + 1.0f}), 1u);
    EXPECT_EQ(switcher_hit(cards, {1.0f, 1.0f}), std::nullopt);
}

TEST(Switcher, EasingTurnsTheShortWayAndSettles) {
    // From 0 towards 3 of 4: backwards by one, i.e. the angle wraps below 4.
    Eased e = ease_switcher_angle(3, 0.0f, 4, 0.05f);
    EXPECT_NEAR(e.angle, 4.0f - 0.6f, 1e-5);
    EXPECT_TRUE(e.repaint);
    // Forwards when that is shorter; dt capped at 0.05.
    e = ease_switcher_angle(1, 0.0f, 4, 1.0f);
    EXPECT_NEAR(e.angle, 0.6f, 1e-5);
    // A big dt never overshoots.
    e = ease_switcher_angle(2, 1.9f, 5, 0.05f);
    EXPECT_LE(e.angle, 2.0f);
    // Settling: run until no repaint is asked; the rest is within the threshold.
    float angle = 0.0f;
    int frames = 0;
    for (; frames < 1000; ++frames) {
        e = ease_switcher_angle(2, angle, 4, 0.016f);
        angle = e.angle;
        if (!e.repaint) break;
    }
    EXPECT_LT(frames, 1000);
    EXPECT_NEAR(angle, 2.0f, 0.002f);
    EXPECT_FALSE(ease_switcher_angle(2, angle, 4, 0.016f).repaint);
}

TEST(Switcher, KeysOpenBrowseAndActivateOnCtrlRelease) {
    // Three windows and a map: Ctrl+Tab three times highlights the map; releasing Ctrl activates it.
    AppState app = with_entries(3, true);
    for (int i = 0; i < 3; ++i) {
        SwitcherFlags f;
        EXPECT_TRUE(switcher_keys(app, held(true), f));
        EXPECT_FALSE(f.activate);
        finish_switcher(app, f);
    }
    EXPECT_EQ(app.switcher_index, 3u);
    SwitcherInput release;
    SwitcherFlags f;
    EXPECT_TRUE(switcher_keys(app, release, f));
    SwitcherFront front = finish_switcher(app, f);
    EXPECT_EQ(front.map_id, 99u);
    EXPECT_FALSE(front.window_id);
    EXPECT_FALSE(app.switcher_open);
    EXPECT_FALSE(app.switcher_held);

    struct Case {
        const char* what;
        std::size_t windows;
        bool map, recording;
        SwitcherInput in;
        bool open;
        std::size_t index;
    };
    SwitcherInput back = held(false, true);
    const Case cases[] = {
        {"Ctrl+Shift+Tab from closed highlights the last", 4, false, true, back, true, 3},
        {"one window: nothing opens", 1, false, true, held(true), false, 0},
        {"no recording: nothing opens", 3, false, false, held(true), false, 0},
        {"both pressed counts forward", 3, false, true, held(true, true), true, 1},
    };
    for (const Case& c : cases) {
        AppState a = with_entries(c.windows, c.map);
        if (!c.recording) a.dataset.reset();
        SwitcherFlags fl;
        switcher_keys(a, c.in, fl);
        EXPECT_EQ(a.switcher_open, c.open) << c.what;
        if (c.open) {
            EXPECT_EQ(a.switcher_index, c.index) << c.what;
        }
    }
}

TEST(Switcher, NavigationWheelClampAndMenuOpening) {
    AppState app = with_entries(4, false);
    open_switcher_from_menu(app);
    struct Step {
        SwitcherInput in;
        std::size_t index;
    };
    SwitcherInput next, prev, wheel_down, wheel_small, wheel_up;
    next.next = true;
    prev.previous = true;
    wheel_down.wheel = -0.5f;
    wheel_small.wheel = -0.3f;  // not beyond the threshold
    wheel_up.wheel = 1.0f;
    const Step steps[] = {{next, 1}, {prev, 0}, {prev, 3}, {wheel_down, 0}, {wheel_small, 0}, {wheel_up, 3}};
    for (const Step& s : steps) {
        SwitcherFlags f;
        EXPECT_TRUE(switcher_keys(app, s.in, f));
        EXPECT_FALSE(f.activate);  // the menu opening does not activate on Ctrl release
        EXPECT_EQ(app.switcher_index, s.index);
    }
    // A window closed while open: the index is limited to the new last entry.
    app.windows.pop_back();
    SwitcherFlags f;
    switcher_keys(app, SwitcherInput{}, f);
    EXPECT_EQ(app.switcher_index, 2u);
    // Enter activates the highlighted window; Escape just closes.
    SwitcherInput enter;
    enter.activate = true;
    f = {};
    switcher_keys(app, enter, f);
    EXPECT_EQ(finish_switcher(app, f).window_id, 12u);
    open_switcher_from_menu(app);
    SwitcherInput esc;
    esc.close = true;
    f = {};
    switcher_keys(app, esc, f);
    SwitcherFront front = finish_switcher(app, f);
    EXPECT_FALSE(front.window_id || front.map_id);
    EXPECT_FALSE(app.switcher_open);
    // All windows gone: an open carousel closes.
    open_switcher_from_menu(app);
    app.windows.clear();
    f = {};
    EXPECT_FALSE(switcher_keys(app, SwitcherInput{}, f));
    EXPECT_FALSE(app.switcher_open);
}

TEST(Switcher, DialArcSpans240DegreesThroughTheTop) {
    std::vector<Vec2f> p = dial_arc_points({100, 100}, 10, 0, 40);
    ASSERT_EQ(p.size(), 41u);
    EXPECT_NEAR(p[0][0], 100 + 10 * std::cos(210.0 * M_PI / 180), 1e-4);
    EXPECT_NEAR(p[0][1], 105.0f, 1e-4);  // 210°: below the centre on screen
    EXPECT_NEAR(p[20][0], 100.0f, 1e-4);  // 90°: straight up
    EXPECT_NEAR(p[20][1], 90.0f, 1e-4);
    EXPECT_NEAR(p[40][1], 105.0f, 1e-4);
    EXPECT_GT(p[40][0], 100.0f);
    EXPECT_EQ(dial_arc_points({0, 0}, 1, 5, 4).size(), 0u);
}

}  // namespace
}  // namespace lum
