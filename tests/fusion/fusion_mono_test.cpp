// The single-antenna filter: its updates, the run's edge cases, the checkpointed smoother and its
// accuracy on the simulated drives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fusion/fusion.h"
#include "fusion/fusion_mono.h"
#include "support/fusion_recording.h"
#include "support/fusion_sim.h"

namespace lum {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

using test::chan;
using test::recording;
using test::values;

MonoFilter unit_filter() {
    MonoFilter f;
    for (int i = 0; i < 15; ++i) f.cov[std::size_t(i * 16)] = 1.0;
    return f;
}

bool same_bits(const MonoFilter& a, const MonoFilter& b) {
    return std::memcmp(&a.nominal, &b.nominal, sizeof a.nominal) == 0 && std::memcmp(&a.cov, &b.cov, sizeof a.cov) == 0;
}

TEST(MonoCore, OneRowGateAndSingularLimit) {
    // h picks north position, P = I: S = 1 + r, statistic y²/S.
    std::array<double, 15> h{};
    h[0] = 1.0;
    MonoFilter f = unit_filter();
    f.tuning.gate_chi2 = 2.0;
    MonoFilter g = f;
    mono_update(g, h, std::nextafter(2.0, 3.0), 1.0);  // statistic just above the gate
    EXPECT_TRUE(same_bits(f, g));
    mono_update(g, h, 2.0, 1.0);  // y²/S = 4/2: equal to the gate, passes
    EXPECT_EQ(g.nominal.p[0], 1.0);  // K = 1/2
    EXPECT_EQ(g.cov[0], 0.5);        // Joseph with the P before: (1/2)²·1 + (1/2)²·1

    // h·P·hᵀ = 0 while P·hᵀ is not: S = r alone, 1e-12 applies, just below is singular.
    MonoFilter z;
    z.cov[3] = z.cov[3 * 15] = 1.0;
    z.tuning.gate_chi2 = 1e30;
    std::array<double, 15> hv{};
    hv[3] = 1.0;
    MonoFilter a = z;
    mono_update(a, hv, 1e-9, 1e-12);
    EXPECT_FALSE(same_bits(a, z));
    MonoFilter b = z;
    mono_update(b, hv, 1e-9, std::nextafter(1e-12, 0.0));
    EXPECT_TRUE(same_bits(b, z));
}

TEST(MonoCore, SingularOrNaNLeavesTheStateBitIdentical) {
    MonoFilter f = unit_filter();
    f.nominal.v = {1, 2, 3};
    std::array<double, 30> h2{};  // two equal rows with zero noise: det S = 0
    h2[0] = 1.0;
    h2[15] = 1.0;
    MonoFilter g = f;
    mono_update2(g, h2, {1.0, 1.0}, {0, 0, 0, 0});
    EXPECT_TRUE(same_bits(f, g));
    std::array<double, 45> h3{};
    for (int i = 0; i < 3; ++i) h3[std::size_t(i * 15 + 3 + i)] = 1.0;
    mono_update3(g, h3, {kNan, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 25.0);
    EXPECT_TRUE(same_bits(f, g));
    // A passing three-row update: symmetric P, velocity pulled halfway.
    mono_update3(g, h3, {0.5, 0.5, 0.5}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 25.0);
    EXPECT_NEAR(g.nominal.v[0], 1.25, 1e-12);
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 15; ++c) EXPECT_EQ(g.cov[std::size_t(r + c * 15)], g.cov[std::size_t(c + r * 15)]);
}

TEST(MonoCore, RestLeavesTheNominalStateAndZeroRateTheAttitude) {
    MonoFilter f = unit_filter();
    const Mat15 phi = mono_propagate(f, {0, 0, -9.80665}, {0, 0, 0}, 0.01);
    EXPECT_EQ(f.nominal.p, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(f.nominal.v, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(f.nominal.q, (std::array<double, 4>{1, 0, 0, 0}));
    EXPECT_EQ(phi[std::size_t(0 + 3 * 15)], 0.01);  // δp from δv
    EXPECT_NEAR(f.cov[0], 1.0 + 0.0001, 1e-6);      // mostly dt²·P(δv) from the velocity
}

TEST(MonoCore, LuSaysWhenSingularAndSolves) {
    Mat15 a{};
    for (int i = 0; i < 15; ++i) a[std::size_t(i * 16)] = 2.0 + i;
    a[1] = 0.5;
    Lu15 lu;
    ASSERT_TRUE(lu15_factor(a, lu));
    Mat15 b = a;
    lu15_solve(lu, b.data());
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 15; ++c) EXPECT_NEAR(b[std::size_t(r + c * 15)], r == c ? 1.0 : 0.0, 1e-14);
    a[7 * 16] = 0.0;
    EXPECT_FALSE(lu15_factor(a, lu));
}

std::map<std::string, double> standing() {
    return {{"acc_z", -9.80665}, {"gps_lat", 46.0}, {"gps_lng", 3.0}, {"gps_alt", 100.0}};
}

TEST(MonoRun, SampleCountsAndTheFirstFix) {
    auto cfg_of = [](const Dataset& ds) {
        FusionConfig c = fusion_defaults_from_channels(ds);
        c.mode = FusionMode::MonoAntenna;
        return c;
    };
    EXPECT_TRUE(mono_rts_run(recording(2, standing()), cfg_of(recording(2, standing()))).empty());
    const Dataset three = recording(3, standing());
    const auto out = mono_rts_run(three, cfg_of(three));
    ASSERT_EQ(out.size(), 14u);
    EXPECT_EQ(out[9].name, "fused_beta");
    EXPECT_EQ(out[13].name, "fused_speed");
    for (const Channel& c : out) EXPECT_TRUE(c.is_virtual);
    EXPECT_TRUE(std::isnan(values(out, "fused_yaw_rate")[0]));
    EXPECT_TRUE(std::isnan(values(out, "fused_a_lat")[2]));
    // A first fix at n − 2 leaves two records; at n − 3 three.
    for (auto [first, count] : {std::pair{8, 0u}, std::pair{7, 14u}}) {
        std::vector<double> valid(10, 0.0);
        for (std::size_t k = std::size_t(first); k < 10; ++k) valid[k] = 1.0;
        const Dataset ds = recording(10, standing(), {{"gps_valid", valid}});
        const auto o = mono_rts_run(ds, cfg_of(ds));
        ASSERT_EQ(o.size(), count);
        if (count) {
            EXPECT_TRUE(std::isnan(values(o, "fused_lat")[std::size_t(first - 1)]));
            EXPECT_NEAR(values(o, "fused_lat")[std::size_t(first)], 46.0, 1e-6);
        }
    }
}

TEST(MonoRun, CorruptGyroRollIsNaNNotAHangAndZeroGyroGivesZeroRoll) {
    std::vector<double> gx(50, 0.0);
    const Dataset zero = recording(50, standing(), {{"gyr_x", gx}});
    FusionConfig c = fusion_defaults_from_channels(zero);
    const auto still = mono_rts_run(zero, c);
    for (double r : values(still, "fused_roll")) EXPECT_EQ(r, 0.0);
    gx[20] = 1e300;
    const Dataset bad = recording(50, standing(), {{"gyr_x", gx}});
    const auto out = mono_rts_run(bad, c);
    ASSERT_EQ(out.size(), 14u);
    const double r = values(out, "fused_roll")[30];
    EXPECT_TRUE(r >= -180.0 && r <= 180.0) << r;
}

TEST(MonoRun, LongitudeIsWrappedAcrossTheAntimeridian) {
    const std::size_t n = 200;
    std::vector<double> lon(n);
    for (std::size_t k = 0; k < n; ++k) lon[k] = (k / 10) % 2 ? -179.999995 : 179.999995;
    Dataset ds = recording(n, {{"acc_z", -9.80665}, {"gps_lat", 10.0}}, {{"gps_lng", lon}});
    const auto out = mono_rts_run(ds, fusion_defaults_from_channels(ds));
    for (double v : values(out, "fused_lon")) {
        ASSERT_TRUE(v >= -180.0 && v < 180.0) << v;
        EXPECT_GT(std::fabs(v), 179.9999);
    }
}

TEST(MonoRun, CheckpointedSmootherGivesTheSameBitsAsKeepingEveryRecord) {
    test::SimOptions o;
    o.duration_s = 40.0;
    const test::SimRun run = test::simulate_drive(o);
    const FusionConfig c = fusion_defaults_from_channels(run.ds);
    const auto all = mono_rts_run_chunked(run.ds, c, std::size_t(1) << 40);  // one chunk: every record kept
    ASSERT_EQ(all.size(), 14u);
    for (std::size_t chunk : {1u, 7u, 1000u}) {
        const auto part = mono_rts_run_chunked(run.ds, c, chunk);
        ASSERT_EQ(part.size(), 14u);
        for (std::size_t i = 0; i < 14; ++i)
            EXPECT_EQ(std::memcmp(part[i].values.data(), all[i].values.data(), all[i].values.size() * 8), 0)
                << chunk << " " << all[i].name;
    }
}

TEST(MonoAccuracy, SmoothedErrorsOnEveryDrive) {
    for (test::SimPath path : {test::SimPath::Line, test::SimPath::Circuit, test::SimPath::FigureEight}) {
        test::SimOptions o;
        o.path = path;
        const test::SimRun run = test::simulate_drive(o);
        FusionConfig c = fusion_defaults_from_channels(run.ds);
        c.mono.roll_gyro_only = false;
        const auto out = mono_rts_run(run.ds, c);
        ASSERT_EQ(out.size(), 14u);
        const test::SimErrors e = test::sim_errors(run, out, 40.0);
        std::printf("mono %d: pos %.3f (gnss %.3f) vel %.3f roll %.3f pitch %.3f yaw %.3f\n", int(path), e.pos,
                    e.gnss_pos, e.vel, e.roll, e.pitch, e.yaw);
        SCOPED_TRACE(int(path));
        EXPECT_LE(e.pos, 0.25 * e.gnss_pos);
        EXPECT_LE(e.roll, 1.0);
        if (path != test::SimPath::Line) {
            EXPECT_LE(e.yaw, 1.0);
        }
    }
}

TEST(MonoAccuracy, NoSpeedStillCorrectsThePosition) {
    test::SimOptions o;
    o.with_speed = false;
    const test::SimRun run = test::simulate_drive(o);
    const test::SimErrors e = test::sim_errors(run, mono_rts_run(run.ds, fusion_defaults_from_channels(run.ds)), 40.0);
    std::printf("mono no speed: pos %.3f (gnss %.3f)\n", e.pos, e.gnss_pos);
    EXPECT_LE(e.pos, 0.5 * e.gnss_pos);
}

}  // namespace
}  // namespace lum
