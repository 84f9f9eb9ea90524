#pragma once
// A drive for the fusion filters: 20 s at rest, then a straight line, a circuit, a figure of
// eight or square corners, with the truth it was made from. The recording has the logger's default names and units
// (acc_* m/s², gyr_* deg/s, mag_* µT, gps_lat/gps_lng deg, gps_alt m, gps_speed_kmh, gps_course deg,
// gps_valid) plus truth_* channels; the IMU includes the Earth rate, noise and constant biases,
// the GNSS is held between fixes. The same options give the same recording.

#include <cstdint>
#include <string>
#include <vector>

#include "model/data.h"

namespace lum::test {

// Circuit: 8 s straights and 180° right-handers of 12 s at 25 m/s. Corners: 8 s straights and 90°
// right-handers of 6 s at 30 m/s. Drive: a road of about a minute a lap at 12 to 30 m/s, with
// straights, braking into corners of both hands and accelerating out of them. Braking: a race lap
// of about 24 s after a full-throttle launch: +5 m/s² to 200 km/h, −13 m/s² braking, 1.5 g corners
// of both hands, braking while turning in, full-throttle exits; accelerations rise and fall in 0.3 s.
enum class SimPath { Line, Circuit, FigureEight, Corners, Drive, Braking };

// The sensors: the tests' own, or a MEMS-grade IMU with a plain receiver (gyroscope 0.75°/√h random
// walk, 10°/h bias instability and a constant bias of a few 0.01°/s; accelerometer 0.05 m/s/√h and
// a constant bias of 0.02 to 0.03 m/s²; magnetometer 0.5 µT; GNSS 1.5 m per horizontal axis and 3 m
// vertical, 0.1 m/s per velocity axis, white between fixes).
enum class SimSensors { Test, Mems };

// A leg of a straight drive: `seconds` to go smoothly from the speed before it to `speed` (m/s).
struct SimLeg {
    double seconds, speed;
};

// Things that happen to a parked car. A rocking on the suspension (someone gets in, a door): from
// `t0`, roll and pitch swing about a tilt that stays, damped over `seconds`; degrees and Hz.
struct SimRock {
    double t0, seconds, roll_deg, roll_hz, pitch_deg, pitch_hz, tilt_roll_deg, tilt_pitch_deg;
};
// A turn on the spot from `t0`: `rate` °/s (clockwise positive) reached and left in `ramp` seconds,
// `seconds` in all.
struct SimSpin {
    double t0, seconds, ramp, rate;
};
// The fixes of [t0, t1) offset by so many metres (multipath).
struct SimJump {
    double t0, t1, north, east;
};

struct SimOptions {
    SimPath path = SimPath::Circuit;
    double duration_s = 120.0;
    double rate_hz = 100.0;
    int fix_every = 10;          // IMU samples per GNSS fix
    bool with_speed = true;      // gps_speed_kmh channel
    bool with_course = true;     // gps_course channel
    double lat0_deg = 46.8641, lon0_deg = 3.1637, alt0_m = 200.0;
    double course0_deg = 30.0;   // heading at rest
    double rest_s = 20.0;        // at rest before driving off
    double beta_deg_per_acc = 0.2;  // sideslip per m/s² of lateral acceleration
    SimSensors sensors = SimSensors::Test;
    std::uint64_t seed = 7;
    // When given, a straight line along `course0_deg` at these speeds in place of the path's, from
    // `start_speed` at the first sample; the last leg's speed is kept after them.
    std::vector<SimLeg> legs;
    double start_speed = 0.0;
    std::vector<SimRock> rocks;
    std::vector<SimSpin> spins;
    std::vector<SimJump> jumps;
    // Broadband vibration added to every IMU sample: white, RMS per axis (m/s² and °/s), from a
    // generator of its own (the same recording otherwise).
    double vibration_acc = 0.0, vibration_gyro_deg = 0.0;
    // When positive, the receiver's white horizontal error an axis (m) in place of the sensors'.
    double fix_sigma_m = 0.0;
    // The sensors' tilt on the car (a phone on the dash), degrees: their axes are the car's turned
    // by this pitch then this roll. The truth stays the car's.
    double mount_pitch_deg = 0.0, mount_roll_deg = 0.0;
};

// Truth on the IMU samples: degrees for angles (yaw in [0, 360); beta is heading minus track,
// positive into a right-hander), metres, m/s (NED).
struct SimTruth {
    std::vector<double> lat, lon, alt, vn, ve, vd, roll, pitch, yaw, beta;
};

struct SimRun {
    Dataset ds;
    SimTruth truth;
};

SimRun simulate_drive(const SimOptions& options);

// The drive of the accuracy benchmark: 900 s of the Drive path with MEMS sensors, 200 s at rest
// facing `start_heading_deg`, no sideslip.
SimOptions accuracy_drive(double start_heading_deg, std::uint64_t seed = 7);

// The braking drive of the accuracy benchmark: `seconds` of the Braking path with MEMS sensors,
// 20 s at rest facing `start_heading_deg`, no sideslip.
SimOptions braking_drive(double start_heading_deg, double seconds = 300.0, std::uint64_t seed = 7);

// The default circuit as the logger records it, without the truth: GNSS fixes at 10 Hz.
Dataset sim_logger_recording(double rate_hz, double duration_s);

// The recording as a logger CSV (time stamps, then every channel of `ds`).
std::string sim_logger_csv(const Dataset& ds);

// Errors of fused channels against the truth from `after_s` on (RMS; horizontal metres for the
// position, m/s for the 3D velocity, degrees for the angles with the yaw difference wrapped).
// A missing channel gives NaN.
struct SimErrors {
    double pos = 0, vel = 0, roll = 0, pitch = 0, yaw = 0;
    double gnss_pos = 0;  // the GNSS fixes alone
    bool finite = true;   // every fused sample after `after_s` finite
};
SimErrors sim_errors(const SimRun& run, const std::vector<Channel>& fused, double after_s);

}  // namespace lum::test
