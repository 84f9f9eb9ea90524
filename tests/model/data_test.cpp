/*
 * Checks channel lookup by name, sample rate estimation, the adding and replacing of computed
 * channels, and the two-point time axis. Where a test needs a Dataset it builds a small one in
 * memory through with_names, calls the model functions on it and compares what they return or
 * changed. No state passes from one test to the next.
 */
#include "model/data.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lum {
namespace {

Dataset with_names(std::vector<std::string> names) {
    Dataset ds;
    ds.channels = channels_from_names(std::move(names));
    return ds;
}

TEST(FindChannel, ExactBeatsSuffixAndSuffixNeedsColon) {
    struct Case {
        std::vector<std::string> names;
        std::string wanted;
        bool found;
        std::size_t index;
    };
    // An exact name at index 1 wins over an earlier suffix match, and of two suffix matches the
    // first wins. Case counts, and an empty prefix before the colon is enough.
    const Case cases[] = {
        {{"a:gps_lat", "gps_lat"}, "gps_lat", true, 1},
        {{"a:gps_lat", "b:gps_lat"}, "gps_lat", true, 0},
        {{"xgps_lat"}, "gps_lat", false, 0},
        {{"GPS_LAT"}, "gps_lat", false, 0},
        {{":gps_lat"}, "gps_lat", true, 0},
        {{}, "gps_lat", false, 0},
    };
    for (const auto& c : cases) {
        auto r = find_channel(with_names(c.names), c.wanted);
        EXPECT_EQ(r.found, c.found) << c.names.size();
        if (c.found) {
            EXPECT_EQ(r.index, c.index);
        }
    }
}

TEST(EstimateSampleRate, MedianOfMiddleSteps) {
    auto rate_of = [](std::vector<double> t) {
        Dataset ds = with_names({"x"});
        ds.channels[0].time = std::move(t);
        ds.channels[0].values.resize(ds.channels[0].time->size());
        return estimate_sample_rate(ds, 0);
    };
    EXPECT_EQ(rate_of({0.0}), 0.0);
    // Two equal times give a step of 0, for which the rate is 0 rather than infinity.
    EXPECT_EQ(rate_of({1.0, 1.0}), 0.0);
    EXPECT_EQ(rate_of({}), 0.0);

    std::vector<double> regular;
    for (int i = 0; i < 1000; ++i) regular.push_back(i * 0.01);
    EXPECT_NEAR(rate_of(regular), 100.0, 1e-6);

    auto repeated = regular;
    // Leaves one step of 0 and one of 0.02 s, which the median ignores.
    repeated[500] = repeated[499];
    EXPECT_NEAR(rate_of(repeated), 100.0, 1e-6);

    // Only the 129 steps starting at index 4935 count for 10 000 samples.
    std::vector<double> t(10000);
    for (int i = 0; i < 10000; ++i) t[i] = i * 1.0;  // 1 Hz outside the window
    // 130 samples make the 129 steps of 0.5 s, hence 2 Hz; a median over all 9999 steps would give
    // 1 Hz.
    for (int i = 4935; i <= 4935 + 129; ++i) t[i] = 4935 + (i - 4935) * 0.5;
    for (int i = 4935 + 130; i < 10000; ++i) t[i] = t[i - 1] + 1.0;
    EXPECT_NEAR(rate_of(t), 2.0, 1e-9);
}

TEST(EstimateSampleRate, UsesSharedAxisAndOutOfRangeIndex) {
    Dataset ds = with_names({"x"});
    ds.time = {0.0, 0.5, 1.0};
    ds.channels[0].values = {1, 2, 3};
    EXPECT_DOUBLE_EQ(estimate_sample_rate(ds, 0), 2.0);
    EXPECT_EQ(estimate_sample_rate(ds, 5), 0.0);
}

TEST(ComputedChannels, ReplaceAndUpsert) {
    Dataset ds = with_names({"speed", "rpm"});
    Channel v;
    v.name = "fused_lat";
    replace_virtual_channels(ds, {v});
    ASSERT_EQ(ds.channels.size(), 3u);
    EXPECT_TRUE(ds.channels[2].is_virtual);

    // An empty list removes the earlier virtual channel and leaves the two others.
    replace_virtual_channels(ds, {});
    EXPECT_EQ(ds.channels.size(), 2u);

    upsert_channel(ds, "altitude", {1, 2}, {0, 1}, "m");
    // Same name again: the values are replaced in place, and the empty unit leaves no calibration.
    upsert_channel(ds, "altitude", {3, 4}, {0, 1}, "");
    ASSERT_EQ(ds.channels.size(), 3u);
    EXPECT_EQ(ds.channels[2].values, (std::vector<double>{3, 4}));
    EXPECT_FALSE(ds.channels[2].cal.has_value());

    // Unlike altitude, the speed already there is kept and a second one is appended at index 3;
    // lookup still gives the first.
    upsert_channel(ds, "speed", {5}, {0}, "km/h");
    ASSERT_EQ(ds.channels.size(), 4u);
    EXPECT_EQ(find_channel(ds, "speed").index, 0u);
    ASSERT_TRUE(ds.channels[3].cal.has_value());
    EXPECT_EQ(ds.channels[3].cal->unit, "km/h");
    EXPECT_EQ(ds.channels[3].cal->scale, 1.0);
}

TEST(TwoPointAxis, FloorsTinyDurations) {
    EXPECT_EQ(two_point_axis(12.5), (std::vector<double>{0.0, 12.5}));
    EXPECT_EQ(two_point_axis(0.0), (std::vector<double>{0.0, 1e-6}));
    EXPECT_EQ(two_point_axis(1e-6), (std::vector<double>{0.0, 1e-6}));
}

}  // namespace
}  // namespace lum
