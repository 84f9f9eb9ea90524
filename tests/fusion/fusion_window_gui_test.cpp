// The fusion panel run headlessly: which edits report a change (and so run the filter), and how often.
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "fusion/fusion.h"
#include "fusion/fusion_window.h"
#include "platform/gui_harness.h"
#include "platform/panel_layout.h"
#include "shell/open_save.h"
#include "support/app_harness.h"

namespace lum {
namespace {

// Holds one panel with its recording and settings; `runs` counts the frames in which
// show_fusion_window reported a change. Members initialise in declaration order, so ds must stay
// above cfg, which is built from it. The body lambda captures this, so a copied Panel would still
// draw the original.
struct Panel {
    test::GuiHarness h;
    Dataset ds = test::recording_with({"acc_x", "acc_y", "acc_z", "gps_lat", "gps_lng", "speed"});
    FusionConfig cfg = fusion_defaults_from_channels(ds);
    bool open = true;
    int runs = 0;
    test::GuiHarness::Body body = [this] {
        ui::begin_panels();
        if (show_fusion_window(open, ds, cfg)) ++runs;
    };
    // The labels looked up below are English, so the language is set before the first frame. That
    // frame gives item() and click() something to find.
    Panel() {
        set_current_lang(Lang::En);
        h.frame(body);
    }
    // Throws because ASSERT_* needs a function returning void.
    const ui::ItemRecord& item(std::string_view label) {
        const ui::ItemRecord* it = h.find(label);
        if (!it) throw std::runtime_error("no item " + std::string(label));
        return *it;
    }
    void click(std::string_view label) {
        // A failed ASSERT returns from click() alone: the failure is recorded, but the calling
        // test goes on.
        ASSERT_TRUE(h.click(label, body)) << label;
    }
    // A popup settles its place in the frame after it opens.
    void pick(std::string_view combo, std::string_view entry) {
        click(combo);
        h.frame(body);
        click(entry);
    }
};

TEST(FusionWindowGui, ADragRunsOnceAtRelease) {
    Panel p;
    const ImVec2 c = p.item("× Acc forward (m/s²)").center();
    p.h.move_mouse(c);
    p.h.frame(p.body);
    p.h.press_mouse();
    p.h.frame(p.body);
    // Moves right in five steps of 20 px, to 100 px from the start, with a frame at each so that a
    // run per step would be counted.
    for (int i = 1; i <= 5; ++i) {
        p.h.move_mouse(ImVec2(c.x + 20.0f * float(i), c.y));
        p.h.frame(p.body);
    }
    EXPECT_EQ(p.runs, 0);
    EXPECT_GT(p.cfg.ax.mult, 1.0);  // the value follows the pointer meanwhile
    p.h.release_mouse();
    p.h.frame(p.body);
    // Extra frames, to catch a second run reported after the release.
    p.h.frames(2, p.body);
    EXPECT_EQ(p.runs, 1);
}

TEST(FusionWindowGui, ATypedValueRunsOnce) {
    Panel p;
    ASSERT_TRUE(p.h.double_click("× Acc forward (m/s²)", p.body));
    // Selects the old text, so that 1.5 replaces it instead of joining it.
    p.h.press_key(ui::Key::A, ui::ModCtrl);
    p.h.frame(p.body);
    p.h.type_text("1.5");
    p.h.frame(p.body);
    p.h.frame(p.body);
    p.h.press_key(ui::Key::Enter);
    p.h.frames(3, p.body);
    EXPECT_EQ(p.cfg.ax.mult, 1.5);
    EXPECT_EQ(p.runs, 1);
}

TEST(FusionWindowGui, ModeComboRunsOnlyOnAnotherMode) {
    Panel p;
    EXPECT_TRUE(p.h.has_text("🧮  GNSS/INS fusion"));
    // This mode is already in force, so the pick must not count as a change.
    p.pick("fusion_mode", "GNSS/INS navigation");
    EXPECT_EQ(p.runs, 0);
    p.pick("fusion_mode", "Orientation (IMU + GPS heading)");
    EXPECT_EQ(p.cfg.mode, FusionMode::Orientation);
    EXPECT_EQ(p.runs, 1);
}

TEST(FusionWindowGui, PrefilterChoicesAndChannelPicks) {
    Panel p;
    p.click("IMU filtering (before fusion)");
    p.pick("Accelerometer", "None");  // already None: runs again
    EXPECT_EQ(p.runs, 1);
    // Written straight into the settings, not through the panel: the count of 2 below leaves room
    // for the Low-pass pick alone.
    p.cfg.accel_filter = Filter::moving_average(250.0);
    p.h.frame(p.body);
    p.pick("Accelerometer", "Low-pass");
    EXPECT_EQ(p.cfg.accel_filter, Filter::low_pass(5.0));
    EXPECT_EQ(p.runs, 2);

    // The mapped channel picked again runs; "—" unmaps.
    p.pick("Acc right (m/s²)", "acc_y");
    EXPECT_EQ(p.cfg.ay.channel, "acc_y");
    EXPECT_EQ(p.runs, 3);
    // Its run is counted further down: 5 is the 3 so far, this pick and the unmapping.
    p.pick("GPS speed (m/s)", "speed");
    EXPECT_EQ(p.cfg.gps_speed.channel, "speed");
    p.pick("Acc right (m/s²)", "—");
    EXPECT_FALSE(p.cfg.ay.channel);
    EXPECT_EQ(p.runs, 5);
}

TEST(FusionWindowGui, RecomputeRunsAndCloseAloneDoesNot) {
    Panel p;
    p.click("⟳  Recompute fusion");
    EXPECT_EQ(p.runs, 1);
    p.click("close_button");
    EXPECT_FALSE(p.open);
    EXPECT_EQ(p.runs, 1);
    p.h.frame(p.body);
    EXPECT_EQ(p.h.find("fusion_mode"), nullptr);
}

TEST(FusionWindowGui, ToolsMenuOpensThePanelAndARunInstallsTheChannels) {
    test::AppHarness t;
    Dataset ds;
    for (int k = 0; k < 50; ++k) ds.time.push_back(k * 0.01);
    // Naming std::pair once fixes the element type for the braced pairs after it.
    for (auto [name, v] : {std::pair{"acc_z", -9.81}, {"gps_lat", 46.0}, {"gps_lng", 3.0}}) {
        Channel c;
        c.name = name;
        c.values.assign(50, v);
        ds.channels.push_back(c);
    }
    install_recording(*t.app, ds, std::nullopt);
    t.frame();
    EXPECT_EQ(t.h.find("fusion_mode"), nullptr);
    ASSERT_TRUE(t.click("Tools"));
    ASSERT_TRUE(t.click("Σ  Fusion (Kalman)…"));
    t.frame();
    ASSERT_NE(t.h.find("fusion_mode"), nullptr);
    EXPECT_EQ(t.app->dataset->channels.size(), 3u);  // opening runs nothing
    ASSERT_TRUE(t.click("⟳  Recompute fusion"));
    // Three inputs plus nine written channels, which go behind the inputs, so the first of them
    // sits at index 3.
    ASSERT_EQ(t.app->dataset->channels.size(), 12u);
    EXPECT_EQ(t.app->dataset->channels[3].name, "fused_lat");

    // The input lists leave out what the run wrote: picking it would remove it on the next run.
    ASSERT_TRUE(t.click("Acc right (m/s²)"));
    t.frame();
    // An input has to be listed, or the absence checks below would also pass on a closed list.
    EXPECT_NE(t.h.find("acc_z"), nullptr);
    for (const char* written : {"fused_lat", "fused_yaw", "fused_roll"}) EXPECT_EQ(t.h.find(written), nullptr) << written;
}

}  // namespace
}  // namespace lum
