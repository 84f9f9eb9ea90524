// The compare panel, the merge window and the glossary window in running frames.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/compare.h"
#include "base/files.h"
#include "model/cvx.h"
#include "shell/hooks.h"
#include "shell/open_save.h"
#include "shell/theme.h"
#include "support/app_harness.h"
#include "support/temp_dir.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

// A recording of 40 s at 10 Hz with "speed" and "rpm", cut into laps at 10 and 25 s.
Dataset forty_seconds(std::string source, double delay = 0.0) {
    Dataset ds;
    ds.source = std::move(source);
    Channel speed, rpm;
    speed.name = "speed";
    rpm.name = "rpm";
    // Both ends are included, which gives 401 samples from 0 to 40 s.
    for (int i = 0; i <= 400; ++i) {
        const double t = i * 0.1;
        ds.time.push_back(t);
        // A bump centred on 14 s over a slow sine. Both terms use t - delay, so a delayed
        // recording has the same speed curve moved later as a whole, which is what alignment must
        // find again. With a delay of 2.3 the peak sits at 16.3 s.
        speed.values.push_back(std::exp(-std::pow(t - 14.0 - delay, 2)) + 0.2 * std::sin(0.3 * (t - delay)));
        rpm.values.push_back(1000 + t);
    }
    ds.channels = {speed, rpm};
    return ds;
}

// Starts each compare test with the recording loaded, cut into three laps (0 to 10, 10 to 25 and
// 25 to 40 s), and the panel already drawn. Lookups such as find and has_text read the last frame,
// so the constructor must run frames before a test can query anything.
struct CompareApp : test::AppHarness {
    test::TempDir dir;
    CompareApp() {
        install_recording(*app, forty_seconds("/logs/run7.csv"), std::nullopt);
        app->lap_config.manual = {10.0, 25.0};
        // The cuts are only settings until this call turns them into app->laps, so it comes after
        // they are set.
        recompute_laps(*app);
        app->compare_mode = true;
        frame();
        frame();
    }
    std::filesystem::path cvx(const std::string& name, const Dataset& ds) {
        const auto p = dir.file(name);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        // The file gets a default LapConfig, not the recording's cuts.
        EXPECT_TRUE(write_cvx(p, ds, LapConfig{}, {}).ok());
        return p;
    }
    const ui::ItemRecord* by_id_part(std::string_view part, int nth = 0) const {
        for (const ui::ItemRecord& r : h.last().items)
            if (r.id.find(part) != std::string::npos && nth-- == 0) return &r;
        return nullptr;
    }
};

// Ticks a lap, then the whole file, and follows the selections. They are kept in the order of
// ticking: the first is the reference and takes palette colour 0, the second takes colour 1. Only
// a selection that is not the reference offers the align button.
TEST(ComparePanelGui, TicksGiveColouredSelectionsAndTheReferenceMark) {
    CompareApp t;
    EXPECT_TRUE(t.h.has_text("Comparison"));
    EXPECT_TRUE(t.h.has_text("Tick files or laps: each is drawn in its own colour, aligned at start."));
    EXPECT_FALSE(t.h.find("Untick all"));
    ASSERT_EQ(t.app->laps.size(), 3u);
    ASSERT_TRUE(t.h.find("Lap 2  (15.0 s)"));
    ASSERT_TRUE(t.click("Lap 2  (15.0 s)"));
    t.frame();
    ASSERT_EQ(t.app->compare_selections.size(), 1u);
    // Selections store the lap's index from zero, so the row "Lap 2", which runs from 10 to 25 s,
    // is lap 1.
    EXPECT_EQ(t.app->compare_selections[0].lap, 1u);
    EXPECT_EQ(t.app->compare_selections[0].color, current_palette()[0]);
    EXPECT_TRUE(t.h.has_text("ref"));
    EXPECT_FALSE(t.h.find("⌖"));
    ASSERT_TRUE(t.click("run7.csv"));
    t.frame();
    ASSERT_EQ(t.app->compare_selections.size(), 2u);
    EXPECT_EQ(t.app->compare_selections[1].color, current_palette()[1]);
    ASSERT_TRUE(t.h.find("⌖"));
    EXPECT_TRUE(t.h.find("🖱"));

    // The mouse toggle sets and clears the drag target; "Untick all" clears both.
    // The whole-file row comes first in the panel: its selection is the second one ticked.
    ASSERT_TRUE(t.click("🖱"));
    t.frame();
    EXPECT_EQ(t.app->compare_focus, 1u);
    ASSERT_TRUE(t.click("🖱"));
    t.frame();
    EXPECT_FALSE(t.app->compare_focus);
    // Turned on once more so that "Untick all" has a drag target to clear.
    ASSERT_TRUE(t.click("🖱"));
    t.frame();
    EXPECT_EQ(t.app->compare_focus, 1u);
    // Alignment with no time window says so and changes nothing.
    t.app->compare_selections[1].offset = 0.25;
    // The app has no windows at this point, so there is no curve to align on. The offset of 0.25
    // set just before must survive the click.
    ASSERT_TRUE(t.click("⌖"));
    EXPECT_EQ(t.app->status_message, "Align: no channel displayed in a time window.");
    EXPECT_EQ(t.app->compare_selections[1].offset, 0.25);
    ASSERT_TRUE(t.click("Untick all"));
    EXPECT_TRUE(t.app->compare_selections.empty());
    EXPECT_FALSE(t.app->compare_focus);
}

// Adds a file through the dialog, aligns it on a displayed curve, then tries one that cannot be
// read.
TEST(ComparePanelGui, AddedFileIsPreparedListedAndAligned) {
    CompareApp t;
    // The recording's speed is calibrated; the compared file's events come 2.3 s later.
    t.app->dataset->channels[0].cal = ChannelCal{3.6, 0.0, "km/h"};
    const auto path = t.cvx("late.cvx", forty_seconds("late.csv", 2.3));
    // The scripted dialog hands out queued answers, so the path must be queued before the click
    // that opens it.
    t.h.dialogs().answers.push_back(path);
    ASSERT_TRUE(t.click("＋ Add a file…"));
    ASSERT_FALSE(t.h.dialogs().asked_filters.empty());
    const auto& filter = t.h.dialogs().asked_filters.back().front();
    EXPECT_EQ(filter.name, "Data (CSV, PDS, MAT, ZIP, ZTX, LD, CVX)");
    EXPECT_EQ(filter.extensions, (std::vector<std::string>{"csv", "pds", "mat", "zip", "ztx", "ld", "cvx"}));
    ASSERT_EQ(t.app->compared_files.size(), 1u);
    const CompareFile& f = t.app->compared_files[0];
    EXPECT_EQ(f.name, "late.cvx");
    // The file was written without the cuts at 10 and 25 s, yet it has as many laps as the
    // recording.
    EXPECT_EQ(f.laps.size(), 3u);
    // The recording's calibration is worked into the compared values and no calibration is left on
    // the channel, since keeping it would apply the factor twice. The first raw sample is about
    // -0.127, so about -0.458 is expected after the factor of 3.6.
    EXPECT_FALSE(f.data.channels[0].cal);
    EXPECT_NEAR(f.data.channels[0].values[0], 3.6 * forty_seconds("x", 2.3).channels[0].values[0], 1e-5);
    t.frame();
    EXPECT_TRUE(t.h.has_text("late.cvx"));

    // Whole recording as reference, the whole compared file aligned on the displayed speed.
    ASSERT_TRUE(t.click("run7.csv"));
    t.frame();
    ASSERT_TRUE(t.click("late.cvx"));
    t.frame();
    ASSERT_EQ(t.app->compare_selections.size(), 2u);
    PlotCurve c;
    c.channel = 0;
    // Must come before the window is made, because {c} copies the curve as it is at that moment.
    prepare_curve_data(c, *t.app->dataset);
    t.app->windows.push_back(new_plot_window(t.app->next_window_id++, "t", {c}, YLayout{}));
    t.frame();
    // A leftover message, so that the check after the click shows that a successful alignment
    // clears it.
    t.app->status_message = "old";
    ASSERT_TRUE(t.click("⌖"));
    EXPECT_FALSE(t.app->status_message) << t.app->status_message.value_or("");
    // The bump is at 16.3 s in the file and at 14 s in the reference, so the file must move by
    // -2.3 s. The tolerance is half of the 0.1 s sample step.
    EXPECT_NEAR(t.app->compare_selections[1].offset, -2.3, 0.05);

    // A file that cannot be read.
    t.h.dialogs().answers.push_back(t.dir.write("bad.ld", "nope"));
    ASSERT_TRUE(t.click("＋ Add a file…"));
    ASSERT_TRUE(t.app->status_message);
    // Only the start is compared, as the rest is the reader's own error text.
    EXPECT_EQ(t.app->status_message->rfind("Comparison: ", 0), 0u) << *t.app->status_message;
    // The failed file is not added, and late.cvx stays.
    EXPECT_EQ(t.app->compared_files.size(), 1u);
}

// Starts each merge test with a two-channel recording without a clock as the base and the merge
// window already drawn.
struct MergeApp : test::AppHarness {
    test::TempDir dir;
    MergeApp() {
        install_recording(*app, test::recording_with({"speed", "rpm"}), std::nullopt);
        app->merge_open = true;
        frame();
        frame();
    }
    std::filesystem::path cvx(const std::string& name, Dataset ds) {
        const auto p = dir.file(name);
        EXPECT_TRUE(write_cvx(p, ds, LapConfig{}, {}).ok());
        return p;
    }
};

// Follows the window through its whole use: adding three files, removing one, closing and
// reopening, then merging. The recording is always the base and comes first in the result, with
// the added files after it in list order.
TEST(MergeWindowGui, AddRemoveAndMergeInstallTheResult) {
    MergeApp t;
    EXPECT_TRUE(t.h.has_text("🔗  Merge files"));
    EXPECT_TRUE(t.h.has_text("Base"));
    EXPECT_TRUE(t.h.has_text("run7.csv"));
    EXPECT_TRUE(t.h.has_text("no UTC"));
    ASSERT_TRUE(t.h.find("🔗  Merge"));
    // With no file added there is nothing to merge into the base, so the button is drawn but
    // disabled.
    EXPECT_FALSE(t.h.find("🔗  Merge")->enabled);

    Dataset clocked = test::recording_with({"lat"});
    clocked.epoch_utc = 1000.0;
    // Each click on "Add a file…" takes one answer, so the files enter the list as a, b, c.
    for (const char* name : {"a.cvx", "b.cvx", "c.cvx"}) t.h.dialogs().answers.push_back(t.cvx(name, clocked));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(t.click("➕  Add a file…"));
        t.h.frames(2, t.body);  // the window grows by a row
    }
    ASSERT_EQ(t.h.dialogs().asked_filters.size(), 3u);
    EXPECT_EQ(t.h.dialogs().asked_filters[0][0].name, "Data");
    EXPECT_EQ(t.h.dialogs().asked_filters[0][0].extensions,
              (std::vector<std::string>{"csv", "pds", "mat", "zip", "ztx", "ld", "cvx"}));
    ASSERT_EQ(t.app->merge_inputs.size(), 3u);
    // The prefix is the file name without its extension. It later goes in front of the channel
    // names.
    EXPECT_EQ(t.app->merge_inputs[1].prefix, "b");
    EXPECT_EQ(t.app->merge_inputs[1].name, "b.cvx");
    t.frame();
    EXPECT_TRUE(t.h.has_text("offset (s)"));  // the base has no clock
    EXPECT_TRUE(t.h.has_text("After merging: File → Save CVX file to keep everything."));
    // Every row has this button and the click takes the first, so a.cvx goes while b and c keep
    // their order.
    ASSERT_TRUE(t.click("🗑"));
    t.h.frames(2, t.body);
    ASSERT_EQ(t.app->merge_inputs.size(), 2u);
    EXPECT_EQ(t.app->merge_inputs[0].name, "b.cvx");
    EXPECT_EQ(t.app->merge_inputs[1].name, "c.cvx");

    // Close keeps the list for the next time.
    t.frame();
    ASSERT_TRUE(t.click("Close"));
    EXPECT_FALSE(t.app->merge_open);
    EXPECT_EQ(t.app->merge_inputs.size(), 2u);
    t.app->merge_open = true;
    t.h.frames(2, t.body);
    ASSERT_TRUE(t.click("🔗  Merge"));
    EXPECT_FALSE(t.app->merge_open);
    EXPECT_TRUE(t.app->merge_inputs.empty());
    ASSERT_TRUE(t.app->dataset);
    std::vector<std::string> names;
    for (const Channel& c : t.app->dataset->channels) names.push_back(c.name);
    // Prefixes keep the two "lat" channels apart, and the base gets one as well.
    EXPECT_EQ(names, (std::vector<std::string>{"run7:speed", "run7:rpm", "b:lat", "c:lat"}));
    // The count is of the added files, without the base.
    EXPECT_EQ(t.app->dataset->source, "run7 + 2 source(s)");
    // Both added files start at 1000 s, so that is the earliest clock and becomes the common
    // origin. The base has none and is placed at it.
    EXPECT_EQ(t.app->dataset->epoch_utc, 1000.0);
    ASSERT_TRUE(t.app->warning_line);
    // The warnings of the merge are joined into one line. The origin of 1000 s after the epoch is
    // 16 min 40 s, hence 00:16:40.
    EXPECT_EQ(*t.app->warning_line,
              "“run7” has no UTC clock: placed at +0.000 s from the start (adjustable). · "
              "Common origin (earliest UTC): 1970-01-01 00:16:40 UTC.");
}

// Covers a file that cannot be read and a merge that yields nothing. Neither may replace the
// loaded recording.
TEST(MergeWindowGui, FailuresKeepTheRecording) {
    MergeApp t;
    t.h.dialogs().answers.push_back(t.dir.write("bad.ld", "nope"));
    ASSERT_TRUE(t.click("➕  Add a file…"));
    EXPECT_TRUE(t.app->merge_inputs.empty());
    EXPECT_TRUE(t.app->status_message);

    // Every source without channels: the recording stays, the list is emptied.
    Dataset none;
    // It has times but no channels. It serves both as the base and as the added file, so no source
    // brings a channel.
    none.source = "/logs/empty.csv";
    none.time = {0, 1};
    install_recording(*t.app, none, std::nullopt);
    t.h.dialogs().answers.push_back(t.cvx("e.cvx", none));
    t.app->merge_open = true;
    t.frame();
    ASSERT_TRUE(t.click("➕  Add a file…"));
    ASSERT_EQ(t.app->merge_inputs.size(), 1u);
    t.h.frames(2, t.body);
    ASSERT_TRUE(t.click("🔗  Merge"));
    ASSERT_TRUE(t.app->dataset);
    EXPECT_EQ(t.app->dataset->source, "/logs/empty.csv");
    EXPECT_EQ(t.app->status_message, "The sources contain no channel.");
    EXPECT_TRUE(t.app->merge_inputs.empty());
    EXPECT_FALSE(t.app->merge_open);
}

// The inputs are put straight into the list, so a NaN clock reaches the window without going
// through a file.
TEST(MergeWindowGui, ClockTextsIgnoreClocksThatAreNotNumbers) {
    MergeApp t;
    t.app->dataset->epoch_utc = 100.0;
    Dataset a = test::recording_with({"x"});
    a.epoch_utc = 102.5;
    Dataset b = test::recording_with({"y"});
    b.epoch_utc = std::numeric_limits<double>::quiet_NaN();
    t.app->merge_inputs.push_back({std::make_shared<const Dataset>(a), "a", "a.csv", 0.0});
    t.app->merge_inputs.push_back({std::make_shared<const Dataset>(b), "b", "b.csv", 0.0});
    t.frame();
    EXPECT_TRUE(t.h.has_text("UTC clock ✓"));
    // The shift is the input's clock minus the base's: 102.5 - 100 = +2.50 s.
    EXPECT_TRUE(t.h.has_text("UTC auto (+2.50 s)"));
    // This is for b: a NaN clock counts as none, so its row asks for an offset by hand instead of
    // showing a computed one.
    EXPECT_TRUE(t.h.has_text("offset (s)"));
    EXPECT_FALSE(t.h.has_text_containing("nan"));
    // An infinite clock on the base counts as missing too.
    t.app->dataset->epoch_utc = std::numeric_limits<double>::infinity();
    t.frame();
    EXPECT_TRUE(t.h.has_text("no UTC"));
}

// Starts each glossary test with four channels and one description, for "brake", which is not
// among them. The window lists channels and glossary entries together, so it has five rows.
struct GlossaryApp : test::AppHarness {
    test::TempDir dir;
    GlossaryApp() {
        install_recording(*app, test::recording_with({"speed", "gps_lat", "Latitude_raw", "gps_lng"}), std::nullopt);
        app->glossary = {{"brake", "Brake pressure"}};
        app->glossary_open = true;
        frame();
        frame();
    }
    const ui::ItemRecord* input_of_row(std::size_t row) const {
        std::size_t k = 0;
        for (const ui::ItemRecord& r : h.last().items)
            if (r.kind == "input" && r.id == "##desc" && k++ == row) return &r;
        return nullptr;
    }
};

// Rows are in byte order, capitals first: Latitude_raw, brake, gps_lat, gps_lng, speed.
TEST(GlossaryWindowGui, RowsSearchAndEdits) {
    GlossaryApp t;
    EXPECT_TRUE(t.h.has_text("📖  Channel glossary"));
    EXPECT_TRUE(t.h.has_text("The description shows as a tooltip when hovering a channel."));
    for (const char* n : {"Latitude_raw", "brake", "gps_lat", "gps_lng", "speed"}) EXPECT_TRUE(t.h.has_text(n)) << n;
    // The spaces and the capitals must not matter: "lat" is found in gps_lat and in Latitude_raw.
    t.app->glossary_search = " LAT ";
    t.frame();
    EXPECT_TRUE(t.h.has_text("gps_lat"));
    EXPECT_TRUE(t.h.has_text("Latitude_raw"));
    EXPECT_FALSE(t.h.has_text("gps_lng"));
    // The row number used below counts drawn rows, so the filter has to be off.
    t.app->glossary_search.clear();
    t.frame();

    // Row 4 is "speed": a description typed there is stored as typed.
    const ui::ItemRecord* r = t.input_of_row(4);
    ASSERT_TRUE(r);
    t.h.click_at(r->center(), t.body);
    t.h.type_text(" wheel ");
    t.frame();
    t.frame();
    EXPECT_EQ(t.app->glossary.at("speed"), " wheel ");
}

// Exports, fails to export, then imports twice, with the glossary carried from one step to the
// next.
TEST(GlossaryWindowGui, ExportImportAndAFailedExport) {
    GlossaryApp t;
    const auto out = t.dir.file("g.json");
    t.h.dialogs().answers.push_back(out);
    ASSERT_TRUE(t.click("Export JSON…"));
    EXPECT_EQ(t.h.dialogs().asked_default_names.back(), "glossaire.json");
    EXPECT_EQ(t.h.dialogs().asked_filters.back()[0].name, "JSON");
    // Only described channels are written, so the four channels of the recording are absent.
    EXPECT_EQ(*read_file_text(out), "[\n  {\n    \"channel\": \"brake\",\n    \"description\": \"Brake pressure\"\n  }\n]");
    EXPECT_FALSE(t.app->status_message);

    // A folder stands where the file goes.
    const auto blocked = t.dir.file("blocked.json");
    std::filesystem::create_directory(blocked);
    t.dir.write("blocked.json/x", "x");
    t.h.dialogs().answers.push_back(blocked);
    ASSERT_TRUE(t.click("Export JSON…"));
    ASSERT_TRUE(t.app->status_message);
    EXPECT_EQ(t.app->status_message->rfind("Glossary not exported: ", 0), 0u) << *t.app->status_message;
    // A reason must follow the prefix.
    EXPECT_GT(t.app->status_message->size(), std::string("Glossary not exported: ").size());

    t.h.dialogs().answers.push_back(t.dir.write("in.json", R"([{"channel":"speed","description":"km/h"}])"));
    ASSERT_TRUE(t.click("Import JSON…"));
    // An import adds to the glossary rather than replacing it: "brake" is still there.
    EXPECT_EQ(t.app->glossary, (std::map<std::string, std::string>{{"brake", "Brake pressure"}, {"speed", "km/h"}}));
    t.h.dialogs().answers.push_back(t.dir.write("bad.json", R"([{"channel":"rpm"}])"));
    ASSERT_TRUE(t.click("Import JSON…"));
    // An entry without a description adds nothing, so "rpm" does not appear.
    EXPECT_EQ(t.app->glossary.size(), 2u);
}

}  // namespace
}  // namespace lum
