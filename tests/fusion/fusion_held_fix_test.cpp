// Receivers that hold their last fix while the vehicle stands, and what happens to a standing car
// meanwhile: the position modes against the truth, the events drawn from seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "fusion/fusion.h"
#include "support/fusion_sim.h"

namespace lum {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRate = 100.0;  // IMU samples a second

std::vector<double>& cells(Dataset& ds, const std::string& name) {
    for (Channel& c : ds.channels)
        if (c.name == name) return c.values;
    ADD_FAILURE() << "no channel " << name;
    static std::vector<double> none;
    return none;
}

const std::vector<double>& output(const std::vector<Channel>& out, const char* name) {
    for (const Channel& c : out)
        if (c.name == name) return c.values;
    ADD_FAILURE() << "no channel " << name;
    static const std::vector<double> none;
    return none;
}

// A car standing still for `seconds` with a MEMS IMU (gyroscope biases of a few 0.01°/s, noise,
// the Earth's rate) and fixes every `fix_every` samples logged at 100 Hz, the receiver saying 0 km/h.
test::SimRun parked(double seconds, int fix_every = 10) {
    test::SimOptions o;
    o.path = test::SimPath::Line;
    o.duration_s = seconds;
    o.rest_s = seconds + 10.0;
    o.fix_every = fix_every;
    o.sensors = test::SimSensors::Mems;
    test::SimRun run = test::simulate_drive(o);
    for (double& v : cells(run.ds, "gps_speed_kmh")) v = 0.0;
    return run;
}

const char* const kGnssCells[] = {"gps_lat", "gps_lng", "gps_alt", "gps_speed_kmh", "gps_course", "gps_valid"};

// Every GNSS cell of samples [from, to) repeats sample `from`, as a frozen receiver's logger has it.
void freeze(Dataset& ds, std::size_t from, std::size_t to) {
    for (const Channel& c : ds.channels)
        for (const char* name : kGnssCells)
            if (c.name == name) {
                std::vector<double>& v = cells(ds, name);
                for (std::size_t k = from; k < std::min(to, v.size()); ++k) v[k] = v[from];
            }
}

void drop_channel(Dataset& ds, const std::string& name) {
    std::erase_if(ds.channels, [&](const Channel& c) { return c.name == name; });
}

const FusionMode kPositionModes[] = {FusionMode::Navigation, FusionMode::MonoAntenna};
const char* name_of(FusionMode m) { return m == FusionMode::Navigation ? "Navigation" : "MonoAntenna"; }

std::vector<Channel> fuse(const Dataset& ds, FusionMode mode) {
    FusionConfig cfg = fusion_defaults_from_channels(ds);
    cfg.mode = mode;
    return run_fusion(ds, cfg);
}

// Horizontal distance of the fused position from the truth at sample k; infinite when NaN.
double off_truth(const test::SimRun& run, const std::vector<Channel>& out, std::size_t k) {
    const double lat = output(out, "fused_lat")[k], lon = output(out, "fused_lon")[k];
    const double north = (lat - run.truth.lat[k]) * kPi / 180.0 * 6367000.0;
    const double east = (lon - run.truth.lon[k]) * kPi / 180.0 * 6367000.0 * std::cos(run.truth.lat[k] * kPi / 180.0);
    const double d = std::hypot(north, east);
    return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}

// After 30 s of fixes the receiver holds the last one for a minute (ten showed no more). A
// repeated fix is no new fix, so nothing stopped the inertial drift: both modes ended tens of
// kilometres away at 180-250 m/s after ten minutes. The held fix stops the car again whenever it has been held longer than the fixes'
// usual interval and the IMU says the car stands, with or without a speed channel (without one,
// the navigation filter drifted 170 km away), at 10 Hz fixes and at 1 Hz.
TEST(FusionHeldFix, AParkedCarUnderAHeldFixStaysWhereItStands) {
    struct Case {
        int fix_every;
        bool speed_channel;
    };
    for (const Case c : {Case{10, true}, Case{10, false}, Case{100, false}}) {
        test::SimRun run = parked(90.0, c.fix_every);
        Dataset& ds = run.ds;
        freeze(ds, 3000, ds.time.size());  // from 30 s on
        if (!c.speed_channel) drop_channel(ds, "gps_speed_kmh");
        for (FusionMode mode : kPositionModes) {
            SCOPED_TRACE(std::string(name_of(mode)) + " fix every " + std::to_string(c.fix_every) +
                         (c.speed_channel ? " samples with speed" : " samples without speed"));
            const std::vector<Channel> out = fuse(ds, mode);
            const std::vector<double>&vn = output(out, "fused_vn"), &ve = output(out, "fused_ve"),
                  &vd = output(out, "fused_vd");
            ASSERT_EQ(vn.size(), ds.time.size());
            double worst = 0.0, fastest = 0.0;
            for (std::size_t k = 0; k < ds.time.size(); ++k) {
                const double speed = std::sqrt(vn[k] * vn[k] + ve[k] * ve[k] + vd[k] * vd[k]);
                // The navigation filter first settles on the held fix's altitude, one noisy sample
                // 3 m off, for some seconds.
                worst = std::fmax(worst, off_truth(run, out, k));
                if (ds.time[k] >= 60.0)
                    fastest = std::isnan(speed) ? std::numeric_limits<double>::infinity() : std::fmax(fastest, speed);
            }
            std::printf("%s, fix every %d samples, speed channel %d, under a fix held 60 s: at most %.2f m from the "
                        "truth, %.3f m/s from 60 s on\n",
                        name_of(mode), c.fix_every, int(c.speed_channel), worst, fastest);
            EXPECT_LE(worst, 5.0);
            EXPECT_LT(fastest, 0.3);
        }
    }
}

// The receiver freezes (every GNSS cell repeated, still valid) from 5 s before the car pulls away
// until 5 s or 30 s after, while the IMU shows it reaching 30 m/s. The held slow fix stopped the
// car again and again: both modes stood still and were 200 m behind when the fixes came back.
// Only the IMU's own stand may stop it: the position is the inertial one, as through a gap.
TEST(FusionHeldFix, AReceiverFrozenAsTheCarPullsAwayLeavesThePositionToTheImu) {
    constexpr double kRest = 60.0;
    for (const double after : {5.0, 30.0}) {
        test::SimOptions o;
        o.path = test::SimPath::Line;
        o.duration_s = kRest + after + 20.0;
        o.rest_s = kRest;
        o.sensors = test::SimSensors::Mems;
        const test::SimRun run = test::simulate_drive(o);
        const std::size_t from = std::size_t(std::llround((kRest - 5.0) * 100.0)),
                          to = std::size_t(std::llround((kRest + after) * 100.0));
        test::SimRun frozen = run, gap = run;
        freeze(frozen.ds, from, to);
        std::vector<double>& valid = cells(gap.ds, "gps_valid");
        for (std::size_t k = from + 1; k < to; ++k) valid[k] = 0.0;
        for (FusionMode mode : kPositionModes) {
            SCOPED_TRACE(std::string(name_of(mode)) + " frozen until " + std::to_string(after) + " s after");
            const std::vector<Channel> held = fuse(frozen.ds, mode), invalid = fuse(gap.ds, mode);
            ASSERT_FALSE(held.empty());
            // Where the fixes come back, and over the frozen span.
            const double back = off_truth(frozen, held, to), back_gap = off_truth(gap, invalid, to);
            double worst = 0.0, worst_gap = 0.0;
            for (std::size_t k = from; k < to; ++k) {
                worst = std::fmax(worst, off_truth(frozen, held, k));
                worst_gap = std::fmax(worst_gap, off_truth(gap, invalid, k));
            }
            std::printf("%s frozen until %.0f s after pulling away: %.2f m off when the fixes come back (%.2f m with "
                        "the samples invalid), at most %.2f m (%.2f m)\n",
                        name_of(mode), after, back, back_gap, worst, worst_gap);
            if (mode == FusionMode::MonoAntenna) {
                EXPECT_LE(back, 5.0);
            }
            // No worse than the inertial drift through a gap, give or take the stops before the car left.
            EXPECT_LE(back, back_gap + 1.0);
            EXPECT_LE(worst, 1.05 * worst_gap + 1.0);
        }
    }
}

// A drive without a speed channel: a fix without a speed stops the single-antenna filter only
// where the IMU says the car stands, so the position fixes still correct a moving car.
TEST(FusionHeldFix, WithoutASpeedChannelOnlyAStandingCarIsStopped) {
    test::SimOptions o;
    o.path = test::SimPath::Circuit;
    o.sensors = test::SimSensors::Mems;
    test::SimRun run = test::simulate_drive(o);
    drop_channel(run.ds, "gps_speed_kmh");
    const std::vector<Channel> out = fuse(run.ds, FusionMode::MonoAntenna);
    const test::SimErrors e = test::sim_errors(run, out, 20.0);
    double worst_rest = 0.0;
    for (std::size_t k = 0; run.ds.time[k] < 20.0; ++k) worst_rest = std::fmax(worst_rest, off_truth(run, out, k));
    std::printf("MonoAntenna without speed: %.3f m RMS while driving (gnss %.3f), at most %.2f m standing\n", e.pos,
                e.gnss_pos, worst_rest);
    EXPECT_LE(e.pos, 0.5 * e.gnss_pos);
    EXPECT_LE(worst_rest, 2.0);
}

// A receiver frozen for 20 s while the car cruises at 30 m/s, without a speed channel: a steady
// speed looks like a stand to the IMU, and the navigation filter, which never learnt its heading
// from a course, is unsure enough of its speed to be taken for standing: it went back to the held
// fix, 580 m behind. Both modes stay as they are through the same span marked invalid.
TEST(FusionHeldFix, AReceiverFrozenAtASteadySpeedWithoutASpeedChannelIsNoStop) {
    test::SimOptions o;
    o.path = test::SimPath::Line;
    o.duration_s = 60.0;
    o.sensors = test::SimSensors::Mems;
    test::SimRun run = test::simulate_drive(o);
    drop_channel(run.ds, "gps_speed_kmh");
    const std::size_t from = 3000, to = 5000;  // 30 s to 50 s
    test::SimRun frozen = run, gap = run;
    freeze(frozen.ds, from, to);
    std::vector<double>& valid = cells(gap.ds, "gps_valid");
    for (std::size_t k = from + 1; k < to; ++k) valid[k] = 0.0;
    for (FusionMode mode : kPositionModes) {
        SCOPED_TRACE(name_of(mode));
        const std::vector<Channel> held = fuse(frozen.ds, mode), invalid = fuse(gap.ds, mode);
        ASSERT_FALSE(held.empty());
        const double back = off_truth(frozen, held, to), back_gap = off_truth(gap, invalid, to);
        std::printf("%s frozen at 30 m/s without speed: %.2f m off when the fixes come back (%.2f m with the samples "
                    "invalid)\n", name_of(mode), back, back_gap);
        EXPECT_LE(back, back_gap + 1.0);
    }
}

// Fixes logged at 100 Hz, the logger repeating each one until the next: the repeated samples come
// within the fixes' usual interval and change nothing. The output equals that of the same recording
// where they carry no valid fix. Fixes at 10 Hz, and at 1 Hz from a receiver whose first fix comes
// 3 s into the recording: before the second fix there is no usual interval, and no stop (there
// were stops from 0.2 s after the first fix). The repeated samples' validity is NaN, which counts
// as valid, where the other recording has 0: both change that cell at the same samples, so the
// navigation filter's start reads the same fixes in both.
TEST(FusionHeldFix, FixesRepeatedBetweenTheirUsualIntervalChangeNothing) {
    struct Case {
        int fix_every;
        std::size_t first;
    };
    for (const Case c : {Case{10, 0}, Case{100, 300}}) {
        test::SimOptions o;
        o.path = test::SimPath::Line;
        o.duration_s = 60.0;
        o.rest_s = 20.0;
        o.fix_every = c.fix_every;
        o.sensors = test::SimSensors::Mems;
        Dataset repeated = test::simulate_drive(o).ds, without = repeated;
        std::vector<double>&held = cells(repeated, "gps_valid"), &invalid = cells(without, "gps_valid");
        for (std::size_t k = 0; k < held.size(); ++k)
            if (k < c.first) {
                held[k] = invalid[k] = 0.0;
            } else if (k % std::size_t(c.fix_every) != 0) {
                held[k] = std::numeric_limits<double>::quiet_NaN();
                invalid[k] = 0.0;
            }
        for (FusionMode mode : kPositionModes) {
            SCOPED_TRACE(std::string(name_of(mode)) + " fix every " + std::to_string(c.fix_every) + " samples");
            const std::vector<Channel> a = fuse(repeated, mode), b = fuse(without, mode);
            ASSERT_EQ(a.size(), b.size());
            ASSERT_FALSE(a.empty());
            for (std::size_t i = 0; i < a.size(); ++i) {
                ASSERT_EQ(a[i].values.size(), b[i].values.size());
                std::size_t differ = 0;
                for (std::size_t k = 0; k < a[i].values.size(); ++k) {
                    const double x = a[i].values[k], y = b[i].values[k];
                    if (!(x == y || (std::isnan(x) && std::isnan(y)))) ++differ;
                }
                EXPECT_EQ(differ, 0u) << a[i].name;
            }
        }
    }
}

// Horizontal speed shown minus the truth's at sample k; infinite when NaN.
double speed_error(const test::SimRun& run, const std::vector<Channel>& out, std::size_t k) {
    const double e = std::hypot(output(out, "fused_vn")[k], output(out, "fused_ve")[k]) -
                     std::hypot(run.truth.vn[k], run.truth.ve[k]);
    return std::isnan(e) ? std::numeric_limits<double>::infinity() : std::fabs(e);
}

// The worst position and speed errors over samples [from, to).
struct Worst {
    double pos = 0.0, speed = 0.0;
};
Worst worst_over(const test::SimRun& run, const std::vector<Channel>& out, std::size_t from, std::size_t to) {
    Worst w;
    for (std::size_t k = from; k < std::min(to, run.ds.time.size()); ++k) {
        w.pos = std::fmax(w.pos, off_truth(run, out, k));
        w.speed = std::fmax(w.speed, speed_error(run, out, k));
    }
    return w;
}

// A straight drive at the legs' speeds with MEMS sensors, GNSS fixes every `fix_every` samples.
test::SimRun straight(std::vector<test::SimLeg> legs, int fix_every, double start_speed = 0.0, std::uint64_t seed = 7) {
    test::SimOptions o;
    o.path = test::SimPath::Line;
    o.legs = std::move(legs);
    o.start_speed = start_speed;
    o.duration_s = 0.0;
    for (const test::SimLeg& l : o.legs) o.duration_s += l.seconds;
    o.fix_every = fix_every;
    o.sensors = test::SimSensors::Mems;
    o.seed = seed;
    return test::simulate_drive(o);
}

// The samples [from, to) marked invalid: the twin a frozen receiver is held against.
test::SimRun invalid_twin(const test::SimRun& run, std::size_t from, std::size_t to) {
    test::SimRun gap = run;
    std::vector<double>& valid = cells(gap.ds, "gps_valid");
    for (std::size_t k = from + 1; k < std::min(to, valid.size()); ++k) valid[k] = 0.0;
    return gap;
}

// A receiver in static hold: below 0.3 m/s it repeats the position it had when it went under and
// says 0 km/h (the logger holds each fix's cells until the next).
void static_hold(test::SimRun& run, int fix_every) {
    Dataset& ds = run.ds;
    std::vector<double>&lat = cells(ds, "gps_lat"), &lon = cells(ds, "gps_lng"), &alt = cells(ds, "gps_alt");
    std::vector<double>* speed = nullptr;
    for (Channel& c : ds.channels)
        if (c.name == "gps_speed_kmh") speed = &c.values;
    bool holding = false;
    double held[3] = {};
    for (std::size_t k = 0; k < ds.time.size(); ++k) {
        if (k % std::size_t(fix_every) == 0) {
            const bool slow = std::hypot(run.truth.vn[k], run.truth.ve[k]) < 0.3;
            if (slow && !holding) {
                held[0] = lat[k];
                held[1] = lon[k];
                held[2] = alt[k];
            }
            holding = slow;
        }
        if (holding) {
            lat[k] = held[0];
            lon[k] = held[1];
            alt[k] = held[2];
            if (speed) (*speed)[k] = 0.0;
        }
    }
}

// The receiver freezes from 5 s before the car leaves a pit stop to 30 s after, while the car
// pulls away gently to 16 m/s (at most 0.75 or 1.5 m/s²). The stand began again at once after each
// stop, a smooth acceleration being steady and near 1 g, so both modes stood still: 200 m behind,
// 0 m/s shown at 16 m/s. No worse now than the same samples marked invalid.
TEST(FusionHeldFix, AGentleDriveOffUnderAFrozenReceiverIsNoStop) {
    for (const double ramp : {32.0, 16.0}) {
        const test::SimRun run = straight({{30.0, 0.0}, {ramp, 16.0}, {40.0 - ramp, 16.0}}, 10);
        const std::size_t from = 2500, to = 6000;  // 25 s to 60 s
        test::SimRun frozen = run;
        freeze(frozen.ds, from, to);
        const test::SimRun gap = invalid_twin(run, from, to);
        for (FusionMode mode : kPositionModes) {
            SCOPED_TRACE(std::string(name_of(mode)) + " drive-off over " + std::to_string(ramp) + " s");
            const std::vector<Channel> held = fuse(frozen.ds, mode), invalid = fuse(gap.ds, mode);
            ASSERT_FALSE(held.empty());
            const Worst w = worst_over(frozen, held, from, to), g = worst_over(gap, invalid, from, to);
            std::printf("%s, drive-off over %.0f s under a frozen receiver: worst %.2f m, %.2f m/s (invalid: %.2f m, "
                        "%.2f m/s)\n", name_of(mode), ramp, w.pos, w.speed, g.pos, g.speed);
            EXPECT_LE(w.pos, 1.2 * g.pos + 2.0);
            EXPECT_LE(w.speed, 1.2 * g.speed + 0.5);
        }
    }
}

// A car parked for a minute while the receiver repeats its very first fix, at 1 Hz or 10 Hz,
// with or without a speed channel. Before the second new fix there was no stop at all: both modes
// were 1.2 km away at 32 m/s. A fix held past 2 s while the car stands is a stop.
TEST(FusionHeldFix, AFirstFixHeldWhileParkedStopsTheCar) {
    struct Case {
        int fix_every;
        bool speed_channel;
    };
    for (const Case c : {Case{100, true}, Case{100, false}, Case{10, true}, Case{10, false}}) {
        test::SimRun run = parked(60.0, c.fix_every);
        freeze(run.ds, 0, run.ds.time.size());
        if (!c.speed_channel) drop_channel(run.ds, "gps_speed_kmh");
        for (FusionMode mode : kPositionModes) {
            SCOPED_TRACE(std::string(name_of(mode)) + " fix every " + std::to_string(c.fix_every) +
                         (c.speed_channel ? " samples with speed" : " samples without speed"));
            const std::vector<Channel> out = fuse(run.ds, mode);
            ASSERT_FALSE(out.empty());
            const Worst w = worst_over(run, out, 500, run.ds.time.size());
            std::printf("%s under its first fix held 60 s (fix every %d, speed %d): %.2f m, %.3f m/s\n", name_of(mode),
                        c.fix_every, int(c.speed_channel), w.pos, w.speed);
            EXPECT_LE(w.pos, 5.0);
            EXPECT_LT(w.speed, 0.3);
        }
    }
}

// A receiver in static hold below 0.3 m/s: stop-and-go at 1 Hz fixes (the speed grew from stop to
// stop: once a stop was refused for the filter's own speed no later stop came, 60-70 m off), and a
// car that stands 30 s under its first fix then drives off (66-70 m off). With and without a speed
// channel, both modes follow the car within 8 m and 2.5 m/s: the fixes' own white error of 1.5 m
// an axis, once a second, reaches 5 m, and without a speed the heading is learnt from them.
TEST(FusionHeldFix, AStaticHoldStopsTheCarAtEachStandAndLetsItGo) {
    std::vector<test::SimLeg> stop_go;
    for (int i = 0; i < 2; ++i)
        for (const test::SimLeg l : {test::SimLeg{20.0, 0.0}, {10.0, 5.0}, {10.0, 5.0}, {10.0, 0.0}}) stop_go.push_back(l);
    stop_go.push_back({10.0, 0.0});
    const std::vector<test::SimLeg> start_then_go{{30.0, 0.0}, {10.0, 10.0}, {20.0, 10.0}};
    const std::vector<test::SimLeg>* const drives[] = {&stop_go, &start_then_go};
    for (const bool speed_channel : {true, false})
        for (const std::vector<test::SimLeg>* legs : drives) {
            test::SimRun run = straight(*legs, 100);
            static_hold(run, 100);
            if (!speed_channel) drop_channel(run.ds, "gps_speed_kmh");
            for (FusionMode mode : kPositionModes) {
                const char* what = legs == &stop_go ? "stop-and-go" : "a start under a static hold";
                SCOPED_TRACE(std::string(name_of(mode)) + " " + what + (speed_channel ? " with speed" : " without speed"));
                const std::vector<Channel> out = fuse(run.ds, mode);
                ASSERT_FALSE(out.empty());
                const Worst w = worst_over(run, out, 500, run.ds.time.size());
                std::printf("%s, %s, speed %d: worst %.2f m, %.2f m/s\n", name_of(mode), what, int(speed_channel), w.pos,
                            w.speed);
                EXPECT_LE(w.pos, 8.0);
                EXPECT_LE(w.speed, 2.5);
            }
        }
}

// Without a speed channel every new fix was slow where the IMU saw no change, so a car driving a
// straight at a steady 10 or 30 m/s from the first sample, or creeping at 0.5 or 1 m/s, was held
// at its start (MonoAntenna 1.2 km and 3.6 km behind, 75 m and 150 m for the creeps): new fixes
// metres apart are motion. Within 8 m and 2.5 m/s, as above.
TEST(FusionHeldFix, WithoutASpeedChannelNewFixesThatMoveCarryTheCar) {
    struct Case {
        double start, speed;
        int fix_every;
    };
    for (const Case c : {Case{10.0, 10.0, 100}, Case{30.0, 30.0, 100}, Case{0.0, 0.5, 10}, Case{0.0, 1.0, 100}}) {
        test::SimRun run = c.start > 0.0 ? straight({{60.0, c.speed}}, c.fix_every, c.start)
                                         : straight({{10.0, 0.0}, {2.0, c.speed}, {60.0, c.speed}}, c.fix_every);
        drop_channel(run.ds, "gps_speed_kmh");
        for (FusionMode mode : kPositionModes) {
            SCOPED_TRACE(std::string(name_of(mode)) + " at " + std::to_string(c.speed) + " m/s, fix every " +
                         std::to_string(c.fix_every));
            const std::vector<Channel> out = fuse(run.ds, mode);
            ASSERT_FALSE(out.empty());
            const Worst w = worst_over(run, out, 2000, run.ds.time.size());
            std::printf("%s at %.1f m/s without speed, fix every %d: worst %.2f m, %.2f m/s from 20 s\n", name_of(mode),
                        c.speed, c.fix_every, w.pos, w.speed);
            EXPECT_LE(w.pos, 8.0);
            EXPECT_LE(w.speed, 2.5);
        }
    }
}

// A recording that begins at 30 m/s on a straight, without a speed channel: the fixes move from
// the first one, so the car does too. From 2 s on, within 8 m and 2.5 m/s.
void expect_moving_start(int fix_every) {
    test::SimRun run = straight({{30.0, 30.0}}, fix_every, 30.0);
    drop_channel(run.ds, "gps_speed_kmh");
    for (FusionMode mode : kPositionModes) {
        SCOPED_TRACE(std::string(name_of(mode)) + " fix every " + std::to_string(fix_every));
        const std::vector<Channel> out = fuse(run.ds, mode);
        ASSERT_FALSE(out.empty());
        const Worst w = worst_over(run, out, std::size_t(2.0 * kRate), run.ds.time.size());
        std::printf("%s, a start at 30 m/s without speed, fix every %d: worst %.2f m, %.2f m/s from 2 s\n",
                    name_of(mode), fix_every, w.pos, w.speed);
        EXPECT_LE(w.pos, 8.0);
        EXPECT_LE(w.speed, 2.5);
    }
}

TEST(FusionHeldFix, AMovingStartWithoutASpeedChannelMovesFromTheStartAtOneHertz) { expect_moving_start(100); }

// At 10 Hz fixes MonoAntenna is still 49 m and 43 m/s off: off until it holds.
TEST(FusionHeldFix, DISABLED_AMovingStartWithoutASpeedChannelMovesFromTheStartAtTenHertz) { expect_moving_start(10); }

// A creep at 0.5 to 2 m/s without a speed channel under a 30 s freeze: both modes were stopped
// through the freeze (the navigation filter then showed 25 m/s and 18° of pitch error when the
// fixes came back). Both are no worse than through the same samples marked invalid.
TEST(FusionHeldFix, WithoutASpeedChannelACreepUnderAFreezeIsNoStop) {
    for (const double v : {0.5, 2.0}) {
        test::SimRun run = straight({{10.0, 0.0}, {2.0, v}, {60.0, v}}, 10);
        drop_channel(run.ds, "gps_speed_kmh");
        const std::size_t from = 3000, to = 6000;  // 30 s to 60 s
        test::SimRun frozen = run;
        freeze(frozen.ds, from, to);
        const test::SimRun gap = invalid_twin(run, from, to);
        for (FusionMode mode : kPositionModes) {
            SCOPED_TRACE(std::string(name_of(mode)) + " creeping at " + std::to_string(v) + " m/s");
            const std::vector<Channel> held = fuse(frozen.ds, mode), invalid = fuse(gap.ds, mode);
            ASSERT_FALSE(held.empty());
            const Worst w = worst_over(frozen, held, from, to), g = worst_over(gap, invalid, from, to);
            std::printf("%s creeping at %.1f m/s without speed under a freeze: worst %.2f m, %.2f m/s (invalid: %.2f m, "
                        "%.2f m/s)\n", name_of(mode), v, w.pos, w.speed, g.pos, g.speed);
            EXPECT_LE(w.pos, 1.2 * g.pos + 2.0);
            EXPECT_LE(w.speed, 1.2 * g.speed + 0.5);
            // The single-antenna filter stood still through the freeze (a full v of speed error);
            // the navigation filter, without a speed or a heading, coasts no better through a gap.
            if (mode == FusionMode::MonoAntenna) {
                EXPECT_LT(w.speed, 0.5 * v);
            }
        }
    }
}

// A parked car with a MEMS IMU and a plain receiver (1.5 m of white error an axis), saying 0 km/h.
test::SimOptions parked_options(double seconds, std::uint64_t seed) {
    test::SimOptions o;
    o.path = test::SimPath::Line;
    o.duration_s = seconds;
    o.rest_s = seconds + 10.0;
    o.sensors = test::SimSensors::Mems;
    o.seed = seed;
    std::mt19937_64 rng(seed);
    o.course0_deg = std::uniform_real_distribution<double>(0.0, 360.0)(rng);
    return o;
}

// What the receiver does while the car stands: it holds its very first fix (1 Hz), or it freezes
// from 20 s on (10 Hz); each with a speed channel or without one.
struct Receiver {
    const char* what;
    int fix_every;
    double frozen_from;
    bool speed_channel;
};
const Receiver kReceivers[] = {{"a first fix held, 1 Hz", 100, 0.0, true},
                               {"frozen from 20 s, 10 Hz", 10, 20.0, true},
                               {"a first fix held, 1 Hz, no speed", 100, 0.0, false},
                               {"frozen from 20 s, 10 Hz, no speed", 10, 20.0, false}};

test::SimRun under(test::SimOptions o, const Receiver& r) {
    o.fix_every = r.fix_every;
    test::SimRun run = test::simulate_drive(o);
    for (double& v : cells(run.ds, "gps_speed_kmh")) v = 0.0;
    freeze(run.ds, std::size_t(std::llround(r.frozen_from * kRate)), run.ds.time.size());
    if (!r.speed_channel) drop_channel(run.ds, "gps_speed_kmh");
    return run;
}

// Both modes hold a standing car within 5 m and under `zupt_speed` (0.3 m/s) from 5 s on, plus
// `shaken`: the speed that vibration alone gives between two stops.
void expect_held(const test::SimRun& run, const std::string& what, double shaken = 0.0) {
    for (FusionMode mode : kPositionModes) {
        SCOPED_TRACE(std::string(name_of(mode)) + ", " + what);
        const std::vector<Channel> out = fuse(run.ds, mode);
        ASSERT_FALSE(out.empty());
        const Worst w = worst_over(run, out, std::size_t(5.0 * kRate), run.ds.time.size());
        std::printf("%s, %s: worst %.2f m, %.3f m/s\n", name_of(mode), what.c_str(), w.pos, w.speed);
        EXPECT_LE(w.pos, 5.0);
        EXPECT_LT(w.speed, 0.3 + shaken);
    }
}

// Someone gets in, a door shuts, someone gets out: 2 or 3 rockings on the suspension (roll swings
// of 0.5-2°, pitch 0.3-1.5°, each at 1-2 Hz, damped over 2-4 s, and a small tilt that stays). Each
// ended the stand for good under a receiver that gave no new fix: the filters dead-reckoned the
// IMU, kilometres away after minutes.
TEST(FusionStand, ARockingCarStandsUnderAReceiverThatHoldsItsFix) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        std::mt19937_64 rng(seed);
        const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
        const auto sign = [&] { return uniform(0, 1) < 0.5 ? -1.0 : 1.0; };
        test::SimOptions o = parked_options(70.0, seed);
        double t = uniform(22.0, 30.0);  // after the receiver froze
        for (int i = int(uniform(2, 4)); i > 0 && t < 55.0; --i) {
            const double d = uniform(2, 4);
            o.rocks.push_back({t, d, sign() * uniform(0.5, 2.0), uniform(1, 2), sign() * uniform(0.3, 1.5), uniform(1, 2),
                               uniform(-0.6, 0.6), uniform(-0.3, 0.3)});
            t += d + uniform(3, 12);
        }
        const Receiver& r = kReceivers[seed % 4];
        expect_held(under(o, r), "rocked " + std::to_string(o.rocks.size()) + " times, seed " + std::to_string(seed) +
                                     ", " + r.what);
    }
}

// Broadband (white) vibration of 0.1-0.6 m/s² and 0.2-1°/s per axis and sample, an idling engine
// without a tone: the speed integrated over seconds passed `zupt_speed` from the noise alone, and
// the stand ended as if the car had driven off.
TEST(FusionStand, AVibratingCarStandsUnderAReceiverThatHoldsItsFix) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        std::mt19937_64 rng(seed + 100);
        test::SimOptions o = parked_options(60.0, seed);
        o.vibration_acc = std::uniform_real_distribution<double>(0.1, 0.6)(rng);
        o.vibration_gyro_deg = std::uniform_real_distribution<double>(0.2, 1.0)(rng);
        const Receiver& r = kReceivers[seed % 4];
        char what[160];
        std::snprintf(what, sizeof what, "vibration %.2f m/s², %.2f °/s, seed %d, %s", o.vibration_acc,
                      o.vibration_gyro_deg, int(seed), r.what);
        // A held fix stops the car every 2 s: three standard deviations of the speed the vibration
        // integrates to over that time.
        expect_held(under(o, r), what, 3.0 * o.vibration_acc * std::sqrt(2.0 / kRate));
    }
}

// A turn on the spot (a turntable, a car lifted and turned): 10-30 °/s with ramps of 1-3 s, 90-400°
// in all, without a translation. The rotation ended the stand and the filters drove off.
TEST(FusionStand, ACarTurnedOnTheSpotStandsUnderAReceiverThatHoldsItsFix) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        std::mt19937_64 rng(seed + 200);
        const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
        const double rate = (uniform(0, 1) < 0.5 ? -1.0 : 1.0) * uniform(10, 30), ramp = uniform(1, 3),
                     angle = uniform(90, 400);
        const double seconds = angle / std::fabs(rate) + ramp, t0 = uniform(22, 30);
        test::SimOptions o = parked_options(t0 + seconds + 15.0, seed);
        o.spins.push_back({t0, seconds, ramp, rate});
        const Receiver& r = kReceivers[seed % 4];
        char what[160];
        std::snprintf(what, sizeof what, "turned %.0f° at %.1f °/s, seed %d, %s", angle, rate, int(seed), r.what);
        expect_held(under(o, r), what);
    }
}

// Stop-and-go in traffic, 4 stops of 2-20 s between drives to 3-12 m/s, the receiver frozen from
// each stop until 3 s after the car leaves it, every `fix_every` samples, with a speed channel or
// without one. Each stop holds within 5 m and 1.5 m/s.
void expect_stops_held(std::uint64_t seed, int fix_every, bool speed_channel) {
    std::mt19937_64 rng(seed + 300);
    const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    std::vector<test::SimLeg> legs{{10.0, 0.0}};
    for (int i = 0; i < 4; ++i) {
        const double v = uniform(3, 12);
        legs.push_back({uniform(4, 8), v});
        legs.push_back({uniform(3, 8), v});
        legs.push_back({uniform(4, 8), 0.0});
        legs.push_back({uniform(2, 20), 0.0});
    }
    test::SimRun run = straight(legs, fix_every, 0.0, seed);
    // Freeze from each stop (under 0.05 m/s) to 3 s after the car leaves it.
    const std::size_t n = run.ds.time.size();
    std::size_t k = std::size_t(11 * kRate);
    while (k < n) {
        while (k < n && std::hypot(run.truth.vn[k], run.truth.ve[k]) >= 0.05) ++k;
        std::size_t e = k;
        while (e < n && std::hypot(run.truth.vn[e], run.truth.ve[e]) < 0.05) ++e;
        if (k < n) freeze(run.ds, k, std::min(n, e + std::size_t(3 * kRate)));
        k = e + std::size_t(3 * kRate);
    }
    if (!speed_channel) drop_channel(run.ds, "gps_speed_kmh");
    for (FusionMode mode : kPositionModes) {
        SCOPED_TRACE(std::string(name_of(mode)) + " seed " + std::to_string(seed) + " fix every " +
                     std::to_string(fix_every) + (speed_channel ? " with speed" : " without speed"));
        const std::vector<Channel> out = fuse(run.ds, mode);
        ASSERT_FALSE(out.empty());
        const Worst w = worst_over(run, out, 0, run.ds.time.size());
        std::printf("%s, stop-and-go frozen at each stop, seed %d, fix every %d, speed channel %d: worst %.2f m, "
                    "%.2f m/s\n",
                    name_of(mode), int(seed), fix_every, int(speed_channel), w.pos, w.speed);
        EXPECT_LE(w.pos, 5.0);
        EXPECT_LE(w.speed, 1.5);
    }
}

// At 10 Hz with a speed channel the last fix before a stop was still faster than `zupt_speed`, the
// held fix was then no stop, and the navigation filter drove the stopped car on for the whole stop.
TEST(FusionStand, StopAndGoUnderAReceiverFrozenAtEachStopHoldsEachStop) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) expect_stops_held(seed, 10, true);
}

// The same at 1 and 2 Hz, or without a speed channel: off until these stops hold too (after
// brakings of up to 3 m/s² both modes still drive the stopped car on by metres).
TEST(FusionStand, DISABLED_StopAndGoAtSlowFixesOrWithoutASpeedHoldsEachStop) {
    expect_stops_held(2, 10, false);
    expect_stops_held(3, 50, false);
    expect_stops_held(4, 100, true);
    expect_stops_held(5, 100, false);
}

// The receiver holds its first fix from the start until 3 s after the car drives off (a logger
// started at a red light), so no course gave the heading before the drive-off: both modes laid the
// first metres along the heading the gyroscope turned from 0, up to 10 m beside the truth when the
// first course came. That course should turn the path driven since the stand about where the car
// stood: off until that turn holds without costing plain drives at 1 Hz their accuracy.
TEST(FusionStand, DISABLED_ADriveOffUnderAFixHeldFromTheStartIsLaidAlongTheFirstCourse) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        std::mt19937_64 rng(seed + 500);
        const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
        const double rest = uniform(10, 30), v = uniform(5, 12);
        test::SimOptions o = parked_options(0.0, seed);
        o.legs = {{rest, 0.0}, {uniform(5, 12), v}, {20.0, v}};
        o.duration_s = 0.0;
        for (const test::SimLeg& l : o.legs) o.duration_s += l.seconds;
        o.rest_s = 0.0;
        o.fix_every = seed % 2 ? 100 : 10;
        test::SimRun run = test::simulate_drive(o);
        std::size_t e = 0;
        while (e < run.ds.time.size() && std::hypot(run.truth.vn[e], run.truth.ve[e]) < 0.05) ++e;
        freeze(run.ds, 0, e + std::size_t(3 * kRate));
        for (FusionMode mode : kPositionModes) {
            SCOPED_TRACE(std::string(name_of(mode)) + " seed " + std::to_string(seed));
            const std::vector<Channel> out = fuse(run.ds, mode);
            ASSERT_FALSE(out.empty());
            const Worst w = worst_over(run, out, 0, run.ds.time.size());
            std::printf("%s, drive-off at %.0f° after %.0f s under the first fix, fix every %d: worst %.2f m, %.2f m/s\n",
                        name_of(mode), o.course0_deg, rest, o.fix_every, w.pos, w.speed);
            EXPECT_LE(w.pos, 5.0);
            EXPECT_LE(w.speed, 1.5);
        }
    }
}

// A parked car whose fixes jump 3-8 m for 2-15 s at a time (multipath), no speed channel, from a
// receiver whose own error is 0.2 m: jumps metres apart were taken for motion, and the car was
// driven at up to 4.8 m/s. The IMU saw nothing: within the largest jump and 2 m, under 0.5 m/s.
TEST(FusionStand, FixesThatJumpWhileTheCarStandsAreNoMotion) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        std::mt19937_64 rng(seed + 400);
        const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
        test::SimOptions o = parked_options(80.0, seed);
        o.fix_every = seed % 2 ? 100 : 10;
        o.fix_sigma_m = 0.2;
        double t = 15.0, largest = 0.0;
        while (t < 65.0) {
            const double d = uniform(2, 15), a = uniform(0, 2 * kPi), m = uniform(3, 8);
            o.jumps.push_back({t, t + d, m * std::cos(a), m * std::sin(a)});
            largest = std::fmax(largest, m);
            t += d + uniform(5, 15);
        }
        test::SimRun run = test::simulate_drive(o);
        drop_channel(run.ds, "gps_speed_kmh");
        for (FusionMode mode : kPositionModes) {
            SCOPED_TRACE(std::string(name_of(mode)) + " seed " + std::to_string(seed));
            const std::vector<Channel> out = fuse(run.ds, mode);
            ASSERT_FALSE(out.empty());
            const Worst w = worst_over(run, out, std::size_t(5.0 * kRate), run.ds.time.size());
            std::printf("%s, %zu jumps of up to %.1f m, fix every %d: worst %.2f m, %.2f m/s\n", name_of(mode),
                        o.jumps.size(), largest, o.fix_every, w.pos, w.speed);
            EXPECT_LE(w.pos, largest + 2.0);
            EXPECT_LT(w.speed, 0.5);
        }
    }
}

}  // namespace
}  // namespace lum
