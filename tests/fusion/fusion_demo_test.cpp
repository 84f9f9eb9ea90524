// The demo recording of the build tree through every fusion mode with the default settings: its
// sensors are in the defaults' names and units, and every mode agrees with its own GPS track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "fusion/fusion.h"
#include "importers/read_data_file.h"
#include "support/fusion_recording.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

constexpr double kDeg = 0.017453292519943295;

const std::vector<double>& named(const Dataset& ds, const char* name) { return test::values(ds.channels, name); }

double quantile(std::vector<double> v, double q) {
    std::erase_if(v, [](double x) { return !std::isfinite(x); });
    if (v.empty()) return NAN;
    const std::size_t i = std::min(v.size() - 1, std::size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(i), v.end());
    return v[i];
}

struct Demo : ::testing::Test {
    void SetUp() override {
        const std::filesystem::path csv = test::binary_dir() / "demo.csv";
        if (!std::filesystem::exists(csv)) GTEST_SKIP() << "no demo recording";
        auto r = read_data_file(csv);
        ASSERT_TRUE(r.ok()) << r.error();
        ds = std::move(*r);
    }
    Dataset ds;
};

TEST_F(Demo, SensorsInTheDefaultsNamesAndUnits) {
    const FusionConfig c = fusion_defaults_from_channels(ds);
    for (const InputRef* in : {&c.ax, &c.ay, &c.az, &c.wx, &c.wy, &c.wz, &c.mx, &c.my, &c.mz}) EXPECT_TRUE(in->channel);
    // At rest on the grid: specific force up, 47 µT dipping down.
    EXPECT_NEAR(named(ds, "acc_z")[10], -9.81, 0.3);
    EXPECT_NEAR(named(ds, "mag_z")[10], 42.0, 2.0);
    // The yaw rate is the course's rate (°/s, clockwise positive) wherever the car is fast.
    const std::vector<double>&gz = named(ds, "gyr_z"), &course = named(ds, "gps_course"), &speed = named(ds, "gps_speed_kmh");
    std::vector<double> diff;
    for (std::size_t k = 100; k + 100 < ds.time.size(); k += 50) {
        if (speed[k] < 60.0) continue;
        const double rate = std::remainder(course[k + 50] - course[k - 50], 360.0) / (ds.time[k + 50] - ds.time[k - 50]);
        diff.push_back(std::fabs(rate - gz[k]));
    }
    EXPECT_LE(quantile(diff, 0.5), 1.0);
}

TEST_F(Demo, EveryModeAgreesWithTheGpsTrack) {
    const std::vector<double>&lat = named(ds, "gps_lat"), &lon = named(ds, "gps_lng"), &alt = named(ds, "gps_alt"),
                              &speed = named(ds, "gps_speed_kmh"), &course = named(ds, "gps_course");
    for (FusionMode mode : {FusionMode::Orientation, FusionMode::OrientationMag, FusionMode::Navigation,
                            FusionMode::MonoAntenna}) {
        FusionConfig c = fusion_defaults_from_channels(ds);
        c.mode = mode;
        const std::vector<Channel> out = run_fusion(ds, c);
        ASSERT_FALSE(out.empty());
        SCOPED_TRACE(int(mode));
        std::vector<double> pos, height, roll, pitch, yaw;
        const std::vector<double>&fr = test::values(out, "fused_roll"), &fp = test::values(out, "fused_pitch"),
                                  &fy = test::values(out, "fused_yaw");
        const bool positioned = mode == FusionMode::Navigation || mode == FusionMode::MonoAntenna;
        for (std::size_t k = 0; k < ds.time.size(); ++k) {
            roll.push_back(std::fabs(fr[k]));
            pitch.push_back(std::fabs(fp[k]));
            if (k > 0 && lat[k] == lat[k - 1] && lon[k] == lon[k - 1]) continue;  // held cells
            if (speed[k] > 20.0) yaw.push_back(std::fabs(std::remainder(fy[k] - course[k], 360.0)));
            if (!positioned) continue;
            const double dn = (test::values(out, "fused_lat")[k] - lat[k]) * kDeg * 6371000.0;
            const double de = (test::values(out, "fused_lon")[k] - lon[k]) * kDeg * 6371000.0 * std::cos(lat[k] * kDeg);
            pos.push_back(std::hypot(dn, de));
            height.push_back(std::fabs(test::values(out, "fused_alt")[k] - alt[k]));
        }
        // The demo starts on a launch from the grid: its first seconds are level too.
        const std::size_t first = std::min(roll.size(), std::size_t(500));
        EXPECT_LE(*std::max_element(roll.begin(), roll.begin() + std::ptrdiff_t(first)), 5.0);
        EXPECT_LE(*std::max_element(pitch.begin(), pitch.begin() + std::ptrdiff_t(first)), 5.0);
        EXPECT_LE(quantile(roll, 0.5), 5.0);
        EXPECT_LE(quantile(pitch, 0.5), 5.0);
        EXPECT_LE(quantile(yaw, 0.5), 5.0);
        if (positioned) {
            EXPECT_LE(quantile(pos, 0.5), 2.0);
            EXPECT_LE(quantile(pos, 0.95), 5.0);
            EXPECT_LE(quantile(height, 0.5), 3.0);
        }
    }
}

// Against the attitude the demo's inertial columns were made from (the road's slope, squat and dive
// with the longitudinal acceleration, roll out of the corners): every mode holds roll and pitch
// while moving, through the braking points where the accelerometer swings from +3 to −13 m/s² (the
// single-antenna roll as its filter gives it).
TEST_F(Demo, RollAndPitchFollowTheMotionModel) {
    const std::filesystem::path csv = test::binary_dir() / "demo_truth.csv";
    if (!std::filesystem::exists(csv)) GTEST_SKIP() << "no demo truth";
    auto truth = read_data_file(csv);
    ASSERT_TRUE(truth.ok()) << truth.error();
    const std::vector<double>&true_roll = named(*truth, "truth_roll"), &true_pitch = named(*truth, "truth_pitch"),
                              &speed = named(ds, "gps_speed_kmh");
    ASSERT_EQ(true_roll.size(), ds.time.size());
    for (FusionMode mode : {FusionMode::Orientation, FusionMode::OrientationMag, FusionMode::Navigation,
                            FusionMode::MonoAntenna}) {
        FusionConfig c = fusion_defaults_from_channels(ds);
        c.mode = mode;
        c.mono.roll_gyro_only = false;
        const std::vector<Channel> out = run_fusion(ds, c);
        SCOPED_TRACE(int(mode));
        for (auto [name, want] : {std::pair{"fused_roll", &true_roll}, std::pair{"fused_pitch", &true_pitch}}) {
            const std::vector<double>& got = test::values(out, name);
            std::vector<double> err;
            double sum = 0.0;
            for (std::size_t k = 0; k < ds.time.size(); ++k) {
                if (speed[k] < 3.6) continue;
                const double e = std::fabs(got[k] - (*want)[k]);
                err.push_back(std::isfinite(e) ? e : 1e9);
                sum += err.back() * err.back();
            }
            EXPECT_LE(std::sqrt(sum / double(err.size())), 1.5) << name << " RMS";
            EXPECT_LE(quantile(err, 0.95), 3.0) << name << " 95th percentile";
        }
    }
}

}  // namespace
}  // namespace lum
