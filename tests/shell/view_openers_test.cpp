/*
 * Checks the functions that add plot windows, the GPS map and a ready-made GPS panel to an app
 * state. Windows and the map draw their ids from one counter, next_window_id, so the ids and
 * numbered titles expected here all follow from the value a test starts it with. Curves refer to
 * channels by index, which makes the order of the channels in each test data set matter.
 */
#include "shell/view_openers.h"

#include <gtest/gtest.h>

#include "shell/theme.h"

namespace lum {
namespace {

// The time axis is fixed at three points, so callers give three values for each channel. Channels
// keep the order of the list, and a channel's position there is the index its curves use.
Dataset with_channels(std::vector<std::pair<std::string, std::vector<double>>> chans) {
    Dataset ds;
    ds.time = {0, 1, 2};
    for (auto& [n, v] : chans) {
        Channel c;
        c.name = n;
        c.values = v;
        ds.channels.push_back(std::move(c));
    }
    return ds;
}

// English is set first because titles and messages follow the current language, which an earlier
// test may have left on another. The first window or map added takes next_id as its id.
AppState app_with(Dataset ds, std::uint64_t next_id) {
    set_current_lang(Lang::En);
    AppState app = make_app_state(Lang::En, Theme::Dark);
    app.dataset = std::move(ds);
    app.next_window_id = next_id;
    return app;
}

TEST(ViewOpeners, ConstructorsTitleKindAndCounter) {
    struct Case {
        // The openers listed here share this signature, so one loop covers them.
        // add_instrument_window also needs a kind and a title and is checked after the loop.
        void (*add)(AppState&);
        WindowKind kind;
        const char* title;
    };
    const Case cases[] = {
        {add_xy_window, WindowKind::Xy, "X/Y — #4"},
        {add_xyz_window, WindowKind::Xyz, "XYZ 3D — #4"},
        {add_table_window, WindowKind::Table, "Numeric table — #4"},
        {add_histogram_window, WindowKind::Histogram, "Histogram — #4"},
        {add_psd_window, WindowKind::Psd, "PSD analysis — #4"},
        {add_rainfall_window, WindowKind::Rainfall, "Rainfall — #4"},
        {add_gg_window, WindowKind::Gg, "G-G diagram — #4"},
    };
    for (const Case& c : cases) {
        AppState app = app_with(with_channels({{"a", {1, 2, 3}}}), 4);
        c.add(app);
        ASSERT_EQ(app.windows.size(), 1u) << c.title;
        EXPECT_EQ(app.windows[0].title, c.title);
        EXPECT_EQ(app.windows[0].kind, c.kind) << c.title;
        EXPECT_EQ(app.windows[0].id, 4u) << c.title;
        EXPECT_EQ(app.windows[0].y_layout.kind, YLayoutKind::Overlay) << c.title;
        // This holds for the G-G window too, as the only channel is a and there is no acceleration
        // pair to plot.
        EXPECT_TRUE(app.windows[0].curves.empty()) << c.title;
        EXPECT_EQ(app.next_window_id, 5u) << c.title;
        // Without a recording nothing changes, the counter included.
        app.dataset.reset();
        c.add(app);
        EXPECT_EQ(app.windows.size(), 1u) << c.title;
        EXPECT_EQ(app.next_window_id, 5u) << c.title;
    }
    // The title keeps the language of its creation.
    AppState fr = app_with(with_channels({}), 7);
    // The switch has to come before the next call, because tr picks its text when the argument is
    // evaluated. Going back to English afterwards must leave the finished title alone.
    set_current_lang(Lang::Fr);
    add_instrument_window(fr, WindowKind::Gauge, tr("Jauges", "Gauges"));
    set_current_lang(Lang::En);
    EXPECT_EQ(fr.windows[0].title, "Jauges — #7");
}

TEST(ViewOpeners, GgFindsPrefixedChannelsAndMapIsMadeOnce) {
    // acc_x is at index 0 and acc_y at 1, so the expected curve order 1, 0 shows that the pair is
    // chosen by name and not by position. The src: prefix does not prevent the match.
    AppState app = app_with(with_channels({{"src:acc_x", {1, 2, 3}}, {"src:acc_y", {0, 1, 0}}}), 0);
    add_gg_window(app);
    ASSERT_EQ(app.windows[0].curves.size(), 2u);
    EXPECT_EQ(app.windows[0].curves[0].channel, 1u);  // acc_y first
    EXPECT_EQ(app.windows[0].curves[0].color, curve_colour(0));
    EXPECT_EQ(app.windows[0].curves[1].channel, 0u);
    EXPECT_EQ(app.windows[0].curves[1].color, curve_colour(1));
    EXPECT_TRUE(add_gps_map(app));
    EXPECT_EQ(app.map->id, 1u);
    EXPECT_FALSE(add_gps_map(app));
    // From 0, the window took id 0 and the map id 1. The refused second map used up no id.
    EXPECT_EQ(app.next_window_id, 2u);
    // Only one of the two: no curves.
    AppState half = app_with(with_channels({{"acc_y", {1, 2, 3}}}), 0);
    add_gg_window(half);
    EXPECT_TRUE(half.windows[0].curves.empty());
}

TEST(ViewOpeners, GpsLayoutPanel) {
    struct Case {
        const char* what;
        std::vector<std::string> channels;
        std::vector<std::string> titles;
        std::uint64_t next_after;
        bool message;
    };
    // The map takes its id after the windows. With three groups from 5, the windows get 5, 6 and 7
    // and the map 8, which leaves the counter at 9. gps_valid and gps_sats share one window, so
    // that case ends at 7. Without GPS channels no id is taken and the counter stays at 5.
    const Case cases[] = {
        {"no gps channel", {"rpm"}, {}, 5, true},
        {"lat and lng only: map alone", {"gps_lat", "gps_lng"}, {}, 6, false},
        {"three groups", {"gps_speed_kmh", "gps_course", "gps_alt"},
         {"GPS speed — #5", "GPS course — #6", "Altitude — #7"}, 9, false},
        {"fix status in lanes", {"gps_lat", "gps_valid", "gps_sats"}, {"GPS fix status — #5"}, 7, false},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::vector<double>>> chans;
        for (const auto& n : c.channels) chans.push_back({n, {2, 4, 3}});
        AppState app = app_with(with_channels(chans), 5);
        std::size_t panels_before = app.panels.size();
        add_gps_layout_panel(app);
        EXPECT_EQ(app.status_message.has_value(), c.message) << c.what;
        EXPECT_EQ(app.next_window_id, c.next_after) << c.what;
        if (c.message) {
            EXPECT_EQ(*app.status_message, "No GPS channels (gps_*) in this file.");
            EXPECT_EQ(app.panels.size(), panels_before);
            continue;
        }
        EXPECT_EQ(app.panels.size(), panels_before + 1) << c.what;
        // The new panel is appended and made active, so its index equals the number of panels
        // before the call.
        EXPECT_EQ(app.active_panel, panels_before) << c.what;
        EXPECT_EQ(app.panels[app.active_panel].name, "GPS") << c.what;
        // The map is expected in every case that gets this far, even for the three groups, which
        // have neither gps_lat nor gps_lng.
        ASSERT_TRUE(app.map) << c.what;
        EXPECT_EQ(app.map->id, c.next_after - 1) << c.what;
        EXPECT_EQ(app.arrange_frames, 3) << c.what;
        ASSERT_EQ(app.windows.size(), c.titles.size()) << c.what;
        for (std::size_t i = 0; i < c.titles.size(); ++i) {
            EXPECT_EQ(app.windows[i].title, c.titles[i]) << c.what;
            EXPECT_EQ(app.windows[i].kind, WindowKind::Time) << c.what;
        }
    }
    // One curve: a fixed range from its extremes; two: lanes with colours 0 and 1.
    AppState app = app_with(with_channels({{"gps_alt", {2, 9, 3}}, {"gps_valid", {1, 1, 0}}, {"gps_sats", {7, 8, 9}}}), 0);
    add_gps_layout_panel(app);
    ASSERT_EQ(app.windows.size(), 2u);
    // The highest altitude is the middle sample, so a range taken from the first and last values
    // would be 2 to 3 and fail here.
    EXPECT_EQ(app.windows[0].y_layout, YLayout::shared_fixed(2, 9));
    EXPECT_EQ(app.windows[1].y_layout.kind, YLayoutKind::Lanes);
    EXPECT_EQ(app.windows[1].curves[1].color, curve_colour(1));
}

}  // namespace
}  // namespace lum
