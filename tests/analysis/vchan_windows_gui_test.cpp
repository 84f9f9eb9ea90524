// The virtual channels window, the function reference and the channel row menu in whole frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/channel_panel.h"
#include "analysis/vchan_editor.h"
#include "app/hooks.h"
#include "shell/open_save.h"
#include "support/app_harness.h"

namespace lum {
namespace {

// Drives the virtual channel editor, its function reference and the channel rows by simulated
// mouse and keyboard, then checks both the texts drawn and the state behind them. The fixture
// draws once, installs a recording with the channels speed and rpm, and draws again, so lookups
// have a frame to read. Each test clicks or types, draws another frame where the result shows only
// then, and compares. Channels a test adds itself therefore start at index 2.
struct VchanApp : test::AppHarness {
    VchanApp() {
        frame();
        install_recording(*app, test::recording_with({"speed", "rpm"}), std::nullopt);
        frame();
    }
    // Matches the item's id where h.find takes a visible label, which suits text fields. It sees
    // only the last frame drawn and returns null when the id is not in it.
    const ui::ItemRecord* by_id(std::string_view id) const {
        for (const ui::ItemRecord& r : h.last().items)
            if (r.id == id) return &r;
        return nullptr;
    }
    // A failed assertion leaves only this helper, so the calling test goes on. The record belongs
    // to the last frame, so its centre is taken before the click draws a new one.
    void type_into(std::string_view id, std::string_view text) {
        const ui::ItemRecord* r = by_id(id);
        ASSERT_TRUE(r) << id;
        h.click_at(r->center(), body);
        h.type_text(text);
        frame();
    }
};

TEST(VirtualChannelsGui, AddShowsTheChannelAndAnErrorInRed) {
    VchanApp t;
    ASSERT_TRUE(t.click("Tools"));
    ASSERT_TRUE(t.click("🧮  Virtual channels…"));
    EXPECT_TRUE(t.h.has_text("🧮  Virtual channels"));
    EXPECT_TRUE(t.h.has_text("No virtual channel yet."));
    ASSERT_TRUE(t.h.find("➕  Add"));
    EXPECT_FALSE(t.h.find("New"));

    // The recording already has a channel called speed, so this Add must be refused and the
    // channel count stay at 2.
    t.type_into("##vchan_name", "speed");
    t.type_into("##vchan_formula", "rpm * 2");
    ASSERT_TRUE(t.click("➕  Add"));
    t.frame();
    const ui::TextRecord* err = t.h.find_text("Name already in use : speed");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->color, (Rgba{226, 93, 93, 255}));
    EXPECT_EQ(t.app->dataset->channels.size(), 2u);

    // Only the name and unit are replaced; the formula typed before the refused Add is still in
    // the editor and is used by the next one.
    t.app->vchan_editor.name = "double";
    t.app->vchan_editor.unit = "rpm";
    ASSERT_TRUE(t.click("➕  Add"));
    ASSERT_EQ(t.app->dataset->channels.size(), 3u);
    EXPECT_TRUE(t.h.find("New"));  // in the frame of the Add
    t.frame();
    EXPECT_TRUE(t.h.find("Update"));
    EXPECT_TRUE(t.h.has_text("ƒ double [rpm]"));
    EXPECT_TRUE(t.h.has_text("= rpm * 2"));
    EXPECT_FALSE(t.h.has_text("Name already in use : speed"));
    // The rpm samples are 1, 2, 3, 4, so rpm * 2 gives 2, 4, 6, 8.
    EXPECT_EQ(t.app->dataset->channels[2].values, (std::vector<double>{2, 4, 6, 8}));

    ASSERT_TRUE(t.click("New"));
    t.frame();
    EXPECT_TRUE(t.h.find("➕  Add"));
    EXPECT_TRUE(t.app->vchan_editor.name.empty());
    ASSERT_TRUE(t.click("✏"));
    EXPECT_EQ(t.app->vchan_editor.editing, std::optional<std::string>("double"));
    t.frame();
    ASSERT_TRUE(t.click("🗑"));
    EXPECT_EQ(t.app->dataset->channels.size(), 2u);
    // Deleting the channel being edited must also end the edit, or the editor would keep the name
    // of a channel that is gone.
    EXPECT_FALSE(t.app->vchan_editor.editing);
    ASSERT_TRUE(t.click("📖  Full function reference…"));
    EXPECT_TRUE(t.app->vchan_editor.function_reference.open);
}

TEST(VirtualChannelsGui, UpdateAfterOpeningAFileWithARawChannelOfThatName) {
    VchanApp t;
    Dataset& ds = *t.app->dataset;
    Channel f;
    f.name = "power";
    f.formula = "rpm * speed";
    ds.channels.push_back(f);
    edit_virtual_channel(t.app->vchan_editor, ds, 2);
    t.frame();
    ASSERT_TRUE(t.h.find("Update"));

    // The editor still holds power as its edit target, but in the new recording that name belongs
    // to a raw channel without a formula. Update must refuse it rather than overwrite measured
    // samples.
    install_recording(*t.app, test::recording_with({"power", "rpm", "speed"}), std::nullopt);
    t.frame();
    ASSERT_TRUE(t.click("Update"));
    t.frame();
    EXPECT_TRUE(t.h.has_text("Channel not found."));
    const Channel& raw = t.app->dataset->channels[0];
    EXPECT_FALSE(raw.formula);
    EXPECT_EQ(raw.values, (std::vector<double>{1, 2, 3, 4}));
}

TEST(FunctionReferenceGui, SearchClearAndNoResults) {
    VchanApp t;
    ASSERT_TRUE(t.click("Tools"));
    ASSERT_TRUE(t.click("❓  Function reference…"));
    EXPECT_TRUE(t.h.has_text("📖  Virtual channels — function reference"));
    EXPECT_TRUE(t.h.has_text("Useful recipes"));
    EXPECT_FALSE(t.h.find("✖"));
    // Capitals find deriv(x), so the search ignores case. Sections with no match, such as
    // Constants, lose their heading too.
    t.type_into("##function_reference_search", "DERIV");
    EXPECT_TRUE(t.h.has_text("Signal"));
    EXPECT_TRUE(t.h.has_text("deriv(x)"));
    EXPECT_TRUE(t.h.has_text("→ deriv(gps_speed_kmh / 3.6)"));
    EXPECT_FALSE(t.h.has_text("integ(x)"));
    EXPECT_FALSE(t.h.has_text("Constants"));
    t.type_into("##function_reference_search", "qqq");
    EXPECT_TRUE(t.h.has_text("No results."));
    ASSERT_TRUE(t.click("✖"));
    EXPECT_TRUE(t.app->vchan_editor.function_reference.search.empty());
    EXPECT_TRUE(t.h.has_text("Constants"));
}

TEST(ChannelPanelGui, RowMenuEditsFormulasAndChannelSettings) {
    VchanApp t;
    Channel f;
    f.name = "twice";
    f.formula = "speed * 2";
    // The unit is set only in the calibration, so the km/h expected in the editor below must come
    // from there.
    f.cal = ChannelCal{1.0, 0.0, "km/h"};
    t.app->dataset->channels.push_back(f);
    t.app->windows.push_back(open_channel_window(*t.app, 2));
    ++t.app->next_window_id;
    t.frame();
    // Move, press and release each get their own frame, so the toolkit sees the pointer over the
    // row before the button changes.
    auto right_click = [&](std::string_view label) {
        const ui::ItemRecord* r = t.h.find(label);
        ASSERT_TRUE(r) << label;
        t.h.move_mouse(r->center());
        t.frame();
        t.h.press_mouse(1);
        t.frame();
        t.h.release_mouse(1);
        t.frame();
    };
    right_click("📈  speed");
    EXPECT_TRUE(t.h.find("Channel filter…"));
    EXPECT_TRUE(t.h.find("Linearization…"));
    // speed is a raw channel, so its menu has no formula to offer.
    EXPECT_FALSE(t.h.find("🧮  Edit formula…"));
    t.h.click_at(ImVec2(1150.0f, 60.0f), t.body);  // elsewhere: the menu closes
    EXPECT_FALSE(t.h.find("Channel filter…"));
    right_click("ƒ  twice");
    ASSERT_TRUE(t.click("🧮  Edit formula…"));
    t.frame();
    EXPECT_FALSE(t.h.find("🧮  Edit formula…"));  // the menu closed
    const VirtualChannelEditor& e = t.app->vchan_editor;
    EXPECT_TRUE(e.open);
    EXPECT_EQ(e.name, "twice");
    EXPECT_EQ(e.unit, "km/h");
    EXPECT_EQ(e.formula, "speed * 2");
    EXPECT_EQ(e.editing, std::optional<std::string>("twice"));
    EXPECT_TRUE(t.h.find("Update"));
}

}  // namespace
}  // namespace lum
