/*
 * Checks how several recordings are merged into one dataset whose channels carry a source prefix
 * and their own time axes. Each source is placed on a common timeline from its UTC clock or,
 * without one, from its manual offset, and its channels are shifted by that amount. The merged
 * dataset keeps only the two ends of the overall span as its shared axis. Notes and errors depend
 * on a global language setting, so the fixture controls it around each test.
 */
#include "analysis/merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/text.h"

namespace lum {
namespace {

// Builds a source whose channels have no axis of their own and hold 1.0 for each shared time. The
// merge has to supply such channels with a shifted copy of the shared axis.
Dataset source(std::optional<double> epoch, std::vector<double> time = {0, 1, 2},
               std::vector<std::string> names = {"speed"}) {
    Dataset ds;
    ds.epoch_utc = epoch;
    ds.time = time;
    for (const std::string& n : names) {
        Channel c;
        c.name = n;
        c.values.assign(time.size(), 1.0);
        ds.channels.push_back(c);
    }
    return ds;
}

class MergeTest : public ::testing::Test {
protected:
    // The language is global state. Resetting it on both sides keeps a test that switches to
    // French from changing the texts expected by the next one.
    void SetUp() override { set_current_lang(Lang::En); }
    void TearDown() override { set_current_lang(Lang::En); }
};

TEST_F(MergeTest, PrefixRule) {
    struct Case {
        const char* in;
        const char* want;
    };
    // Surrounding blanks are trimmed, Unicode spaces included, and a name with nothing left
    // becomes "source". Each colon turns into an underscore, because a colon separates the prefix
    // from the channel name in results such as "run:speed".
    for (const Case& c : {Case{"run", "run"}, Case{"  a:b \t", "a_b"}, Case{"", "source"}, Case{" \u3000 ", "source"},
                          Case{"x::y", "x__y"}, Case{"\u00a0lap 2\u2003", "lap 2"}})
        EXPECT_EQ(merge_prefix(c.in), c.want) << c.in;
    EXPECT_EQ(merge_stem("/logs/run.csv", "source"), "run");
    // Only the last extension is removed. A path without a usable file name, or one that is not
    // valid UTF-8 as in the \xff case, gives the fallback passed as second argument.
    EXPECT_EQ(merge_stem("/logs/archive.tar.gz", "source"), "archive.tar");
    EXPECT_EQ(merge_stem("/logs/noext", "source"), "noext");
    EXPECT_EQ(merge_stem("", "base"), "base");
    EXPECT_EQ(merge_stem("/logs/\xff.csv", "base"), "base");
    EXPECT_EQ(merge_file_name("C:\\logs\\run.csv"), "run.csv");
    EXPECT_EQ(merge_file_name("/logs/"), "logs");
    EXPECT_EQ(merge_file_name(""), "source");
    EXPECT_EQ(merge_file_name("C:"), "source");  // a bare drive names no file
    EXPECT_EQ(merge_stem("D:\\", "base"), "base");
}

TEST_F(MergeTest, RepeatedNamesAreNumberedAndPrefixed) {
    const Dataset a = source(std::nullopt), b = source(std::nullopt), c = source(std::nullopt);
    // The inputs point at the datasets, which must live until the merge is done. Numbering works
    // on the cleaned prefix, so " run " counts as a repeat of "run" and becomes "run (2)".
    const std::vector<MergeInput> in = {{&a, "run", 0}, {&b, " run ", 0}, {&c, "run", 0}};
    Result<MergeOutput> r = merge_sources(in);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->merged.channels.size(), 3u);
    EXPECT_EQ(r->merged.channels[0].name, "run:speed");
    EXPECT_EQ(r->merged.channels[1].name, "run (2):speed");
    EXPECT_EQ(r->merged.channels[2].name, "run (3):speed");
    EXPECT_EQ(r->merged.source, "run + 2 source(s)");
    EXPECT_FALSE(r->merged.epoch_utc);
    EXPECT_FALSE(r->merged.epoch_hint_utc);
    EXPECT_TRUE(r->merged.warnings.empty());
}

TEST_F(MergeTest, ClocksAndOffsetsPlaceTheSources) {
    struct Case {
        std::vector<std::optional<double>> epochs;
        std::vector<double> offsets;
        std::vector<double> first_times;  // of each source's channel
        std::optional<double> merged_epoch;
        std::vector<std::string> notes;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // With clocks, a source is placed at its epoch minus the earliest one: 1012.5 - 1000 = 12.5 s,
    // and the offset of 7 is ignored. A source without a clock is placed at its manual offset from
    // the common origin and is named in a note. An infinite or NaN epoch counts as no clock, and
    // if none is left the merged dataset has no epoch either.
    const std::vector<Case> cases = {
        {{1000.0, 1012.5, 1003.0}, {7, 7, 7}, {0, 12.5, 3}, 1000.0,
         {"Common origin (earliest UTC): 1970-01-01 00:16:40 UTC."}},
        {{std::nullopt, std::nullopt}, {0, -2.5}, {0, -2.5}, std::nullopt,
         {"No common UTC clock: files aligned at the start (manual offsets)."}},
        {{std::nullopt, 5000.0}, {0, 0}, {0, 0}, 5000.0,
         {"“run” has no UTC clock: placed at +0.000 s from the start (adjustable).",
          "Common origin (earliest UTC): 1970-01-01 01:23:20 UTC."}},
        // A clock that is not a number is no clock: the other source still places everything.
        {{nan, 100.0}, {1.25, 0}, {1.25, 0}, 100.0,
         {"“run” has no UTC clock: placed at +1.250 s from the start (adjustable).",
          "Common origin (earliest UTC): 1970-01-01 00:01:40 UTC."}},
        {{inf, nan}, {0, -3}, {0, -3}, std::nullopt,
         {"No common UTC clock: files aligned at the start (manual offsets)."}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // This vector is filled completely before the loop below takes addresses of its elements,
        // since growing it could move them and leave the inputs dangling.
        std::vector<Dataset> ds;
        for (auto e : c.epochs) ds.push_back(source(e));
        std::vector<MergeInput> in;
        const char* names[] = {"run", "b", "c"};
        for (std::size_t k = 0; k < ds.size(); ++k) in.push_back({&ds[k], names[k], c.offsets[k]});
        Result<MergeOutput> r = merge_sources(in);
        ASSERT_TRUE(r.ok()) << i;
        for (std::size_t k = 0; k < ds.size(); ++k) {
            const Channel& m = r->merged.channels[k];
            ASSERT_TRUE(m.time) << i;
            EXPECT_EQ((*m.time)[0], c.first_times[k]) << i << " " << k;
            EXPECT_EQ((*m.time)[2], c.first_times[k] + 2) << i << " " << k;
        }
        EXPECT_EQ(r->merged.epoch_utc, c.merged_epoch) << i;
        EXPECT_EQ(r->notes, c.notes) << i;
        double lo = c.first_times[0], hi = c.first_times[0] + 2;
        // Each source lasts 2 s, so the span runs from the earliest start to the latest start plus
        // 2. Offsets 0 and -2.5 give -2.5 to 2.
        for (double f : c.first_times) lo = std::min(lo, f), hi = std::max(hi, f + 2);
        EXPECT_EQ(r->merged.time, (std::vector<double>{lo, hi})) << i;
    }
}

TEST_F(MergeTest, NotesInFrench) {
    set_current_lang(Lang::Fr);
    const Dataset a = source(std::nullopt), b = source(1000.0);
    const std::vector<MergeInput> in = {{&a, "run", -1.5}, {&b, "b", 0}};
    Result<MergeOutput> r = merge_sources(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->notes, (std::vector<std::string>{
                            "« run » n'a pas d'horloge UTC : placée à -1.500 s du début (réglable).",
                            "Origine commune (UTC la plus ancienne) : 1970-01-01 00:16:40 UTC."}));
    const Dataset c = source(std::nullopt);
    const std::vector<MergeInput> none = {{&c, "c", 0}};
    EXPECT_EQ(merge_sources(none)->notes,
              (std::vector<std::string>{"Aucune horloge UTC commune : fichiers alignés au départ (décalages manuels)."}));
    EXPECT_EQ(merge_sources({}).error(), "Aucune source à fusionner.");
    // A source without channels is a different error from having no source at all. One whose
    // channels exist but hold no samples is accepted, as EmptyChannelsLeaveTheDefaultSpan shows.
    const Dataset empty = source(std::nullopt, {0, 1}, {});
    const std::vector<MergeInput> nothing = {{&empty, "e", 0}};
    EXPECT_EQ(merge_sources(nothing).error(), "Les sources ne contiennent aucun canal.");
}

TEST_F(MergeTest, ChannelsKeepTheirSamplesAndGetTheirOwnAxes) {
    Dataset a = source(std::nullopt, {0, 1, 2}, {"speed", "empty", "short", "calc", "own"});
    a.channels[1].values.clear();
    a.channels[2].values.resize(2);
    a.channels[2].time = std::vector<double>(100, 0.0);
    // 98 samples against 100 times leave no reliable pairing, so the merge replaces the axis with
    // one second per sample, 0 to 97, before adding the offset of 4.
    a.channels[2].values.assign(98, 2.0);
    a.channels[3].formula = "speed * 2";
    a.channels[3].values = {2, 2, 2};
    a.channels[3].cal = ChannelCal{3.6, 1.0, "km/h"};
    a.channels[3].filter = Filter::low_pass(5.0);
    a.channels[4].time = std::vector<double>{10, 20};
    a.channels[4].values = {1, 2};
    a.channels[4].is_virtual = true;
    const std::vector<MergeInput> in = {{&a, "run", 4.0}};
    Result<MergeOutput> r = merge_sources(in);
    ASSERT_TRUE(r.ok());
    const auto& ch = r->merged.channels;
    ASSERT_EQ(ch.size(), 5u);
    EXPECT_EQ(*ch[0].time, (std::vector<double>{4, 5, 6}));
    // A channel without samples gets an axis that is present but empty, not a copy of the three
    // shared times, so times and values still match in number.
    EXPECT_TRUE(ch[1].time && ch[1].time->empty());
    ASSERT_EQ(ch[2].time->size(), 98u);
    EXPECT_EQ(ch[2].time->front(), 4.0);
    EXPECT_EQ(ch[2].time->back(), 4.0 + 97);
    // The formula refers to "speed", which is named "run:speed" after the merge, so the channel
    // becomes an ordinary one with its computed values. Calibration and filter are carried over
    // beside the raw values, not applied to them.
    EXPECT_FALSE(ch[3].formula);
    EXPECT_FALSE(ch[3].is_virtual);
    EXPECT_EQ(ch[3].values, (std::vector<double>{2, 2, 2}));
    EXPECT_EQ(ch[3].cal, (ChannelCal{3.6, 1.0, "km/h"}));
    EXPECT_EQ(ch[3].filter, Filter::low_pass(5.0));
    EXPECT_FALSE(ch[4].is_virtual);
    EXPECT_EQ(*ch[4].time, (std::vector<double>{14, 24}));
    // The rebuilt axis ends at 4 + 97 = 101 s, later than the own axis that ends at 24 s, so it
    // sets the end of the span.
    EXPECT_EQ(r->merged.time, (std::vector<double>{4, 4 + 97}));
    // The rebuilt axis is reported with both counts, before the origin note.
    ASSERT_EQ(r->notes.size(), 2u);
    EXPECT_EQ(r->notes[0], "“run:short”: 100 times for 98 samples, axis rebuilt at one second per sample.");
    set_current_lang(Lang::Fr);
    EXPECT_EQ(merge_sources(in)->notes[0],
              "« run:short » : 100 instants pour 98 échantillons, axe refait à une seconde par échantillon.");
}

TEST_F(MergeTest, EmptyChannelsLeaveTheDefaultSpan) {
    Dataset a = source(std::nullopt, {}, {"x", "y"});
    const std::vector<MergeInput> in = {{&a, "run", 0}};
    Result<MergeOutput> r = merge_sources(in);
    ASSERT_TRUE(r.ok());
    // With no sample to measure, the span falls back to a very short one that still has an end
    // after its start.
    EXPECT_EQ(r->merged.time, (std::vector<double>{0.0, 0.000001}));
    EXPECT_TRUE(r->notes.size() == 1);
}

TEST_F(MergeTest, DatesOutsideTheCalendarAreEmpty) {
    // Fractions are cut toward zero: -0.9 becomes second 0 rather than the last second of 1969,
    // and .7 is dropped from the final case. NaN is shown as the epoch, while a value too large
    // for a calendar date gives an empty text.
    EXPECT_EQ(utc_date_text(-0.9), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(utc_date_text(1e300), "");
    EXPECT_EQ(utc_date_text(std::numeric_limits<double>::quiet_NaN()), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(utc_date_text(1700000000.7), "2023-11-14 22:13:20 UTC");
}

}  // namespace
}  // namespace lum
