/*
 * Simulates a car's drive with the inertial, magnetic and GNSS readings it would give, and scores
 * a fusion result against the true motion. Speed and turn rate come with their derivatives as
 * formulas of time; instant turns them into attitude and ideal readings; simulate_drive integrates
 * course and position, averages the readings over each sample and adds bias, noise and fixes.
 * Inside, angles are in radians and vectors in north-east-down or body axes, while recorded angles
 * are in degrees. The seed fixes the random draws, so their order is part of the result.
 */
#include "support/fusion_sim.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <iterator>
#include <limits>
#include <random>

#include <fmt/format.h>

namespace lum::test {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
constexpr double kE2 = 0.0066943799901413165;
constexpr double kOmega = 7.2921151467e-05;
constexpr double kAccel = 10.0;  // seconds to reach the speed after the rest
// Body attitude from the accelerations: roll outwards, nose up when accelerating, sideslip.
constexpr double kRollPerAcc = 0.5 * kDeg, kPitchPerAcc = 0.3 * kDeg;

struct Radii {
    // With the height added, rm converts metres north into latitude, and rn times the cosine of
    // the latitude converts metres east into longitude.
    double rm, rn;
};
Radii radii(double lat) {
    const double s = std::sin(lat), d = 1.0 - kE2 * s * s;
    return {6335439.3272928195 / std::pow(d, 1.5), 6378137.0 / std::sqrt(d)};
}
// Takes radians and metres and returns a positive number in m/s²; instant subtracts it from the
// down component.
double gravity(double lat, double h) {
    const double s2 = std::sin(lat) * std::sin(lat);
    return 9.7803254335 * (1.0 + 0.00193185265241 * s2) / std::sqrt(1.0 - kE2 * s2) -
           (3.087691089e-06 - 4.397731e-09 * s2) * h + 7.21e-13 * h * h;
}

double cruise_speed(SimPath p) {
    switch (p) {
        case SimPath::Line: return 30.0;
        case SimPath::Circuit: return 25.0;
        case SimPath::FigureEight: return 15.0;
        case SimPath::Corners: return 30.0;
        case SimPath::Drive: return 30.0;
        case SimPath::Braking: return 25.0;
    }
    return 0.0;
}

// One piece of the Drive lap: `len` seconds from its start speed to `v_end` (smoothly), turning by
// `turn` radians (clockwise positive) meanwhile.
struct DrivePiece {
    double len, v_end, turn;
};
constexpr double kDeg90 = kPi / 2;
// The lap takes 67 s and has to close: the last v_end is the start speed of the first piece and
// equals the Drive's cruise speed. If they differ, the speed jumps where the lap joins.
constexpr DrivePiece kDriveLap[] = {
    {8.0, 30.0, 0.0},             // straight
    {3.0, 15.0, 0.0},             // braking
    {6.0, 15.0, kDeg90},          // right-hander
    {6.0, 28.0, 0.0},             // accelerating out
    {5.0, 28.0, -kDeg90 / 3},     // fast left
    {5.0, 28.0, 0.0},             // straight
    {4.0, 12.0, 0.0},             // hard braking
    {8.0, 12.0, 2 * kDeg90},      // hairpin right
    {10.0, 30.0, 0.0},            // accelerating
    {6.0, 30.0, kDeg90 / 2},      // sweeping right
    {6.0, 30.0, 0.0},             // straight
};

// The Drive piece at `tau` seconds after the start's acceleration, its start speed and time into it.
const DrivePiece& drive_piece(double tau, double& v0, double& into) {
    double lap = 0.0;
    for (const DrivePiece& p : kDriveLap) lap += p.len;
    // At tau = 70 the 67 s lap has started again and into is 3 s in the first straight; at tau =
    // 10 it is 2 s in the braking piece, with v0 = 30.
    into = std::fmod(tau, lap);
    v0 = kDriveLap[std::size(kDriveLap) - 1].v_end;
    for (const DrivePiece& p : kDriveLap) {
        if (into < p.len) return p;
        into -= p.len;
        v0 = p.v_end;
    }
    // Reached only if rounding leaves the time just past the last piece. v0 is then the lap's
    // closing speed, which fits the first piece.
    return kDriveLap[0];
}

// A plateau of `a` (a turn rate, an acceleration) lasting `len` seconds with cosine ramps of `ramp`
// seconds: it adds up to a·(len − ramp).
void bump(double tau, double len, double ramp, double a, double& r, double& rd) {
    // Needs len to be at least twice the ramp, or the two ramps overlap and the curve jumps. With
    // len 12, ramp 2 and a = π/10, the sum is 10 · π/10 = π, a half turn.
    r = rd = 0.0;
    if (tau < 0 || tau > len) return;
    if (tau < ramp) {
        r = a * (1 - std::cos(kPi * tau / ramp)) / 2;
        rd = a * kPi / (2 * ramp) * std::sin(kPi * tau / ramp);
    } else if (tau > len - ramp) {
        const double u = len - tau;
        r = a * (1 - std::cos(kPi * u / ramp)) / 2;
        rd = -a * kPi / (2 * ramp) * std::sin(kPi * u / ramp);
    } else {
        r = a;
    }
}

// What `bump` has added up to by `tau`.
double bump_integral(double tau, double len, double ramp, double a) {
    // Integral of the rising ramp, a·ramp/2 at its end. The falling ramp mirrors it, so the last
    // return subtracts from the total what is still to come.
    const auto rise = [&](double u) { return a / 2 * (u - ramp / kPi * std::sin(kPi * u / ramp)); };
    if (tau <= 0) return 0.0;
    if (tau >= len) return a * (len - ramp);
    if (tau < ramp) return rise(tau);
    if (tau <= len - ramp) return a * ramp / 2 + a * (tau - ramp);
    return a * (len - ramp) - rise(len - tau);
}

// One piece of the Braking lap: `len` seconds at a longitudinal acceleration `acc` reached and left
// in 0.3 s, turning by `turn` radians (clockwise positive) meanwhile with 1 s ramps of the rate.
struct RacePiece {
    double len, acc, turn;
};
// The launch lasts 5.3 s: 25 m/s at 5 m/s² takes 5 s, and one ramp is added because the two ramps
// together lose one ramp's worth of acceleration.
constexpr double kAccRamp = 0.3, kTurnRamp = 1.0, kRaceLaunch = 25.0 / 5.0 + kAccRamp;
// The speed changes are +30.6, -33.6, +18, -10, -10.8 and +5.8 m/s and must add up to zero, so
// that each lap starts again at 25 m/s. A length written as change / acc + kAccRamp yields exactly
// that change.
constexpr RacePiece kRaceLap[] = {
    {(55.6 - 25.0) / 5.0 + kAccRamp, 5.0, 0.0},              // full throttle to 200 km/h
    {1.5, 0.0, 0.0},                                         // flat out
    {33.6 / 13.0 + kAccRamp, -13.0, 0.0},                    // hard braking to 22 m/s
    {kPi / 2 / (14.7 / 22.0) + kTurnRamp, 0.0, kPi / 2},     // 1.5 g right-hander
    {18.0 / 5.0 + kAccRamp, 5.0, 0.0},                       // full-throttle exit to 40 m/s
    {10.0 / 13.0 + kAccRamp, -13.0, 0.0},                    // hard braking to 30 m/s
    {10.8 / 4.0 + kAccRamp, -4.0, -kPi * 5 / 18},            // braking while turning in, left
    {5.8 / 5.0 + kAccRamp, 5.0, 0.0},                        // full-throttle exit
};

// The Braking piece at `tau` seconds after the launch, its start speed and time into it.
const RacePiece& race_piece(double tau, double& v0, double& into) {
    double lap = 0.0;
    for (const RacePiece& p : kRaceLap) lap += p.len;
    into = std::fmod(tau, lap);
    v0 = 25.0;
    for (const RacePiece& p : kRaceLap) {
        if (into < p.len) return p;
        into -= p.len;
        // Same total as bump gives: the first piece adds 5 · 6.12 = 30.6 m/s, so the next starts
        // at 55.6.
        v0 += p.acc * (p.len - kAccRamp);
    }
    return kRaceLap[0];
}

// Speed and its derivatives on the Braking path: a full-throttle launch to 25 m/s, then the laps.
void race_speed(double tau, double& v, double& vd, double& vdd) {
    if (tau < kRaceLaunch) {
        v = bump_integral(tau, kRaceLaunch, kAccRamp, 5.0);
        bump(tau, kRaceLaunch, kAccRamp, 5.0, vd, vdd);
        return;
    }
    double v0, into;
    const RacePiece& p = race_piece(tau - kRaceLaunch, v0, into);
    // The speed is the exact integral of the acceleration that bump returns on the next line, so
    // velocity and accelerometer readings agree. Both calls must get the same length, ramp and
    // height.
    v = v0 + bump_integral(into, p.len, kAccRamp, p.acc);
    bump(into, p.len, kAccRamp, p.acc, vd, vdd);
}

// Speed along the legs: each from the speed before it to its own, smoothly; the last one's after them.
void leg_speed(const SimOptions& o, double t, double& v, double& vd, double& vdd) {
    double from = o.start_speed, begin = 0.0;
    vd = vdd = 0.0;
    for (const SimLeg& leg : o.legs) {
        // A leg of zero seconds does not pass this test, so it never reaches the division; its
        // speed simply takes effect at once.
        if (t < begin + leg.seconds) {
            const double u = (t - begin) / leg.seconds, dv = leg.speed - from;
            // The curve 3u² - 2u³ starts and ends with zero slope, so the acceleration is
            // continuous from leg to leg. It peaks halfway at 1.5 times the mean.
            v = from + dv * u * u * (3 - 2 * u);
            vd = dv * 6 * u * (1 - u) / leg.seconds;
            vdd = dv * (6 - 12 * u) / (leg.seconds * leg.seconds);
            return;
        }
        begin += leg.seconds;
        from = leg.speed;
    }
    v = from;
}

// Speed with its first two derivatives: a smooth start, then constant (the Drive: its pieces).
void speed(const SimOptions& o, double t, double& v, double& vd, double& vdd) {
    const SimPath path = o.path;
    const double rest = o.rest_s;
    // Legs replace the path's speed profile altogether, including the rest at the start.
    if (!o.legs.empty()) return leg_speed(o, t, v, vd, vdd);
    const double vt = cruise_speed(path);
    v = vd = vdd = 0.0;
    if (t < rest) return;
    if (path == SimPath::Braking) return race_speed(t - rest, v, vd, vdd);
    if (path == SimPath::Drive && t >= rest + kAccel) {
        double v0, into;
        const DrivePiece& p = drive_piece(t - rest - kAccel, v0, into);
        const double u = into / p.len, dv = p.v_end - v0;
        v = v0 + dv * u * u * (3 - 2 * u);
        vd = dv * 6 * u * (1 - u) / p.len;
        vdd = dv * (6 - 12 * u) / (p.len * p.len);
        return;
    }
    const double u = std::min((t - rest) / kAccel, 1.0);
    v = vt * u * u * (3 - 2 * u);
    // Once cruising, the derivatives stay at the zeros set above. With u held at 1 the second
    // formula would still give -6 · vt / kAccel², -1.8 m/s³ at 30 m/s.
    if (u < 1.0) {
        vd = vt * 6 * u * (1 - u) / kAccel;
        vdd = vt * (6 - 12 * u) / (kAccel * kAccel);
    }
}


// Course rate (clockwise positive) and its derivative.
void course_rate(SimPath path, double rest, double t, double& r, double& rd) {
    r = rd = 0.0;
    if (path == SimPath::Braking) {
        if (t - rest < kRaceLaunch) return;
        double v0, into;
        const RacePiece& p = race_piece(t - rest - kRaceLaunch, v0, into);
        // Dividing by the length less one ramp makes the bump add up to exactly p.turn.
        if (p.turn != 0.0) bump(into, p.len, kTurnRamp, p.turn / (p.len - kTurnRamp), r, rd);
        return;
    }
    const double tau = t - rest - kAccel;
    // Turning starts only once cruise speed is reached, so the turn radii follow from a constant
    // speed on the simple paths.
    if (tau < 0 || path == SimPath::Line) return;
    if (path == SimPath::Drive) {
        double v0, into;
        const DrivePiece& p = drive_piece(tau, v0, into);
        if (p.turn == 0.0) return;
        // The ramp is at most 2 s and never more than 1/2.5 of the piece, which leaves a plateau
        // between the two ramps that bump needs.
        const double ramp = std::min(2.0, p.len / 2.5);
        bump(into, p.len, ramp, p.turn / (p.len - ramp), r, rd);
        return;
    }
    if (path == SimPath::Circuit) {  // 8 s straights and 180° right-handers of 12 s
        const double phase = std::fmod(tau, 20.0);
        // During the straight phase - 8 is negative and bump returns zero. The turn then adds up
        // to π/10 · (12 - 2) = π.
        bump(phase - 8.0, 12.0, 2.0, kPi / 10.0, r, rd);
        return;
    }
    if (path == SimPath::Corners) {  // 8 s straights and 90° right-handers of 6 s
        const double phase = std::fmod(tau, 14.0);
        bump(phase - 8.0, 6.0, 2.0, kPi / 8.0, r, rd);
        return;
    }
    // At 15 m/s a 40 m radius needs 0.375 rad/s. The extra 2 s make up for the ramps, so each loop
    // turns through exactly 2π before the direction changes.
    const double a = cruise_speed(path) / 40.0, len = 2 * kPi / a + 2.0;  // circles of 40 m, right then left
    const double phase = std::fmod(tau, 2 * len);
    if (phase < len) {
        bump(phase, len, 2.0, a, r, rd);
    } else {
        bump(phase - len, len, 2.0, -a, r, rd);
    }
}

// Course rate with the turns on the spot.
void turn_rate(const SimOptions& o, double t, double& r, double& rd) {
    // Legs bring their own speeds, so the path's turns are switched off with them and the course
    // changes through the spins alone.
    course_rate(o.legs.empty() ? o.path : SimPath::Line, o.rest_s, t, r, rd);
    for (const SimSpin& s : o.spins) {
        double a, ad;
        // The spin rate is given in degrees per second and s.seconds includes both ramps. Spins
        // that overlap in time, or fall into a turn of the path, add up.
        bump(t - s.t0, s.seconds, s.ramp, s.rate * kDeg, a, ad);
        r += a;
        rd += ad;
    }
}

// The rockings' roll and pitch at t (radians) and their rates.
void rocking(const SimOptions& o, double t, double& roll, double& roll_d, double& pitch, double& pitch_d) {
    roll = roll_d = pitch = pitch_d = 0.0;
    for (const SimRock& r : o.rocks) {
        const double u = t - r.t0;
        if (u <= 0.0) continue;
        // The swing fades with a quarter of r.seconds, so about 2% is left when that time is over.
        // The tilt settles within a second or two and then stays for the rest of the run.
        const double tau = r.seconds / 4, settle = std::exp(-u / 0.4), damp = std::exp(-u / tau);
        const auto swing = [&](double tilt, double amp, double hz, double& a, double& ad) {
            const double w = 2 * kPi * hz;
            a += (tilt * (1 - settle) + amp * damp * std::sin(w * u)) * kDeg;
            // Exact derivative of the line above. The gyro readings are built from it, so a change
            // to the angle has to be made here as well.
            ad += (tilt * settle / 0.4 + amp * damp * (w * std::cos(w * u) - std::sin(w * u) / tau)) * kDeg;
        };
        swing(r.tilt_roll_deg, r.roll_deg, r.roll_hz, roll, roll_d);
        swing(r.tilt_pitch_deg, r.pitch_deg, r.pitch_hz, pitch, pitch_d);
    }
}

using V3 = std::array<double, 3>;
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The sensors' axes on the car: a vector in the car's body axes seen in the sensors' axes.
struct Mount {
    double m[9];  // sensor to body, Y-X (pitch, then roll)
    Mount(double roll, double pitch) {
        const double cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch);
        const double r[9] = {cp, sp * sr, sp * cr, 0, cr, -sr, -sp, cp * sr, cp * cr};
        std::copy(r, r + 9, m);
    }
    V3 to_sensor(const V3& b) const {
        // Reads m by columns, which applies the transpose and so the inverse of the rotation. With
        // both mounting angles zero the vector comes back unchanged.
        return {m[0] * b[0] + m[3] * b[1] + m[6] * b[2], m[1] * b[0] + m[4] * b[1] + m[7] * b[2],
                m[2] * b[0] + m[5] * b[1] + m[8] * b[2]};
    }
};

struct Instant {
    V3 gyro, acc, mag;
    double roll, pitch, yaw, beta, vn, ve;
};

// Computes the ideal readings and the attitude for one moment. Speed, turn rate and rocking depend
// on t alone, while chi, lat and alt come from the caller's integration, so they must belong to
// the same t.
Instant instant(const SimOptions& o, double t, double chi, double lat, double alt) {
    const double beta_per_acc = o.beta_deg_per_acc * kDeg;
    double v, vd, vdd, cr, crd;
    speed(o, t, v, vd, vdd);
    turn_rate(o, t, cr, crd);
    double rock_roll, rock_roll_d, rock_pitch, rock_pitch_d;
    rocking(o, t, rock_roll, rock_roll_d, rock_pitch, rock_pitch_d);
    // Sideways acceleration is speed times course rate; its derivative is needed because roll and
    // sideslip follow it and their rates enter the gyro.
    const double alat = v * cr, alat_d = vd * cr + v * crd;
    // In a right-hand turn alat is positive and the roll negative, so the body leans to the left,
    // out of the turn: 10 m/s² gives -5°.
    const double roll = -kRollPerAcc * alat + rock_roll, roll_d = -kRollPerAcc * alat_d + rock_roll_d;
    const double beta = beta_per_acc * alat, beta_d = beta_per_acc * alat_d;  // heading minus track
    const double pitch = kPitchPerAcc * vd + rock_pitch, pitch_d = kPitchPerAcc * vdd + rock_pitch_d;
    const double yaw = chi + beta, yaw_d = cr + beta_d;
    // Rates of the yaw, pitch and roll angles are not yet rates about the body axes; this converts
    // them in the same yaw, pitch, roll order as the matrix below.
    const V3 body_rate{roll_d - yaw_d * std::sin(pitch),
                       pitch_d * std::cos(roll) + yaw_d * std::cos(pitch) * std::sin(roll),
                       -pitch_d * std::sin(roll) + yaw_d * std::cos(pitch) * std::cos(roll)};
    // Here cr_ is the cosine of the roll; cr without the underscore is the course rate from above.
    const double cr_ = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch),
                 cy = std::cos(yaw), sy = std::sin(yaw);
    // Body to NED, Z-Y-X.
    const double C[9] = {cp * cy, sr * sp * cy - cr_ * sy, cr_ * sp * cy + sr * sy,
                         cp * sy, sr * sp * sy + cr_ * cy, cr_ * sp * sy - sr * cy,
                         -sp,     sr * cp,                 cr_ * cp};
    auto to_body = [&](const V3& n) {
        // C takes body to north-east-down, so multiplying by its columns goes the other way.
        return V3{C[0] * n[0] + C[3] * n[1] + C[6] * n[2], C[1] * n[0] + C[4] * n[1] + C[7] * n[2],
                  C[2] * n[0] + C[5] * n[1] + C[8] * n[2]};
    };
    const Radii r = radii(lat);
    const V3 vel{v * std::cos(chi), v * std::sin(chi), 0.0};
    const V3 acc_n{vd * std::cos(chi) - v * cr * std::sin(chi), vd * std::sin(chi) + v * cr * std::cos(chi), 0.0};
    const V3 wie{kOmega * std::cos(lat), 0.0, -kOmega * std::sin(lat)};
    // Rotation of the local north-east-down axes as the car moves over the curved Earth. The
    // tangent of the latitude rules out runs at the poles.
    const V3 wen{vel[1] / (r.rn + alt), -vel[0] / (r.rm + alt), -vel[1] * std::tan(lat) / (r.rn + alt)};
    const V3 win_b = to_body({wie[0] + wen[0], wie[1] + wen[1], wie[2] + wen[2]});
    const V3 cor = cross({2 * wie[0] + wen[0], 2 * wie[1] + wen[1], 2 * wie[2] + wen[2]}, vel);
    const double g = gravity(lat, alt);
    Instant out;
    // body_rate is relative to the local axes, but a gyro measures against inertial space, so the
    // Earth's rotation and the transport rate are added.
    for (int i = 0; i < 3; ++i) out.gyro[std::size_t(i)] = body_rate[std::size_t(i)] + win_b[std::size_t(i)];
    // An accelerometer senses motion without gravity's own pull, hence the minus: a level car at
    // rest reads about -9.8 on the down axis.
    out.acc = to_body({acc_n[0] + cor[0], acc_n[1] + cor[1], acc_n[2] + cor[2] - g});
    // The field has no east part, so magnetic and true north coincide in the simulation.
    out.mag = to_body({22.0, 0.0, 42.0});
    out.roll = roll;
    out.pitch = pitch;
    out.yaw = yaw;
    out.beta = beta;
    out.vn = vel[0];
    out.ve = vel[1];
    return out;
}

double wrap360(double deg) {
    double d = std::fmod(deg, 360.0);
    // fmod keeps the sign of its argument, so -90 stays -90 and becomes 270 here.
    return d < 0 ? d + 360.0 : d;
}

Channel make(const char* name, std::vector<double> v) {
    Channel c;
    c.name = name;
    c.values = std::move(v);
    return c;
}

const Channel* named(const Dataset& ds, const char* name) {
    for (const Channel& c : ds.channels)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace

SimRun simulate_drive(const SimOptions& o) {
    // Both ends are sampled: 10 s at 100 Hz give 1001 samples.
    const std::size_t n = std::size_t(std::llround(o.duration_s * o.rate_hz)) + 1;
    constexpr int m = 10;  // integration substeps per IMU sample
    const double h = 1.0 / (o.rate_hz * m);
    // Vibration has its own generator and distribution, so switching it on adds shaking without
    // shifting the draws for bias, noise and fixes.
    std::mt19937_64 rng(o.seed), vibration(o.seed + 1000);
    std::normal_distribution<double> gauss(0.0, 1.0), shake(0.0, 1.0);
    const bool mems = o.sensors == SimSensors::Mems;
    V3 acc_bias, gyro_bias, gyro_drift{0, 0, 0};
    if (mems) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        auto sign = [&] { return unit(rng) < 0.5 ? -1.0 : 1.0; };
        // The size stays between 0.02 and 0.03 m/s² and only the sign is free, so no run gets a
        // bias near zero.
        for (double& b : acc_bias) b = sign() * (0.02 + 0.01 * unit(rng));
        for (double& b : gyro_bias) b = sign() * (0.02 + 0.03 * unit(rng)) * kDeg;
    } else {
        for (double& b : acc_bias) b = 0.05 * gauss(rng);
        for (double& b : gyro_bias) b = 0.0017 * gauss(rng);
    }
    // Per sample: white noise of the random walks, and the bias instability as a Gauss-Markov drift.
    const double dt_s = 1.0 / o.rate_hz;
    // Dividing by 60 turns a figure per root hour into one per root second, and dividing by the
    // root of the interval gives the noise of one sample: 0.0083 m/s² at 100 Hz.
    const double acc_white = mems ? 0.05 / 60.0 / std::sqrt(dt_s) : 0.05;
    const double gyro_white = mems ? 0.75 / 60.0 * kDeg / std::sqrt(dt_s) : 0.003;
    const double mag_white = mems ? 0.5 : 0.2;
    constexpr double kDriftTau = 300.0, kDriftSigma = 10.0 / 3600.0 * kDeg;
    const double drift_keep = std::exp(-dt_s / kDriftTau),
                 drift_step = kDriftSigma * std::sqrt(1.0 - drift_keep * drift_keep);
    const double fix_h = o.fix_sigma_m > 0.0 ? o.fix_sigma_m : mems ? 1.5 : 1.0, fix_v = mems ? 3.0 : 2.0, fix_vel = mems ? 0.1 : 0.05;

    SimRun run;
    Dataset& ds = run.ds;
    ds.source = "sim.csv";
    ds.time.resize(n);
    std::vector<std::vector<double>> ch(15, std::vector<double>(n));
    SimTruth& tr = run.truth;
    for (auto* v : {&tr.lat, &tr.lon, &tr.alt, &tr.vn, &tr.ve, &tr.vd, &tr.roll, &tr.pitch, &tr.yaw, &tr.beta})
        v->resize(n);

    const Mount mount(o.mount_roll_deg * kDeg, o.mount_pitch_deg * kDeg);
    double chi = o.course0_deg * kDeg, lat = o.lat0_deg * kDeg, lon = o.lon0_deg * kDeg;
    const double alt = o.alt0_m;
    V3 gsum{}, asum{};
    Instant prev = instant(o, 0.0, chi, lat, alt);
    double fix[6] = {};
    for (std::size_t k = 0; k < n; ++k) {
        const double t = double(k) / o.rate_hz;
        const Instant now = k == 0 ? prev : instant(o, t, chi, lat, alt);
        // The IMU sample of k is the mean over the interval ending at it.
        V3 gyro = now.gyro, acc = now.acc;
        if (k > 0)
            for (int i = 0; i < 3; ++i) {
                // Trapezoid mean over ten substeps: half of the previous sample, nine points
                // between and half of this one make a total weight of 10. The sums were filled at
                // the end of the previous pass.
                gyro[std::size_t(i)] = (gsum[std::size_t(i)] + 0.5 * now.gyro[std::size_t(i)]) / m;
                acc[std::size_t(i)] = (asum[std::size_t(i)] + 0.5 * now.acc[std::size_t(i)]) / m;
            }
        ds.time[k] = t;
        V3 mag = now.mag;
        // Turned into the sensors' axes before the errors go on, so bias and noise belong to the
        // sensor axes and not to the car's.
        for (V3* v : {&gyro, &acc, &mag}) *v = mount.to_sensor(*v);
        for (int i = 0; i < 3; ++i) {
            const std::size_t a = std::size_t(i);
            if (mems) gyro_drift[a] = drift_keep * gyro_drift[a] + drift_step * gauss(rng);
            ch[a][k] = acc[a] + acc_bias[a] + acc_white * gauss(rng);
            ch[3 + a][k] = (gyro[a] + gyro_bias[a] + gyro_drift[a] + gyro_white * gauss(rng)) / kDeg;
            if (o.vibration_acc > 0.0 || o.vibration_gyro_deg > 0.0) {
                ch[a][k] += o.vibration_acc * shake(vibration);
                ch[3 + a][k] += o.vibration_gyro_deg * shake(vibration);
            }
            ch[6 + a][k] = mag[a] + mag_white * gauss(rng);
        }
        tr.lat[k] = lat / kDeg;
        tr.lon[k] = lon / kDeg;
        tr.alt[k] = alt;
        tr.vn[k] = now.vn;
        tr.ve[k] = now.ve;
        tr.vd[k] = 0.0;
        tr.roll[k] = now.roll / kDeg;
        tr.pitch[k] = now.pitch / kDeg;
        tr.yaw[k] = wrap360(now.yaw / kDeg);
        tr.beta[k] = now.beta / kDeg;
        // fix_every must be at least 1. Between fixes the last one is repeated in the channels, as
        // fix keeps its contents from pass to pass.
        if (k % std::size_t(o.fix_every) == 0) {
            const Radii r = radii(lat);
            const double vn = now.vn + fix_vel * gauss(rng), ve = now.ve + fix_vel * gauss(rng);
            double jn = 0.0, je = 0.0;
            // Offsets are in metres and apply from t0 up to but not including t1; jumps that
            // overlap add up.
            for (const SimJump& j : o.jumps)
                if (t >= j.t0 && t < j.t1) {
                    jn += j.north;
                    je += j.east;
                }
            fix[0] = (lat + (fix_h * gauss(rng) + jn) / (r.rm + alt)) / kDeg;
            fix[1] = (lon + (fix_h * gauss(rng) + je) / ((r.rn + alt) * std::cos(lat))) / kDeg;
            fix[2] = alt + fix_v * gauss(rng);
            fix[3] = std::hypot(vn, ve) * 3.6;
            // Speed and course come from the same noisy velocity, so at a standstill the course is
            // pure noise and may point anywhere.
            fix[4] = wrap360(std::atan2(ve, vn) / kDeg);
            fix[5] = 1.0;
        }
        for (int i = 0; i < 6; ++i) ch[std::size_t(9 + i)][k] = fix[i];

        // Integrate to the next sample; sums hold the trapezoid weights of its interval.
        gsum = {0.5 * now.gyro[0], 0.5 * now.gyro[1], 0.5 * now.gyro[2]};
        asum = {0.5 * now.acc[0], 0.5 * now.acc[1], 0.5 * now.acc[2]};
        // The last sample has no interval after it, so nothing is integrated.
        if (k + 1 == n) break;
        double ts = t;
        Instant a = now;
        for (int j = 0; j < m; ++j) {
            double r0, rd0, r1, rd1;
            turn_rate(o, ts, r0, rd0);
            turn_rate(o, ts + h, r1, rd1);
            // Course and position use the mean of the rates at both ends of the substep. chi1
            // comes first, because the velocity at the end needs the new course.
            const double chi1 = chi + 0.5 * h * (r0 + r1);
            const Radii ra = radii(lat);
            double v1, vd1, vdd1;
            speed(o, ts + h, v1, vd1, vdd1);
            const double vn1 = v1 * std::cos(chi1), ve1 = v1 * std::sin(chi1);
            lat += 0.5 * h * (a.vn + vn1) / (ra.rm + alt);
            lon += 0.5 * h * (a.ve + ve1) / ((ra.rn + alt) * std::cos(lat));
            chi = chi1;
            ts += h;
            // The tenth point is left out, as it is the next sample itself: the next pass computes
            // it as now and gives it its half weight.
            if (j + 1 < m) {
                a = instant(o, ts, chi, lat, alt);
                for (int i = 0; i < 3; ++i) {
                    gsum[std::size_t(i)] += a.gyro[std::size_t(i)];
                    asum[std::size_t(i)] += a.acc[std::size_t(i)];
                }
            }
        }
    }
    const char* names[15] = {"acc_x", "acc_y", "acc_z", "gyr_x",   "gyr_y",         "gyr_z",      "mag_x",    "mag_y",
                             "mag_z", "gps_lat", "gps_lng", "gps_alt", "gps_speed_kmh", "gps_course", "gps_valid"};
    for (int i = 0; i < 15; ++i) {
        // Channels 12 and 13 can be left out to test a receiver without speed or course. The order
        // of names must match the columns of ch: accelerometer, gyro, magnetometer, then fix.
        if (i == 12 && !o.with_speed) continue;
        if (i == 13 && !o.with_course) continue;
        ds.channels.push_back(make(names[i], std::move(ch[std::size_t(i)])));
    }
    const std::pair<const char*, std::vector<double>*> truth[] = {
        {"truth_lat", &tr.lat},     {"truth_lon", &tr.lon},     {"truth_alt", &tr.alt},
        {"truth_vn", &tr.vn},       {"truth_ve", &tr.ve},       {"truth_vd", &tr.vd},
        {"truth_roll", &tr.roll},   {"truth_pitch", &tr.pitch}, {"truth_yaw", &tr.yaw},
        {"truth_beta", &tr.beta}};
    // The truth is copied and not moved, as sim_errors reads it from run.truth while the channels
    // serve for viewing beside the sensors.
    for (const auto& [name, v] : truth) ds.channels.push_back(make(name, *v));
    return run;
}

// With 200 s of rest and 10 s of acceleration, 690 s remain, a little over ten laps. Zero sideslip
// makes the heading equal to the track.
SimOptions accuracy_drive(double start_heading_deg, std::uint64_t seed) {
    SimOptions o;
    o.path = SimPath::Drive;
    o.duration_s = 900.0;
    o.rest_s = 200.0;
    o.course0_deg = start_heading_deg;
    o.beta_deg_per_acc = 0.0;
    o.sensors = SimSensors::Mems;
    o.seed = seed;
    return o;
}

SimOptions braking_drive(double start_heading_deg, double seconds, std::uint64_t seed) {
    SimOptions o = accuracy_drive(start_heading_deg, seed);
    // These lines override what accuracy_drive has set; the sensor grade, the start course and the
    // zero sideslip are kept.
    o.path = SimPath::Braking;
    o.duration_s = seconds;
    o.rest_s = 20.0;
    return o;
}

Dataset sim_logger_recording(double rate_hz, double duration_s) {
    SimOptions o;
    o.duration_s = duration_s;
    o.rate_hz = rate_hz;
    // Gives ten fixes per second, 10 samples apart at 100 Hz. The rate must be at least 10 Hz,
    // since below that the result is 0 and the simulation takes a remainder by it.
    o.fix_every = int(rate_hz / 10.0);
    Dataset ds = simulate_drive(o).ds;
    // Removes the truth channels, so the recording holds only what the sensors would have logged.
    std::erase_if(ds.channels, [](const Channel& c) { return c.name.rfind("truth_", 0) == 0; });
    return ds;
}

std::string sim_logger_csv(const Dataset& ds) {
    std::string out = "time";
    for (const Channel& c : ds.channels) out += "," + c.name;
    out += "\n";
    const std::int64_t start_ms = 1716040800LL * 1000;
    for (std::size_t k = 0; k < ds.time.size(); ++k) {
        // Stamps are rounded to whole milliseconds before they are split, so 0.9996 s carries into
        // the next second and does not print as 1000 ms.
        const std::int64_t ms = start_ms + std::llround(ds.time[k] * 1000.0);
        const std::time_t secs = std::time_t(ms / 1000);
        std::tm tm{};
        gmtime_r(&secs, &tm);
        fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
        // Ten significant digits keep a latitude such as 48.12345678 whole. Each channel must have
        // a value for every stamp of the shared axis.
        for (const Channel& c : ds.channels) fmt::format_to(std::back_inserter(out), ",{:.10g}", c.values[k]);
        out += "\n";
    }
    return out;
}

// Root mean square errors from after_s on: position in metres over north and east, velocity in m/s
// over three axes, angles in degrees. An output that fused lacks gives NaN, and those present need
// as many values as the recording has stamps.
SimErrors sim_errors(const SimRun& run, const std::vector<Channel>& fused, double after_s) {
    auto find = [&](const char* name) -> const std::vector<double>* {
        for (const Channel& c : fused)
            if (c.name == name) return &c.values;
        return nullptr;
    };
    const Dataset& ds = run.ds;
    const SimTruth& tr = run.truth;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SimErrors e;
    double sp = 0, sv = 0, sr = 0, spi = 0, sy = 0, sg = 0;
    std::size_t count = 0, fixes = 0;
    const auto *lat = find("fused_lat"), *lon = find("fused_lon"), *vn = find("fused_vn"), *ve = find("fused_ve"),
               *vd = find("fused_vd"), *roll = find("fused_roll"), *pitch = find("fused_pitch"),
               *yaw = find("fused_yaw");
    // Both position channels must be in the recording, as the pointer is used unchecked;
    // simulate_drive writes them in each run.
    const std::vector<double>& glat = named(ds, "gps_lat")->values;
    const std::vector<double>& glon = named(ds, "gps_lng")->values;
    for (std::size_t k = 0; k < ds.time.size(); ++k) {
        if (ds.time[k] < after_s) continue;
        ++count;
        const Radii r = radii(tr.lat[k] * kDeg);
        // Metres per degree north and east at the true position, so differences in degrees can be
        // squared and added as distances.
        const double mn = (r.rm + tr.alt[k]) * kDeg, me = (r.rn + tr.alt[k]) * std::cos(tr.lat[k] * kDeg) * kDeg;
        // The GNSS alone at its fixes (between them it is held and lags behind).
        if (k == 0 || glat[k] != glat[k - 1] || glon[k] != glon[k - 1]) {
            sg += std::pow((glat[k] - tr.lat[k]) * mn, 2) + std::pow((glon[k] - tr.lon[k]) * me, 2);
            ++fixes;
        }
        if (lat && lon) sp += std::pow(((*lat)[k] - tr.lat[k]) * mn, 2) + std::pow(((*lon)[k] - tr.lon[k]) * me, 2);
        if (vn && ve && vd)
            sv += std::pow((*vn)[k] - tr.vn[k], 2) + std::pow((*ve)[k] - tr.ve[k], 2) + std::pow((*vd)[k] - tr.vd[k], 2);
        if (roll) sr += std::pow((*roll)[k] - tr.roll[k], 2);
        if (pitch) spi += std::pow((*pitch)[k] - tr.pitch[k], 2);
        // The remainder takes the short way round the circle: 359° against 1° counts as 2° and not
        // 358°.
        if (yaw) sy += std::pow(std::remainder((*yaw)[k] - tr.yaw[k], 360.0), 2);
        // Looks at each fused channel, also those not scored above, but like the errors only from
        // after_s on.
        for (const Channel& c : fused)
            if (!std::isfinite(c.values[k])) e.finite = false;
    }
    // With no sample after after_s the sums are zero and the divisor 1, so the errors come out as
    // 0; a caller must choose after_s inside the run.
    const double c = double(std::max<std::size_t>(count, 1));
    e.gnss_pos = std::sqrt(sg / double(std::max<std::size_t>(fixes, 1)));
    e.pos = lat && lon ? std::sqrt(sp / c) : nan;
    e.vel = vn && ve && vd ? std::sqrt(sv / c) : nan;
    e.roll = roll ? std::sqrt(sr / c) : nan;
    e.pitch = pitch ? std::sqrt(spi / c) : nan;
    e.yaw = yaw ? std::sqrt(sy / c) : nan;
    return e;
}

}  // namespace lum::test
