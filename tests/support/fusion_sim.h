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
// right-handers of 6 s at 30 m/s.
enum class SimPath { Line, Circuit, FigureEight, Corners };

struct SimOptions {
    SimPath path = SimPath::Circuit;
    double duration_s = 120.0;
    double rate_hz = 100.0;
    int fix_every = 10;          // IMU samples per GNSS fix
    bool with_speed = true;      // gps_speed_kmh channel
    bool with_course = true;     // gps_course channel
    double lat0_deg = 46.8641, lon0_deg = 3.1637, alt0_m = 200.0;
    double course0_deg = 30.0;   // heading at rest
    double beta_deg_per_acc = 0.2;  // sideslip per m/s² of lateral acceleration
    std::uint64_t seed = 7;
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
