// The channel aliases window in a running frame: states of entries and edits that redo the copies.
#include <gtest/gtest.h>

#include "analysis/aliases.h"
#include "app/app.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "shell/open_save.h"

namespace lum {
namespace {

TEST(AliasesGui, StatesAndRemovalTakeEffectInTheSameFrame) {
    test::GuiHarness h;
    std::error_code ec;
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
    app->aliases = {{" gps_lat ", {{"Lat", 1.0, 0.0}}}, {"acc_x", {}}};
    install_recording(*app, ds, std::nullopt);
    app->aliases = {{" gps_lat ", {{"Lat", 1.0, 0.0}}}, {"acc_x", {{"nope", 1.0, 0.0}}}};
    apply_aliases(*app->dataset, app->aliases, app->alias_channels);
    app->aliases_open = true;
    h.frame(body);
    h.frame(body);
    ASSERT_EQ(app->dataset->channels.size(), 2u);
    EXPECT_TRUE(h.has_text("✔ resolved"));
    EXPECT_TRUE(h.has_text("— unresolved"));
    EXPECT_TRUE(h.has_text("(missing)"));

    EXPECT_TRUE(h.find("＋ equivalent channel"));
    EXPECT_TRUE(h.find("＋ Add an entry"));
    EXPECT_TRUE(h.find("Lat"));
    std::filesystem::remove(layout_path(), ec);
}

}  // namespace
}  // namespace lum
