// Window and curve records: round trip, name binding, dropped windows and their ids.
#include <gtest/gtest.h>

#include <cmath>

#include "windows/frame/window_config.h"

namespace lum {
namespace {

// Two seconds at 100 Hz. Channel k alternates between k - 1 on even samples and k + 1 on odd ones,
// so each has a range of exactly 2 and a mean of k.
Dataset dataset(std::vector<std::string> names) {
    Dataset ds;
    for (int i = 0; i < 200; ++i) ds.time.push_back(i * 0.01);
    for (std::size_t k = 0; k < names.size(); ++k) {
        Channel ch;
        ch.name = names[k];
        for (int i = 0; i < 200; ++i) ch.values.push_back(double(k) + ((i % 2) ? 1.0 : -1.0));
        ds.channels.push_back(std::move(ch));
    }
    return ds;
}

// Only the name and colour are set. The other fields keep their defaults, so a test changes just
// what it is about.
CurveConfig curve(std::string channel) {
    CurveConfig c;
    c.channel = std::move(channel);
    c.color = {10, 20, 30, 255};
    return c;
}

WindowConfig config_window(WindowKind kind, std::vector<std::string> channels) {
    WindowConfig w;
    w.title = "W";
    w.kind = kind;
    for (auto& c : channels) w.curves.push_back(curve(c));
    return w;
}

// The name is compared whole and with its case: "X" does not find "P:X" and "a" does not find "A".
// Of the two channels named "B", at 2 and 3, the lower index wins.
TEST(CurveFromConfig, BindsByExactNameToTheFirstMatch) {
    const Dataset ds = dataset({"A", "P:X", "B", "B"});
    struct Case {
        const char* name;
        std::optional<std::size_t> channel;
    } cases[] = {
        {"A", 0}, {"B", 2}, {"X", std::nullopt}, {"a", std::nullopt}, {"", std::nullopt}, {"P:X", 1},
    };
    for (const auto& c : cases) {
        auto got = curve_from_config(curve(c.name), ds);
        // The presence check is an ASSERT because the channel is read from the optional right
        // after it.
        ASSERT_EQ(got.has_value(), c.channel.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->channel, *c.channel) << c.name;
        }
    }
    // An out-of-range index is saved as the empty name and binds only to an empty-named channel.
    PlotCurve stray = new_plot_curve(99, Rgba{});
    // Index 99 lies past the one-to-four-channel recordings used here, so there is no name to
    // save. The empty string stands in, and the next check shows that it is then matched like any
    // other name.
    EXPECT_EQ(curve_to_config(stray, ds).channel, "");
    EXPECT_TRUE(curve_from_config(curve(""), dataset({"A", ""})).has_value());
}

// None of the three saved names exists in the recording, so every window ends up without curves.
// Time, XY and table windows are then dropped, while a histogram, gauge or lap report is kept with
// an empty list.
TEST(WindowFromConfig, DropsEmptyCurveWindowsWithoutUsingAnId) {
    const Dataset ds = dataset({"A"});
    struct Case {
        WindowKind kind;
        bool kept;
    } cases[] = {
        {WindowKind::Time, false}, {WindowKind::Xy, false},       {WindowKind::Table, false},
        {WindowKind::Histogram, true}, {WindowKind::Gauge, true}, {WindowKind::LapReport, true},
    };
    for (const auto& c : cases) {
        // The counter is passed by reference. A kept window takes 5 and leaves 6, while a dropped
        // one leaves 5 for the next window.
        std::uint64_t next = 5;
        auto w = window_from_config(config_window(c.kind, {"gone1", "gone2", "gone3"}), ds, next);
        ASSERT_EQ(w.has_value(), c.kept) << int(c.kind);
        EXPECT_EQ(next, c.kept ? 6u : 5u);
        if (w) {
            EXPECT_EQ(w->id, 5u);
            EXPECT_TRUE(w->curves.empty());
        }
    }

    // The middle window binds nothing and is dropped, so the third gets id 1, not 2. Ids stay
    // consecutive over the windows that survive.
    std::uint64_t next = 0;
    std::vector<std::uint64_t> ids;
    for (auto cfg : {config_window(WindowKind::Time, {"A"}), config_window(WindowKind::Time, {"none"}), config_window(WindowKind::Time, {"A"})})
        if (auto w = window_from_config(cfg, ds, next)) ids.push_back(w->id);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(next, 2u);
}

TEST(WindowFromConfig, AreaHeightsPlacementAndUnresolvedCurves) {
    const Dataset ds = dataset({"A", "B"});
    std::uint64_t next = 0;
    // The saved order is B, then A, the reverse of the recording's. The curves must keep the saved
    // order, and the unknown name between them is skipped without leaving a gap.
    auto cfg = config_window(WindowKind::Time, {"B", "missing", "A"});
    auto w = window_from_config(cfg, ds, next);
    ASSERT_TRUE(w);
    // With no heights saved, the window gets a single area that takes the full height.
    EXPECT_EQ(w->area_heights, std::vector<float>{1.0f});
    EXPECT_FALSE(w->pending_rect);
    ASSERT_EQ(w->curves.size(), 2u);
    EXPECT_EQ(w->curves[0].channel, 1u);
    EXPECT_EQ(w->curves[1].channel, 0u);

    cfg.area_heights = {0.3f, 0.7f};
    cfg.rect = RectConfig{0.1f, 0.2f, 0.5f, 0.4f};
    w = window_from_config(cfg, ds, next);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->area_heights, (std::vector<float>{0.3f, 0.7f}));
    // The saved rectangle arrives as a request in pending_rect and leaves rect unset.
    EXPECT_EQ(w->pending_rect, cfg.rect);
    EXPECT_FALSE(w->rect) << "the shell records the placement once it has shown the window";
}

// The statistics must describe the filtered values, since these are what max and min are compared
// on here. An unfiltered curve on the same channel gives the range to compare with.
TEST(CurveFromConfig, SavedFilterIsAppliedBeforeStatistics) {
    const Dataset ds = dataset({"A"});
    CurveConfig c = curve("A");
    c.filter = Filter::low_pass(2.0);
    c.hidden = true;
    auto got = curve_from_config(c, ds);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->hidden);
    EXPECT_EQ(got->filter, Filter::low_pass(2.0));
    // A filtered curve carries its own processed series beside the channel it refers to.
    ASSERT_TRUE(got->processed);
    // The raw series alternates between -1 and 1 (range 2); a 2 Hz low-pass at 100 Hz flattens it.
    EXPECT_LT(got->max - got->min, 1.5);
    auto raw = curve_from_config(curve("A"), ds);
    ASSERT_TRUE(raw);
    EXPECT_DOUBLE_EQ(raw->max - raw->min, 2.0);
    EXPECT_TRUE(std::isfinite(got->mean));
}

// Nearly every field is given a value of its own, so a setting lost on either the way in or the
// way out makes the two records differ. A setting added to the record should be set here too, or
// its loss goes unnoticed when it stays at its default.
TEST(WindowToConfig, RoundTripKeepsEverySetting) {
    const Dataset ds = dataset({"A", "B", "C"});
    WindowConfig cfg = config_window(WindowKind::Xy, {"A", "B"});
    cfg.title = "Speed vs RPM";
    cfg.y_layout = YLayout::shared_fixed(-2, 5);
    cfg.curves[0].filter = Filter::moving_average(40);
    cfg.curves[0].y_mode = CurveYMode::fixed(0, 9);
    cfg.curves[0].hidden = true;
    cfg.curves[0].shift_x = 1.5;
    cfg.curves[0].ref_lines = {RefLine::custom(3.0), RefLine{}};
    cfg.curves[0].area = 1;
    cfg.curves[0].man_top = 0.2f;
    cfg.curves[0].man_bottom = 0.8f;
    cfg.curves[0].best_fit = 3;
    cfg.curves[1].x_axis = 0;
    cfg.xy_x_curves = {curve("C")};
    cfg.rect = RectConfig{0.0f, 0.5f, 0.5f, 0.5f};
    cfg.cursor_mode = CursorMode::SingleCross;
    cfg.value_mode = ValueMode::Follow;
    cfg.step_ms = 25;
    cfg.snap_auto = true;
    cfg.show_minmax = true;
    cfg.area_heights = {0.25f, 0.75f};
    cfg.fx3d = true;
    cfg.fx3d_yaw = 0.1f;
    cfg.fx3d_pitch = 0.2f;
    cfg.fx3d_zoom = 2.0f;
    cfg.xy_mode = XyMode::Percent;
    cfg.xy_points = true;
    cfg.xy_marker = XyMarker::Asterisk;
    cfg.xy_point_radius = 4.0f;
    cfg.xy_point_filled = false;
    cfg.table_hz = 20;
    cfg.hist_bins = 77;
    cfg.hist_percent = false;
    cfg.hist_overlay = true;
    cfg.hist_follow = false;
    cfg.psd_nfft = 4096;
    cfg.psd_db = false;
    cfg.psd_window = PsdWindow::Rect;
    cfg.psd_follow = false;
    cfg.rain_nfft = 512;
    cfg.rain_db = 60;
    cfg.rain_follow = false;
    cfg.gg_follow = false;
    cfg.gg_max = 3.5;
    cfg.trend_stat = TrendStat::Range;
    cfg.bars_follow = false;
    cfg.xyz_yaw = 1.1f;
    cfg.xyz_pitch = 0.9f;
    cfg.xyz_zoom = 0.5f;
    cfg.xyz_persp = true;
    cfg.xyz_connect = true;
    cfg.xyz_follow = false;

    std::uint64_t next = 7;
    auto w = window_from_config(cfg, ds, next);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->id, 7u);
    w->rect = w->pending_rect;  // as the shell does once it has placed the window
    // The records are compared whole, so this one line covers all the settings above. Both
    // channels and the X curve must bind, because a curve that did not would be missing from the
    // saved record.
    EXPECT_EQ(window_to_config(*w, ds), cfg);

    // A second pass gets the next id, 8, which shows that ids come from the counter and are not
    // part of the record. The undo steps and the point cache start empty.
    auto again = window_from_config(window_to_config(*w, ds), ds, next);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, 8u);
    EXPECT_TRUE(again->view_undo.empty());
    EXPECT_FALSE(again->curves[0].point_cache);
}

// A curve's counts are held as the record holds them, the largest included: none comes back changed.
TEST(WindowToConfig, CurveCountsComeBackWhole) {
    const Dataset ds = dataset({"A", "B"});
    // 4294967296 is 2^32, one more than 32 bits hold, so a narrowing to 32 bits would turn it into
    // 0. The largest 64-bit value catches a detour through a signed or floating-point type.
    for (const std::uint64_t v : {std::uint64_t{4294967296}, UINT64_MAX}) {
        SCOPED_TRACE(v);
        WindowConfig cfg = config_window(WindowKind::Xy, {"A"});
        cfg.curves[0].best_fit = v;
        cfg.curves[0].area = v;
        cfg.curves[0].x_axis = v;
        cfg.xy_x_curves = {curve("B")};
        std::uint64_t next = 0;
        auto w = window_from_config(cfg, ds, next);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->curves[0].best_fit, v);
        EXPECT_EQ(window_to_config(*w, ds).curves, cfg.curves);
    }
}

}  // namespace
}  // namespace lum
