// Channel-set changes in running frames: alias edits and calibration requests keep the curves of
// every tab on the channels they showed.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "shell/hooks.h"
#include "shell/open_save.h"
#include "shell/panels.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

// A formula channel may be passed with empty `values`, as the calibration test does with "twice";
// that test checks later that the values have been filled in.
Channel chan(std::string name, std::vector<double> values, std::optional<std::string> formula = std::nullopt) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    c.formula = std::move(formula);
    return c;
}

// The first match wins if a name occurs twice. A missing name marks the test as failed without
// stopping it, and 0 is returned so that the caller can go on.
std::size_t index_of(const Dataset& ds, std::string_view name) {
    for (std::size_t i = 0; i < ds.channels.size(); ++i)
        if (ds.channels[i].name == name) return i;
    ADD_FAILURE() << "no channel " << name;
    return 0;
}

// Channel names of a window's curves; "?" for an index outside the recording.
std::string names(const Dataset& ds, const PlotWindow& w) {
    std::string s;
    // The parentheses make the choice of name come before the added space. The last name gets its
    // space too, so expected strings end in one, as in "gps_lng speed ".
    for (const PlotCurve& c : w.curves) s += (c.channel < ds.channels.size() ? ds.channels[c.channel].name : "?") + " ";
    return s;
}

PlotWindow window_on(const Dataset& ds, std::uint64_t id, std::vector<std::string_view> channels) {
    std::vector<PlotCurve> curves;
    for (std::string_view n : channels) {
        // Red is the curve's starting position plus one, as the size is read before the push: 1
        // for the first curve, 2 for the second. After a rebind the colour still tells which of
        // the original curves is left.
        curves.push_back(new_plot_curve(index_of(ds, n), Rgba{std::uint8_t(curves.size() + 1), 0, 0, 255}));
        prepare_curve_data(curves.back(), ds);
    }
    return new_plot_window(id, "w", std::move(curves), YLayout{});
}

class RebindFrame : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        // A layout file left by an earlier test would carry its settings into this one, so it goes
        // before the state is created. The error code keeps a failed removal from throwing.
        std::filesystem::remove(layout_path(), ec);
        app = app_creator(std::nullopt);
        set_current_lang(Lang::En);
        app->lang = Lang::En;
        body = [this] { update_frame(*app); };
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(layout_path(), ec);
    }
    // The active tab gets `active`, a second tab (inactive) gets `other`.
    void two_tabs(PlotWindow active, PlotWindow other) {
        // `app->windows` holds the windows of the active tab, so each push lands in whichever tab
        // is active at that moment. The new tab must be filled and stashed before tab 0 is
        // activated; afterwards its windows are found under `app->panels[1]`.
        new_panel(*app);
        app->windows.push_back(std::move(other));
        stash_active_panel(*app);
        activate_panel(*app, 0);
        app->windows.push_back(std::move(active));
    }

    // Position among the "×" buttons of the last frame (the tabs' close buttons share the label) of
    // the aliases window's button that removes entry `entry`.
    int remove_button(int entry) const {
        // The harness clicks the n-th item with a label, so the result counts all "×" buttons,
        // while the hover text picks out the entries' own. `entry` goes down only on such a
        // button, because `&&` skips the decrement for the others. The aliases window must have
        // been drawn in the last frame.
        const auto all = h.find_all("×");
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i]->hover == "Remove entry" && entry-- == 0) return int(i);
        ADD_FAILURE() << "no such entry";
        return 0;
    }

    test::GuiHarness h;
    std::unique_ptr<AppState> app;
    test::GuiHarness::Body body;
};

TEST_F(RebindFrame, AliasEditsRebindEveryTabAndAReturningCopyDoesNotBringCurvesBack) {
    Dataset ds;
    ds.time = {0, 1, 2};
    ds.channels = {chan("Lat", {45, 46, 47}), chan("Lon", {5, 6, 7}), chan("speed", {1, 2, 3})};
    // The copy of "Lon" is scaled by -1, giving -5, -6, -7. No channel is called "nope", so acc_x
    // gets no copy and the recording ends with 3 + 2 = 5 channels.
    const AliasConfig lat{"gps_lat", {{"Lat", 1.0, 0.0}}};
    app->aliases = {lat, {"gps_lng", {{"Lon", -1.0, 0.0}}}, {"acc_x", {{"nope", 1.0, 0.0}}}};
    install_recording(*app, ds, std::nullopt);
    const Dataset& d = *app->dataset;
    ASSERT_EQ(d.channels.size(), 5u);  // copies gps_lat, gps_lng
    two_tabs(window_on(d, 1, {"gps_lng", "speed"}), window_on(d, 2, {"gps_lat", "gps_lng"}));
    app->aliases_open = true;
    h.frames(2, body);

    ASSERT_TRUE(h.click("×", body, remove_button(0)));
    ASSERT_EQ(app->aliases.size(), 2u);
    ASSERT_EQ(d.channels.size(), 4u);  // gps_lat gone, gps_lng moved up
    EXPECT_EQ(names(d, app->windows[0]), "gps_lng speed ");
    // The maximum of -5, -6, -7 is -5; a curve wrongly bound to "Lon" itself would show 7.
    EXPECT_EQ(app->windows[0].curves[0].max, -5.0);
    EXPECT_EQ(app->windows[0].curves[0].color.r, 1);
    EXPECT_EQ(names(d, app->panels[1].windows[0]), "gps_lng ");
    // In this window gps_lng was the second curve, so red 2 shows that the gps_lat curve was the
    // one dropped.
    EXPECT_EQ(app->panels[1].windows[0].curves[0].color.r, 2);

    // The entry comes back; the next edit (removing the missing candidate) remakes the copy.
    app->aliases.insert(app->aliases.begin(), lat);
    // The reinserted entry has to be drawn before its buttons can be counted; acc_x is then entry
    // 2 again.
    h.frame(body);
    ASSERT_TRUE(h.click("×", body, remove_button(2) + 1));  // its first candidate
    ASSERT_TRUE(app->aliases[2].candidates.empty());
    ASSERT_EQ(d.channels.size(), 5u);
    EXPECT_EQ(d.channels[index_of(d, "gps_lat")].values, (std::vector<double>{45, 46, 47}));
    EXPECT_EQ(names(d, app->panels[1].windows[0]), "gps_lng ");
    EXPECT_EQ(names(d, app->windows[0]), "gps_lng speed ");
}

TEST_F(RebindFrame, ACalibrationRequestRefreshesItsChannelAndLeavesTheOthersBound) {
    struct Case {
        const char* what;
        bool lap_view;
        double speed_max;  // of the calibrated curve, as shown
    };
    const Case cases[] = {
        {"whole recording", false, 60.0},
        {"lap view of the second lap", true, 60.0},
    };
    for (const Case& c : cases) {
        Dataset ds;
        ds.time = {0, 1, 2, 3, 4, 5};
        ds.channels = {chan("speed", {1, 2, 3, 4, 5, 6}), chan("rpm", {9, 8, 7, 6, 5, 4}),
                       chan("twice", {}, "speed*2")};
        std::filesystem::remove(layout_path());  // the previous case's auto-save holds its calibration
        install_recording(*app, ds, std::nullopt);
        if (c.lap_view) {
            app->lap_config.manual = {2.5};
            app->lap_config.min_lap_s = 0.5;
            app->lap_selection = {1};
            recompute_laps(*app);
            ASSERT_TRUE(app->lap_view) << c.what;
        }
        const Dataset& shown = *app->shown();
        two_tabs(window_on(shown, 1, {"rpm", "speed"}), window_on(shown, 2, {"twice", "rpm", "speed"}));
        app->windows.push_back(window_on(shown, 3, {"twice"}));
        h.frame(body);

        // The 0 is a channel index, "speed" in the recording, and not a curve index: curve 0 of
        // this window shows "rpm".
        app->windows[0].cal_request = CalRequest{0, ChannelCal{10.0, 0.0, "km/h"}};
        h.frame(body);
        const Dataset& d = *app->dataset;
        ASSERT_TRUE(d.channels[0].cal) << c.what;
        EXPECT_EQ(d.channels[0].cal->unit, "km/h") << c.what;
        EXPECT_FALSE(app->windows[0].cal_request) << c.what;
        EXPECT_EQ(names(d, app->windows[0]), "rpm speed ") << c.what;
        EXPECT_EQ(names(d, app->panels[1].windows[0]), "twice rpm speed ") << c.what;
        // The cut at 2.5 s leaves the samples at 3, 4 and 5 s in the second lap, with speeds 4, 5,
        // 6. Both cases therefore peak at 6 * 10 = 60, whereas the uncalibrated rpm peaks at 9
        // overall and at 6 in the lap.
        EXPECT_EQ(app->windows[0].curves[1].max, c.speed_max) << c.what;
        EXPECT_EQ(app->panels[1].windows[0].curves[2].max, c.speed_max) << c.what;
        EXPECT_EQ(app->windows[0].curves[0].max, c.lap_view ? 6.0 : 9.0) << c.what;
        // The formula reads the channel as shown; its curves everywhere follow the new values.
        const Channel& twice = app->shown()->channels[2];
        // On an empty vector `max_element` returns the end iterator, which must not be
        // dereferenced, so the test stops here first.
        ASSERT_FALSE(twice.values.empty()) << c.what;
        const double twice_max = *std::max_element(twice.values.begin(), twice.values.end());
        EXPECT_EQ(app->windows[1].curves[0].max, twice_max) << c.what;
        EXPECT_EQ(app->panels[1].windows[0].curves[0].max, twice_max) << c.what;
    }
}

}  // namespace
}  // namespace lum
