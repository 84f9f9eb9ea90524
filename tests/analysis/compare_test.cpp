/*
 * Checks how ticked laps and whole files become curves laid over each other, and how a compared
 * file is made ready for that. toggle_compare_selection edits three values that belong together:
 * the selection list, the index of the drag target in it and the counter that picks colours.
 * build_compare_overlays turns such a list into segments that point at the recording or at a
 * compared file, and overlay_x places a time of a segment on the drawing axis.
 * prepare_compared_file comes at the problem from the data side, giving a file the recording's
 * formulas, calibrations and filters. The datasets are built in memory, so the paths are only
 * names.
 */
#include "analysis/compare.h"
#include "analysis/compare_prep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "shell/theme.h"

namespace lum {
namespace {

// The channels stay empty: segments and display names need only the source text and the time axis,
// whose first and last values give the extent of a whole-source selection.
Dataset dataset(std::string source, std::vector<double> time) {
    Dataset ds;
    ds.source = std::move(source);
    ds.time = std::move(time);
    return ds;
}

TEST(CompareOverlays, SegmentsOfEachSelection) {
    const Dataset main = dataset("/runs/day1/run12.cvx", {0, 50, 300});
    const std::vector<Lap> main_laps = {{1, 0, 100}, {2, 100, 180}, {3, 180, 300}};
    CompareFile f;
    f.data = dataset("/runs/day2/run13.csv", {5, 200});
    f.name = "run13.csv";
    f.laps = {{1, 5, 90}};
    CompareFile empty;
    empty.data = dataset("empty.csv", {});
    empty.name = "empty.csv";
    const std::vector<CompareFile> files = {f, empty};
    const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    // The lap of a selection is an index from 0, not a lap number: 1 picks {2, 100, 180}, and 3 is
    // past the end of the three laps. A selection without a lap takes the whole source. The
    // skipped ones stand between valid ones to show that building goes on after them.
    const std::vector<CompareSelection> sels = {
        {CompareSource::recording(), 1, 0.0, red},          // lap 2 of the recording
        {CompareSource::recording(), std::nullopt, 2.5, blue},
        {CompareSource::of_file(0), 0, -1.0, red},
        {CompareSource::of_file(5), std::nullopt, 0, red},  // missing file: skipped
        {CompareSource::recording(), 3, 0, red},            // missing lap: skipped
        {CompareSource::of_file(1), std::nullopt, 0, red},  // empty shared axis: skipped
        {CompareSource::of_file(0), std::nullopt, 0, blue},
    };
    struct Want {
        std::string label;
        // Compared by address: a segment refers to the dataset it was built from, so the recording
        // and the vector of files must stay in place while segments are in use.
        const Dataset* data;
        double start, end, offset;
        bool drag;
    };
    // The drag target 2 is an index into the selections, not into the segments. Here both give the
    // third item, since the skipped selections 3, 4 and 5 come after it.
    const std::vector<OverlaySegment> got = build_compare_overlays(true, sels, 2, main_laps, files, &main);
    const std::vector<Want> want = {
        {"run12.cvx · Lap 2", &main, 100, 180, 0.0, false},
        {"run12.cvx", &main, 0, 300, 2.5, false},
        {"run13.csv · Lap 1", &files[0].data, 5, 90, -1.0, true},
        {"run13.csv", &files[0].data, 5, 200, 0.0, false},
    };
    // Stops the test on a wrong count, because the loop below indexes both vectors up to
    // want.size().
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].label, want[i].label) << i;
        EXPECT_EQ(got[i].data, want[i].data) << i;
        EXPECT_EQ(got[i].start, want[i].start) << i;
        EXPECT_EQ(got[i].end, want[i].end) << i;
        EXPECT_EQ(got[i].offset, want[i].offset) << i;
        EXPECT_EQ(got[i].drag_target, want[i].drag) << i;
    }
    EXPECT_EQ(got[1].color, blue);

    // With the first argument false nothing is built, even though the selections and the drag
    // target are valid.
    EXPECT_TRUE(build_compare_overlays(false, sels, 0, main_laps, files, &main).empty());
    for (const OverlaySegment& s : build_compare_overlays(true, sels, std::nullopt, main_laps, files, &main))
        EXPECT_FALSE(s.drag_target);
    // No recording shown: the selections of the loaded recording give nothing.
    EXPECT_EQ(build_compare_overlays(true, sels, std::nullopt, main_laps, files, nullptr).size(), 2u);
}

TEST(CompareOverlays, NamesAndDrawingAbscissa) {
    struct Case {
        std::string source, want;
    };
    // Both kinds of slash separate folders, and a slash at the end is dropped before the last part
    // is taken, so "/runs/day1/" gives "day1".
    const std::vector<Case> cases = {
        {"/runs/run12.cvx", "run12.cvx"},
        {"run.csv", "run.csv"},
        {"C:\\runs\\run12.cvx", "run12.cvx"},
        {"/runs/day1/", "day1"},
        {"/runs/..", "/runs/.."},                  // no file name: the whole source
        {"/", "/"},
        {"/runs/bad\xFF.csv", "/runs/bad\xFF.csv"},  // not valid text: the whole source
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(dataset_display_name(dataset(c.source, {})), c.want) << c.source;

    // The abscissa is t - start + offset, here t - 100 + 2.5. Time 100 lands on 2.5, and 97.5,
    // which lies before the segment's start, lands on 0 and is not clamped.
    OverlaySegment s;
    s.start = 100;
    s.offset = 2.5;
    for (double t : {100.0, 130.25, 97.5}) EXPECT_DOUBLE_EQ(overlay_x(s, t), t - 97.5);
}

TEST(CompareToggle, ColoursCycleAndTheDragTargetFollowsTheList) {
    std::array<Rgba, 15> pal{};
    // Red holds the index of the colour, so the checks below can read from a selection which
    // palette entry it was given.
    for (std::size_t k = 0; k < pal.size(); ++k) pal[k] = Rgba{std::uint8_t(k), 0, 0, 255};
    std::vector<CompareSelection> sels;
    std::optional<std::size_t> drag;
    unsigned counter = 0;
    // Nine ticks on fifteen colours: only the first eight are handed out, so lap 8 gets the colour
    // of lap 0 again. The counter ends at 9.
    for (std::size_t lap = 0; lap < 9; ++lap)
        toggle_compare_selection(sels, drag, counter, CompareSource::recording(), lap, pal);
    ASSERT_EQ(sels.size(), 9u);
    EXPECT_EQ(sels[8].color, sels[0].color);
    EXPECT_EQ(sels[7].color.r, 7);
    EXPECT_EQ(sels[3].offset, 0.0);

    struct Case {
        std::optional<std::size_t> untick_lap;  // lap of the selection unticked
        std::optional<std::size_t> drag_before, drag_after;
    };
    const std::vector<Case> cases = {
        {0, 2, 1},                       // a target after the removed one moves down
        {2, 2, std::nullopt},            // the target itself: cleared
        {5, 2, 2},                       // after the target: unchanged
        {0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the first six selections, where lap k stands at
        // index k, so the lap unticked is also the index removed.
        std::vector<CompareSelection> s(sels.begin(), sels.begin() + 6);
        std::optional<std::size_t> d = c.drag_before;
        unsigned n = 6;
        toggle_compare_selection(s, d, n, CompareSource::recording(), c.untick_lap, pal);
        EXPECT_EQ(s.size(), 5u);
        EXPECT_EQ(d, c.drag_after);
        EXPECT_EQ(n, 6u);  // unticking takes no colour
    }
    // Unticking the first makes the former second the reference; ticking again takes a new colour.
    toggle_compare_selection(sels, drag, counter, CompareSource::recording(), 0, pal);
    EXPECT_EQ(sels.front().lap, 1u);
    toggle_compare_selection(sels, drag, counter, CompareSource::recording(), 0, pal);
    // The counter stood at 9 and unticking left it there, so the new tick takes colour 9 % 8 = 1.
    // It does not get back the colour 0 that lap 0 had before.
    EXPECT_EQ(sels.back().color.r, 9 % 8);
    // A whole-file selection and a lap selection of one source are different boxes.
    toggle_compare_selection(sels, drag, counter, CompareSource::recording(), std::nullopt, pal);
    EXPECT_EQ(sels.size(), 10u);
}

TEST(CompareToggle, NoSourceTakesAColourLikeTheCursors) {
    for (std::uint8_t theme = 0; theme < 5; ++theme) {
        const Palette& pal = palette(theme);
        const std::vector<Rgba> colours = compare_source_colours(pal, pal[11]);
        EXPECT_GE(colours.size(), 5u) << "theme " << int(theme);
        std::vector<CompareSelection> sels;
        std::optional<std::size_t> target;
        unsigned counter = 0;
        // Ten ticks go past the cycle of eight, so the check below also covers the colours given
        // after the wrap.
        for (std::size_t lap = 0; lap < 10; ++lap)
            toggle_compare_selection(sels, target, counter, CompareSource{}, lap, colours);
        for (const CompareSelection& s : sels) {
            // Squared distance in RGB, compared with 60 squared to do without a root. The channels
            // must be subtracted as int, as a difference can be negative.
            const int dr = s.color.r - pal[11].r, dg = s.color.g - pal[11].g, db = s.color.b - pal[11].b;
            EXPECT_GE(dr * dr + dg * dg + db * db, 60 * 60) << "theme " << int(theme) << ": a source in the cursor's colour";
        }
    }
    // The dark theme's orange curve colour is the one left out there.
    const std::vector<Rgba> dark = compare_source_colours(palette(0), palette(0)[11]);
    EXPECT_EQ(std::count(dark.begin(), dark.end(), palette(0)[2]), 0);
}

TEST(ComparedFile, InheritsFormulasCalibrationsAndFilters) {
    Dataset rec;
    rec.time = {0, 1, 2};
    Channel speed;
    speed.name = "speed";
    speed.values = {1, 2, 3};
    speed.cal = ChannelCal{3.6, 1.0, "km/h"};
    Channel twice;
    twice.name = "twice";
    twice.formula = "speed * 2";
    Channel smooth;
    smooth.name = "rpm";
    smooth.values = {0, 0, 0};
    // A window of 3000 ms reaches 1.5 s to each side. On the file's rpm {3, 6, 9}, one second
    // apart, the means are 4.5, 6 and 7.5, so the ends change while the middle stays.
    smooth.filter = Filter::moving_average(3000.0);
    rec.channels = {speed, twice, smooth};

    Dataset file;
    file.time = {0, 1, 2};
    Channel fs;
    fs.name = "speed";
    fs.values = {10, 20, 30};
    fs.cal = ChannelCal{100.0, 0.0, "x"};  // replaced by the recording's
    Channel fr;
    fr.name = "rpm";
    fr.values = {3, 6, 9};
    Channel own;
    own.name = "gear";
    own.values = {1, 2, 3};
    own.cal = ChannelCal{2.0, 0.0, ""};  // no recording channel of that name: keeps its own
    file.channels = {fs, fr, own};

    prepare_compared_file(file, &rec);
    ASSERT_EQ(file.channels.size(), 4u);
    // The recording's 3.6 * x + 1 is applied to the raw values: 10 gives 37, 20 gives 73 and 30
    // gives 109. The file's own factor of 100 has no part in it.
    EXPECT_EQ(file.channels[0].values, (std::vector<double>{37, 73, 109}));
    EXPECT_EQ(file.channels[2].values, (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(file.channels[3].name, "twice");
    ASSERT_EQ(file.channels[3].values.size(), 3u);
    // The formula reads the file's speed through the calibration it took from the recording.
    EXPECT_DOUBLE_EQ(file.channels[3].values[1], 146.0);
    // The added channel may have no time axis of its own; if it has one, it must match its three
    // values.
    EXPECT_FALSE(file.channels[3].time && file.channels[3].time->size() != 3);
    // Calibration and filter are already in the values. Left on the channel they could be applied
    // again: 37 would become 134.2.
    for (const Channel& c : file.channels) {
        EXPECT_FALSE(c.cal) << c.name;
        EXPECT_TRUE(c.filter.is_none()) << c.name;
    }
    EXPECT_NE(file.channels[1].values, (std::vector<double>{3, 6, 9}));  // filtered

    // Without a recording the file's own calibrations are applied and removed.
    Dataset alone;
    alone.time = {0, 1};
    Channel c;
    c.name = "x";
    c.values = {1, 2};
    c.cal = ChannelCal{2.0, 0.5, "u"};
    alone.channels = {c};
    prepare_compared_file(alone, nullptr);
    // 2 * x + 0.5 gives 2.5 for 1 and 4.5 for 2.
    EXPECT_EQ(alone.channels[0].values, (std::vector<double>{2.5, 4.5}));
    EXPECT_FALSE(alone.channels[0].cal);
}

}  // namespace
}  // namespace lum
