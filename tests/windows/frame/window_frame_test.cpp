// Channels dropped on window bodies, and the Maximize placement.
#include <gtest/gtest.h>

#include "shell/theme.h"
#include "windows/frame/window_frame.h"

namespace lum {
namespace {

// All three channels hold the same values, with a maximum of 5, so tests tell them apart by index
// and not by data.
Dataset three_channels() {
    Dataset ds;
    ds.time = {0, 1, 2};
    for (const char* n : {"a", "b", "c"}) {
        Channel c;
        c.name = n;
        c.values = {1, 5, 3};
        ds.channels.push_back(c);
    }
    return ds;
}

// The window starts without curves, and only its kind differs between tests.
PlotWindow of_kind(WindowKind k) {
    PlotWindow w = new_plot_window(3, "w", {}, YLayout{});
    w.kind = k;
    return w;
}

TEST(WindowDrop, ChannelGoesWhereTheKindWantsIt) {
    // The theme is fixed before the palette is taken, since the colours expected below are those
    // of the current theme.
    set_ui_theme_index(0);
    const Dataset ds = three_channels();
    const Palette& pal = current_palette();

    PlotWindow time = of_kind(WindowKind::Time);
    EXPECT_TRUE(add_dropped_channel(time, ds, 1));
    EXPECT_FALSE(add_dropped_channel(time, ds, 1)) << "same channel twice adds one curve";
    EXPECT_FALSE(add_dropped_channel(time, ds, 9)) << "index outside the recording";
    ASSERT_EQ(time.curves.size(), 1u);
    EXPECT_EQ(time.curves[0].max, 5.0) << "prepared from the recording";

    // The first drop on an empty XY window becomes its X axis, and the later ones become curves
    // against it. Colours run on across both lists: the X axis has the palette's first, so the
    // first curve gets the second.
    PlotWindow xy = of_kind(WindowKind::Xy);
    for (std::size_t c : {0, 1, 2}) add_dropped_channel(xy, ds, c);
    ASSERT_EQ(xy.xy_x_curves.size(), 1u);
    EXPECT_EQ(xy.xy_x_curves[0].channel, 0u);
    EXPECT_EQ(xy.xy_x_curves[0].color, pal[0]);
    ASSERT_EQ(xy.curves.size(), 2u);
    EXPECT_EQ(xy.curves[0].color, pal[1]);
    EXPECT_EQ(xy.curves[1].color, pal[2]);

    // Two curves fill this kind. The third drop takes the second one's place, leaving channels 0
    // and 2, and the first is never displaced.
    PlotWindow gg = of_kind(WindowKind::Gg);
    add_dropped_channel(gg, ds, 0);
    add_dropped_channel(gg, ds, 1);
    add_dropped_channel(gg, ds, 2);
    ASSERT_EQ(gg.curves.size(), 2u);
    EXPECT_EQ(gg.curves[0].channel, 0u);
    EXPECT_EQ(gg.curves[1].channel, 2u);
    EXPECT_EQ(gg.curves[1].color, pal[2]);

    PlotWindow xyz = of_kind(WindowKind::Xyz);
    add_dropped_channel(xyz, ds, 0);  // the X axis
    add_dropped_channel(xyz, ds, 1);
    add_dropped_channel(xyz, ds, 2);
    EXPECT_EQ(xyz.curves.size(), 2u) << "an X axis and one curve: appended";
    // A fourth channel is needed to drop something the window does not hold yet. The first three
    // keep their indices, so the curves already there stay valid.
    Dataset more = three_channels();
    Channel d;
    d.name = "d";
    d.values = {0, 0, 0};
    more.channels.push_back(d);
    add_dropped_channel(xyz, more, 3);
    ASSERT_EQ(xyz.curves.size(), 2u);
    EXPECT_EQ(xyz.curves[1].channel, 3u) << "a further drop replaces the second";
}

// A window holds at most kMaxWindowCurves curves, and no window takes one once the windows of every
// panel hold kMaxLayoutCurves (the room the frame gives each window): the drop is refused and marked
// for the status line. A drop that replaces a curve adds none and is still taken.
TEST(WindowDrop, ACurvePastTheBoundsIsRefused) {
    const Dataset ds = three_channels();
    PlotWindow full = of_kind(WindowKind::Time);
    // Every curve is on channel 0 and the drop brings channel 1, so the refusal comes from the
    // count and not from a duplicate.
    full.curves.assign(kMaxWindowCurves, new_plot_curve(0, Rgba{}));
    EXPECT_FALSE(add_dropped_channel(full, ds, 1));
    EXPECT_EQ(full.curves.size(), kMaxWindowCurves);
    EXPECT_TRUE(full.curve_refused);

    PlotWindow no_room = of_kind(WindowKind::Xy);
    // The X axis counts against the room left, just as a curve does.
    no_room.curves_left = 0;
    EXPECT_FALSE(add_dropped_channel(no_room, ds, 1)) << "not even an X axis";
    EXPECT_TRUE(no_room.xy_x_curves.empty() && no_room.curve_refused);
    no_room.curves_left = 1;
    // The mark is cleared by hand, so the check below shows that an accepted drop does not set it
    // again.
    no_room.curve_refused = false;
    EXPECT_TRUE(add_dropped_channel(no_room, ds, 1));
    EXPECT_FALSE(no_room.curve_refused);

    PlotWindow gg = of_kind(WindowKind::Gg);
    add_dropped_channel(gg, ds, 0);
    add_dropped_channel(gg, ds, 1);
    // The room is taken away only once both curves are in, which leaves replacement as the one way
    // the next drop can succeed.
    gg.curves_left = 0;
    EXPECT_TRUE(add_dropped_channel(gg, ds, 2)) << "the second curve replaced";
    EXPECT_EQ(gg.curves[1].channel, 2u);
    EXPECT_FALSE(gg.curve_refused);
}

// A window opened on engine speed (fixed bounds from its range) then given pedals and speed.
TEST(WindowDrop, ComputedFixedBoundsGrowToEveryCurveTypedOnesStay) {
    // The ranges are chosen to reach past the first channel's 1035 to 7315 only at the bottom,
    // where throttle and brake go down to 0.
    Dataset ds;
    ds.time = {0, 1, 2};
    const std::vector<std::pair<const char*, std::vector<double>>> channels = {
        {"rpm", {1035, 7315, 4000}}, {"throttle", {0, 100, 50}}, {"brake", {0, 80, 3}}, {"speed", {20, 240, 90}}};
    for (const auto& [name, values] : channels) {
        Channel c;
        c.name = name;
        c.values = values;
        ds.channels.push_back(c);
    }
    struct Case {
        const char* what;
        YLayout layout;
        YLayout expected;
    };
    // Bounds equal to the range of the curves already there count as computed and widen to 0 to
    // 7315. Bounds of 2000 to 3000 match no such range, so they are taken as typed and stay, even
    // though curves run outside them.
    const Case cases[] = {
        {"opened on one channel", YLayout::shared_fixed(1035, 7315), YLayout::shared_fixed(0, 7315)},
        {"typed by the user", YLayout::shared_fixed(2000, 3000), YLayout::shared_fixed(2000, 3000)},
        {"not fixed", YLayout{YLayoutKind::Lanes}, YLayout{YLayoutKind::Lanes}},
    };
    for (const Case& c : cases) {
        PlotWindow w = of_kind(WindowKind::Time);
        add_dropped_channel(w, ds, 0);
        // The layout is set after the first drop, so it meets a window already holding rpm, whose
        // range the first case's bounds repeat.
        w.y_layout = c.layout;
        for (std::size_t ch : {1, 2, 3}) EXPECT_TRUE(add_dropped_channel(w, ds, ch)) << c.what;
        EXPECT_EQ(w.y_layout, c.expected) << c.what;
    }
}

// The width is 1010 - 10 - 16 = 984 and the height 620 - 20 - 16 = 584, with the position at the
// area's corner. In a 10 by 10 area the same sums give -6, so the size stops at a least width of
// 60 and height of 30, larger than the area itself.
TEST(WindowMaximize, FillsTheAreaLessTheMargins) {
    const PlacementRequest p = maximize_placement({10, 20, 1010, 620}, FrameMargins{16, 16});
    EXPECT_FLOAT_EQ(p.pos[0], 10);
    EXPECT_FLOAT_EQ(p.pos[1], 20);
    ASSERT_TRUE(p.size);
    EXPECT_FLOAT_EQ((*p.size)[0], 984);
    EXPECT_FLOAT_EQ((*p.size)[1], 584);
    const PlacementRequest small = maximize_placement({0, 0, 10, 10}, FrameMargins{16, 16});
    EXPECT_FLOAT_EQ((*small.size)[0], 60);
    EXPECT_FLOAT_EQ((*small.size)[1], 30);
}

}  // namespace
}  // namespace lum
