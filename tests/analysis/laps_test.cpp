/*
 * Checks how a recording is cut into laps, how chosen laps are stitched into one continuous view,
 * and how dependent state follows when the laps change. Manual cuts, trigger crossings and gate
 * crossings go through compute_laps, and many tests compare just the inner cuts it keeps.
 * stitch_laps copies the samples of given laps onto a time axis that starts at 0, and
 * map_stitched_times leads from that axis back to recording times. apply_lap_selection and
 * recompute_laps write into state owned by the test, which is inspected after the call. The last
 * test takes edited laps through saving and reopening.
 */
#include "analysis/laps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/lap_view.h"
#include "model/cvx.h"
#include "support/channel_builder.h"

namespace lum {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using test::channel;

// n samples span (n - 1) * step, so seconds(101) covers 0 to 100 s. Each time is a product rather
// than a running sum, which keeps rounding errors from building up on the 100001-sample axis used
// further down.
std::vector<double> seconds(std::size_t n, double step = 1.0) {
    std::vector<double> t;
    for (std::size_t i = 0; i < n; ++i) t.push_back(static_cast<double>(i) * step);
    return t;
}

// The kept cuts: the starts of the second and later laps.
std::vector<double> cuts_of(const std::vector<Lap>& laps) {
    std::vector<double> c;
    // Lap 0 starts at the beginning of the recording, which is not a cut. An empty lap list gives
    // an empty result, so "no laps" and "no cuts" compare alike here.
    for (std::size_t i = 1; i < laps.size(); ++i) c.push_back(laps[i].start);
    return c;
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, const std::string& what,
                     double tol = 1e-9) {
    // ASSERT_EQ returns from this helper on a size mismatch, before got[i] could be read past its
    // end. It does not end the calling test, which goes on with its next case.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

TEST(LapBounds, NumberedContiguousLaps) {
    const std::vector<double> b = {0, 2.5, 7};
    // Three bounds make two laps, numbered from 1, the second starting where the first ends. A
    // single bound encloses no time and makes none.
    EXPECT_EQ(laps_from_bounds(b), (std::vector<Lap>{{1, 0, 2.5}, {2, 2.5, 7}}));
    EXPECT_TRUE(laps_from_bounds(std::vector<double>{3}).empty());
}

// A cut needs a sample strictly before the threshold followed by one at or past it, and its time
// is interpolated between the two: 0 at 2 s and 4 at 3 s pass 1 at 2 + 1/4 = 2.25 s. A pair
// holding a non-finite sample is passed over, not bridged, so in the NaN case the step from 0
// through NaN to 10 makes no cut and the later rise from 6 to 7 s does, at 6.5 s.
TEST(LapTrigger, EdgesAndCrossingTimes) {
    struct Case {
        std::string name;
        std::vector<double> values;
        double threshold;
        Edge edge;
        std::vector<double> want;
    };
    // Samples at 0, 1, ..., 9 s; the first and last pairs lie within 0.2 s of no bound.
    const std::vector<Case> cases = {
        {"rising reaches the threshold", {0, 0, 0, 10, 10, 10, 10, 10, 10, 10}, 10, Edge::Rising, {3}},
        {"starting at the threshold is no crossing", {10, 10, 10, 20, 20, 20, 20, 20, 20, 20}, 10, Edge::Rising, {}},
        {"rising interpolates", {0, 0, 0, 4, 4, 4, 4, 4, 4, 4}, 1, Edge::Rising, {2.25}},
        {"falling", {5, 5, 5, 1, 1, 1, 5, 5, 5, 5}, 3, Edge::Falling, {2.5}},
        {"falling reaches the threshold", {5, 5, 5, 3, 3, 3, 3, 3, 3, 3}, 3, Edge::Falling, {3}},
        {"both", {5, 5, 5, 1, 1, 1, 5, 5, 5, 5}, 3, Edge::Both, {2.5, 5.5}},
        {"rising ignores falls", {5, 5, 5, 1, 1, 1, 5, 5, 5, 5}, 3, Edge::Rising, {5.5}},
        {"NaN pair never crosses", {0, 0, 0, NaN, 10, 10, 0, 10, 10, 10}, 5, Edge::Rising, {6.5}},
        {"infinite pair never crosses", {0, 0, 0, -INFINITY, 10, 10, 10, 10, 10, 10}, 5, Edge::Both, {}},
        {"equal pair never crosses", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 5, Edge::Both, {}},
    };
    for (const Case& c : cases) {
        Dataset ds;
        ds.time = seconds(10);
        ds.channels = {channel("trig", c.values)};
        LapConfig cfg;
        // The 0.2 s floor still applies at a minimum of 0, but the crossings in the table lie
        // further than that from each other and from both ends, so the walk removes none of them.
        cfg.min_lap_s = 0;
        cfg.trigger = TriggerConfig{"trig", c.threshold, c.edge};
        expect_near_all(cuts_of(compute_laps(ds, cfg, "gps_lat", "gps_lng")), c.want, c.name);
    }
}

TEST(LapTrigger, CalibratedFilteredOwnAxisExactName) {
    Dataset ds;
    ds.time = seconds(11);
    // Own 2 Hz axis; calibrated 0, 0, 0, 20, 20...: raw 0 -> -10, raw 1 -> 10 with scale 20, offset -10.
    Channel trig = channel("Trig", {0, 0, 0, 0, 1, 1, 1, 1, 1, 1}, seconds(10, 0.5));
    trig.cal = ChannelCal{20, -10, ""};
    ds.channels = {trig};
    LapConfig cfg;
    cfg.min_lap_s = 0;
    // The threshold is in calibrated units: -10 at 1.5 s and 10 at 2 s pass 0 at 1.75 s. Raw
    // values 0 and 1 would start at the threshold and make no cut, and reading the samples against
    // the shared 1 Hz axis would put the crossing between 3 and 4 s.
    cfg.trigger = TriggerConfig{"Trig", 0, Edge::Rising};
    expect_near_all(cuts_of(compute_laps(ds, cfg, "", "")), {1.75}, "calibrated, own axis");

    cfg.trigger->channel = "trig";  // no case folding, no suffix rule
    EXPECT_TRUE(compute_laps(ds, cfg, "", "").empty());

    // Threshold 5: at 1.875 unfiltered; a 1 s moving average gives -10, -3.33, 3.33, 10 at 1, 1.5, 2, 2.5 s,
    // so the crossing moves to 2 + 0.5 * 0.25.
    cfg.trigger->channel = "Trig";
    cfg.trigger->threshold = 5;
    expect_near_all(cuts_of(compute_laps(ds, cfg, "", "")), {1.875}, "threshold 5");
    ds.channels[0].filter = Filter::moving_average(1000);
    expect_near_all(cuts_of(compute_laps(ds, cfg, "", "")), {2.125}, "filtered");
}

// Cuts are sorted, then walked from the start of the recording, and one is kept when it lies at
// least the minimum after the last kept bound. With 10, 14, 15, 22 and a minimum of 5, 14 is
// dropped (4 s after 10), 15 is kept (exactly 5 s after 10) and 22 is kept (7 s after 15). A
// dropped cut does not move the reference point. The final lap is not measured, so a cut at 97
// stands although only 3 s follow it.
TEST(LapCuts, MinimumLapWalk) {
    struct Case {
        std::string name;
        std::vector<double> manual;
        double min_lap_s;
        std::vector<double> want;
    };
    // Recording 0..100 s.
    const std::vector<Case> cases = {
        {"unsorted manual cuts", {70, 10, 40}, 5, {10, 40, 70}},
        {"too close to the start", {3, 12}, 5, {12}},
        {"too close to the previous kept cut", {10, 14, 15, 22}, 5, {10, 15, 22}},
        {"duplicates vanish", {10, 10, 10}, 5, {10}},
        {"last lap may be short", {97}, 5, {97}},
        {"floor of 0.2 s", {10, 10.1, 10.25}, 0, {10, 10.25}},
        {"negative minimum is the floor", {10, 10.1, 10.25}, -3, {10, 10.25}},
        {"NaN minimum is the floor", {10, 10.1, 10.25}, NaN, {10, 10.25}},
        {"cuts at the bounds make no lap", {0, 100, -5, 120}, 5, {}},
        {"non-finite cuts are ignored", {NaN, INFINITY, 50}, 5, {50}},
        {"no cut, no lap", {}, 5, {}},
    };
    for (const Case& c : cases) {
        Dataset ds;
        ds.time = seconds(101);
        LapConfig cfg;
        cfg.manual = c.manual;
        cfg.min_lap_s = c.min_lap_s;
        const std::vector<Lap> laps = compute_laps(ds, cfg, "gps_lat", "gps_lng");
        // Tolerance 0 asks for exact equality: a kept manual cut must come back as the same double
        // it was given.
        expect_near_all(cuts_of(laps), c.want, c.name, 0.0);
        // When no cut survives, the result is an empty list rather than one lap over the whole
        // recording. With n cuts there are n + 1 laps, which together run from the first to the
        // last time of the axis.
        if (!c.want.empty()) {
            ASSERT_EQ(laps.size(), c.want.size() + 1) << c.name;
            EXPECT_EQ(laps.front().start, 0.0) << c.name;
            EXPECT_EQ(laps.back().end, 100.0) << c.name;
            for (std::size_t i = 0; i < laps.size(); ++i) EXPECT_EQ(laps[i].number, i + 1) << c.name;
        } else {
            EXPECT_TRUE(laps.empty()) << c.name;
        }
    }

    // A trigger crossing 0.1 s after a manual cut merges with it (the earlier one is kept).
    Dataset ds;
    ds.time = seconds(21);
    std::vector<double> v(21, 0.0);
    for (std::size_t i = 10; i < 21; ++i) v[i] = 10;
    ds.channels = {channel("trig", v)};
    LapConfig cfg;
    // The trigger rises from 0 to 10 between 9 and 10 s and passes 1.5 at 9.15 s. Manual and
    // trigger cuts share one walk, so the 0.2 s floor also holds between cuts of different kinds.
    cfg.manual = {9.05};
    cfg.min_lap_s = 0;
    cfg.trigger = TriggerConfig{"trig", 1.5, Edge::Rising};  // crossing at 9.15
    expect_near_all(cuts_of(compute_laps(ds, cfg, "", "")), {9.05}, "trigger next to a manual cut");

    // Axes that are empty, hold one time, have no length or run backwards give no laps, even with
    // a manual cut. The cut at 3 lies between the ends of the reversed axis 5, 1, so a test that
    // ignored direction would wrongly accept it.
    for (const std::vector<double>& axis : {std::vector<double>{}, std::vector<double>{5}, std::vector<double>{5, 5},
                                            std::vector<double>{5, 1}}) {
        Dataset flat;
        flat.time = axis;
        LapConfig c;
        c.manual = {3};
        EXPECT_TRUE(compute_laps(flat, c, "", "").empty()) << axis.size();
    }
}

TEST(LapGate, CrossingsWithSkippedPoints) {
    // A gate east-west along latitude 45 from longitude 7.000 to 7.001; the track runs north.
    const GateConfig gate{{45.0, 7.0}, {45.0, 7.001}};
    const double in = 7.0005;
    struct Case {
        std::string name;
        std::vector<double> lat, lng;
        std::optional<std::vector<double>> valid;
        std::vector<double> want;
    };
    // An unusable point is left out and its neighbours are joined, with time interpolated over the
    // longer segment: 44.9999 at 0 s to 45.0003 at 2 s reaches 45 after a quarter of the way, at
    // 0.5 s. A validity of 0.5 or more counts as a fix, and track points past the end of the
    // validity list count as invalid, which is why the short list leaves one crossing of three.
    // Touching a gate end is a crossing, while running along the gate line is not.
    const std::vector<Case> cases = {
        {"crossing mid-segment", {44.9998, 44.9999, 45.0001, 45.0002}, {in, in, in, in}, {}, {1.5}},
        {"back and forth, either direction", {44.9999, 45.0001, 45.0001, 44.9999}, {in, in, in, in}, {}, {0.5, 2.5}},
        {"(0, 0) is skipped and joined", {44.9999, 0, 45.0003, 45.0004}, {in, 0, in, in}, {}, {0.5}},
        {"latitude beyond 90 is skipped", {44.9999, 95, 45.0003, 45.0004}, {in, in, in, in}, {}, {0.5}},
        {"longitude beyond 180 is skipped", {44.9999, 45, 45.0003, 45.0004}, {in, 190, in, in}, {}, {0.5}},
        {"NaN is skipped", {44.9999, NaN, 45.0003, 45.0004}, {in, in, in, in}, {}, {0.5}},
        {"invalid fix is skipped", {44.9999, 45.5, 45.0003, 45.0004}, {in, in, in, in}, {{1, 0.4, 1, 1}}, {0.5}},
        {"valid at one half", {44.9999, 45.0001, 45.0002, 45.0003}, {in, in, in, in}, {{0.5, 0.5, 1, 1}}, {0.5}},
        {"validity shorter than the track", {44.9999, 45.0001, 44.9999, 45.0001}, {in, in, in, in}, {{1, 1}}, {0.5}},
        {"outside the gate's extent", {44.9999, 45.0001, 45.0002, 45.0003}, {7.002, 7.002, 7.002, 7.002}, {}, {}},
        {"through a gate end", {44.9999, 45.0001, 45.0002, 45.0003}, {7.001, 7.001, 7.001, 7.001}, {}, {0.5}},
        {"along the gate line (parallel)", {45, 45, 45, 45}, {6.9995, 7.0002, 7.0008, 7.0015}, {}, {}},
        {"one valid point", {44.9999, 0, 0, 0}, {in, 0, 0, 0}, {}, {}},
    };
    for (const Case& c : cases) {
        Dataset ds;
        ds.time = seconds(4);
        ds.channels = {channel("run:lat", c.lat), channel("run:lon", c.lng)};
        // Without this channel the cases rely on the coordinates alone, so a recording that has no
        // validity channel can still be cut by a gate.
        if (c.valid) ds.channels.push_back(channel("gps_valid", *c.valid));
        LapConfig cfg;
        cfg.min_lap_s = 0;
        cfg.gate = gate;
        expect_near_all(cuts_of(compute_laps(ds, cfg, "run:lat", "run:lon")), c.want, c.name, 1e-6);
    }

    // Missing position channels: no gate cut. Names are exact.
    Dataset ds;
    ds.time = seconds(4);
    ds.channels = {channel("run:gps_lat", {44.9999, 45.0001, 45.0002, 45.0003}), channel("run:gps_lng", {in, in, in, in})};
    LapConfig cfg;
    cfg.min_lap_s = 0;
    cfg.gate = gate;
    // The bare names do not find the prefixed channels. Resolving a suffix is the work of
    // lap_position_channels, which has to run before compute_laps.
    EXPECT_TRUE(compute_laps(ds, cfg, "gps_lat", "gps_lng").empty());
    EXPECT_EQ(compute_laps(ds, cfg, "run:gps_lat", "run:gps_lng").size(), 2u);

    // On its own 20 Hz axis the track is the reference; validity on the shared axis is resampled onto it.
    Dataset own;
    own.time = seconds(4);
    std::vector<double> lat;
    // Sixty points at 20 Hz end at 2.95 s. Matching validity to track points by index would leave
    // just the first four of them valid and lose the crossing at point 50, so this case fails if
    // the resampling is skipped.
    for (int i = 0; i < 60; ++i) lat.push_back(44.9990 + i * 0.00002);  // crosses 45 at i = 50, t = 2.5
    own.channels = {channel("lat", lat, seconds(60, 0.05)), channel("lng", std::vector<double>(60, in), seconds(60, 0.05)),
                    channel("gps_valid", {1, 1, 1, 1})};
    expect_near_all(cuts_of(compute_laps(own, cfg, "lat", "lng")), {2.5}, "own axis", 1e-6);
}

TEST(LapChannelValues, SameAxisAsStoredElseResampled) {
    Dataset ds;
    ds.time = {0, 1, 2};
    Channel a = channel("a", {1, 2, 3, 4});  // more values than the axis: returned as stored
    a.cal = ChannelCal{2, 1, ""};
    ds.channels = {a, channel("b", {10, 20}, std::vector<double>{0.5, 1.5})};
    // Passing ds.time itself marks the axis as the channel's own, so the calibrated values come
    // back in full, 2 * 4 + 1 = 9 included, although the axis has three times. Callers that pair
    // the result with the axis must allow for different lengths.
    EXPECT_EQ(lap_channel_values(ds, ds.time, 0), (std::vector<double>{3, 5, 7, 9}));
    const std::vector<double> equal_copy = ds.time;  // equal values, another list: resampled
    EXPECT_EQ(lap_channel_values(ds, equal_copy, 0), (std::vector<double>{3, 5, 7}));
    // Channel b spans 0.5 to 1.5 s. At 1 s it is interpolated halfway between 10 and 20, and at 0
    // and 2 s, outside its span, the result is NaN rather than the nearest sample.
    const std::vector<double> got = lap_channel_values(ds, ds.time, 1);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(std::isnan(got[0]));
    EXPECT_EQ(got[1], 15);
    EXPECT_TRUE(std::isnan(got[2]));
}

// ---- lap view ----------------------------------------------------------------------------------

Dataset recording_10hz() {
    // Shared 1 Hz axis 0..30 s; "speed" on it; "fast" on its own 10 Hz axis.
    Dataset ds;
    ds.source = "/data/run12.csv";
    ds.time = seconds(31);
    std::vector<double> speed;
    for (int i = 0; i <= 30; ++i) speed.push_back(i * 10);
    Channel s = channel("speed", speed);
    // Calibration and filter are set so that the stitching test can tell raw samples from
    // processed ones: sample 21 is 210 raw and 0.5 * 210 + 1 = 106 calibrated.
    s.cal = ChannelCal{0.5, 1, "km/h"};
    s.filter = Filter::low_pass(2);
    std::vector<double> fv;
    std::vector<double> ft;
    for (int i = 0; i <= 300; ++i) {
        fv.push_back(i);
        // Dividing by 10 makes sample 205 exactly 20.5, so it falls on the start of lap 3 in the
        // stitching test and is included there.
        ft.push_back(i / 10.0);
    }
    // The order matters, since the tests address these channels by index: 0 is speed, 1 is fast, 2
    // is short. The last one holds two values on a 31-sample axis.
    ds.channels = {s, channel("fast", fv, ft), channel("short", {1, 2})};
    return ds;
}

TEST(LapView, StitchesSelectedLapsEndToEnd) {
    const Dataset ds = recording_10hz();
    const std::vector<Lap> laps = {{1, 0, 10}, {2, 10, 20}, {3, 20.5, 30}};
    // Laps 3 and 1, given out of order: lap 1 comes first, lap 3 starts at lap 1's duration.
    StitchedLaps s = stitch_laps(ds, std::vector<Lap>{laps[2], laps[0]});
    // A segment holds a lap's start and end in the recording, then its start in the view. Lap 3
    // lasts 9.5 s and begins at 10, so the total is 19.5. The laps of the view keep their original
    // numbers, here 1 and 3, with bounds in view time.
    EXPECT_EQ(s.segments, (std::vector<LapSegment>{{0, 10, 0}, {20.5, 30, 10}}));
    EXPECT_EQ(s.total, 19.5);
    EXPECT_EQ(s.laps, (std::vector<Lap>{{1, 0, 10}, {3, 10, 19.5}}));
    EXPECT_EQ(s.data.source, ds.source);
    EXPECT_FALSE(s.data.epoch_utc.has_value());

    // Shared axis: 0..10 then 21..30 moved by -10.5.
    std::vector<double> want_t;
    for (int i = 0; i <= 10; ++i) want_t.push_back(i);
    for (int i = 21; i <= 30; ++i) want_t.push_back(i - 10.5);
    EXPECT_EQ(s.data.time, want_t);
    const Channel& speed = s.data.channels[0];
    ASSERT_EQ(speed.values.size(), want_t.size());
    // Index 11 is the first shared sample of lap 3. The lap starts at 20.5 s, so that sample is
    // the one at 21 s, shown at 10.5 s.
    EXPECT_EQ(speed.values[11], 210);  // raw copied, calibration and filter kept as they are
    EXPECT_EQ(speed.cal, ds.channels[0].cal);
    EXPECT_EQ(speed.filter, ds.channels[0].filter);
    EXPECT_FALSE(speed.time.has_value());
    // A value list shorter than the axis gives NaN past its end.
    const Channel& shorter = s.data.channels[2];
    ASSERT_EQ(shorter.values.size(), want_t.size());
    EXPECT_EQ(shorter.values[1], 2);
    EXPECT_TRUE(std::isnan(shorter.values[2]));

    // Own 10 Hz axis stays 10 Hz, each sample moved by its lap's shift.
    const Channel& fast = s.data.channels[1];
    ASSERT_TRUE(fast.time.has_value());
    ASSERT_EQ(fast.time->size(), fast.values.size());
    // Both lap bounds are inclusive: samples 0 to 100 make 101, and samples 205 to 300 make 96.
    EXPECT_EQ(fast.values.size(), 101u + 96u);  // 0..10 s and 20.5..30 s at 10 Hz
    EXPECT_EQ(fast.values[101], 205);
    EXPECT_NEAR((*fast.time)[101], 10.0, 1e-9);
    EXPECT_NEAR((*fast.time)[102] - (*fast.time)[101], 0.1, 1e-9);
}

TEST(LapView, SharedBoundarySampleTwiceAndFallbackAxis) {
    const Dataset ds = recording_10hz();
    StitchedLaps adj = stitch_laps(ds, std::vector<Lap>{{1, 0, 10}, {2, 10, 20}});
    // Two touching laps each take the sample at 10 s, so 11 + 11 = 22 times with 10 appearing
    // twice. Code that reads a stitched axis must accept equal neighbouring times.
    ASSERT_EQ(adj.data.time.size(), 22u);
    EXPECT_EQ(adj.data.time[10], 10);
    EXPECT_EQ(adj.data.time[11], 10);
    EXPECT_EQ(adj.data.channels[0].values[10], adj.data.channels[0].values[11]);

    struct Case {
        std::string name;
        std::vector<Lap> laps;
        std::vector<double> want_time;
        std::size_t want_values;
    };
    // With fewer than two shared samples inside the laps, the axis falls back to 0 and the total
    // duration, while the values stay as few as were found. When the duration is zero, negative or
    // NaN the end becomes a tiny positive number, so the axis still has two increasing times.
    const std::vector<Case> cases = {
        {"no sample inside", {{1, 3.25, 3.75}}, {0, 0.5}, 0},
        {"one sample inside", {{1, 3.5, 4.5}}, {0, 1}, 1},
        {"zero duration", {{1, 3.5, 3.5}}, {0, 2.220446049250313e-16}, 0},
        {"negative duration counts 0", {{1, 5.5, 3.5}}, {0, 2.220446049250313e-16}, 0},
        {"NaN lap", {{1, NaN, 3}}, {0, 2.220446049250313e-16}, 0},
    };
    for (const Case& c : cases) {
        StitchedLaps s = stitch_laps(ds, c.laps);
        EXPECT_EQ(s.data.time, c.want_time) << c.name;
        EXPECT_EQ(s.data.channels[0].values.size(), c.want_values) << c.name;
    }

    // A lap view of a lap view tolerates the fallback axis shorter or longer than its values.
    StitchedLaps one = stitch_laps(ds, std::vector<Lap>{{1, 3.5, 4.5}});
    // The first view has the axis 0, 1 and a single speed value, 40, taken at 4 s. Stitching it
    // again picks up both axis times, and the missing second value becomes NaN.
    StitchedLaps again = stitch_laps(one.data, std::vector<Lap>{{1, 0, 1}});
    EXPECT_EQ(again.data.time, (std::vector<double>{0, 1}));
    ASSERT_EQ(again.data.channels[0].values.size(), 2u);
    EXPECT_EQ(again.data.channels[0].values[0], 40);
    EXPECT_TRUE(std::isnan(again.data.channels[0].values[1]));
    LapConfig cfg;
    cfg.manual = {0.5};
    cfg.min_lap_s = 0;
    cfg.trigger = TriggerConfig{"speed", 0, Edge::Both};
    // The manual cut at 0.5 makes the two laps. The trigger channel has one value for two times,
    // hence no pair to test, and it must neither add a cut nor read past its values.
    EXPECT_EQ(compute_laps(one.data, cfg, "speed", "speed").size(), 2u);
}

TEST(LapView, MapStitchedTimes) {
    const std::vector<LapSegment> segs = {{100, 160, 0}, {300, 420, 60}};
    struct Case {
        double view, want;
    };
    // Times before the view clamp to the start of the first lap and times after it to the end of
    // the last, and NaN also goes to that end. The seam at 60 belongs to the earlier lap and gives
    // 160, not 300, while 61 is one second into the second segment and gives 301.
    const std::vector<Case> cases = {
        {-1, 100}, {0, 100}, {30, 130}, {60, 160}, {61, 301}, {180, 420}, {185, 420}, {NaN, 420},
    };
    std::vector<double> in;
    for (const Case& c : cases) in.push_back(c.view);
    const std::vector<double> out = map_stitched_times(in, segs);
    ASSERT_EQ(out.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[i], cases[i].want) << cases[i].view;
    // With no segments there is no view to undo, so times pass through unchanged and unclamped.
    EXPECT_EQ(map_stitched_times({-1, 5}, {}), (std::vector<double>{-1, 5}));
}

// Owns the values that apply_lap_selection changes. fields() hands out access to these members,
// not copies, so the object must outlive the call and the tests read the results here afterwards.
struct ViewState {
    std::optional<Dataset> view;
    std::optional<std::pair<std::vector<LapSegment>, double>> segments;
    std::vector<Lap> view_laps;
    double cursor = 0;
    LapViewFields fields() { return {view, segments, view_laps, cursor}; }
};

TEST(LapView, SelectionCompareModeAndCursorClamp) {
    const Dataset ds = recording_10hz();
    const std::vector<Lap> laps = {{1, 0, 10}, {2, 10, 20}, {3, 20, 30}};
    struct Case {
        std::string name;
        std::vector<std::size_t> selection;
        bool compare_mode;
        bool recording;
        double cursor;
        std::optional<double> want_total;
        double want_cursor;
    };
    // Selections are zero-based indices into the laps, so 2 and 0 mean laps 3 and 1. Indices past
    // the laps and repeats are ignored. The cursor is clamped to 0..total when a view results and
    // left alone otherwise, which is why 500 survives in the rows without a total.
    const std::vector<Case> cases = {
        {"laps 3 and 1", {2, 0}, false, true, 5, 20, 5},
        {"cursor past the end", {1}, false, true, 500, 10, 10},
        {"negative cursor", {1}, false, true, -3, 10, 0},
        {"index past the laps ignored", {1, 7}, false, true, 1, 10, 1},
        {"only indices past the laps", {3, 9}, false, true, 500, std::nullopt, 500},
        {"duplicate index once", {1, 1}, false, true, 1, 10, 1},
        {"compare mode", {0}, true, true, 500, std::nullopt, 500},
        {"no selection", {}, false, true, 500, std::nullopt, 500},
        {"no recording", {0}, false, false, 500, std::nullopt, 500},
    };
    for (const Case& c : cases) {
        ViewState st;
        st.view = Dataset{};  // an old view is always replaced or cleared
        st.cursor = c.cursor;
        LapViewChange ch = apply_lap_selection(c.recording ? &ds : nullptr, laps, c.selection, c.compare_mode, st.fields());
        // An old view was present in each row, so cached maps are stale even when the new state
        // has no view.
        EXPECT_TRUE(ch.had_view && ch.maps_stale()) << c.name;
        EXPECT_EQ(st.view.has_value(), c.want_total.has_value()) << c.name;
        EXPECT_EQ(st.segments.has_value(), c.want_total.has_value()) << c.name;
        if (c.want_total) {
            EXPECT_EQ(st.segments->second, *c.want_total) << c.name;
        }
        EXPECT_EQ(st.view_laps.empty(), !c.want_total) << c.name;
        EXPECT_EQ(st.cursor, c.want_cursor) << c.name;
    }
    ViewState none;
    // No view before and none after is the one combination here that leaves maps usable.
    EXPECT_FALSE(apply_lap_selection(&ds, laps, {}, false, none.fields()).maps_stale());
}

// ---- recomputation -----------------------------------------------------------------------------

struct AppLaps {
    Dataset recording;
    bool loaded = true;
    LapConfig config;
    bool compare_mode = false;
    std::vector<Lap> laps;
    std::vector<std::size_t> selection;
    std::vector<std::uint8_t> markers;
    bool edited = true;
    ViewState view;
    std::vector<CompareFile> files;
    std::vector<CompareSelection> selections;
    std::optional<std::size_t> drag;

    LapViewChange recompute(const std::optional<std::pair<std::string, std::string>>& map = std::nullopt) {
        return recompute_laps(LapFields{loaded ? &recording : nullptr, config, compare_mode, laps, selection, markers,
                                        edited, view.fields(), files, selections, drag},
                              map);
    }
};

TEST(LapRecompute, TrimsSelectionsMarkersAndCompareSelections) {
    AppLaps a;
    a.recording.time = seconds(101);
    a.config.manual = {20, 40, 60, 80};  // 5 laps
    CompareFile f;
    f.data.time = seconds(71);            // 4 laps in the compared file (cut 80 is past its end)
    a.files = {f};
    // One configuration cuts both the recording and the compared files, each against its own time
    // axis. In the 70 s file the cut at 80 falls outside, leaving 20, 40 and 60 and therefore four
    // laps.
    a.recompute();
    ASSERT_EQ(a.laps.size(), 5u);
    ASSERT_EQ(a.files[0].laps.size(), 4u);
    EXPECT_EQ(a.markers, std::vector<std::uint8_t>(5, kNoLapMarker));
    EXPECT_FALSE(a.edited);

    a.selection = {4, 1};
    a.markers = {0, 1, 2, 3, 2};
    a.selections = {
        {CompareSource::recording(), 4, 0, {}},      // lap 5 of the recording: goes
        {CompareSource::of_file(0), 3, 1.5, {}},     // lap 4 of the file: goes
        {CompareSource::of_file(0), std::nullopt, 0, {}},  // the whole file: stays
        {CompareSource::of_file(3), std::nullopt, 0, {}},  // a whole missing file: stays (skipped when drawn)
        {CompareSource::of_file(3), 0, 0, {}},       // a lap of a missing file: goes
        {CompareSource::recording(), 1, 0, {}},      // stays
    };
    // Index 4 is in range now, but three laps and three compare selections remain after the
    // recomputation, so the drag must be cleared.
    a.drag = 4;
    a.edited = true;
    a.config.manual = {20, 40};  // 3 laps; the file keeps 3 too
    LapViewChange ch = a.recompute();
    EXPECT_EQ(a.laps.size(), 3u);
    EXPECT_EQ(a.files[0].laps.size(), 3u);
    EXPECT_FALSE(a.edited);
    // Index 4 is gone and index 1 stays. Surviving indices are not renumbered, so they may now
    // mean a lap with different bounds.
    EXPECT_EQ(a.selection, std::vector<std::size_t>{1});
    EXPECT_EQ(a.markers, (std::vector<std::uint8_t>{0, 1, 2}));
    ASSERT_EQ(a.selections.size(), 3u);
    EXPECT_EQ(a.selections[0].source, CompareSource::of_file(0));
    EXPECT_FALSE(a.selections[0].lap.has_value());
    EXPECT_EQ(a.selections[1].source, CompareSource::of_file(3));
    EXPECT_EQ(a.selections[2].lap, std::optional<std::size_t>(1));
    EXPECT_FALSE(a.drag.has_value());
    // The view of lap 2 was rebuilt on the new laps.
    EXPECT_TRUE(ch.has_view);
    ASSERT_TRUE(a.view.segments.has_value());
    EXPECT_EQ(a.view.segments->first, (std::vector<LapSegment>{{20, 40, 0}}));

    // More laps: markers grow with "no marker"; a drag target still in range stays.
    a.drag = 1;
    a.config.manual = {10, 20, 40, 50};
    a.recompute();
    EXPECT_EQ(a.markers, (std::vector<std::uint8_t>{0, 1, 2, kNoLapMarker, kNoLapMarker}));
    EXPECT_EQ(a.drag, std::optional<std::size_t>(1));

    // No recording: no laps, no view.
    a.loaded = false;
    // The recomputation before this one left a view of the selected lap, so had_view is true
    // although no view remains afterwards.
    EXPECT_TRUE(a.recompute().had_view);
    EXPECT_TRUE(a.laps.empty() && a.selection.empty() && a.markers.empty());
    EXPECT_FALSE(a.view.view.has_value());
}

TEST(LapRecompute, PositionChannelsForTheGate) {
    auto recording = [](std::vector<std::string> names) {
        Dataset ds;
        for (auto& n : names) ds.channels.push_back(channel(n, {}));
        return ds;
    };
    using P = std::pair<std::string, std::string>;
    struct Case {
        std::string name;
        std::vector<std::string> channels;
        std::optional<P> map;
        bool loaded;
        P want;
    };
    // The map's choice is returned without checking that the recording has such channels.
    // Otherwise latitude and longitude are looked up separately, an exact name first, then one
    // ending in the default name after a prefix. Whatever is not found keeps its default name, as
    // gps_lng does in the third row.
    const std::vector<Case> cases = {
        {"map choice wins", {"gps_lat", "gps_lng"}, P{"run:lat", "run:lon"}, true, {"run:lat", "run:lon"}},
        {"merged names", {"run:gps_lat", "run:gps_lng"}, std::nullopt, true, {"run:gps_lat", "run:gps_lng"}},
        {"exact before suffix", {"a:gps_lat", "gps_lat"}, std::nullopt, true, {"gps_lat", "gps_lng"}},
        {"nothing found", {"lat"}, std::nullopt, true, {"gps_lat", "gps_lng"}},
        {"no recording", {}, std::nullopt, false, {"gps_lat", "gps_lng"}},
    };
    for (const Case& c : cases) {
        const Dataset ds = recording(c.channels);
        EXPECT_EQ(lap_position_channels(c.loaded ? &ds : nullptr, c.map), c.want) << c.name;
    }

    // The gate is tested on the map's channels.
    AppLaps a;
    a.recording.time = seconds(4);
    const double in = 7.0005;
    a.recording.channels = {channel("run:lat", {44.9999, 45.0001, 45.0002, 45.0003}),
                            channel("run:lon", {in, in, in, in})};
    a.config.gate = GateConfig{{45.0, 7.0}, {45.0, 7.001}};
    a.config.min_lap_s = 0;
    a.recompute();
    // Without a map choice the names fall back to gps_lat and gps_lng, which this recording lacks,
    // so the gate finds no track. Naming the map's channels gives one crossing at 0.5 s and two
    // laps.
    EXPECT_TRUE(a.laps.empty());
    a.recompute(P{"run:lat", "run:lon"});
    EXPECT_EQ(a.laps.size(), 2u);
}

TEST(LapSave, EditedLapsReopenAsTheKeptLaps) {
    // Laps at 0, 20, 40, 60, 80, 100 on a 1 kHz axis; the user erases lap 2 and lap 4.
    Dataset ds;
    ds.source = "run.csv";
    ds.time = seconds(100001, 0.001);
    std::vector<double> v(ds.time.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(ds.time[i]);
    ds.channels = {channel("speed", v), channel("gps", {1, 2, 3, 4}, std::vector<double>{5, 25, 45, 95})};
    LapConfig cfg;
    cfg.manual = {20, 40, 60, 80};
    std::vector<Lap> laps = compute_laps(ds, cfg, "gps_lat", "gps_lng");
    ASSERT_EQ(laps.size(), 5u);
    const std::vector<Lap> kept = {laps[0], laps[2], laps[4]};  // renumbered by the laps window
    std::vector<Lap> renumbered = kept;
    // Stitching keeps the numbers it is given, while reopened laps are numbered from 1, so the
    // comparison below needs the kept laps renumbered first.
    for (std::size_t i = 0; i < renumbered.size(); ++i) renumbered[i].number = i + 1;

    StitchedSave save = stitch_for_save(ds, renumbered);
    // Three kept laps of 20 s meet at 20 and 40 s of the stitched time. These seams are stored as
    // manual cuts with the lowest minimum and without trigger or gate, so reopening neither drops
    // a seam nor adds a cut.
    EXPECT_EQ(save.laps.manual, (std::vector<double>{20, 40}));
    EXPECT_EQ(save.laps.min_lap_s, 0.0);
    EXPECT_FALSE(save.laps.trigger || save.laps.gate);

    Result<std::vector<std::uint8_t>> bytes = encode_cvx(save.data, save.laps, {}, 1);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    Result<CvxContents> back = read_cvx_bytes(*bytes, "saved.cvx");
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_TRUE(back->extras.laps.has_value());
    const std::vector<Lap> reopened = compute_laps(back->dataset, *back->extras.laps, "gps_lat", "gps_lng");
    ASSERT_EQ(reopened.size(), 3u);
    const StitchedLaps view = stitch_laps(ds, renumbered);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reopened[i].number, i + 1);
        // The saved file is cut afresh by compute_laps and must agree with the stitched view. The
        // end of the last lap comes from the saved time axis, so a lost final sample would show
        // here.
        EXPECT_NEAR(reopened[i].start, view.laps[i].start, 1e-9) << i;
        EXPECT_NEAR(reopened[i].end, view.laps[i].end, 1e-9) << i;
    }
    // Data outside the kept laps is gone; the own-axis channel keeps its samples inside them.
    EXPECT_EQ(back->dataset.channels[1].values, (std::vector<double>{1, 3, 4}));
}

}  // namespace
}  // namespace lum
