/*
 * Checks that plot curves stay on the right data when the channel list of a recording changes. A
 * curve refers to its channel by index, so the basic tests save the names behind the curves,
 * replace the channels, bind by name and compare the result. The names must be saved while the old
 * list is still in place, because afterwards the indices point at other channels. Later tests go
 * through application-level operations such as calibration requests, deleted formulas, computed
 * channels and applied layouts, and check that the active windows, the inactive panels and the lap
 * view still agree.
 */
#include "shell/rebind.h"

#include <gtest/gtest.h>

#include "shell/layout_apply.h"
#include "shell/hooks.h"
#include "shell/panels.h"
#include "shell/state.h"

namespace lum {
namespace {

// Passing a formula is what makes the result a formula channel. The calibration and the channel's
// own time axis are left for the caller to set.
Channel rebind_chan(std::string name, std::vector<double> values, std::optional<std::string> formula = std::nullopt) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    c.formula = std::move(formula);
    return c;
}

// The shared time axis has three samples, so the channels passed in should carry three values to
// line up with it.
Dataset recording(std::vector<Channel> channels) {
    Dataset ds;
    ds.time = {0.0, 1.0, 2.0};
    ds.channels = std::move(channels);
    return ds;
}

// The tag goes into the red component, which binding leaves alone. It therefore identifies a curve
// after its channel index has changed.
PlotCurve curve(std::size_t ch, std::uint8_t tag) { return new_plot_curve(ch, Rgba{tag, 0, 0, 255}); }

// Channel names of a window's curves, with the colour tag that follows each curve.
std::string shown(const Dataset& ds, const PlotWindow& w) {
    // Indexes the channels without a range check, so every curve must already be valid for this
    // dataset. Call it after binding, not on a window that still holds a stale index.
    std::string s;
    for (const PlotCurve& c : w.curves) s += ds.channels[c.channel].name + "/" + std::to_string(c.color.r) + " ";
    for (const PlotCurve& c : w.xy_x_curves) s += "x:" + ds.channels[c.channel].name + " ";
    return s;
}

// Each case starts with curves tagged 1, 2, 3 on channels a, b, c, so the expected string tells
// both which curves survived and which name each one ended on.
TEST(Rebind, BindsByExactNameAndDropsMissingCurves) {
    struct Case {
        const char* what;
        std::vector<std::string> before, after;
        std::string expected;
    };
    // In the first case the curve tagged 1 sits on index 0, "a". After the reorder "a" is at index
    // 2, so the curve must move to 2 to read "a/1" again; an index left alone would read "c/1".
    const Case cases[] = {
        {"reorder follows names", {"a", "b", "c"}, {"c", "b", "a"}, "a/1 b/2 c/3 "},
        {"deleted channel drops its curve only", {"a", "b", "c"}, {"a", "c"}, "a/1 c/3 "},
        {"duplicate names bind to the first", {"a", "b", "c"}, {"x", "b", "b", "a", "c"}, "a/1 b/2 c/3 "},
        {"merged prefix is not the bare name", {"a", "b", "c"}, {"src:a", "b", "c"}, "b/2 c/3 "},
        {"case matters", {"a", "b", "c"}, {"A", "b", "c"}, "b/2 c/3 "},
    };
    for (const Case& c : cases) {
        std::vector<Channel> before, after;
        for (const auto& n : c.before) before.push_back(rebind_chan(n, {1, 2, 3}));
        for (const auto& n : c.after) after.push_back(rebind_chan(n, {1, 2, 3}));
        Dataset ds = recording(before);
        std::vector<PlotWindow> windows{new_plot_window(1, "w", {curve(0, 1), curve(1, 2), curve(2, 3)}, YLayout{})};
        // Names are taken before ds is replaced on the next line. Taken later, index 0 would give
        // the name from the new list and the binding would change nothing.
        CurveNames names = save_curve_names(ds, windows);
        ds = recording(after);
        rebind_curves_by_name(ds, windows, names);
        EXPECT_EQ(shown(ds, windows[0]), c.expected) << c.what;
        // The first of duplicate names wins even when it is not the one the curve had.
        if (std::string(c.what) == "duplicate names bind to the first") {
            // The list x, b, b, a, c has "b" at 1 and 2. Both would print the same name, so the
            // index itself has to be compared.
            EXPECT_EQ(windows[0].curves[1].channel, 1u);
        }
    }
}

TEST(Rebind, XAxisCurvesOutOfRangeIndexAndUntouchedWindows) {
    Dataset ds = recording({rebind_chan("lat", {1, 2, 3}), rebind_chan("lng", {4, 5, 6})});
    // With two channels, index 9 refers to nothing. Such a curve must not be read out of bounds
    // while names are saved; it gets an empty name instead.
    std::vector<PlotWindow> windows{new_plot_window(1, "xy", {curve(0, 1), curve(9, 2)}, YLayout{}),
                                    new_plot_window(2, "later", {curve(0, 5)}, YLayout{})};
    // Curves for the x axis are kept in a list of their own, which has to be saved and bound along
    // with the normal curves.
    windows[0].xy_x_curves.push_back(curve(1, 7));
    CurveNames names = save_curve_names(ds, windows);
    EXPECT_EQ(names[0].curves[1], "");  // index 9 has no channel
    names.pop_back();                   // only the first window is bound again
    // All positions change here: "lng" moves from 1 to 0, "lat" from 0 to 2, and index 1 becomes a
    // channel with an empty name.
    ds = recording({rebind_chan("lng", {4, 5, 6}), rebind_chan("", {0, 0, 0}), rebind_chan("lat", {1, 2, 3})});
    rebind_curves_by_name(ds, windows, names);
    // The empty saved name binds to a channel that really has the empty name.
    EXPECT_EQ(windows[0].curves.size(), 2u);
    EXPECT_EQ(windows[0].curves[0].channel, 2u);
    EXPECT_EQ(windows[0].curves[1].channel, 1u);
    EXPECT_EQ(windows[0].xy_x_curves.at(0).channel, 0u);
    // Index 0 meant "lat" before and means "lng" now. It stays 0 because the saved names end
    // before this window.
    EXPECT_EQ(windows[1].curves[0].channel, 0u);  // left alone
}

// Three panels, the middle one active; each holds a window on "speed" and "rpm".
TEST(Rebind, EveryPanelFollowsAndARenamedChannelDoesNotComeBack) {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    app.dataset = recording({rebind_chan("speed", {1, 2, 3}), rebind_chan("rpm", {4, 5, 6})});
    app.panels.clear();
    for (int i = 0; i < 3; ++i) {
        Panel p;
        p.name = "P" + std::to_string(i);
        p.windows.push_back(new_plot_window(10 + i, "w", {curve(0, 1), curve(1, 2)}, YLayout{}));
        app.panels.push_back(std::move(p));
    }
    // Activating moves the panel's windows into app.windows, so from here on panel 1 has to be
    // looked up there and not in app.panels.
    activate_panel(app, 1);
    ASSERT_EQ(app.windows.size(), 1u);

    // "speed" renamed away and channels reordered.
    AllCurveNames names = save_all_curve_names(app);
    ASSERT_EQ(names.panels.size(), 3u);
    EXPECT_TRUE(names.panels[1].empty());  // the active panel holds no windows while active
    app.dataset = recording({rebind_chan("rpm", {4, 5, 6}), rebind_chan("v", {1, 2, 3})});
    rebind_all_by_name(app, names);
    // The three windows are reached by two routes: inactive panels through app.panels, the active
    // one through app.windows.
    for (const PlotWindow* w : {&app.panels[0].windows[0], &app.windows[0], &app.panels[2].windows[0]})
        EXPECT_EQ(shown(*app.dataset, *w), "rpm/2 ");

    // The name comes back: the dropped curve stays dropped.
    names = save_all_curve_names(app);
    // The names were saved again after the first binding, when the windows held just the "rpm"
    // curve. Nothing remembers "speed", so its return has no curve to attach to.
    app.dataset = recording({rebind_chan("speed", {1, 2, 3}), rebind_chan("rpm", {4, 5, 6})});
    rebind_all_by_name(app, names);
    for (const PlotWindow* w : {&app.panels[0].windows[0], &app.windows[0], &app.panels[2].windows[0]})
        EXPECT_EQ(shown(*app.dataset, *w), "rpm/2 ");
}

TEST(Rebind, FixedRangesResetFromCurveExtremes) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> channels;
        YLayout expected_layout;
        CurveYMode expected_first;
    };
    // In the second case the curves span 1..5 and -3..4, so the shared range becomes -3..5 while
    // the first curve's own fixed range is 1..5. A flat curve has no span of its own and counts as
    // 0..1, which is also the fallback with no curves.
    const Case cases[] = {
        {"constant formula gives 0..1", {{7, 7, 7}}, YLayout::shared_fixed(0, 1), CurveYMode::fixed(0, 1)},
        {"spans every curve", {{1, 5, 2}, {-3, 0, 4}}, YLayout::shared_fixed(-3, 5), CurveYMode::fixed(1, 5)},
        {"no curves", {}, YLayout::shared_fixed(0, 1), CurveYMode{}},
    };
    for (const Case& c : cases) {
        std::vector<Channel> chans;
        for (const auto& v : c.channels) chans.push_back(rebind_chan("f" + std::to_string(chans.size()), v, "x"));
        Dataset ds = recording(chans);
        std::vector<PlotCurve> curves;
        for (std::size_t i = 0; i < chans.size(); ++i) {
            curves.push_back(curve(i, 1));
            // 100..200 lies outside all the test data, so a range that was not reset is easy to
            // spot.
            curves.back().y_mode = CurveYMode::fixed(100, 200);
            if (i == 1) curves.back().hidden = true;  // hidden curves count too
        }
        PlotWindow w = new_plot_window(1, "w", std::move(curves), YLayout::shared_fixed(100, 200));
        // The names come from a temporary copy of w. They fit ws too, since names are matched to
        // windows and curves by position.
        CurveNames names = save_curve_names(ds, {w});
        std::vector<PlotWindow> ws{w};
        rebind_curves_by_name(ds, ws, names);  // prepares the extremes
        reset_fixed_y_ranges(ws[0]);
        EXPECT_EQ(ws[0].y_layout, c.expected_layout) << c.what;
        if (!ws[0].curves.empty()) {
            EXPECT_EQ(ws[0].curves[0].y_mode, c.expected_first) << c.what;
        }
        // Every channel in this test has a formula, so the answer depends just on whether the
        // window has a curve at all.
        EXPECT_EQ(shows_formula_channel(ds, ws[0]), !c.channels.empty()) << c.what;
    }
}

// Requests wait in the windows until apply_cal_requests collects them, changes the channels and
// evaluates the formulas.
TEST(Rebind, CalibrationRequestsLaterWinsAndRefreshEveryPanel) {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    app.dataset = recording({rebind_chan("raw", {1, 2, 3}), rebind_chan("twice", {2, 4, 6}, "raw*2")});
    app.panels.clear();
    app.panels.resize(2);
    app.panels[1].windows.push_back(new_plot_window(3, "other tab", {curve(1, 1)}, YLayout{}));
    activate_panel(app, 0);
    app.windows.push_back(new_plot_window(1, "a", {curve(0, 1)}, YLayout{}));
    app.windows.push_back(new_plot_window(2, "b", {curve(0, 1)}, YLayout{}));
    // Both windows ask for a calibration of channel 0. They are handled in window order, so the
    // second one, with unit "y", is the one that remains.
    app.windows[0].cal_request = CalRequest{0, ChannelCal{10.0, 0.0, "x"}};
    app.windows[1].cal_request = CalRequest{0, ChannelCal{3.0, 0.0, "y"}};
    int evals = 0;
    // Replaces the real formula evaluation. It writes values the formula would not give and
    // returns the indices of the channels it changed, so a maximum of 300 proves that curves on
    // those channels were refreshed.
    auto eval = [&](Dataset& ds) {
        ++evals;
        ds.channels[1].values = {100, 200, 300};
        return std::vector<std::size_t>{1};
    };
    apply_cal_requests(app, eval);
    // Two requests lead to a single evaluation, after both have been applied.
    EXPECT_EQ(evals, 1);
    ASSERT_TRUE(app.dataset->channels[0].cal);
    EXPECT_EQ(app.dataset->channels[0].cal->unit, "y");
    EXPECT_FALSE(app.windows[0].cal_request);
    EXPECT_FALSE(app.windows[1].cal_request);
    EXPECT_EQ(app.panels[1].windows[0].curves[0].max, 300.0);  // formula curve in another tab refreshed

    // Clearing, an invalid index, and no recording.
    app.windows[0].cal_request = CalRequest{0, std::nullopt};
    // Index 42 is past the two channels, so the request is dropped without growing the list. A
    // request holding nullopt, as in the first window, removes the calibration.
    app.windows[1].cal_request = CalRequest{42, ChannelCal{}};
    apply_cal_requests(app, eval);
    EXPECT_FALSE(app.dataset->channels[0].cal);
    EXPECT_EQ(app.dataset->channels.size(), 2u);
    app.dataset.reset();
    app.windows[0].cal_request = CalRequest{0, ChannelCal{}};
    apply_cal_requests(app, eval);
    EXPECT_FALSE(app.windows[0].cal_request);
    // The second call evaluated once more. The third had no recording, so it cleared the request
    // without evaluating.
    EXPECT_EQ(evals, 2);
}

// Six samples cut into two laps at 2.5 s, the second lap shown as the lap view.
void show_second_lap(AppState& app) {
    // Laps run from 0 to 2.5 s and from 2.5 to 5 s, both longer than the 0.5 s minimum. Selection
    // index 1 is the second, which holds the samples at 3, 4 and 5 s. The recording must be set
    // before this is called.
    app.lap_config.manual = {2.5};
    app.lap_config.min_lap_s = 0.5;
    app.lap_selection = {1};
    recompute_laps(app);
}

Dataset six_samples(std::vector<Channel> channels) {
    Dataset ds;
    ds.time = {0, 1, 2, 3, 4, 5};
    ds.channels = std::move(channels);
    return ds;
}

// A formula channel deleted while the second tab is inactive and a lap view is shown.
TEST(Rebind, DeletedFormulaLeavesEveryTabAndTheLapViewFollows) {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    app.dataset = six_samples({rebind_chan("speed", {1, 2, 3, 4, 5, 6}), rebind_chan("f", {2, 4, 6, 8, 10, 12}, "speed*2"),
                               rebind_chan("g", {7, 7, 7, 7, 7, 7}, "7"), rebind_chan("rpm", {4, 5, 6, 7, 8, 9})});
    app.panels.resize(2);
    app.panels[1].windows.push_back(new_plot_window(2, "other tab", {curve(1, 1), curve(0, 2)}, YLayout{}));
    std::vector<PlotCurve> curves{curve(1, 1), curve(2, 2), curve(3, 3)};
    curves[1].y_mode = CurveYMode::fixed(100, 200);
    app.windows.push_back(new_plot_window(1, "active", std::move(curves), YLayout::shared_fixed(100, 200)));
    app.windows.push_back(new_plot_window(3, "no formula", {curve(3, 4)}, YLayout::shared_fixed(100, 200)));
    show_second_lap(app);
    ASSERT_TRUE(app.lap_view);

    // Saved before the erase, which shifts "g" from 2 to 1 and "rpm" from 3 to 2. Without the
    // names those curves would sit one channel too far.
    const AllCurveNames names = save_all_curve_names(app);
    app.dataset->channels.erase(app.dataset->channels.begin() + 1);
    formula_channels_changed(app, names);

    const Dataset& ds = *app.dataset;
    EXPECT_EQ(shown(ds, app.windows[0]), "g/2 rpm/3 ");
    EXPECT_EQ(shown(ds, app.panels[1].windows[0]), "speed/2 ");
    ASSERT_EQ(app.lap_view->channels.size(), ds.channels.size());
    EXPECT_EQ(app.lap_view->channels[2].name, "rpm");
    // Extremes of what is shown: rpm over the second lap only.
    EXPECT_EQ(app.windows[0].curves[1].max, 9.0);
    // The whole channel starts at 4, but the samples at 3, 4 and 5 s are 7, 8, 9. A minimum of 4
    // would mean the extremes came from the full recording.
    EXPECT_EQ(app.windows[0].curves[1].min, 7.0);
    EXPECT_EQ(app.windows[0].y_layout, YLayout::shared_fixed(0, 9));  // the constant g counts as 0..1
    EXPECT_EQ(app.windows[0].curves[0].y_mode, CurveYMode::fixed(0, 1));
    EXPECT_EQ(app.windows[1].y_layout, YLayout::shared_fixed(100, 200));  // shows no formula channel
}

TEST(Rebind, ComputedChannelsReplaceTheirNamesakesAndCurvesFollow) {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    add_computed_channels(app, {{"lost", {1}, std::nullopt, ""}});
    EXPECT_FALSE(app.rtk_channels);  // nothing without a recording

    // "twice" starts without values because its input "rtk_lat" does not exist yet. Adding that
    // channel has to trigger the evaluation.
    app.dataset = six_samples({rebind_chan("speed", {1, 2, 3, 4, 5, 6}), rebind_chan("twice", {}, "rtk_lat*2")});
    app.panels.resize(2);
    activate_panel(app, 1);
    add_computed_channels(app, {{"rtk_lat", {10, 20}, std::vector<double>{0, 5}, "deg"},
                                {"rtk_lng", {1, 2, 3, 4, 5, 6}, std::nullopt, ""}});
    ASSERT_EQ(app.dataset->channels.size(), 4u);
    ASSERT_FALSE(app.dataset->channels[1].values.empty());
    EXPECT_EQ(app.dataset->channels[1].values.front(), 20.0);  // the formula saw its input
    // The channel order is now speed, twice, rtk_lat, rtk_lng, so the tags 1, 2, 3 stand for
    // rtk_lng, rtk_lat and speed.
    app.windows.push_back(new_plot_window(1, "w", {curve(3, 1), curve(2, 2), curve(0, 3)}, YLayout{}));
    stash_active_panel(app);  // the window now waits in an inactive tab
    activate_panel(app, 0);

    // The old "rtk_lat" at index 2 is removed and the new one appended, so the two computed
    // channels swap places. Curves in the inactive tab must follow by name.
    add_computed_channels(app, {{"rtk_lat", {30, 40}, std::vector<double>{0, 5}, ""}});
    const Dataset& ds = *app.dataset;
    ASSERT_EQ(ds.channels.size(), 4u);
    EXPECT_EQ(ds.channels[2].name, "rtk_lng");  // kept from the first run, moved up
    EXPECT_EQ(ds.channels[3].name, "rtk_lat");
    // The replacement was given an empty unit, so it has no calibration and does not inherit "deg"
    // from the channel it replaced.
    EXPECT_FALSE(ds.channels[3].cal);
    EXPECT_EQ(*ds.channels[2].time, ds.time);  // no own axis given: the shared one
    EXPECT_EQ(shown(ds, app.panels[1].windows[0]), "rtk_lng/1 rtk_lat/2 speed/3 ");
    EXPECT_EQ(app.panels[1].windows[0].curves[1].max, 40.0);
    ASSERT_TRUE(app.rtk_channels);
    // Holds what the latest call passed, not a collection over both calls, although "rtk_lng" from
    // the first call is still in the dataset.
    ASSERT_EQ(app.rtk_channels->size(), 1u);
    // The formula was evaluated again on the new input.
    ASSERT_FALSE(ds.channels[1].values.empty());
    EXPECT_EQ(ds.channels[1].values.front(), 60.0);
    EXPECT_EQ(ds.channels[1].values.back(), 80.0);
}

// The channels of a lap view cut again one by one equal those of a whole rebuild.
TEST(Rebind, LapViewChannelsCutAgainMatchAWholeRebuild) {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    Channel own = rebind_chan("own", {10, 20, 30, 40});
    // A channel with its own axis is cut by its own times: of 0.5, 2, 3.5 and 5 s the last two
    // fall in the second lap, at other positions than in the shared axis.
    own.time = std::vector<double>{0.5, 2.0, 3.5, 5.0};
    app.dataset = six_samples({rebind_chan("speed", {1, 2, 3, 4, 5, 6}), own, rebind_chan("rpm", {4, 5, 6, 7, 8, 9})});
    show_second_lap(app);
    ASSERT_TRUE(app.lap_view);
    Dataset& ds = *app.dataset;
    // These edits touch the recording after the lap view was cut, so the view keeps the old state
    // until its channels are refreshed.
    ds.channels[0].cal = ChannelCal{10.0, 1.0, "km/h"};
    ds.channels[1].values = {-1, -2, -3, -4};
    ds.channels[2].cal = ChannelCal{2.0, 0.0, ""};  // not listed: stays as it was
    refresh_lap_view_channels(app, {0, 1});
    // A copy is needed because apply_lap_selection below rebuilds the view that app.lap_view
    // holds.
    const Dataset cut = *app.lap_view;
    EXPECT_FALSE(cut.channels[2].cal);
    // The partial refresh left channel 2 without a calibration. The recording is put back to the
    // same state so that both views are cut from equal input.
    ds.channels[2].cal.reset();
    apply_lap_selection(app);
    ASSERT_EQ(cut.channels.size(), app.lap_view->channels.size());
    for (std::size_t i = 0; i < cut.channels.size(); ++i) {
        const Channel& a = cut.channels[i];
        const Channel& b = app.lap_view->channels[i];
        EXPECT_EQ(a.values, b.values) << a.name;
        EXPECT_EQ(a.time, b.time) << a.name;
        EXPECT_EQ(a.cal, b.cal) << a.name;
    }
    EXPECT_EQ(cut.channels[0].cal->unit, "km/h");
    EXPECT_EQ(cut.channels[1].values.front(), -3.0);  // 3.5 s is the first sample of the second lap
}

// Applying a layout moves the formula channels to the end; windows and the lap view follow.
TEST(Rebind, ALayoutAppliedUnderALapViewBindsTheNewChannelList) {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    // "f" sits between the two recorded channels. Once it moves to the end, "rpm" goes from index
    // 2 to 1 and "f" from 1 to 2, so binding to the old order would swap the curves.
    app.dataset = six_samples({rebind_chan("speed", {1, 2, 3, 4, 5, 6}), rebind_chan("f", {}, "speed*2"),
                               rebind_chan("rpm", {4, 5, 6, 7, 8, 9})});
    show_second_lap(app);
    ASSERT_TRUE(app.lap_view);
    LayoutConfig layout;
    layout.virtual_channels = {{"f", "speed*2"}};
    // Two tabs with the same curves: the first becomes active and is read from app.windows, the
    // second stays in its panel, so both places are covered.
    for (const char* tab : {"A", "B"}) {
        TabConfig t;
        t.name = tab;
        WindowConfig w;
        for (const char* name : {"rpm", "f"}) {
            CurveConfig c;
            c.channel = name;
            w.curves.push_back(c);
        }
        t.windows.push_back(w);
        layout.tabs.push_back(t);
    }
    apply_layout(app, layout);

    ASSERT_TRUE(app.lap_view);
    const Dataset& view = *app.lap_view;
    ASSERT_EQ(view.channels.size(), app.dataset->channels.size());
    ASSERT_EQ(app.panels.size(), 2u);
    for (const PlotWindow* w : {&app.windows.at(0), &app.panels[1].windows.at(0)}) {
        EXPECT_EQ(shown(view, *w), "rpm/0 f/0 ");
        EXPECT_EQ(w->curves[0].max, 9.0);  // rpm over the second lap
        // "f" had no values before the layout was applied. The last speed sample is 6, so 12 shows
        // that the formula was evaluated and reached the lap view.
        EXPECT_EQ(w->curves[1].max, 12.0);
    }
}

}  // namespace
}  // namespace lum
