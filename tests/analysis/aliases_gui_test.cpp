// The channel aliases window in a running frame: states of entries and edits that redo the copies.
#include <gtest/gtest.h>

#include "analysis/aliases.h"
#include "app/app.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "shell/open_save.h"
#include "support/app_harness.h"

namespace lum {
namespace {

// Goes from the window without a recording to a table with one entry that finds its channel and
// one that cannot.
TEST(AliasesGui, StatesAndRemovalTakeEffectInTheSameFrame) {
    test::GuiHarness h;
    std::error_code ec;
    // A layout left by an earlier run would change the starting state. The error_code form keeps a
    // missing file from throwing.
    std::filesystem::remove(layout_path(), ec);
    auto app = app_creator(std::nullopt);
    set_current_lang(Lang::En);
    app->lang = Lang::En;
    app->aliases_open = true;
    auto body = [&] { update_frame(*app); };
    h.frame(body);
    h.frame(body);
    EXPECT_TRUE(h.has_text("Open a file first."));

    Dataset ds;
    ds.time = {0, 1};
    Channel lat;
    lat.name = "Lat";
    lat.values = {45, 46};
    ds.channels = {lat};
    // The spaces around the target are deliberate: the entry must still resolve.
    app->aliases = {{" gps_lat ", {{"Lat", 1.0, 0.0}}}, {"acc_x", {}}};
    install_recording(*app, ds, std::nullopt);
    app->aliases = {{" gps_lat ", {{"Lat", 1.0, 0.0}}}, {"acc_x", {{"nope", 1.0, 0.0}}}};
    // The new table takes effect only through this pass, which uses alias_channels to know which
    // earlier copies to replace.
    apply_aliases(*app->dataset, app->aliases, app->alias_channels);
    app->aliases_open = true;
    h.frame(body);
    h.frame(body);
    // Lat and its single copy. acc_x adds nothing since "nope" is absent, and a leftover copy from
    // the install would make three.
    ASSERT_EQ(app->dataset->channels.size(), 2u);
    EXPECT_TRUE(h.has_text("✔ resolved"));
    EXPECT_TRUE(h.has_text("— unresolved"));
    EXPECT_TRUE(h.has_text("(missing)"));

    EXPECT_TRUE(h.find("＋ equivalent channel"));
    EXPECT_TRUE(h.find("＋ Add an entry"));
    EXPECT_TRUE(h.find("Lat"));
    std::filesystem::remove(layout_path(), ec);
}

TEST(AliasesGui, SlopeAndOffsetDragAndTakeTypedNumbersTheChannelPopupOnlyFromItsButton) {
    test::AppHarness t;
    Dataset ds;
    ds.time = {0, 1};
    for (const char* name : {"Lat", "Latitude"}) {
        Channel c;
        c.name = name;
        c.values = {40, 50};
        ds.channels.push_back(c);
    }
    install_recording(*t.app, ds, std::nullopt);
    t.app->aliases = {{"gps_lat", {{"Lat", 1.0, 0.0}}}};
    apply_aliases(*t.app->dataset, t.app->aliases, t.app->alias_channels);
    t.app->aliases_open = true;
    t.h.frames(2, t.body);
    // A reference into the table, so it shows each edit at once; it stays valid only while no
    // entry or candidate is added or removed.
    const AliasCandidate& cand = t.app->aliases[0].candidates[0];
    // Read afresh on each call, because an edit replaces the copied channel. The copy is last,
    // after the two channels of the recording.
    auto copy = [&] { return t.app->dataset->channels.back(); };
    ASSERT_EQ(copy().name, "gps_lat");

    // Over the slope field the channel list stays shut, and a drag to the right raises the slope.
    const ui::ItemRecord* slope = t.h.find_id("##scale");
    ASSERT_TRUE(slope);
    // The position is taken before more frames are drawn, and every step of the drag is measured
    // from it.
    const ImVec2 from = slope->center();
    t.h.move_mouse(from);
    t.h.frames(2, t.body);
    EXPECT_FALSE(t.h.find_id("##chan_picker_search")) << "hovering a field opens no popup";
    t.h.press_mouse();
    t.frame();
    // Four steps of 25 pixels move the pointer 100 in all, which must raise the slope from 1 to
    // about 1.1.
    for (int i = 1; i <= 4; ++i) {
        t.h.move_mouse(ImVec2(from.x + 25.0f * float(i), from.y));
        t.frame();
    }
    t.h.release_mouse();
    t.h.frames(2, t.body);
    EXPECT_GT(cand.scale, 1.05);
    EXPECT_LT(cand.scale, 1.15);
    EXPECT_DOUBLE_EQ(cand.offset, 0.0);
    // Sample 1 of Lat is 50, so a slope of 1.1 would give 55.
    EXPECT_DOUBLE_EQ(copy().values[1], cand.scale * 50.0) << "the copy follows the slope";

    // A double-click on the offset field takes a typed number.
    t.h.frames(20, t.body);
    const ui::ItemRecord* offset = t.h.find_id("##offset");
    ASSERT_TRUE(offset);
    t.h.move_mouse(offset->center());
    t.frame();
    // Press and release each get a frame, so that the field sees two distinct clicks at one spot.
    for (int i = 0; i < 2; ++i) {
        t.h.press_mouse();
        t.frame();
        t.h.release_mouse();
        t.frame();
    }
    t.h.type_text("-3.5");
    t.frame();
    t.h.press_key(ui::Key::Enter);
    t.h.frames(2, t.body);
    EXPECT_DOUBLE_EQ(cand.offset, -3.5);
    // The offset is added after the slope: at 1.1, the first sample becomes 44 − 3.5 = 40.5.
    EXPECT_DOUBLE_EQ(copy().values[0], cand.scale * 40.0 - 3.5);

    // The channel's own button opens the list; a pick closes it.
    ASSERT_TRUE(t.click("Lat"));
    t.frame();
    EXPECT_TRUE(t.h.find_id("##chan_picker_search"));
    ASSERT_TRUE(t.click("Latitude"));
    t.h.frames(2, t.body);
    EXPECT_EQ(t.app->aliases[0].candidates[0].channel, "Latitude");
    EXPECT_FALSE(t.h.find_id("##chan_picker_search"));
}

}  // namespace
}  // namespace lum
