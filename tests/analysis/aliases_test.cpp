// The alias pass: which entry and candidate make a copy, and what the copy holds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/aliases.h"

namespace lum {
namespace {

// Channel k holds 1, 10 and 100 times k + 1, so the first sample tells the source: 1 for the first
// name, 2 for the second. No channel has its own time axis, so all use the shared one.
Dataset recording(std::vector<std::string> names) {
    Dataset ds;
    ds.time = {0.0, 0.1, 0.2};
    for (std::size_t k = 0; k < names.size(); ++k) {
        Channel ch;
        ch.name = names[k];
        ch.values = {double(k + 1), double(k + 1) * 10, double(k + 1) * 100};
        ds.channels.push_back(std::move(ch));
    }
    return ds;
}

// Slope 1 and offset 0 leave the samples unchanged, so a copy's first value still identifies its
// source.
AliasConfig entry(std::string target, std::vector<std::string> candidates) {
    AliasConfig a;
    a.target = std::move(target);
    for (auto& c : candidates) a.candidates.push_back({c, 1.0, 0.0});
    return a;
}

// Keeps the dataset's order, so a comparison checks where a copy was put as well as whether it
// exists.
std::vector<std::string> names(const Dataset& ds) {
    std::vector<std::string> out;
    for (const auto& c : ds.channels) out.push_back(c.name);
    return out;
}

TEST(ApplyAliases, WhichCandidateMakesTheCopy) {
    struct Case {
        const char* what;
        std::vector<std::string> file;
        std::vector<AliasConfig> table;
        std::vector<std::string> created;
        double first_value;  // of the copy, when one is made: tells which source was used
    } cases[] = {
        {"only the second candidate present", {"GPS_Lat"}, {entry("gps_lat", {"Lat", "GPS_Lat"})}, {"gps_lat"}, 1},
        {"both present: the first wins", {"GPS_Lat", "Lat"}, {entry("gps_lat", {"Lat", "GPS_Lat"})}, {"gps_lat"}, 2},
        {"names compared exactly", {"gps_Lat", "lat"}, {entry("gps_lat", {"Lat", "GPS_Lat"})}, {}, 0},
        {"the file's own channel wins", {"gps_lat", "Lat"}, {entry("gps_lat", {"Lat"})}, {}, 0},
        {"target trimmed", {"Lat"}, {entry(" gps_lat\t", {"Lat"})}, {"gps_lat"}, 1},
        {"no-break spaces trimmed", {"Lat"}, {entry("\xC2\xA0gps_lat\xE3\x80\x80", {"Lat"})}, {"gps_lat"}, 1},
        {"blank target", {"Lat"}, {entry("  ", {"Lat"}), entry("", {"Lat"})}, {}, 0},
        {"merge prefix counts as missing", {"run:gps_lat", "Lat"}, {entry("gps_lat", {"Lat"})}, {"gps_lat"}, 2},
        {"candidates not trimmed", {"Lat"}, {entry("gps_lat", {" Lat"})}, {}, 0},
        {"first entry without candidate, second makes it",
         {"B"}, {entry("x", {"A"}), entry("x", {"B"})}, {"x"}, 1},
        {"first entry makes it, second skipped", {"A", "B"}, {entry("x", {"A"}), entry("x", {"B"})}, {"x"}, 1},
        {"a copy never feeds another", {"A"}, {entry("x", {"A"}), entry("y", {"x"})}, {"x"}, 1},
        {"default table", {"A"}, {entry("gps_lat", {}), entry("gps_lng", {}), entry("acc_y", {}), entry("acc_x", {})}, {}, 0},
        {"empty recording", {}, {entry("x", {"A"})}, {}, 0},
    };
    // `created` works both ways: the pass removes the channels it names, then fills it with the
    // new copies. It therefore starts empty for each fresh recording.
    for (const auto& c : cases) {
        Dataset ds = recording(c.file);
        std::vector<std::string> created;
        apply_aliases(ds, c.table, created);
        EXPECT_EQ(created, c.created) << c.what;
        // Copies come after the file's own channels, which keep their order.
        auto expected = c.file;
        expected.insert(expected.end(), c.created.begin(), c.created.end());
        EXPECT_EQ(names(ds), expected) << c.what;
        if (!c.created.empty()) {
            // The first copy sits right after the file's channels. With GPS_Lat and Lat that is
            // index 2, and its value 2 shows that Lat was the source, although GPS_Lat comes first
            // in the file.
            EXPECT_EQ(ds.channels[c.file.size()].values[0], c.first_value) << c.what;
        }

        // A second pass gives the same channels.
        apply_aliases(ds, c.table, created);
        // `created` still names the first pass's copies, so they are removed before names are
        // looked up. Otherwise gps_lat would pass for the file's own channel and the alias would
        // be skipped.
        EXPECT_EQ(names(ds), expected) << c.what << " (again)";
        EXPECT_EQ(created, c.created) << c.what << " (again)";
    }
}

// One source carries a calibration, a filter and a missing sample, the other its own time axis, to
// show which of these reach a copy.
TEST(ApplyAliases, CopyIsConvertedFromRawSamples) {
    Dataset ds = recording({"Lat", "T"});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ds.channels[0].values = {1.0, nan, -2.5};
    ds.channels[0].cal = ChannelCal{};
    // A slope this far from 1 makes a copy taken through the calibration impossible to mistake for
    // the raw −1.
    ds.channels[0].cal->scale = 100.0;
    ds.channels[0].filter = Filter::low_pass(1.0);
    ds.channels[1].time = std::vector<double>{0.0, 0.5, 1.0};
    AliasConfig neg{"gps_lat", {{"Lat", -1.0, 0.0}}};
    AliasConfig lin{"acc_x", {{"T", 2.0, 0.5}}};
    std::vector<std::string> created;
    apply_aliases(ds, {neg, lin}, created);
    ASSERT_EQ(ds.channels.size(), 4u);
    const Channel& a = ds.channels[2];
    EXPECT_EQ(a.values[0], -1.0);
    // A missing sample stays missing through the conversion. It needs isnan, since NaN compares
    // unequal even to itself.
    EXPECT_TRUE(std::isnan(a.values[1]));
    EXPECT_EQ(a.values[2], 2.5);
    EXPECT_FALSE(a.time) << "a source on the shared axis gives a copy on the shared axis";
    EXPECT_FALSE(a.cal);
    EXPECT_TRUE(a.filter.is_none());
    EXPECT_FALSE(a.formula);
    EXPECT_FALSE(a.is_virtual);
    const Channel& b = ds.channels[3];
    EXPECT_EQ(b.values, (std::vector<double>{4.5, 40.5, 400.5}));  // 2 × {2, 20, 200} + 0.5
    ASSERT_TRUE(b.time);
    // Without the source's times, the copy's samples would be placed on the shared axis at 0, 0.1
    // and 0.2.
    EXPECT_EQ(*b.time, *ds.channels[1].time);
}

TEST(ApplyAliases, EditedTableReplacesEarlierCopies) {
    Dataset ds = recording({"A", "B"});
    std::vector<std::string> created;
    apply_aliases(ds, {entry("x", {"A"}), entry("y", {"B"})}, created);
    EXPECT_EQ(names(ds), (std::vector<std::string>{"A", "B", "x", "y"}));
    // `created` holds x and y from the pass before, so both go first; only y is made again, now
    // from A.
    apply_aliases(ds, {entry("y", {"A"})}, created);
    EXPECT_EQ(names(ds), (std::vector<std::string>{"A", "B", "y"}));
    // A starts at 1 where B starts at 2, so an old copy left in place would show here.
    EXPECT_EQ(ds.channels[2].values[0], 1.0);
    EXPECT_EQ(created, std::vector<std::string>{"y"});

    // A new recording's own channel named like an earlier copy is kept once the list is emptied.
    Dataset next = recording({"y", "A"});
    // The empty list is what protects the recording's own y: a list still naming y would have it
    // removed as an earlier copy.
    std::vector<std::string> fresh;
    apply_aliases(next, {entry("y", {"A"})}, fresh);
    EXPECT_EQ(names(next), (std::vector<std::string>{"y", "A"}));
}

// The copies hold at most the budget of samples, own time axes included: the pass stops copying at
// the first that would pass it and counts every alias it would have copied after.
TEST(ApplyAliases, CopiesStopAtTheBudgetAndTheRestAreCounted) {
    Dataset ds = recording({"A", "B", "C"});
    ds.channels[1].time = std::vector<double>{0.0, 0.1, 0.2};  // 6 samples to copy
    // In table order x costs 3 samples, y 6, z 3 and v 3, for running totals of 3, 9, 12 and 15. w
    // costs nothing and is never counted as left out, because its source is missing.
    const std::vector<AliasConfig> table = {entry("x", {"A"}), entry("y", {"B"}), entry("z", {"C"}),
                                            entry("w", {"missing"}), entry("v", {"A"})};
    struct Case {
        // UINT64_MAX / 8 is the largest count whose size in bytes still fits 64 bits. A budget of
        // 15 is met exactly and takes everything, while 14 loses v. At 8, y would reach 9, so the
        // pass stops after x: z is left out too, though its 3 samples would have fitted.
        std::uint64_t samples;
        std::vector<std::string> created;
        std::size_t left_out;
    } cases[] = {
        {UINT64_MAX / 8, {"x", "y", "z", "v"}, 0},
        {15, {"x", "y", "z", "v"}, 0},
        {14, {"x", "y", "z"}, 1},
        {11, {"x", "y"}, 2},
        {8, {"x"}, 3},
        {2, {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        // The pass appends to the dataset it is given, so each budget starts from an unaliased
        // one.
        Dataset d = ds;
        std::vector<std::string> created;
        // The budget is passed in bytes, hence the factor; the return value is the number of
        // aliases left out.
        EXPECT_EQ(apply_aliases(d, table, created, c.samples * sizeof(double)), c.left_out);
        EXPECT_EQ(created, c.created);
        EXPECT_EQ(d.channels.size(), 3 + c.created.size());
    }
}

}  // namespace
}  // namespace lum
