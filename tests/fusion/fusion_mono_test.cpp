// The single-antenna filter: its updates, the run's edge cases, the checkpointed smoother and its
// accuracy on the simulated drives.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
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

TEST(MonoRun, UpdatesOfAMovingFixRunInTheirOrder) {
    // One moving fix at the first sample (the position never changes after it), an antenna off
    // the sensor, a gentle lateral acceleration: all five updates of a fast straight apply.
    const Dataset ds = recording(3, {{"acc_x", 0.3},
                                     {"acc_y", 0.2},
                                     {"acc_z", -9.80665},
                                     {"gyr_z", 2.0},
                                     {"gps_lat", 46.0},
                                     {"gps_lng", 3.0},
                                     {"gps_alt", 100.0},
                                     {"gps_speed_kmh", 72.0},
                                     {"gps_course", 30.0}});
    FusionConfig cfg = fusion_defaults_from_channels(ds);
    cfg.lever = {1.0, 0.2, -0.5};
    cfg.mono.roll_gyro_only = false;
    const std::array<double, 3> acc{0.3, 0.2, -9.80665}, gyro{0, 0, 2.0 * cfg.wz.mult};
    const MonoGnssFix fix = mono_gnss_fix({0.0, 0.0, -(100.0 - 100.0)}, 72.0 * cfg.gps_speed.mult, 30.0, 0.3);
    ASSERT_TRUE(fix.has_velocity);
    ASSERT_FALSE(fix.slow);

    // The filter as the run starts it, after the first time update.
    MonoFilter start;
    start.tuning = cfg.mono;
    start.gps_exact = cfg.gps_exact;
    start.nominal.v = fix.vel_ned;
    const double yaw = std::atan2(fix.vel_ned[1], fix.vel_ned[0]);
    start.nominal.q = {std::cos(yaw / 2), 0, 0, std::sin(yaw / 2)};
    const double d[5] = {1.0, 0.25, 0.007615435494667714, 0.010000000000000002, 7.615435494667714e-05};
    for (int i = 0; i < 15; ++i) start.cov[std::size_t(i * 16)] = d[i / 3];
    mono_propagate(start, acc, gyro, 0.01);

    MonoFilter f = start;
    std::vector<MonoFilter> steps{f};
    mono_position_update(f, fix.pos_ned, cfg.lever);
    steps.push_back(f);
    mono_velocity_update(f, fix.vel_ned, gyro, cfg.lever);
    steps.push_back(f);
    mono_nhc_update(f, std::fabs(acc[1] - f.nominal.ba[1]));
    steps.push_back(f);
    mono_straight_yaw_update(f, fix.vel_ned);
    steps.push_back(f);
    mono_straight_roll_update(f);
    steps.push_back(f);
    for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_FALSE(same_bits(steps[i - 1], steps[i])) << "update " << i;

    MonoFilter g = start;
    mono_fix_updates(g, fix, acc, gyro, cfg.lever);
    EXPECT_TRUE(same_bits(f, g));
    // The run's forward pass at that sample holds the same state.
    const auto out = mono_forward_run(ds, cfg);
    ASSERT_EQ(out.size(), 14u);
    EXPECT_EQ(values(out, "fused_vn")[0], f.nominal.v[0]);
    EXPECT_EQ(values(out, "fused_ve")[0], f.nominal.v[1]);
    EXPECT_EQ(values(out, "fused_vd")[0], f.nominal.v[2]);
    const auto& q = f.nominal.q;
    EXPECT_EQ(values(out, "fused_roll")[0],
              std::atan2(2 * (q[2] * q[3] + q[1] * q[0]), q[0] * q[0] - q[1] * q[1] - q[2] * q[2] + q[3] * q[3]) *
                  57.29577951308232);

    // Another order gives other bits, so the comparison above sees the order.
    MonoFilter swapped = start;
    mono_velocity_update(swapped, fix.vel_ned, gyro, cfg.lever);
    mono_position_update(swapped, fix.pos_ned, cfg.lever);
    EXPECT_FALSE(same_bits(swapped, steps[2]));
}

TEST(MonoRun, TheFixesThatOnlyStopTheCarOrBringNoVelocity) {
    struct Case {
        double speed, course;
        bool has_velocity, slow;
    };
    const Case cases[] = {
        {10.0, 90.0, true, false},  {0.2, 90.0, true, true},    {0.3, 90.0, true, false},  // slow is strict
        {10.0, kNan, false, false}, {0.2, kNan, false, true},   {-0.2, kNan, false, true},
        {kNan, 90.0, false, false}, {kNan, kNan, false, false},
    };
    for (const Case& c : cases) {
        const MonoGnssFix fix = mono_gnss_fix({1, 2, 3}, c.speed, c.course, 0.3);
        EXPECT_EQ(fix.has_velocity, c.has_velocity) << c.speed << " " << c.course;
        EXPECT_EQ(fix.slow, c.slow) << c.speed << " " << c.course;
    }
}

TEST(MonoRun, ExactGpsMeansAQuarterSquareMetre) {
    test::SimOptions o;
    o.duration_s = 30.0;
    const test::SimRun run = test::simulate_drive(o);
    FusionConfig c = fusion_defaults_from_channels(run.ds);
    auto with = [&](bool exact, double sigma) {
        FusionConfig k = c;
        k.gps_exact = exact;
        k.mono.sigma_pos_h = sigma;
        return mono_rts_run(run.ds, k);
    };
    const auto exact = with(true, 3.0), half = with(false, 0.5), loose = with(false, 3.0);
    ASSERT_EQ(exact.size(), 14u);
    auto same = [](const Channel& a, const Channel& b) {
        return std::memcmp(a.values.data(), b.values.data(), a.values.size() * 8) == 0;
    };
    EXPECT_TRUE(same(exact[0], half[0]) && same(exact[1], half[1]));
    EXPECT_FALSE(same(exact[0], loose[0]));
}

TEST(MonoRun, AnAltitudeOnlyChangeIsNoFix) {
    std::vector<double> alt(60);
    for (std::size_t k = 0; k < alt.size(); ++k) alt[k] = 100.0 + 3.0 * double(k);
    const std::map<std::string, double> still = {{"acc_z", -9.80665}, {"gps_lat", 46.0}, {"gps_lng", 3.0}};
    const Dataset flat = recording(60, still, {{"gps_alt", std::vector<double>(60, 100.0)}});
    const Dataset climbing = recording(60, still, {{"gps_alt", alt}});
    const auto a = mono_rts_run(flat, fusion_defaults_from_channels(flat));
    const auto b = mono_rts_run(climbing, fusion_defaults_from_channels(climbing));
    ASSERT_EQ(a.size(), 14u);
    for (std::size_t i = 0; i < 14; ++i)
        EXPECT_EQ(std::memcmp(a[i].values.data(), b[i].values.data(), a[i].values.size() * 8), 0) << a[i].name;
}

TEST(MonoRun, SideslipIsZeroNotNaNBelowOneMetrePerSecond) {
    // Fixes moving east at the given speed, one every sample, while the gyro turns the heading away.
    for (double speed : {0.5, 0.9, 5.0}) {
        const std::size_t n = 300;
        std::vector<double> lon(n);
        const double east_deg_per_m = 57.29577951308232 / (6378137.0 * std::cos(46.0 / 57.29577951308232));
        for (std::size_t k = 0; k < n; ++k) lon[k] = 3.0 + speed * 0.01 * double(k) * east_deg_per_m;
        const Dataset ds = recording(n,
                                     {{"acc_z", -9.80665}, {"gyr_z", 5.0}, {"gps_lat", 46.0}, {"gps_alt", 100.0},
                                      {"gps_speed_kmh", speed * 3.6}, {"gps_course", 90.0}},
                                     {{"gps_lng", lon}});
        const auto out = mono_rts_run(ds, fusion_defaults_from_channels(ds));
        ASSERT_EQ(out.size(), 14u);
        const auto &beta = values(out, "fused_beta"), &vn = values(out, "fused_vn"), &ve = values(out, "fused_ve");
        std::size_t slow = 0, nonzero = 0;
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_FALSE(std::isnan(beta[k])) << k;
            if (std::hypot(vn[k], ve[k]) <= 1.0) {
                ++slow;
                EXPECT_EQ(beta[k], 0.0) << speed << " " << k;
            }
            nonzero += beta[k] != 0.0;
        }
        SCOPED_TRACE(speed);
        if (speed < 1.0) {
            EXPECT_EQ(slow, n);
        } else {
            EXPECT_GT(nonzero, n / 2);
        }
    }
}

TEST(MonoRun, YawRateIsTakenOnTheUnwrappedYaw) {
    // No speed, and a gate below 0 so that the start's heading of 0 counts as known: the first gyro
    // sample turns it in one step of 10 ms.
    struct Case {
        double first, then;          // gyro z, deg/s
        double yaw[3];               // fused_yaw at samples 0, 1, 2
        double rate;                 // fused_yaw_rate at sample 1, deg/s
    };
    const Case cases[] = {
        {17900.0, 200.0, {179.0, 181.0, 183.0}, 200.0},
        {-17900.0, -200.0, {181.0, 179.0, 177.0}, -200.0},
        {100.0, 200.0, {1.0, 3.0, 5.0}, 200.0},
    };
    for (const Case& c : cases) {
        std::vector<double> wz(5, c.then);
        wz[0] = c.first;
        const Dataset ds = recording(5, standing(), {{"gyr_z", wz}});
        FusionConfig cfg = fusion_defaults_from_channels(ds);
        cfg.init_speed_gate = -1.0;
        const auto out = mono_rts_run(ds, cfg);
        ASSERT_EQ(out.size(), 14u);
        SCOPED_TRACE(c.first);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(values(out, "fused_yaw")[k], c.yaw[k], 1e-9);
        EXPECT_NEAR(values(out, "fused_yaw_rate")[1], c.rate, 1e-6);
        for (const char* name : {"fused_yaw_rate", "fused_a_long", "fused_a_lat"}) {
            EXPECT_TRUE(std::isnan(values(out, name)[0])) << name;
            EXPECT_TRUE(std::isnan(values(out, name)[4])) << name;
            EXPECT_FALSE(std::isnan(values(out, name)[2])) << name;
        }
    }
}

TEST(MonoRun, ASingularPredictedCovarianceKeepsTheFilteredState) {
    // A corrupt accelerometer sample makes every later covariance NaN, which no LU inverts: the
    // sample before it keeps its filtered state and the smoothing goes on before it.
    test::SimOptions o;
    o.duration_s = 30.0;
    test::SimRun run = test::simulate_drive(o);
    const std::size_t bad = 2800;
    for (Channel& c : run.ds.channels)
        if (c.name == "acc_x") c.values[bad] = kNan;
    const FusionConfig c = fusion_defaults_from_channels(run.ds);
    const auto smoothed = mono_rts_run(run.ds, c), forward = mono_forward_run(run.ds, c);
    ASSERT_EQ(smoothed.size(), 14u);
    for (const char* name : {"fused_lat", "fused_lon", "fused_vn", "fused_ve", "fused_yaw"}) {
        SCOPED_TRACE(name);
        const auto &s = values(smoothed, name), &f = values(forward, name);
        for (std::size_t k = 0; k < bad; ++k) ASSERT_TRUE(std::isfinite(s[k])) << k;
        EXPECT_EQ(s[bad - 1], f[bad - 1]);
        EXPECT_NE(s[bad - 100], f[bad - 100]);
    }
    EXPECT_TRUE(std::isnan(values(smoothed, "fused_vn")[bad]));
}

TEST(MonoAccuracy, SmoothedErrorsOnEveryDriveAndBetterThanForward) {
    for (test::SimPath path : {test::SimPath::Line, test::SimPath::Circuit, test::SimPath::FigureEight}) {
        test::SimOptions o;
        o.path = path;
        const test::SimRun run = test::simulate_drive(o);
        FusionConfig c = fusion_defaults_from_channels(run.ds);
        c.mono.roll_gyro_only = false;
        const auto out = mono_rts_run(run.ds, c);
        ASSERT_EQ(out.size(), 14u);
        const test::SimErrors e = test::sim_errors(run, out, 40.0);
        const test::SimErrors f = test::sim_errors(run, mono_forward_run(run.ds, c), 40.0);
        std::printf("mono %d: pos %.3f (forward %.3f, gnss %.3f) vel %.3f (forward %.3f) roll %.3f pitch %.3f yaw %.3f\n",
                    int(path), e.pos, f.pos, e.gnss_pos, e.vel, f.vel, e.roll, e.pitch, e.yaw);
        SCOPED_TRACE(int(path));
        EXPECT_LE(e.pos, 0.25 * e.gnss_pos);
        EXPECT_LT(e.pos, f.pos);
        EXPECT_LT(e.vel, f.vel);
        EXPECT_LE(e.roll, 1.0);
        if (path != test::SimPath::Line) {
            EXPECT_LE(e.yaw, 1.0);
        }
    }
}

TEST(MonoAccuracy, SideslipInSquareCorners) {
    test::SimOptions o;
    o.path = test::SimPath::Corners;
    o.beta_deg_per_acc = 0.3;
    const test::SimRun run = test::simulate_drive(o);
    const FusionConfig c = fusion_defaults_from_channels(run.ds);
    const auto smoothed = mono_rts_run(run.ds, c);
    const auto forward = mono_forward_run(run.ds, c);
    ASSERT_EQ(smoothed.size(), 14u);
    const std::vector<double>& truth = run.truth.beta;
    auto rms_error = [&](const std::vector<Channel>& out) {
        const std::vector<double>& b = values(out, "fused_beta");
        double s = 0;
        std::size_t n = 0;
        for (std::size_t k = 0; k < truth.size(); ++k)
            if (run.ds.time[k] >= 40.0) s += std::pow(b[k] - truth[k], 2), ++n;
        return std::sqrt(s / double(n));
    };
    const std::vector<double>& beta = values(smoothed, "fused_beta");
    double true_sum = 0, fused_sum = 0, true_sq = 0;
    std::size_t apex = 0, count = 0;
    for (std::size_t k = 0; k < truth.size(); ++k) {
        if (run.ds.time[k] < 40.0) continue;
        true_sq += truth[k] * truth[k];
        ++count;
        if (truth[k] > 1.0) {
            true_sum += truth[k];
            fused_sum += beta[k];
            ++apex;
        }
    }
    ASSERT_GT(apex, 1000u);
    const double true_mean = true_sum / double(apex), fused_mean = fused_sum / double(apex);
    const double true_rms = std::sqrt(true_sq / double(count));
    const double err = rms_error(smoothed), forward_err = rms_error(forward);
    std::printf("beta at apexes %.3f (true %.3f); RMS error %.3f (forward %.3f, true RMS %.3f)\n", fused_mean,
                true_mean, err, forward_err, true_rms);
    EXPECT_GT(fused_mean, 0.0);
    EXPECT_LE(std::fabs(fused_mean - true_mean), 0.25 * true_mean);
    EXPECT_LE(err, 0.3 * true_rms);
    EXPECT_LT(err, forward_err);
}

// Heading error RMS (degrees) of `out` from `from_s` on, over the moving samples.
double moving_yaw_rms(const test::SimRun& run, const std::vector<Channel>& out, double from_s) {
    const std::vector<double>& yaw = values(out, "fused_yaw");
    double s = 0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < yaw.size(); ++k)
        if (run.ds.time[k] >= from_s && std::hypot(run.truth.vn[k], run.truth.ve[k]) > 0.5) {
            s += std::pow(std::remainder(yaw[k] - run.truth.yaw[k], 360.0), 2);
            ++n;
        }
    return std::sqrt(s / double(std::max<std::size_t>(n, 1)));
}

// A minute in the pit lane facing away from north, then the circuit: the first course above the
// gate sets the heading, in the navigation and the single-antenna modes alike.
TEST(FusionStandingStart, TheFirstCourseSetsTheHeading) {
    for (double facing : {183.0, 270.0}) {
        test::SimOptions o;
        o.rest_s = 60.0;
        o.duration_s = 130.0;
        o.course0_deg = facing;
        const test::SimRun run = test::simulate_drive(o);
        const FusionConfig c = fusion_defaults_from_channels(run.ds);
        SCOPED_TRACE(facing);
        const auto nav = run_navigation_filter(run.ds, c);
        const test::SimErrors n = test::sim_errors(run, nav, 0.0);
        EXPECT_LE(moving_yaw_rms(run, nav, 70.0), 1.5);
        EXPECT_LE(n.roll, 1.0);
        EXPECT_LE(n.pitch, 1.0);
        const auto mono = mono_rts_run(run.ds, c);
        const test::SimErrors m = test::sim_errors(run, mono, 0.0);
        EXPECT_LE(m.pos, 0.5 * m.gnss_pos);
        EXPECT_LE(moving_yaw_rms(run, mono, 70.0), 1.5);
    }
}

// Half a minute at rest facing 183°, then the circuit: the heading is written only once it can be
// known. The GNSS course needs the speed above the gate (its cells at rest point anywhere); the
// magnetometer knows it at once; the single-antenna smoother carries the first course back to the
// start (with the gyroscope's drift over the rest). Roll and pitch are written throughout.
TEST(FusionStandingStart, TheHeadingIsEmptyUntilItCanBeKnown) {
    test::SimOptions o;
    o.rest_s = 30.0;
    o.duration_s = 60.0;
    o.course0_deg = 183.0;
    const test::SimRun run = test::simulate_drive(o);
    struct Case {
        FusionMode mode;
        bool empty_at_rest;
        double tolerance;  // degrees off the car's heading at rest
    };
    for (const Case c : {Case{FusionMode::Orientation, true, 0}, Case{FusionMode::Navigation, true, 0},
                         Case{FusionMode::OrientationMag, false, 3}, Case{FusionMode::MonoAntenna, false, 10}}) {
        FusionConfig cfg = fusion_defaults_from_channels(run.ds);
        cfg.mode = c.mode;
        const auto out = run_fusion(run.ds, cfg);
        const std::vector<double>&yaw = values(out, "fused_yaw"), &roll = values(out, "fused_roll");
        SCOPED_TRACE(int(c.mode));
        ASSERT_EQ(yaw.size(), run.ds.time.size());
        std::size_t empty = 0, rest = 0, far = 0;
        for (std::size_t k = 0; k < yaw.size(); ++k) {
            const double t = run.ds.time[k];
            EXPECT_TRUE(std::isfinite(roll[k])) << t;
            if (t < o.rest_s) {
                ++rest;
                if (std::isnan(yaw[k])) {
                    ++empty;
                } else if (std::fabs(std::remainder(yaw[k] - 183.0, 360.0)) > c.tolerance) {
                    ++far;
                }
            } else if (t > o.rest_s + 5.0) {
                ASSERT_TRUE(std::isfinite(yaw[k])) << t;
            }
        }
        EXPECT_EQ(empty, c.empty_at_rest ? rest : 0u);
        EXPECT_EQ(far, 0u) << "samples at rest too far off the car's heading";
        // The heading carried back does not jump where the course became known, while driving off.
        for (std::size_t k = 1; c.mode == FusionMode::MonoAntenna && run.ds.time[k] < o.rest_s + 5.0; ++k) {
            ASSERT_LE(std::fabs(std::remainder(yaw[k] - yaw[k - 1], 360.0)), 0.2) << run.ds.time[k];
        }
    }
    // Without any heading source the heading stays empty.
    Dataset no_course = run.ds;
    std::erase_if(no_course.channels, [](const Channel& ch) { return ch.name == "gps_course"; });
    for (FusionMode mode : {FusionMode::Orientation, FusionMode::Navigation, FusionMode::MonoAntenna}) {
        FusionConfig cfg = fusion_defaults_from_channels(no_course);
        cfg.mode = mode;
        const std::vector<Channel> out = run_fusion(no_course, cfg);
        for (double v : values(out, "fused_yaw")) ASSERT_TRUE(std::isnan(v)) << int(mode);
    }
}

// The receiver's fixes jump 300 m north for good at 40 s (a datum change): every fix after it fails
// the gate, so the state restarts at the fix, and the smoother does not drag the samples before it.
TEST(MonoRun, RestartsAtTheFixAfterRejectedFixesAndSmoothsOnlyFromThere) {
    test::SimOptions o;
    o.path = test::SimPath::Line;
    o.duration_s = 60.0;
    test::SimRun run = test::simulate_drive(o);
    for (Channel& c : run.ds.channels)
        if (c.name == "gps_lat")
            for (std::size_t k = 0; k < c.values.size(); ++k)
                if (run.ds.time[k] >= 40.0) c.values[k] += 300.0 / 111132.0;
    const auto out = mono_rts_run(run.ds, fusion_defaults_from_channels(run.ds));
    const std::vector<double>& lat = values(out, "fused_lat");
    double worst_before = 0, worst_after = 0;
    for (std::size_t k = 0; k < lat.size(); ++k) {
        const double t = run.ds.time[k], north = (lat[k] - run.truth.lat[k]) * 111132.0;
        if (t > 25.0 && t < 40.0) worst_before = std::max(worst_before, std::fabs(north));
        if (t > 43.0) worst_after = std::max(worst_after, std::fabs(north - 300.0));
    }
    EXPECT_LE(worst_before, 5.0);
    EXPECT_LE(worst_after, 5.0);
}

TEST(MonoAccuracy, AFixWithoutSpeedOrCourseStillCorrectsThePosition) {
    const std::pair<bool, bool> cases[] = {{false, true}, {true, false}, {false, false}};
    for (auto [speed, course] : cases) {
        test::SimOptions o;
        o.with_speed = speed;
        o.with_course = course;
        const test::SimRun run = test::simulate_drive(o);
        const test::SimErrors e =
            test::sim_errors(run, mono_rts_run(run.ds, fusion_defaults_from_channels(run.ds)), 40.0);
        std::printf("mono speed %d course %d: pos %.3f (gnss %.3f)\n", int(speed), int(course), e.pos, e.gnss_pos);
        SCOPED_TRACE(std::to_string(speed) + " " + std::to_string(course));
        EXPECT_LE(e.pos, 0.5 * e.gnss_pos);
    }
}

// A red light: 12 m/s, stopped in 2.5 s, 29 s standing, then off again; fixes at 1 Hz, the IMU
// pitched 15° on its mount (the filter starts level, on the move) and a receiver whose speed comes
// one or two fixes late, as a phone's does. The first slow fixes find the filter still moving: a
// stop refused as an outlier left the speed to a tilt error, and the car drove on at the light.
TEST(MonoStops, ARedLightIsAStop) {
    struct Case {
        int late;  // fixes
        double rate_hz;
        std::uint64_t seed;
    };
    const Case cases[] = {{1, 10, 1}, {1, 10, 2}, {1, 10, 3}, {2, 10, 1}, {2, 10, 2}, {2, 10, 3}, {1, 100, 1}};
    for (const Case& c : cases) {
        test::SimOptions o;
        o.sensors = test::SimSensors::Mems;
        o.rate_hz = c.rate_hz;
        o.fix_every = int(c.rate_hz);
        o.seed = c.seed;
        o.mount_pitch_deg = 15.0;
        o.start_speed = 12.0;
        o.legs = {{8, 12}, {2.5, 0}, {29, 0}, {5, 10}, {5, 10}};
        o.duration_s = 49.5;
        test::SimRun run = test::simulate_drive(o);
        for (Channel& ch : run.ds.channels)
            if (ch.name == "gps_speed_kmh" || ch.name == "gps_course") {
                const std::vector<double> on_time = ch.values;
                const std::size_t d = std::size_t(c.late * o.fix_every);
                for (std::size_t k = d; k < on_time.size(); ++k) ch.values[k] = on_time[k - d];
            }
        const FusionConfig cfg = fusion_defaults_from_channels(run.ds);
        const auto smoothed = mono_rts_run(run.ds, cfg), forward = mono_forward_run(run.ds, cfg);
        ASSERT_EQ(smoothed.size(), 14u);
        const auto speed = [](const std::vector<Channel>& out, std::size_t k) {
            return std::hypot(values(out, "fused_vn")[k], values(out, "fused_ve")[k]);
        };
        const double east = std::cos(o.lat0_deg * 0.017453292519943295);
        double worst_forward = 0, worst_speed = 0, worst_pos = 0;
        for (std::size_t k = 0; k < run.ds.time.size(); ++k) {
            const double t = run.ds.time[k];
            if (t < 13.5 || t > 39.5) continue;  // from 3 s after the stop to its end
            worst_forward = std::max(worst_forward, speed(forward, k));
            worst_speed = std::max(worst_speed, speed(smoothed, k));
            const double dn = (values(smoothed, "fused_lat")[k] - run.truth.lat[k]) * 111132.0;
            const double de = (values(smoothed, "fused_lon")[k] - run.truth.lon[k]) * 111320.0 * east;
            worst_pos = std::max(worst_pos, std::hypot(dn, de));
        }
        SCOPED_TRACE(testing::Message() << "late " << c.late << " rate " << c.rate_hz << " seed " << c.seed);
        EXPECT_LE(worst_forward, 0.3);
        EXPECT_LE(worst_speed, 0.3);
        EXPECT_LE(worst_pos, 5.0);
    }
}

}  // namespace
}  // namespace lum
