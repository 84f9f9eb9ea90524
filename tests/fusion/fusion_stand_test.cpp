// What happens to a car while it stands, and what a receiver does meanwhile: the position modes
// against the truth of the simulated sensors, each case drawn from seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

void drop_channel(Dataset& ds, const std::string& name) {
    std::erase_if(ds.channels, [&](const Channel& c) { return c.name == name; });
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

const FusionMode kPositionModes[] = {FusionMode::Navigation, FusionMode::MonoAntenna};
const char* name_of(FusionMode m) { return m == FusionMode::Navigation ? "Navigation" : "MonoAntenna"; }

std::vector<Channel> fuse(const Dataset& ds, FusionMode mode) {
    FusionConfig cfg = fusion_defaults_from_channels(ds);
    cfg.mode = mode;
    return run_fusion(ds, cfg);
}

// Horizontal distance of the fused position from the truth, and the error of the horizontal speed
// shown, at sample k; infinite when NaN.
double off_truth(const test::SimRun& run, const std::vector<Channel>& out, std::size_t k) {
    const double lat = output(out, "fused_lat")[k], lon = output(out, "fused_lon")[k];
    const double north = (lat - run.truth.lat[k]) * kPi / 180.0 * 6367000.0;
    const double east = (lon - run.truth.lon[k]) * kPi / 180.0 * 6367000.0 * std::cos(run.truth.lat[k] * kPi / 180.0);
    const double d = std::hypot(north, east);
    return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}
double speed_error(const test::SimRun& run, const std::vector<Channel>& out, std::size_t k) {
    const double e = std::hypot(output(out, "fused_vn")[k], output(out, "fused_ve")[k]) -
                     std::hypot(run.truth.vn[k], run.truth.ve[k]);
    return std::isnan(e) ? std::numeric_limits<double>::infinity() : std::fabs(e);
}

// The worst errors from `from_s` on.
struct Worst {
    double pos = 0.0, speed = 0.0;
};
Worst worst_from(const test::SimRun& run, const std::vector<Channel>& out, double from_s) {
    Worst w;
    for (std::size_t k = 0; k < run.ds.time.size(); ++k)
        if (run.ds.time[k] >= from_s) {
            w.pos = std::fmax(w.pos, off_truth(run, out, k));
            w.speed = std::fmax(w.speed, speed_error(run, out, k));
        }
    return w;
}

// A parked car with a MEMS IMU and a plain receiver (1.5 m of white error an axis), saying 0 km/h.
test::SimOptions parked(double seconds, std::uint64_t seed) {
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
        const Worst w = worst_from(run, out, 5.0);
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
        test::SimOptions o = parked(70.0, seed);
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
        test::SimOptions o = parked(60.0, seed);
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
        test::SimOptions o = parked(t0 + seconds + 15.0, seed);
        o.spins.push_back({t0, seconds, ramp, rate});
        const Receiver& r = kReceivers[seed % 4];
        char what[160];
        std::snprintf(what, sizeof what, "turned %.0f° at %.1f °/s, seed %d, %s", angle, rate, int(seed), r.what);
        expect_held(under(o, r), what);
    }
}

// A straight drive at the legs' speeds with MEMS sensors, GNSS fixes every `fix_every` samples.
test::SimRun straight(std::vector<test::SimLeg> legs, int fix_every, std::uint64_t seed) {
    test::SimOptions o;
    o.path = test::SimPath::Line;
    o.legs = std::move(legs);
    o.duration_s = 0.0;
    for (const test::SimLeg& l : o.legs) o.duration_s += l.seconds;
    o.fix_every = fix_every;
    o.sensors = test::SimSensors::Mems;
    o.seed = seed;
    return test::simulate_drive(o);
}

// Stop-and-go in traffic, 4 stops of 2-20 s between drives to 3-12 m/s, the receiver (10 Hz)
// frozen from each stop until 3 s after the car leaves it: the last fix before a stop was still
// faster than `zupt_speed`, the held fix was then no stop, and the navigation filter drove the
// stopped car on for the whole stop. Each stop holds within 5 m and 1.5 m/s.
TEST(FusionStand, StopAndGoUnderAReceiverFrozenAtEachStopHoldsEachStop) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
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
        const int fix_every = 10;
        test::SimRun run = straight(legs, fix_every, seed);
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
        for (FusionMode mode : kPositionModes) {
            SCOPED_TRACE(std::string(name_of(mode)) + " seed " + std::to_string(seed) + " fix every " +
                         std::to_string(fix_every));
            const std::vector<Channel> out = fuse(run.ds, mode);
            ASSERT_FALSE(out.empty());
            const Worst w = worst_from(run, out, 0.0);
            std::printf("%s, stop-and-go frozen at each stop, seed %d, fix every %d: worst %.2f m, %.2f m/s\n",
                        name_of(mode), int(seed), fix_every, w.pos, w.speed);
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
        test::SimOptions o = parked(80.0, seed);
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
            const Worst w = worst_from(run, out, 5.0);
            std::printf("%s, %zu jumps of up to %.1f m, fix every %d: worst %.2f m, %.2f m/s\n", name_of(mode),
                        o.jumps.size(), largest, o.fix_every, w.pos, w.speed);
            EXPECT_LE(w.pos, largest + 2.0);
            EXPECT_LT(w.speed, 0.5);
        }
    }
}

}  // namespace
}  // namespace lum
