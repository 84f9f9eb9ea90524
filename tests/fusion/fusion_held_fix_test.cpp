// Receivers that hold their last fix while the vehicle stands: the position modes against the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "fusion/fusion.h"
#include "support/fusion_sim.h"

namespace lum {
namespace {

constexpr double kPi = 3.141592653589793;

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

// After 30 s of fixes the receiver holds the last one for ten minutes. A repeated fix is no new
// fix, so nothing stopped the inertial drift: both modes ended tens of kilometres away at
// 180-250 m/s. The held fix stops the car again whenever it has been held longer than the fixes'
// usual interval and the IMU says the car stands, with or without a speed channel (without one,
// the navigation filter drifted 170 km away), at 10 Hz fixes and at 1 Hz.
TEST(FusionHeldFix, AParkedCarUnderAHeldFixStaysWhereItStands) {
    struct Case {
        int fix_every;
        bool speed_channel;
    };
    for (const Case c : {Case{10, true}, Case{10, false}, Case{100, false}}) {
        test::SimRun run = parked(630.0, c.fix_every);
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
            std::printf("%s, fix every %d samples, speed channel %d, under a fix held 600 s: at most %.2f m from the "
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
    o.duration_s = 100.0;
    o.sensors = test::SimSensors::Mems;
    test::SimRun run = test::simulate_drive(o);
    drop_channel(run.ds, "gps_speed_kmh");
    const std::size_t from = 6000, to = 8000;  // 60 s to 80 s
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

}  // namespace
}  // namespace lum
