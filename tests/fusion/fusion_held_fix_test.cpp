// Receivers that hold their last fix while the vehicle stands: the position modes against the truth.
#include <gtest/gtest.h>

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
// the Earth's rate) and fixes at 10 Hz logged at 100 Hz, the receiver saying 0 km/h.
test::SimRun parked(double seconds) {
    test::SimOptions o;
    o.path = test::SimPath::Line;
    o.duration_s = seconds;
    o.rest_s = seconds + 10.0;
    o.sensors = test::SimSensors::Mems;
    test::SimRun run = test::simulate_drive(o);
    for (double& v : cells(run.ds, "gps_speed_kmh")) v = 0.0;
    return run;
}

const FusionMode kPositionModes[] = {FusionMode::Navigation, FusionMode::MonoAntenna};
const char* name_of(FusionMode m) { return m == FusionMode::Navigation ? "Navigation" : "MonoAntenna"; }

// After 30 s of fixes the receiver holds the last one for ten minutes. A repeated fix is no new
// fix, so nothing stopped the inertial drift: both modes ended tens of kilometres away at
// 180-250 m/s. Now the held fix stops the car again whenever it has been held longer than the
// fixes' usual interval.
TEST(FusionHeldFix, AParkedCarUnderAHeldFixStaysWhereItStands) {
    test::SimRun run = parked(630.0);
    Dataset& ds = run.ds;
    const std::size_t hold = 3000;  // 30 s
    for (const char* name : {"gps_lat", "gps_lng", "gps_alt", "gps_speed_kmh", "gps_course", "gps_valid"}) {
        std::vector<double>& v = cells(ds, name);
        for (std::size_t k = hold; k < v.size(); ++k) v[k] = v[hold];
    }
    for (FusionMode mode : kPositionModes) {
        SCOPED_TRACE(name_of(mode));
        FusionConfig cfg = fusion_defaults_from_channels(ds);
        cfg.mode = mode;
        const std::vector<Channel> out = run_fusion(ds, cfg);
        const std::vector<double>&lat = output(out, "fused_lat"), &lon = output(out, "fused_lon"),
              &vn = output(out, "fused_vn"), &ve = output(out, "fused_ve"), &vd = output(out, "fused_vd");
        ASSERT_EQ(lat.size(), ds.time.size());
        double worst = 0.0, fastest = 0.0;
        for (std::size_t k = 0; k < ds.time.size(); ++k) {
            const double north = (lat[k] - run.truth.lat[k]) * kPi / 180.0 * 6367000.0;
            const double east = (lon[k] - run.truth.lon[k]) * kPi / 180.0 * 6367000.0 *
                                std::cos(run.truth.lat[k] * kPi / 180.0);
            const double off = std::hypot(north, east), speed = std::sqrt(vn[k] * vn[k] + ve[k] * ve[k] + vd[k] * vd[k]);
            // A NaN is as far as can be. The navigation filter first settles on the held fix's altitude,
            // one noisy sample 3 m off, for some seconds.
            worst = std::isnan(off) ? std::numeric_limits<double>::infinity() : std::fmax(worst, off);
            if (ds.time[k] >= 60.0)
                fastest = std::isnan(speed) ? std::numeric_limits<double>::infinity() : std::fmax(fastest, speed);
        }
        std::printf("%s under a fix held 600 s: at most %.2f m from the truth, %.3f m/s from 60 s on\n", name_of(mode),
                    worst, fastest);
        EXPECT_LE(worst, 5.0);
        EXPECT_LT(fastest, 0.3);
    }
}

// Fixes at 10 Hz logged at 100 Hz, the logger repeating each one until the next: the repeated
// samples come within the fixes' usual interval and change nothing. The output equals that of
// the same recording where they carry no valid fix. (The first fix has no speed, so that the
// navigation filter levels on the accelerometer alone in both.)
TEST(FusionHeldFix, FixesRepeatedBetweenTheirUsualIntervalChangeNothing) {
    const test::SimRun run = parked(120.0);
    Dataset repeated = run.ds;
    cells(repeated, "gps_speed_kmh")[0] = std::numeric_limits<double>::quiet_NaN();
    Dataset without = repeated;
    std::vector<double>& valid = cells(without, "gps_valid");
    for (std::size_t k = 0; k < valid.size(); ++k)
        if (k % 10 != 0) valid[k] = 0.0;
    for (FusionMode mode : kPositionModes) {
        SCOPED_TRACE(name_of(mode));
        FusionConfig cfg = fusion_defaults_from_channels(repeated);
        cfg.mode = mode;
        const std::vector<Channel> a = run_fusion(repeated, cfg), b = run_fusion(without, cfg);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        for (std::size_t c = 0; c < a.size(); ++c) {
            ASSERT_EQ(a[c].values.size(), b[c].values.size());
            std::size_t differ = 0;
            for (std::size_t k = 0; k < a[c].values.size(); ++k) {
                const double x = a[c].values[k], y = b[c].values[k];
                if (!(x == y || (std::isnan(x) && std::isnan(y)))) ++differ;
            }
            EXPECT_EQ(differ, 0u) << a[c].name;
        }
    }
}

}  // namespace
}  // namespace lum
