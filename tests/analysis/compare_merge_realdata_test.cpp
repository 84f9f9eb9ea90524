// The real MoTeC file compared with and merged into the demo recording.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "importers/read_data_file.h"
#include "shell/compare_actions.h"
#include "shell/hooks.h"
#include "shell/open_save.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

struct RealFiles {
    std::filesystem::path ld = test::realdata_path("motec/output.ld");
    std::filesystem::path demo = test::binary_dir() / "demo.csv";
    // Both files are needed, and the test is skipped when either is absent.
    bool present() const { return std::filesystem::exists(ld) && std::filesystem::exists(demo); }
};

// Loads the demo, adds the MoTeC file to the comparison, then merges it into the demo and checks
// the result channel by channel against separate copies of both sources.
TEST(RealData, MotecFileComparedAndMergedWithTheDemo) {
    const RealFiles f;
    if (!f.present()) GTEST_SKIP() << "no real data or demo recording";
    // The messages below are compared in English, so the language is set before anything can
    // produce one.
    set_current_lang(Lang::En);
    AppState app = make_app_state(Lang::En, Theme::Dark);
    open_path(app, f.demo);
    ASSERT_TRUE(app.dataset) << app.status_message.value_or("");
    // A copy, because the merge replaces app.dataset and the original channels are needed
    // afterwards.
    const Dataset demo = *app.dataset;
    // Read directly, apart from the app, to give the expected names and values.
    const Result<Dataset> ld = read_data_file(f.ld);
    ASSERT_TRUE(ld.ok());
    ASSERT_EQ(ld->channels.size(), 29u);

    app.compare_mode = true;
    add_compared_file(app, f.ld);
    ASSERT_EQ(app.compared_files.size(), 1u) << app.status_message.value_or("");
    EXPECT_FALSE(app.status_message);
    EXPECT_EQ(app.compared_files[0].name, "output.ld");
    EXPECT_EQ(app.compared_files[0].data.channels[0].name, "Engine RPM");
    EXPECT_EQ(app.compared_files[0].data.channels[0].values.size(), 11507u);

    add_merge_file(app, f.ld);
    ASSERT_EQ(app.merge_inputs.size(), 1u);
    EXPECT_EQ(app.merge_inputs[0].prefix, "output");
    merge_loaded_recording(app);
    ASSERT_TRUE(app.dataset);
    EXPECT_FALSE(app.status_message);
    // Bound only after the merge, so it refers to the merged recording.
    const Dataset& m = *app.dataset;
    ASSERT_EQ(m.channels.size(), demo.channels.size() + 29u);
    for (std::size_t i = 0; i < demo.channels.size(); ++i) {
        EXPECT_EQ(m.channels[i].name, "demo:" + demo.channels[i].name);
        EXPECT_EQ(m.channels[i].values.size(), demo.channels[i].values.size());
    }
    for (std::size_t i = 0; i < 29; ++i) {
        // The added channels follow those of the demo, so channel i of the file is at
        // demo.channels.size() + i.
        EXPECT_EQ(m.channels[demo.channels.size() + i].name, "output:" + ld->channels[i].name);
        EXPECT_EQ(m.channels[demo.channels.size() + i].values, ld->channels[i].values);
    }
    ASSERT_TRUE(demo.epoch_utc);
    EXPECT_FALSE(ld->epoch_utc);
    // Only the demo has a clock, so it alone sets the origin, and the file is placed at +0.000 s.
    EXPECT_EQ(m.epoch_utc, demo.epoch_utc);
    ASSERT_GE(m.warnings.size(), 2u);
    // The note on the missing clock comes first and the common origin last. Others may stand
    // between them.
    EXPECT_EQ(m.warnings.front(), "“output” has no UTC clock: placed at +0.000 s from the start (adjustable).");
    EXPECT_EQ(m.warnings.back().rfind("Common origin (earliest UTC): 2024-05-18 ", 0), 0u) << m.warnings.back();
    // The standard channels are still found through their prefix.
    EXPECT_TRUE(find_channel(m, "gps_lat").found);
}

}  // namespace
}  // namespace lum
