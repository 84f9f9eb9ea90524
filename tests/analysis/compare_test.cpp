#include "analysis/compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lum {
namespace {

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
        const Dataset* data;
        double start, end, offset;
        bool drag;
    };
    const std::vector<OverlaySegment> got = build_compare_overlays(true, sels, 2, main_laps, files, &main);
    const std::vector<Want> want = {
        {"run12.cvx · Lap 2", &main, 100, 180, 0.0, false},
        {"run12.cvx", &main, 0, 300, 2.5, false},
        {"run13.csv · Lap 1", &files[0].data, 5, 90, -1.0, true},
        {"run13.csv", &files[0].data, 5, 200, 0.0, false},
    };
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

    OverlaySegment s;
    s.start = 100;
    s.offset = 2.5;
    for (double t : {100.0, 130.25, 97.5}) EXPECT_DOUBLE_EQ(overlay_x(s, t), t - 97.5);
}

}  // namespace
}  // namespace lum
