// Defaults, input series and the edge cases of the navigation and orientation filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fusion/fusion.h"
#include "importers/motec.h"
#include "support/fusion_recording.h"
#include "support/fusion_sim.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

using test::chan;
using test::recording;
using test::values;

TEST(FusionDefaults, ExactNamesOnlyAndTheLongitudeFromGpsLng) {
    Dataset ds = recording(3, {});
    for (const char* n : {"gps_lat", "gps_lng", "src:acc_x", "gyr_z", "gyr_z", "gps_speed_kmh"})
        ds.channels.push_back(chan(n, {1, 2, 3}));
    ds.channels[4].values = {9, 9, 9};
    const FusionConfig c = fusion_defaults_from_channels(ds);
    EXPECT_EQ(c.mode, FusionMode::Navigation);
    EXPECT_EQ(c.gps_lat.channel, "gps_lat");
    EXPECT_EQ(c.gps_lon.channel, "gps_lng");
    EXPECT_EQ(c.gps_lat.mult, 0.017453292519943295);
    EXPECT_EQ(c.gps_lon.mult, 0.017453292519943295);
    EXPECT_FALSE(c.ax.channel);  // a merged-source prefix is not the exact name
    EXPECT_EQ(c.ax.mult, 1.0);
    EXPECT_EQ(c.wz.channel, "gyr_z");
    EXPECT_EQ(c.wz.mult, 0.017453292519943295);
    EXPECT_FALSE(c.mx.channel);
    EXPECT_EQ(c.mx.mult, 1.0);
    EXPECT_EQ(c.gps_speed.mult, 0.2777777777777778);
    // Two channels of that name: the first one's values.
    EXPECT_EQ(fusion_input_series(c.wz, ds), (std::vector<double>{1 * c.wz.mult, 2 * c.wz.mult, 3 * c.wz.mult}));
    EXPECT_EQ(fusion_defaults_from_channels(Dataset{}), FusionConfig{});
}

TEST(FusionInputs, CoefficientAndPrefilterLengthRule) {
    Dataset ds = recording(4, {}, {{"a", {1, 2, 3, 4}}, {"b", {1, 5, 1}}});
    ds.channels[1].time = std::vector<double>{0, 1, 2};
    EXPECT_EQ(fusion_input_series({"a", -2.0}, ds), (std::vector<double>{-2, -4, -6, -8}));
    EXPECT_FALSE(fusion_input_series({std::nullopt, 1.0}, ds));
    EXPECT_FALSE(fusion_input_series({"missing", 1.0}, ds));
    const Filter ma = Filter::moving_average(30.0);
    EXPECT_EQ(fusion_prefilter_series(ds, {"b", 1.0}, ma), (std::vector<double>{1, 5, 1}));  // other length
    EXPECT_EQ(fusion_prefilter_series(ds, {"a", 1.0}, Filter::none()), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_NE(fusion_prefilter_series(ds, {"a", 1.0}, ma), (std::vector<double>{1, 2, 3, 4}));
}

TEST(FusionAngles, EulerBranchesAndWrap) {
    struct Case {
        double w, x, y, z;
        double roll, pitch, yaw;
    };
    const double c10 = std::cos(kPi / 36), s10 = std::sin(kPi / 36);  // half of 10°
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        {1, 0, 0, 0, 0, 0, 0},
        {c10, 0, 0, -s10, 0, 0, 350},                     // yaw −10° comes out as 350
        {c10, s10, 0, 0, 10, 0, 0},                       // roll 10°
        {h, 0, h, 0, std::atan2(0.0, 1.0) * 57.3, 90, 0}, // pitch +90°: R20 = −1
        {h, 0, -h, 0, 0, -90, 0},                         // pitch −90°: R20 = +1, roll −atan2(R01, −R02)
    };
    for (const Case& c : cases) {
        const EulerDeg e = euler_from_quat(c.w, c.x, c.y, c.z);
        EXPECT_NEAR(e.roll, c.roll, 1e-9);
        EXPECT_NEAR(e.pitch, c.pitch, 1e-6);
        EXPECT_NEAR(e.yaw, c.yaw, 1e-9);
    }
    // A diverged state is NaN, not a valid-looking attitude.
    const EulerDeg bad = euler_from_quat(kNan, 0, 0, 0);
    EXPECT_TRUE(std::isnan(bad.roll) && std::isnan(bad.pitch) && std::isnan(bad.yaw));
    // 350° measured against 10° predicted is −20°; a corrupt course terminates.
    EXPECT_NEAR(wrap_angle((350.0 - 10.0) * kPi / 180) * 180 / kPi, -20.0, 1e-9);
    const double huge = wrap_angle(1e300);
    EXPECT_TRUE(std::fabs(huge) <= kPi);
}

TEST(FusionAngles, MagnetometerHeadingIsTiltCompensated) {
    for (double heading : {0.0, 30.0, 135.0, -100.0})
        for (auto [roll, pitch] : {std::pair{0.0, 0.0}, {10.0, 5.0}, {-20.0, 12.0}}) {
            const double r = roll * kPi / 180, p = pitch * kPi / 180, y = heading * kPi / 180;
            // Body field = Cᵀ·(22, 0, 42) for the Z-Y-X attitude (y, p, r).
            const double cr = std::cos(r), sr = std::sin(r), cp = std::cos(p), sp = std::sin(p), cy = std::cos(y),
                         sy = std::sin(y);
            const double C[9] = {cp * cy, sr * sp * cy - cr * sy, cr * sp * cy + sr * sy,
                                 cp * sy, sr * sp * sy + cr * cy, cr * sp * sy - sr * cy,
                                 -sp,     sr * cp,                cr * cp};
            const double n[3] = {22, 0, 42};
            const double mx = C[0] * n[0] + C[3] * n[1] + C[6] * n[2], my = C[1] * n[0] + C[4] * n[1] + C[7] * n[2],
                         mz = C[2] * n[0] + C[5] * n[1] + C[8] * n[2];
            EXPECT_NEAR(magnetometer_heading(mx, my, mz, r, p), y, 1e-9) << heading << " " << roll << " " << pitch;
        }
}

// A standing car at a fix held over every sample, with its specific force.
std::map<std::string, double> standing(double ax, double ay, double az) {
    return {{"acc_x", ax}, {"acc_y", ay}, {"acc_z", az}, {"gps_lat", 46.0}, {"gps_lng", 3.0}, {"gps_alt", 100.0}};
}

// The same values, an empty sample matching an empty one.
::testing::AssertionResult same_values(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " values against " << b.size();
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!(a[k] == b[k] || (std::isnan(a[k]) && std::isnan(b[k]))))
            return ::testing::AssertionFailure() << "sample " << k << ": " << a[k] << " against " << b[k];
    return ::testing::AssertionSuccess();
}

TEST(NavigationFilter, EmptyWithoutSamplesPositionOrFix) {
    EXPECT_TRUE(run_navigation_filter(recording(1, standing(0, 0, -9.81)), fusion_defaults_from_channels(
                                                                               recording(1, standing(0, 0, -9.81))))
                    .empty());
    Dataset ds = recording(5, standing(0, 0, -9.81));
    FusionConfig cfg = fusion_defaults_from_channels(ds);
    cfg.gps_lon.channel.reset();
    EXPECT_TRUE(run_navigation_filter(ds, cfg).empty());
    Dataset zero = recording(5, {{"gps_lat", 0.0}, {"gps_lng", 3.0}});
    EXPECT_TRUE(run_navigation_filter(zero, fusion_defaults_from_channels(zero)).empty());
}

TEST(NavigationFilter, FirstFixSkipsZeroLatitudeAndInvalidSamples) {
    Dataset ds = recording(6, {{"gps_lng", 0.0}},
                           {{"gps_lat", {0, 46, 46, 46, 46, 46}}, {"gps_valid", {1, 0, kNan, 1, 1, 1}}});
    const std::vector<Channel> out = run_navigation_filter(ds, fusion_defaults_from_channels(ds));
    ASSERT_EQ(out.size(), 9u);
    const char* names[] = {"fused_lat", "fused_lon",  "fused_alt",   "fused_vn", "fused_ve",
                           "fused_vd",  "fused_roll", "fused_pitch", "fused_yaw"};
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(out[i].name, names[i]);
        EXPECT_TRUE(out[i].is_virtual);
        EXPECT_FALSE(out[i].time);
        ASSERT_EQ(out[i].values.size(), 6u);
        EXPECT_TRUE(std::isnan(out[i].values[0]) && std::isnan(out[i].values[1])) << names[i];
        // NaN "gps_valid" counts as valid; without a course the heading is not known.
        EXPECT_EQ(std::isnan(out[i].values[2]), i == 8) << names[i];
    }
    EXPECT_EQ(out[1].values[2], 0.0);  // a longitude of exactly 0 is accepted
}

TEST(NavigationFilter, InitialAttitudeFromTheAccelerometerAndCourse) {
    const double g = 9.81, r10 = 10 * kPi / 180, p5 = 5 * kPi / 180;
    struct Case {
        std::map<std::string, double> ch;
        double roll, pitch, yaw;
    };
    auto with = [](std::map<std::string, double> m, double speed_kmh, double course) {
        m["gps_speed_kmh"] = speed_kmh;
        m["gps_course"] = course;
        return m;
    };
    const Case cases[] = {
        {standing(0, 0, -g), 0, 0, kNan},
        {standing(0, -g * std::sin(r10), -g * std::cos(r10)), 10, 0, kNan},
        {standing(g * std::sin(p5), 0, -g * std::cos(p5)), 0, 5, kNan},
        {standing(0.5, 0.5, 0.5), 0, 0, kNan},                   // |a| ≤ 1 m/s²: level
        {with(standing(0, 0, -g), 3.6, 40.0), 0, 0, kNan},       // speed equal to the gate: no heading yet
        {with(standing(0, 0, -g), 3.6 + 1e-9, 40.0), 0, 0, 40},  // just above: yaw = course
    };
    for (const Case& c : cases) {
        Dataset ds = recording(3, c.ch);
        const std::vector<Channel> out = run_navigation_filter(ds, fusion_defaults_from_channels(ds));
        ASSERT_EQ(out.size(), 9u);
        EXPECT_NEAR(values(out, "fused_roll")[0], c.roll, 1e-9);
        EXPECT_NEAR(values(out, "fused_pitch")[0], c.pitch, 1e-9);
        if (std::isnan(c.yaw))
            EXPECT_TRUE(std::isnan(values(out, "fused_yaw")[0]));
        else
            EXPECT_NEAR(values(out, "fused_yaw")[0], c.yaw, 1e-9);
    }
}

// A recording that starts with the car already under way, in a corner: the start is levelled on
// gravity, not on the car's own acceleration (it was 42° of roll off).
TEST(NavigationFilter, AStartUnderWayIsLevelledOnGravity) {
    test::SimOptions o;
    const double cut_s = 47.0;
    o.duration_s = cut_s + 30.0;
    const test::SimRun run = test::simulate_drive(o);
    const std::size_t cut = std::size_t(cut_s * o.rate_hz);
    Dataset ds = run.ds;
    ds.time.erase(ds.time.begin(), ds.time.begin() + std::ptrdiff_t(cut));
    for (Channel& ch : ds.channels) ch.values.erase(ch.values.begin(), ch.values.begin() + std::ptrdiff_t(cut));
    ASSERT_GT(std::fabs(run.truth.roll[cut]), 3.0) << "the cut falls in a corner";
    const std::vector<Channel> out = run_navigation_filter(ds, fusion_defaults_from_channels(ds));
    const std::vector<double>& roll = values(out, "fused_roll");
    const std::vector<double>& pitch = values(out, "fused_pitch");
    ASSERT_EQ(pitch.size(), ds.time.size());
    double worst = 0.0;
    for (std::size_t k = 0; k < std::size_t(5 * o.rate_hz); ++k)
        worst = std::max({worst, std::fabs(roll[k] - run.truth.roll[cut + k]), std::fabs(pitch[k] - run.truth.pitch[cut + k])});
    EXPECT_LT(worst, 2.0) << "degrees of roll or pitch over the first 5 s";
}

TEST(NavigationFilter, RepeatedFixesEqualRepeatsMarkedInvalid) {
    const std::size_t n = 40;
    std::vector<double> lat(n), valid(n, 1.0), lat_once(n);
    for (std::size_t k = 0; k < n; ++k) {
        lat[k] = 46.0 + 1e-5 * double(k / 10);  // a new fix every 10th sample, held between
        valid[k] = k % 10 == 0 ? 1.0 : 0.0;
    }
    const auto base = standing(0.2, 0.1, -9.7);
    Dataset held = recording(n, base, {});
    Dataset marked = recording(n, base, {{"gps_valid", valid}});
    for (Dataset* d : {&held, &marked})
        for (Channel& c : d->channels)
            if (c.name == "gps_lat") c.values = lat;
    const auto a = run_navigation_filter(held, fusion_defaults_from_channels(held));
    const auto b = run_navigation_filter(marked, fusion_defaults_from_channels(marked));
    ASSERT_EQ(a.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(same_values(a[i].values, b[i].values)) << a[i].name;
}

TEST(NavigationFilter, TimeStepsAreClamped) {
    auto run = [](std::vector<double> t) {
        Dataset ds = recording(t.size(), standing(0.3, 0.2, -9.6));
        ds.time = std::move(t);
        return run_navigation_filter(ds, fusion_defaults_from_channels(ds));
    };
    const auto gap = run({0, 0.01, 5.01}), one = run({0, 0.01, 1.01});
    const auto zero = run({0, 0.01, 0.01}), neg = run({0, 0.01, -3}), tiny = run({0, 0.01, 0.0101});
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_TRUE(same_values(gap[i].values, one[i].values));
        EXPECT_TRUE(same_values(zero[i].values, tiny[i].values));
        EXPECT_TRUE(same_values(neg[i].values, tiny[i].values));
    }
}

TEST(NavigationFilter, LongitudeIsWrappedAcrossTheAntimeridian) {
    // A car standing on the 180° meridian whose fixes fall on either side of it.
    const std::size_t n = 200;
    std::vector<double> lon(n);
    for (std::size_t k = 0; k < n; ++k) lon[k] = (k / 10) % 2 ? -179.999995 : 179.999995;
    Dataset ds = recording(n, {{"acc_z", -9.81}, {"gps_lat", 10.0}}, {{"gps_lng", lon}});
    const auto out = run_navigation_filter(ds, fusion_defaults_from_channels(ds));
    for (double v : values(out, "fused_lon")) {
        ASSERT_TRUE(v >= -180.0 && v < 180.0) << v;
        EXPECT_GT(std::fabs(v), 179.9999);  // near the meridian, not pulled across the globe
    }
}

TEST(NavigationFilter, NoSpeedMappingDoesNotStopAMovingCar) {
    test::SimOptions o;
    o.with_speed = false;
    const test::SimRun run = test::simulate_drive(o);
    const test::SimErrors e = test::sim_errors(run, run_navigation_filter(run.ds, fusion_defaults_from_channels(run.ds)), 40.0);
    // Position fixes alone: not as good as with the speed, far from a car pulled to a stop (hundreds of m).
    EXPECT_LE(e.pos, 0.5 * e.gnss_pos);
    EXPECT_LE(e.vel, 1.0);
}

TEST(NavigationFilter, FiniteOverAnHour) {
    test::SimOptions o;
    o.duration_s = 3600.0;
    o.rate_hz = 20.0;
    o.fix_every = 2;
    const test::SimRun run = test::simulate_drive(o);
    const test::SimErrors e = test::sim_errors(run, run_navigation_filter(run.ds, fusion_defaults_from_channels(run.ds)), 40.0);
    EXPECT_TRUE(e.finite);
    EXPECT_LE(e.pos, 0.5 * e.gnss_pos);
}

TEST(OrientationFilter, AttitudeFromGravityAndItsGates) {
    const double g = 9.81, phi = 12 * kPi / 180;
    Dataset one = recording(1, standing(0, 0, -g));
    EXPECT_TRUE(run_orientation_filter(one, fusion_defaults_from_channels(one), false).empty());
    struct Case {
        double ax, ay, az, roll;
    };
    for (const Case& c : {Case{0, 0, -g, 0}, Case{0, -g * std::sin(phi), -g * std::cos(phi), 12}}) {
        Dataset ds = recording(50, standing(c.ax, c.ay, c.az));
        const auto out = run_orientation_filter(ds, fusion_defaults_from_channels(ds), false);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].name, "fused_roll");
        EXPECT_EQ(out[1].name, "fused_pitch");
        EXPECT_EQ(out[2].name, "fused_yaw");
        EXPECT_NEAR(out[0].values.back(), c.roll, 1e-6);
        EXPECT_NEAR(out[1].values.back(), 0.0, 1e-6);
    }
    // A norm of 1.0 exactly does not set the starting attitude; the next sample does.
    Dataset first = recording(3, {}, {{"acc_x", {0, 0, 0}}, {"acc_y", {0, 0, -g * std::sin(phi)}},
                                      {"acc_z", {-1.0, -1.0, -g * std::cos(phi)}}});
    const auto out = run_orientation_filter(first, fusion_defaults_from_channels(first), false);
    EXPECT_NEAR(out[0].values[0], 12.0, 1e-9);
}

// A car turning at 0.1 rad/s over 1 s at 10 m/s, with or without a heading source.
std::vector<double> turning_yaw(bool with_course, std::vector<double> valid = {}) {
    std::map<std::string, double> ch = standing(0, 0, -9.81);
    ch["gyr_z"] = 0.1 * 180 / kPi;
    ch["gps_speed_kmh"] = 36.0;
    if (with_course) ch["gps_course"] = 90.0;
    std::map<std::string, std::vector<double>> series;
    if (!valid.empty()) series["gps_valid"] = valid;
    Dataset ds = recording(101, ch, series);
    FusionConfig cfg = fusion_defaults_from_channels(ds);
    cfg.comp_kinematic = false;
    return run_orientation_filter(ds, cfg, false)[2].values;
}

TEST(OrientationFilter, HeadingOnlyFromAMappedCourseOnValidSamples) {
    // No course mapping: the heading is not known, not north; the gyroscope alone gives none.
    for (double v : turning_yaw(false)) EXPECT_TRUE(std::isnan(v));
    // A course of 90°: set by the first sample, then held against the gyroscope's turn.
    const std::vector<double> course = turning_yaw(true);
    EXPECT_NEAR(course.front(), 90.0, 1e-9);
    EXPECT_GT(course.back(), 90.0);
    EXPECT_LT(course.back(), 90.0 + 5.729577951308232);
    // Every sample invalid: no heading; NaN validity: the course counts.
    for (double v : turning_yaw(true, std::vector<double>(101, 0.0))) EXPECT_TRUE(std::isnan(v));
    EXPECT_NEAR(turning_yaw(true, std::vector<double>(101, kNan)).back(), course.back(), 1e-12);
    // Valid from sample 50 on: empty until then, the course from there.
    std::vector<double> late(101, 0.0);
    std::fill(late.begin() + 50, late.end(), 1.0);
    const std::vector<double> from50 = turning_yaw(true, late);
    EXPECT_TRUE(std::isnan(from50[49]));
    EXPECT_NEAR(from50[50], 90.0, 1e-9);
}

TEST(OrientationFilter, CorruptCourseDoesNotHang) {
    std::map<std::string, double> ch = standing(0, 0, -9.81);
    ch["gps_speed_kmh"] = 36.0;
    ch["gps_course"] = 1e300;
    Dataset ds = recording(5, ch);
    EXPECT_EQ(run_orientation_filter(ds, fusion_defaults_from_channels(ds), false).size(), 3u);
}

TEST(FusionInputs, ChannelsOnTheirOwnAxesAreResampledOntoTheAccelerometerAxis) {
    test::SimOptions o;
    o.path = test::SimPath::Line;
    o.duration_s = 60.0;
    const test::SimRun run = test::simulate_drive(o);
    Dataset foreign = run.ds;
    for (Channel& c : foreign.channels) c.time = foreign.time;
    foreign.time = two_point_axis(60.0);
    const FusionConfig cfg = fusion_defaults_from_channels(run.ds);
    for (FusionMode mode : {FusionMode::Navigation, FusionMode::Orientation}) {
        FusionConfig c = cfg;
        c.mode = mode;
        const auto shared = run_fusion(run.ds, c), own = run_fusion(foreign, c);
        ASSERT_EQ(shared.size(), own.size());
        ASSERT_FALSE(own.empty());
        for (std::size_t i = 0; i < own.size(); ++i) {
            ASSERT_TRUE(own[i].time);
            EXPECT_EQ(*own[i].time, run.ds.time);
            EXPECT_FALSE(shared[i].time);
            EXPECT_TRUE(same_values(own[i].values, shared[i].values)) << own[i].name;
        }
    }
    // GNSS at its own 10 Hz axis: still a usable solution on the accelerometer's axis.
    Dataset gnss10 = foreign;
    for (Channel& c : gnss10.channels) {
        if (c.name.rfind("gps_", 0) != 0) continue;
        std::vector<double> t, v;
        for (std::size_t k = 0; k < c.values.size(); k += 10) {
            t.push_back((*c.time)[k]);
            v.push_back(c.values[k]);
        }
        c.time = t;
        c.values = v;
    }
    const auto out = run_navigation_filter(gnss10, cfg);
    ASSERT_EQ(out.size(), 9u);
    EXPECT_LE(test::sim_errors(run, out, 40.0).pos, 1.0);
}

// Every channel on an axis of its own, as the MoTeC reader gives them, and nothing that an input maps.
Dataset foreign_without_inputs() {
    Dataset ds;
    ds.time = two_point_axis(10.0);
    for (const char* name : {"Engine RPM", "gps_valid"}) {
        Channel c = chan(name, std::vector<double>(100, 1.0));
        c.time = std::vector<double>(100);
        for (std::size_t k = 0; k < 100; ++k) (*c.time)[k] = double(k) * 0.1;
        ds.channels.push_back(std::move(c));
    }
    return ds;
}

TEST(FusionInputs, ValidityOnItsOwnAxisWithoutAnyMappedInput) {
    std::vector<Dataset> files{foreign_without_inputs()};
    const auto real = test::realdata_path("motec/output.ld");
    if (std::filesystem::exists(real)) {
        auto r = read_motec_ld(real);
        ASSERT_TRUE(r.ok()) << r.error();
        r->channels[0].name = "gps_valid";
        files.push_back(std::move(*r));
    }
    for (const Dataset& ds : files) {
        FusionConfig defaults = fusion_defaults_from_channels(ds), unmapped = defaults;
        for (InputRef* in : {&unmapped.ax, &unmapped.ay, &unmapped.az, &unmapped.wx, &unmapped.wy, &unmapped.wz,
                             &unmapped.mx, &unmapped.my, &unmapped.mz, &unmapped.gps_lat, &unmapped.gps_lon,
                             &unmapped.gps_alt, &unmapped.gps_speed, &unmapped.gps_course})
            in->channel.reset();
        for (const FusionConfig* base : {&defaults, &unmapped}) {
            // No position: no channels; the orientation modes give their three on the shared axis.
            const std::pair<FusionMode, std::size_t> cases[] = {{FusionMode::Navigation, 0}, {FusionMode::MonoAntenna, 0},
                                                                {FusionMode::Orientation, 3}, {FusionMode::OrientationMag, 3}};
            for (auto [mode, count] : cases) {
                FusionConfig c = *base;
                c.mode = mode;
                const std::vector<Channel> out = run_fusion(ds, c);
                ASSERT_EQ(out.size(), count) << int(mode);
                for (const Channel& ch : out) EXPECT_EQ(ch.values.size(), ds.time.size());
            }
        }
    }
}

// A car at rest then accelerating along a line, its GNSS held between 10 Hz fixes or fresh at every
// sample: the held cells must not tilt the orientation.
TEST(OrientationFilter, HeldGnssCellsAreDifferentiatedFromFixToFix) {
    test::SimOptions o;
    o.path = test::SimPath::Line;
    o.duration_s = 60.0;
    const test::SimRun held = test::simulate_drive(o);
    o.fix_every = 1;
    const test::SimRun fresh = test::simulate_drive(o);
    const FusionConfig cfg = fusion_defaults_from_channels(held.ds);
    const test::SimErrors h = test::sim_errors(held, run_orientation_filter(held.ds, cfg, false), 15.0);
    const test::SimErrors f = test::sim_errors(fresh, run_orientation_filter(fresh.ds, cfg, false), 15.0);
    EXPECT_LE(h.pitch, 0.5);
    EXPECT_LE(h.pitch, f.pitch + 0.1);

    // A speed on an axis of its own brings a fix with each of its samples.
    Dataset own = held.ds;
    for (Channel& c : own.channels) {
        if (c.name != "gps_speed_kmh") continue;
        std::vector<double> t, v;
        for (std::size_t k = 0; k < c.values.size(); k += 10) {
            t.push_back(own.time[k]);
            v.push_back(c.values[k]);
        }
        c.time = t;
        c.values = v;
    }
    const test::SimErrors s = test::sim_errors(held, run_orientation_filter(own, cfg, false), 15.0);
    EXPECT_LE(s.pitch, 0.5);
}

// A level car braking at −13 m/s² for 1.5 s, the brake applied and released in a tenth of a second,
// straight or turning at 0.4 rad/s: the body does not tilt, so roll and pitch stay at 0. The GNSS
// speed is held between 10 Hz fixes, as a logger writes it.
TEST(OrientationFilter, ABrakeAppliedInATenthOfASecondDoesNotTiltTheCar) {
    const std::size_t n = 400;
    for (double rate : {0.0, 0.4}) {
        std::vector<double> ax(n), ay(n), v(n), speed(n), lat(n), wz(n, rate * 180 / kPi);
        double vel = 30.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double t = double(k) * 0.01;
            const double on = std::clamp((t - 1.0) / 0.1, 0.0, 1.0) - std::clamp((t - 2.5) / 0.1, 0.0, 1.0);
            ax[k] = -13.0 * on;
            if (k > 0) vel += 0.5 * (ax[k - 1] + ax[k]) * 0.01;
            v[k] = vel;
            ay[k] = vel * rate;  // towards the inside of a right-hander
            speed[k] = v[k - k % 10] * 3.6;
            lat[k] = 46.0 + 1e-5 * double(k / 10);  // a new fix moves on even at a steady speed
        }
        Dataset ds = recording(n, {{"acc_z", -9.81}},
                               {{"acc_x", ax}, {"acc_y", ay}, {"gyr_z", wz}, {"gps_speed_kmh", speed}, {"gps_lat", lat}});
        const auto out = run_orientation_filter(ds, fusion_defaults_from_channels(ds), false);
        double worst_roll = 0, worst_pitch = 0;
        for (std::size_t k = 0; k < n; ++k) {
            worst_roll = std::max(worst_roll, std::fabs(out[0].values[k]));
            worst_pitch = std::max(worst_pitch, std::fabs(out[1].values[k]));
        }
        SCOPED_TRACE(rate);
        EXPECT_LE(worst_pitch, 1.0);
        EXPECT_LE(worst_roll, 1.0);
    }
}

// 200 s level and still, gyroscope white noise only, the heading given once by the magnetometer's
// first sample and then by no source: the heading drifts at most 1° more than the gyroscope
// integrated alone (the bias estimated about the horizontal axes while the tilt wobbles turns it a
// little).
TEST(OrientationFilter, HeadingAtRestDriftsNoMoreThanTheGyroscope) {
    const std::size_t n = 20001;
    std::mt19937_64 rng(11);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::map<std::string, std::vector<double>> series;
    for (const char* name : {"acc_x", "acc_y", "acc_z", "gyr_x", "gyr_y", "gyr_z"}) series[name].resize(n);
    double integrated = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        series["acc_x"][k] = 0.02 * gauss(rng);
        series["acc_y"][k] = 0.02 * gauss(rng);
        series["acc_z"][k] = -9.81 + 0.02 * gauss(rng);
        for (const char* name : {"gyr_x", "gyr_y", "gyr_z"}) series[name][k] = 0.1 * gauss(rng);  // °/s
        if (k > 0) integrated += series["gyr_z"][k] * 0.01;
    }
    for (const char* name : {"mag_x", "mag_y", "mag_z"}) series[name].assign(n, 0.0);
    series["mag_x"][0] = 22.0;
    series["mag_z"][0] = 42.0;
    Dataset ds = recording(n, {}, series);
    const auto out = run_orientation_filter(ds, fusion_defaults_from_channels(ds), true);
    EXPECT_NEAR(std::remainder(out[2].values.front(), 360.0), 0.0, 0.5);
    const double drift = std::remainder(out[2].values.back() - out[2].values.front(), 360.0);
    EXPECT_LE(std::fabs(drift), std::fabs(integrated) + 1.0) << drift << " " << integrated;
    EXPECT_NEAR(out[0].values.back(), 0.0, 0.5);
    EXPECT_NEAR(out[1].values.back(), 0.0, 0.5);
}

// The circuit with MEMS sensors and its magnetometer: as it is, and with offsets that no Earth's
// field has (an uncalibrated phone's thousands of µT). Roll and pitch stay as good as with the GNSS
// course; a plain field's heading is used, one that cannot be the Earth's gives none.
TEST(OrientationFilter, AMagnetometerCostsAtMostTheHeading) {
    test::SimOptions o;
    o.sensors = test::SimSensors::Mems;
    o.duration_s = 90.0;
    const test::SimRun run = test::simulate_drive(o);
    FusionConfig cfg = fusion_defaults_from_channels(run.ds);
    const test::SimErrors course = test::sim_errors(run, run_orientation_filter(run.ds, cfg, false), 30.0);
    enum Heading { Follows, Empty };
    struct Case {
        const char* what;
        double offset[3];  // µT, body axes
        Heading heading;
    };
    const Case cases[] = {
        {"plain", {0, 0, 0}, Follows},
        {"2663 µT", {1200, -2100, 1100}, Empty},
        {"2600 µT to the right", {0, 2600, 300}, Empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dataset ds = run.ds;
        for (Channel& ch : ds.channels)
            for (int i = 0; i < 3; ++i)
                if (ch.name == std::string("mag_") + "xyz"[i])
                    for (double& v : ch.values) v += c.offset[i];
        const auto out = run_orientation_filter(ds, cfg, true);
        const test::SimErrors e = test::sim_errors(run, out, 30.0);
        std::printf("%s: roll %.3f pitch %.3f yaw %.3f (course: roll %.3f pitch %.3f)\n", c.what, e.roll, e.pitch,
                    e.yaw, course.roll, course.pitch);
        EXPECT_LE(e.roll, course.roll + 0.3);
        EXPECT_LE(e.pitch, course.pitch + 0.3);
        const std::vector<double>& yaw = values(out, "fused_yaw");
        if (c.heading == Follows) {
            EXPECT_LE(e.yaw, 2.0);
        }
        if (c.heading == Empty) {
            for (double v : yaw) ASSERT_TRUE(std::isnan(v));
        }
    }
}

TEST(FusionDispatch, EveryModeGivesItsChannels) {
    Dataset ds = recording(20, standing(0, 0, -9.81));
    FusionConfig c = fusion_defaults_from_channels(ds);
    const std::pair<FusionMode, std::size_t> cases[] = {
        {FusionMode::Navigation, 9}, {FusionMode::Orientation, 3}, {FusionMode::OrientationMag, 3},
        {FusionMode::MonoAntenna, 14}};
    for (auto [mode, count] : cases) {
        c.mode = mode;
        EXPECT_EQ(run_fusion(ds, c).size(), count);
    }
    EXPECT_TRUE(is_fusion_output("fused_beta"));
    EXPECT_FALSE(is_fusion_output("altitude"));
}

}  // namespace
}  // namespace lum
