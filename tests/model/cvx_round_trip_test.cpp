// What the program saves, it opens again: every importer's recording and the edge recordings
// go through a cvx file and come back as they were.

#include "model/cvx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "importers/read_data_file.h"
#include "support/channel_builder.h"
#include "support/cvx_compare.h"
#include "support/ld_writer.h"
#include "support/mat_writer.h"
#include "support/pds_writer.h"
#include "support/temp_dir.h"
#include "support/wintax_writer.h"
#include "support/zip_writer.h"

namespace lum {
namespace {

// NaN compares unequal even to itself, so recordings that hold it are checked through
// expect_dataset_back and not with ==.
constexpr double kRoundTripNaN = std::numeric_limits<double>::quiet_NaN();

// Saves and opens again; the recording read, or a failure that names the step.
Dataset saved_and_read(const test::TempDir& dir, const Dataset& ds, const std::string& what) {
    // The name is the same for each call, so a later save in the same directory replaces the
    // earlier one. The fixtures written beside it use other names.
    const auto path = dir.file("back.cvx");
    Status st = write_cvx(path, ds, LapConfig{}, {});
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function that
    // returns a Dataset does not allow.
    EXPECT_TRUE(st.ok()) << what << ": save: " << st.error();
    auto back = read_cvx(path);
    EXPECT_TRUE(back.ok()) << what << ": open: " << (back.ok() ? "" : back.error());
    // After a failed read the caller gets an empty recording and goes on, with the failed step
    // already reported above.
    return back.ok() ? std::move(back->dataset) : Dataset{};
}

std::vector<std::uint8_t> seu(std::uint32_t start, std::uint32_t end) {
    // Twelve bytes: the first four stay zero, the start goes in at offset 4 and the end at offset
    // 8.
    std::vector<std::uint8_t> b(12, 0);
    test::put_u32(b, 4, start);
    test::put_u32(b, 8, end);
    return b;
}

// Each fixture is built in memory, written to disk and read by the general importer, so what gets
// saved is what a user would have after opening such a file, not a Dataset made for the test.
TEST(CvxRoundTrip, EveryImporterFixtureOpensAgainEqual) {
    test::TempDir dir;
    // Speed has twice as many samples as Gear over the same segment, so the archive holds two
    // rates. Speed climbs from 0 to 59.5 by halves; Gear cycles through 0 to 5.
    std::vector<double> speed(120), gear(60);
    for (std::size_t i = 0; i < speed.size(); ++i) speed[i] = static_cast<double>(i) * 0.5;
    for (std::size_t i = 0; i < gear.size(); ++i) gear[i] = static_cast<double>(i % 6);
    auto segment = test::ZipWriter()
                       .add("index.seu", seu(100, 1300))
                       .add("dltable.t04", test::wintax_dltable({"Speed", "Gear"}))
                       .add("Speed.sar", test::wintax_sar(speed))
                       .add("Gear.sar", test::wintax_sar(gear))
                       .bytes();
    const auto run_xml = test::wintax_header_xml({test::wintax_lap("Lap1", 30.0, 0, 600)});
    test::PdsWriter pds;
    pds.name("Rpm").name("Speed").block(0, 0, 100, test::pds_u16({1, 2, 3}), 3).block(1, 0, 250, test::pds_u16({7, 8}), 2);

    struct Case {
        const char* what;
        std::filesystem::path file;
    };
    // The inputs include a blank CSV field, a single row, channels of different lengths and a NaN
    // sample, since gaps and very short axes are where a save is most likely to lose something.
    const Case cases[] = {
        {"logger CSV", dir.write("run.csv", "time,rpm,speed,flag\n2024-05-01 00:00:00,1000,1.5,1\n"
                                            "2024-05-01 00:00:00.01,1100,,1\n2024-05-01 00:00:00.02,1200,2.25,1\n")},
        {"logger CSV of one row", dir.write("one.csv", "time,rpm\n2024-05-01 00:00:00,1000\n")},
        {"MoTeC log at two rates", dir.write("run.ld", test::build_ld(test::two_rate_ld(6.0)).bytes)},
        {"MoTeC log of one sample a channel", dir.write("short.ld", test::build_ld(test::two_rate_ld(0.01)).bytes)},
        {"Pi PDS", dir.write("run.pds", pds.bytes())},
        {"Pi Toolbox .mat",
         dir.write("run.mat", test::mat_file({test::mat_matrix_element(test::mat_columns("Speed", {0, 0.1, 0.2}, {5, 6, kRoundTripNaN})),
                                              test::mat_matrix_element(test::mat_columns("Gear", {0, 1}, {3, 3}))}))},
        {"WinTAX segment", dir.write("Lap 3.ztx", segment)},
        {"WinTAX run", dir.write("run.zip", test::wintax_run_archive(run_xml, {{"Lap1", test::wintax_segment_archive({{"Speed", speed}})}}, "export/"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto in = read_data_file(c.file);
        ASSERT_TRUE(in.ok()) << in.error();
        // Without this an importer that returned no channels would make the comparison below pass
        // on nothing.
        ASSERT_FALSE(in->channels.empty());
        const Dataset back = saved_and_read(dir, *in, c.what);
        test::expect_dataset_back(*in, back, c.what);
    }
}

using test::channel;

// Stamps are computed as t0 + i * dt and not by adding dt again and again, so rounding errors do
// not pile up along the axis: steps(1001, 0.01) ends at 1000 * 0.01. Some cases also use it to
// make sample values.
std::vector<double> steps(std::size_t n, double dt, double t0 = 0.0) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = t0 + static_cast<double>(i) * dt;
    return t;
}

TEST(CvxRoundTrip, EdgeRecordingsOpenAgainEqual) {
    test::TempDir dir;
    // Takes both lists by value and moves them in, which lets the table below write them as brace
    // lists.
    auto dataset = [](std::vector<double> time, std::vector<Channel> channels) {
        Dataset ds;
        ds.time = std::move(time);
        ds.channels = std::move(channels);
        return ds;
    };
    struct Case {
        const char* what;
        Dataset ds;
    };
    // The lengths matter more than the values here. A channel without an axis of its own has as
    // many samples as the shared axis; one with its own axis may be shorter, longer or empty
    // whatever the shared axis holds.
    const Case cases[] = {
        // Own-axis imports get the two-point axis [0, D], longer than channels of one sample.
        {"one-sample channels on own axes",
         dataset({0.0, 1e-6}, {channel("a", {4.0}, std::vector<double>{0.0}), channel("b", {kRoundTripNaN}, std::vector<double>{0.0})})},
        {"own axes shorter than the two-point axis", dataset({0.0, 30.0}, {channel("a", {1, 2}, std::vector<double>{0.0, 30.0}),
                                                                            channel("b", {7}, std::vector<double>{12.5})})},
        {"all-NaN channels", dataset(steps(500, 0.01), {channel("a", std::vector<double>(500, kRoundTripNaN)),
                                                         channel("b", std::vector<double>(40, kRoundTripNaN), steps(40, 0.1))})},
        {"empty channels", dataset({}, {channel("a", {}), channel("b", {}, std::vector<double>{})})},
        {"empty channel on its own axis beside a long shared axis",
         dataset(steps(1000, 0.01), {channel("a", std::vector<double>(1000, 2.0)), channel("b", {}, std::vector<double>{})})},
        {"no channels, no axis", dataset({}, {})},
        {"no channels, a regular axis", dataset(steps(100000, 0.01), {})},
        {"no channels, an irregular axis", dataset({0.0, 0.3, 0.4}, {})},
        {"one row", dataset({12.0}, {channel("a", {1.5}), channel("b", {-3.0})})},
        {"mixed rates", dataset({0.0, 10.0}, {channel("fast", steps(1001, 0.37), steps(1001, 0.01)),
                                              channel("slow", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, steps(11, 1.0)),
                                              channel("odd", {1, 2, 3}, std::vector<double>{0.0, 0.7, 9.1})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Dataset back = saved_and_read(dir, c.ds, c.what);
        test::expect_dataset_back(c.ds, back, c.what);
    }
}

// Constant channels shrink to a few bytes each, so a long recording of them makes a small file
// that decodes to far more than it holds: 40 channels of 2.6 million rows at 100 Hz (7.2 hours)
// are 850 MB once read, from a file of about 100 kB.
TEST(CvxRoundTrip, LongConstantChannelsOpenAgain) {
    test::TempDir dir;
    // 40 channels of 2.6 million doubles are 832 MB, and the shared axis adds 20.8 MB.
    constexpr std::size_t kRows = 2'600'000, kChannels = 40;
    const auto path = dir.file("flags.cvx");
    {
        // The inner scope frees this recording before the file is read, so the two decoded copies
        // are not in memory together.
        Dataset ds;
        ds.time = steps(kRows, 0.01);
        // The constant is c % 3, so neighbouring channels differ and a mix-up of blobs would show
        // in the values.
        for (std::size_t c = 0; c < kChannels; ++c)
            ds.channels.push_back(channel("flag" + std::to_string(c), std::vector<double>(kRows, static_cast<double>(c % 3))));
        Status st = write_cvx(path, ds, LapConfig{}, {});
        ASSERT_TRUE(st.ok()) << st.error();
    }
    // Shows that the file really is small for what it decodes to; otherwise the read below would
    // not test a high ratio.
    ASSERT_LT(std::filesystem::file_size(path), 1u << 20);
    auto back = read_cvx(path);
    ASSERT_TRUE(back.ok()) << back.error();
    const Dataset& ds = back->dataset;
    ASSERT_EQ(ds.time.size(), kRows);
    EXPECT_EQ(ds.time[0], 0.0);
    // The last stamp is 25999.99, allowed to differ by a microsecond because the axis is rebuilt
    // from its start and step.
    EXPECT_NEAR(ds.time.back(), static_cast<double>(kRows - 1) * 0.01, 1e-6);
    ASSERT_EQ(ds.channels.size(), kChannels);
    for (std::size_t c = 0; c < kChannels; ++c) {
        const Channel& ch = ds.channels[c];
        EXPECT_EQ(ch.name, "flag" + std::to_string(c));
        ASSERT_EQ(ch.values.size(), kRows);
        const double v = static_cast<double>(c % 3);
        // Counting the matches checks the whole channel without building a second array of 2.6
        // million values to compare with.
        EXPECT_EQ(std::count(ch.values.begin(), ch.values.end(), v), static_cast<std::ptrdiff_t>(kRows)) << ch.name;
        EXPECT_FALSE(ch.time.has_value());
    }
}

}  // namespace
}  // namespace lum
