// The filters on the simulated drives with default settings: errors after 40 s against the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fusion/fusion.h"
#include "support/fusion_sim.h"

namespace lum {
namespace {

using test::SimOptions;
using test::SimPath;

const char* path_name(SimPath p) { return p == SimPath::Line ? "line" : p == SimPath::Circuit ? "circuit" : "eight"; }

TEST(FusionAccuracy, NavigationOnEveryDrive) {
    for (SimPath path : {SimPath::Line, SimPath::Circuit, SimPath::FigureEight}) {
        SimOptions o;
        o.path = path;
        const test::SimRun run = test::simulate_drive(o);
        const std::vector<Channel> out = run_navigation_filter(run.ds, fusion_defaults_from_channels(run.ds));
        ASSERT_EQ(out.size(), 9u);
        const test::SimErrors e = test::sim_errors(run, out, 40.0);
        SCOPED_TRACE(path_name(path));
        std::printf("nav %s: pos %.3f (gnss %.3f) vel %.3f roll %.3f pitch %.3f yaw %.3f\n", path_name(path), e.pos,
                    e.gnss_pos, e.vel, e.roll, e.pitch, e.yaw);
        EXPECT_TRUE(e.finite);
        EXPECT_LE(e.pos, 0.25 * e.gnss_pos);
        EXPECT_LE(e.vel, 0.3);
        EXPECT_LE(e.roll, 1.0);
        EXPECT_LE(e.pitch, 1.0);
        if (path != SimPath::Line) {
            EXPECT_LE(e.yaw, 1.0);  // the heading of a straight line is barely observable
        }
    }
}

TEST(FusionAccuracy, OrientationOnEveryDrive) {
    for (SimPath path : {SimPath::Line, SimPath::Circuit, SimPath::FigureEight}) {
        SimOptions o;
        o.path = path;
        const test::SimRun run = test::simulate_drive(o);
        const FusionConfig cfg = fusion_defaults_from_channels(run.ds);
        const test::SimErrors e = test::sim_errors(run, run_orientation_filter(run.ds, cfg, false), 40.0);
        const test::SimErrors m = test::sim_errors(run, run_orientation_filter(run.ds, cfg, true), 40.0);
        SCOPED_TRACE(path_name(path));
        std::printf("ori %s: roll %.3f pitch %.3f yaw %.3f | mag roll %.3f pitch %.3f yaw %.3f\n", path_name(path),
                    e.roll, e.pitch, e.yaw, m.roll, m.pitch, m.yaw);
        EXPECT_LE(e.roll, 2.0);
        EXPECT_LE(e.pitch, 2.0);
        EXPECT_LE(e.yaw, path == SimPath::Line ? 1.0 : 2.5);
        EXPECT_LE(m.yaw, 2.0);
    }
}

// The race drive: a launch and a lap of hard braking from 200 km/h, full-throttle exits and 1.5 g
// corners. Every mode keeps roll and pitch within a few degrees of the truth while moving (the
// single-antenna roll as the filter gives it, not integrated from the gyroscope alone).
TEST(FusionAccuracy, AttitudeThroughHardBrakingAndCorners) {
    const test::SimRun run = test::simulate_drive(test::braking_drive(183.0, 55.0));
    for (FusionMode mode : {FusionMode::Orientation, FusionMode::OrientationMag, FusionMode::Navigation,
                            FusionMode::MonoAntenna}) {
        FusionConfig cfg = fusion_defaults_from_channels(run.ds);
        cfg.mode = mode;
        cfg.mono.roll_gyro_only = false;
        const std::vector<Channel> out = run_fusion(run.ds, cfg);
        double roll = 0, pitch = 0, worst = 0;
        std::size_t n = 0;
        for (const Channel& c : out) {
            if (c.name != "fused_roll" && c.name != "fused_pitch") continue;
            const std::vector<double>& truth = c.name == "fused_roll" ? run.truth.roll : run.truth.pitch;
            double& sum = c.name == "fused_roll" ? roll : pitch;
            n = 0;
            for (std::size_t k = 0; k < truth.size(); ++k) {
                if (std::hypot(run.truth.vn[k], run.truth.ve[k]) < 1.0) continue;
                const double e = c.values[k] - truth[k];
                sum += e * e;
                worst = std::max(worst, std::isfinite(e) ? std::fabs(e) : 1e9);
                ++n;
            }
        }
        ASSERT_GT(n, 0u);
        SCOPED_TRACE(int(mode));
        EXPECT_LE(std::sqrt(roll / double(n)), 1.5);
        EXPECT_LE(std::sqrt(pitch / double(n)), 1.5);
        EXPECT_LE(worst, 6.0) << "degrees of roll or pitch at the worst sample";
    }
}

}  // namespace
}  // namespace lum
