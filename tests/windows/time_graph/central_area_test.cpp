// Floating windows: proportional placement, the grid arrangement and edge snapping.
#include <gtest/gtest.h>

#include "windows/time_graph/central_area.h"

namespace lum {
namespace {

std::vector<PlotWindow> windows(std::size_t n) {
    std::vector<PlotWindow> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(new_plot_window(i, "w", {}, YLayout{}));
    return out;
}

void expect_request(const PlotWindow& w, float x, float y, std::optional<std::array<float, 2>> size) {
    ASSERT_TRUE(w.placement_request);
    EXPECT_FLOAT_EQ(w.placement_request->pos[0], x);
    EXPECT_FLOAT_EQ(w.placement_request->pos[1], y);
    ASSERT_EQ(w.placement_request->size.has_value(), size.has_value());
    if (size) {
        EXPECT_FLOAT_EQ((*w.placement_request->size)[0], (*size)[0]);
        EXPECT_FLOAT_EQ((*w.placement_request->size)[1], (*size)[1]);
    }
}

TEST(CentralAreaGrid, FourWindowsAndAMapTakeThreeColumnsTwoRows) {
    auto ws = windows(4);
    MapView map;
    const ScreenRect area{100, 50, 1000, 650};  // 900 × 600: cells 300 × 300
    arrange_in_grid(ws, &map, area, FrameMargins{16, 16});
    expect_request(ws[0], 100, 50, std::array<float, 2>{284, 284});
    expect_request(ws[2], 700, 50, std::array<float, 2>{284, 284});
    expect_request(ws[3], 100, 350, std::array<float, 2>{284, 284});
    ASSERT_TRUE(map.placement_request);
    EXPECT_FLOAT_EQ(map.placement_request->pos[0], 400) << "second cell of the second row";
    EXPECT_FLOAT_EQ(map.placement_request->pos[1], 350);

    auto one = windows(1);
    arrange_in_grid(one, nullptr, area, FrameMargins{16, 16});
    expect_request(one[0], 100, 50, std::array<float, 2>{884, 584});
    auto tiny = windows(1);
    arrange_in_grid(tiny, nullptr, {0, 0, 50, 20}, FrameMargins{16, 16});
    expect_request(tiny[0], 0, 0, std::array<float, 2>{60, 30});
    auto none = windows(0);
    arrange_in_grid(none, nullptr, area, FrameMargins{});  // nothing to place, no fault
}

TEST(CentralAreaPlacement, WindowsFollowTheAreaSize) {
    auto ws = windows(2);
    ws[0].rect = Rect4{0.1f, 0.2f, 0.5f, 0.5f};
    ws[1].rect = Rect4{0.5f, 0.0f, 0.1f, 0.1f};
    std::optional<std::array<float, 4>> last;
    place_proportionally(ws, nullptr, {0, 0, 1000, 600}, last);
    EXPECT_FALSE(ws[0].placement_request) << "first frame: nothing to follow yet";
    ASSERT_TRUE(last);

    place_proportionally(ws, nullptr, {0, 0, 2000, 600}, last);  // twice as wide
    expect_request(ws[0], 200, 120, std::array<float, 2>{1000, 300});
    expect_request(ws[1], 1000, 0, std::array<float, 2>{200, 60});

    ws[0].placement_request.reset();
    ws[1].placement_request.reset();
    place_proportionally(ws, nullptr, {0, 0, 400, 600}, last);
    expect_request(ws[1], 200, 0, std::array<float, 2>{60, 60});  // never narrower than 60

    ws[0].placement_request.reset();
    ws[1].placement_request.reset();
    ws[1].pending_rect = Rect4{0.0f, 0.0f, 0.5f, 0.5f};
    place_proportionally(ws, nullptr, {0, 0, 400.2f, 600}, last);  // area unchanged, pending wins once
    EXPECT_FALSE(ws[0].placement_request);
    expect_request(ws[1], 0, 0, std::array<float, 2>{200.1f, 300});
    EXPECT_FALSE(ws[1].pending_rect);
    EXPECT_EQ(ws[1].rect, (Rect4{0.0f, 0.0f, 0.5f, 0.5f}));

    std::optional<std::array<float, 4>> untouched;
    auto minimised = windows(1);
    minimised[0].pending_rect = Rect4{0, 0, 1, 1};
    place_proportionally(minimised, nullptr, {0, 0, 0.5f, 600}, untouched);
    EXPECT_FALSE(untouched) << "an area under 1 × 1 is not recorded";
    EXPECT_FALSE(minimised[0].placement_request);

    const Rect4 n = normalised_rect({150, 100, 350, 400}, {100, 50, 1100, 1050});
    EXPECT_EQ(n, (Rect4{0.05f, 0.05f, 0.2f, 0.3f}));
    // A window far larger than an area squeezed to a few points is recorded at the edge of what a
    // layout holds, so that the layout saved opens again as it was written.
    EXPECT_EQ(normalised_rect({-300, 500, 300, 900}, {100, 50, 110, 60}), (Rect4{-1.0f, 2.0f, 2.0f, 2.0f}));
}

// The stored rectangle is the outer one: placed again, a window keeps its outer size instead of
// growing by its frame margins at every change of the area (or every start of the program).
TEST(CentralAreaPlacement, PlacementRequestsTheInnerSizeOfTheStoredOuterRectangle) {
    const FrameMargins margins{16, 16};
    const ScreenRect area{200, 20, 1200, 720};
    auto ws = windows(1);
    ws[0].pending_rect = Rect4{0.0f, 0.0f, 0.5f, 1.0f};
    std::optional<std::array<float, 4>> last;
    for (int frame = 0; frame < 3; ++frame) {
        place_proportionally(ws, nullptr, area, last, margins);
        if (frame == 0) expect_request(ws[0], 200, 20, std::array<float, 2>{484, 684});
        if (ws[0].placement_request) {
            const auto& r = *ws[0].placement_request;
            const ScreenRect outer{r.pos[0], r.pos[1], r.pos[0] + (*r.size)[0] + margins.x,
                                   r.pos[1] + (*r.size)[1] + margins.y};
            ws[0].rect = normalised_rect(outer, area);
            ws[0].placement_request.reset();
        }
        last = std::array<float, 4>{0, 0, 10, 10};  // the area "changed": place from the stored rectangle
    }
    EXPECT_EQ(ws[0].rect, (Rect4{0.0f, 0.0f, 0.5f, 1.0f}));
}

TEST(CentralAreaSnap, DraggedWindowSnapsToTheNearestEdge) {
    const ScreenRect area{0, 0, 1000, 800};
    struct Case {
        const char* what;
        ScreenRect dragged;
        std::optional<float> left;  // none: no snap
    };
    // The other window's left edge is at 500.
    const Case cases[] = {
        {"right edge 8 px left of the other window", {292, 300, 492, 400}, 300.0f},
        {"11 px away stays", {289, 300, 489, 400}, std::nullopt},
        {"3 px by the right edge beats 4 px by the left", {4, 300, 497, 400}, 7.0f},
    };
    for (const Case& c : cases) {
        auto ws = windows(2);
        std::vector<ShownWindow> shown{{0, c.dragged, true}, {1, {500, 100, 700, 200}, false}};
        snap_windows(ws, shown, area, FrameMargins{});
        if (!c.left) {
            EXPECT_FALSE(ws[0].placement_request) << c.what;
            continue;
        }
        ASSERT_TRUE(ws[0].placement_request) << c.what;
        EXPECT_FLOAT_EQ(ws[0].placement_request->pos[0], *c.left) << c.what;
        EXPECT_FLOAT_EQ(ws[0].placement_request->pos[1], c.dragged[1]) << c.what;
        EXPECT_FALSE(ws[0].placement_request->size) << c.what << ": a move only";
    }
}

TEST(CentralAreaSnap, ResizedBottomEdgeSnapsToTheAreaKeepingTheCorner) {
    const ScreenRect area{0, 0, 1000, 800};
    auto ws = windows(1);
    ws[0].rect = Rect4{0.1f, 0.1f, 0.3f, 0.5f};  // 100,80 300×400 expected
    snap_windows(ws, {{0, {100, 80, 400, 793}, false}}, area, FrameMargins{16, 16});
    expect_request(ws[0], 100, 80, std::array<float, 2>{284, 704});

    auto still = windows(1);
    still[0].rect = Rect4{0.1f, 0.1f, 0.3f, 0.5f};
    snap_windows(still, {{0, {100, 80, 400, 480}, false}}, area, FrameMargins{});
    EXPECT_FALSE(still[0].placement_request) << "unchanged size is no resize";
    auto moved = windows(1);
    moved[0].rect = Rect4{0.1f, 0.1f, 0.3f, 0.5f};
    snap_windows(moved, {{0, {120, 80, 420, 795}, false}}, area, FrameMargins{});
    EXPECT_FALSE(moved[0].placement_request) << "a moved corner is no resize";
}

}  // namespace
}  // namespace lum

namespace lum {
namespace {

TEST(CentralAreaCascade, NewWindowsStepDownAndRightOfTheLastOneAndWrapInsideTheArea) {
    const ScreenRect area{200, 30, 1000, 700};  // 800 × 670
    struct Case {
        const char* name;
        std::optional<Rect4> first_rect;  // the window already there, if any
        std::array<std::array<float, 2>, 3> expected;  // corners of the three new windows
    };
    const Case cases[] = {
        {"empty area", std::nullopt, {{{200, 30}, {230, 60}, {260, 90}}}},
        {"after a stored window", Rect4{0.15f, 0.1f, 0.5f, 0.5f}, {{{350, 127}, {380, 157}, {410, 187}}}},
        // 470 + 580 would pass the right edge at 1000: back to the left edge, still stepping down.
        {"near the right edge", Rect4{0.3f, 0.1f, 0.3f, 0.3f}, {{{200, 127}, {230, 157}, {260, 187}}}},
        // 361.5 + 380 would pass the bottom edge at 700: back to the top edge.
        {"near the bottom edge", Rect4{0.0f, 0.45f, 0.3f, 0.3f}, {{{230, 30}, {260, 60}, {290, 90}}}},
    };
    for (const Case& c : cases) {
        std::vector<PlotWindow> ws = windows(c.first_rect ? 4 : 3);
        if (c.first_rect) ws[0].rect = c.first_rect;
        cascade_new_windows(ws, area, 30.0f);
        const std::size_t first_new = c.first_rect ? 1 : 0;
        if (c.first_rect) {
            EXPECT_FALSE(ws[0].placement_request) << c.name << ": a placed window stays put";
        }
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(k));
            expect_request(ws[first_new + k], c.expected[k][0], c.expected[k][1], std::nullopt);
        }
    }

    // A window with a pending rectangle or a request is left to it, and the next one follows it.
    std::vector<PlotWindow> ws = windows(2);
    ws[0].placement_request = PlacementRequest{{300, 100}, std::array<float, 2>{400, 300}};
    cascade_new_windows(ws, area, 30.0f);
    expect_request(ws[0], 300, 100, std::array<float, 2>{400, 300});
    expect_request(ws[1], 330, 130, std::nullopt);

    // An area narrower than a new window: each one is sized to it and lies wholly inside.
    const ScreenRect narrow{200, 30, 600, 330};  // 400 × 300
    std::vector<PlotWindow> small = windows(3);
    cascade_new_windows(small, narrow, 30.0f, FrameMargins{16, 16});
    for (const PlotWindow& w : small) {
        ASSERT_TRUE(w.placement_request);
        ASSERT_TRUE(w.placement_request->size);
        const auto [x, y] = w.placement_request->pos;
        const auto [iw, ih] = *w.placement_request->size;
        EXPECT_GE(x, narrow[0]);
        EXPECT_GE(y, narrow[1]);
        EXPECT_LE(x + iw + 16, narrow[2]);
        EXPECT_LE(y + ih + 16, narrow[3]);
    }
}

}  // namespace
}  // namespace lum
