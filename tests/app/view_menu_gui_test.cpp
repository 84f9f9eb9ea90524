// The View menu run headlessly: which entries need a recording, and what a click opens.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "support/app_harness.h"
#include "shell/open_save.h"

namespace lum {
namespace {

using test::GuiHarness;

Dataset gps_recording() {
    return test::recording_with({"gps_lat", "gps_lng", "gps_speed_kmh", "acc_x", "acc_y"}, "/logs/run12.csv");
}

struct ViewMenuApp : test::AppHarness {
    ViewMenuApp() { frame(); }
};

TEST(ViewMenuGui, EntriesNeedARecordingWhereTheySay) {
    // The labels are what the entries are looked up by, so emoji and double spaces must match the
    // menu's text.
    const char* needs_recording[] = {"🗺  GPS map",       "📈  X/Y window…",        "🧊  XYZ window (3D)…",
                                     "🔢  Numeric table…", "📊  Histogram…",         "📶  PSD analysis…",
                                     "🌊  Rainfall (spectrogram)…", "🎯  G-G diagram…", "🏁  Lap report…",
                                     "📉  Lap trend…",     "📡  GPS layout",         "🎠  Window carousel  (Ctrl+Tab)",
                                     "🗔  Tile windows"};
    // Each pass builds a new app, so neither can inherit anything from the other; loaded itself
    // then serves as the expected enabled state.
    for (bool loaded : {false, true}) {
        ViewMenuApp t;
        if (loaded) install_recording(*t.app, gps_recording(), std::nullopt);
        t.h.frame(t.body);
        ASSERT_TRUE(t.click("View"));
        for (const char* label : needs_recording) {
            const ui::ItemRecord* it = t.h.find(label);
            ASSERT_NE(it, nullptr) << label;
            EXPECT_EQ(it->enabled, loaded) << label;
        }
        ASSERT_NE(t.h.find("👆 Touch mode"), nullptr);
        EXPECT_TRUE(t.h.find("👆 Touch mode")->enabled);
        ASSERT_NE(t.h.find("touch size"), nullptr);
        EXPECT_FALSE(t.h.find("touch size")->enabled);  // touch mode is off
        ASSERT_NE(t.h.find("🎛  Instruments"), nullptr);
        EXPECT_TRUE(t.h.find("🎛  Instruments")->enabled);
        // The hover text is expected in both passes, also while the entry is disabled.
        EXPECT_EQ(t.h.find("📡  GPS layout")->hover, "Creates a panel with the map and the GPS channel windows");
        // A disabled entry does nothing when clicked.
        if (!loaded) {
            // The result of the click is left unchecked, as it is the still empty window list that
            // decides.
            t.click("📊  Histogram…");
            EXPECT_TRUE(t.app->windows.empty());
        }
    }
}

TEST(ViewMenuGui, ClicksOpenWindowsTheCarouselAndTheArrangement) {
    ViewMenuApp t;
    install_recording(*t.app, gps_recording(), std::nullopt);
    t.h.frame(t.body);
    // Read before the click, which uses this number up: with 7 here the window is titled
    // "Histogram — #7" and the counter stands at 8 afterwards.
    std::uint64_t id = t.app->next_window_id;
    ASSERT_TRUE(t.click("View"));
    ASSERT_TRUE(t.click("📊  Histogram…"));
    ASSERT_EQ(t.app->windows.size(), 1u);
    EXPECT_EQ(t.app->windows[0].title, "Histogram — #" + std::to_string(id));
    EXPECT_EQ(t.app->next_window_id, id + 1);

    // Choosing an entry closes the menu, so View is clicked again before each one.
    ASSERT_TRUE(t.click("View"));
    ASSERT_TRUE(t.click("🗔  Tile windows"));
    EXPECT_GT(t.app->arrange_frames, 0);  // counted down by the floating frames that follow

    ASSERT_TRUE(t.click("View"));
    ASSERT_TRUE(t.click("🗺  GPS map"));
    EXPECT_TRUE(t.app->map);
    ASSERT_TRUE(t.click("View"));
    ASSERT_TRUE(t.click("🎠  Window carousel  (Ctrl+Tab)"));
    EXPECT_TRUE(t.app->switcher_open);
    // Opened by a click and not by the key combination, the carousel is not marked as held, and it
    // starts at its first position.
    EXPECT_FALSE(t.app->switcher_held);
    EXPECT_EQ(t.app->switcher_index, 0u);
}

}  // namespace
}  // namespace lum
