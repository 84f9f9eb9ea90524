#pragma once
// The single-antenna filter: a 15-state error-state Kalman filter (position, velocity, attitude,
// accelerometer and gyroscope biases) in a local NED frame, with GNSS, zero-velocity,
// non-holonomic and straight-line updates, smoothed backwards by Rauch-Tung-Striebel.

#include <array>
#include <cstddef>
#include <vector>

#include "fusion/fusion.h"

namespace lum {

// Attitude (w, x, y, z), position and velocity NED, accelerometer and gyroscope biases.
struct MonoNominal {
    std::array<double, 4> q{1, 0, 0, 0};
    std::array<double, 3> p{0, 0, 0}, v{0, 0, 0}, ba{0, 0, 0}, bg{0, 0, 0};
};

using Mat15 = std::array<double, 225>;  // column-major

struct MonoFilter {
    MonoConfig tuning;
    bool gps_exact = false;
    MonoNominal nominal;
    Mat15 cov{};
};

Mat15 mono_propagate(MonoFilter& f, const std::array<double, 3>& acc, const std::array<double, 3>& gyro, double dt);
// h rows are given row by row (m × 15); R row by row (m × m).
// Each says whether the measurement was applied (false: gated or singular, nothing changed).
bool mono_update(MonoFilter& f, const std::array<double, 15>& h, double y, double r);
bool mono_update2(MonoFilter& f, const std::array<double, 30>& h, const std::array<double, 2>& y,
                  const std::array<double, 4>& r);
bool mono_update3(MonoFilter& f, const std::array<double, 45>& h, const std::array<double, 3>& y,
                  const std::array<double, 9>& r, double gate);
void mono_inject_error(MonoFilter& f, const std::array<double, 15>& dx);

// A new GNSS fix: position in the run's NED frame; a velocity only with a finite speed and course.
// It is slow (standing still) when that velocity is below `zupt_speed`, or, without a course, when
// a finite speed is.
struct MonoGnssFix {
    std::array<double, 3> pos_ned{0, 0, 0}, vel_ned{0, 0, 0};
    bool has_velocity = false;
    bool slow = false;
};
MonoGnssFix mono_gnss_fix(const std::array<double, 3>& pos_ned, double speed, double course_deg, double zupt_speed);

// The updates a fix brings; `lever` is the antenna in body axes.
bool mono_zupt_update(MonoFilter& f);
bool mono_position_update(MonoFilter& f, const std::array<double, 3>& pos_ned, const std::array<double, 3>& lever);
void mono_velocity_update(MonoFilter& f, const std::array<double, 3>& vel_ned, const std::array<double, 3>& gyro,
                          const std::array<double, 3>& lever);
void mono_nhc_update(MonoFilter& f, double a_lat);
void mono_straight_yaw_update(MonoFilter& f, const std::array<double, 3>& vel_ned);
void mono_straight_roll_update(MonoFilter& f);
// All of them in the run's order: a slow fix only stops the velocity; a moving one updates the
// position, the velocity (when it has one), the non-holonomic constraint, then on a fast straight
// the yaw and the roll.
// The outcome tells a stop (applied or refused by its gate) from a fix whose position was applied
// or rejected by its gate.
enum class MonoFixOutcome { Stopped, StopRefused, Placed, Rejected };
MonoFixOutcome mono_fix_updates(MonoFilter& f, const MonoGnssFix& fix, const std::array<double, 3>& acc,
                                const std::array<double, 3>& gyro, const std::array<double, 3>& lever);
// The heading set to the course of a moving fix (roll and pitch kept) and the velocity to the fix's,
// their covariance rows restarted with the fix's variances; the course's is the cross-track
// velocity's over the speed.
void mono_restart_heading(MonoFilter& f, const MonoGnssFix& fix);
// Position (and velocity, when the fix has one) set to the fix's, with the fix's variances.
void mono_restart_position(MonoFilter& f, const MonoGnssFix& fix, const std::array<double, 3>& lever);
// A stop whose zero-velocity update was refused: the GNSS says the car stands, so the state is what
// is wrong. The velocity restarts at zero with the update's variance, roll and pitch with the
// variance of the run's start, so that the stops after it can put the tilt right.
void mono_restart_stop(MonoFilter& f);

void mat15_mul(double* c, const double* a, const double* b);
void mat15_mul_vec(double* y, const double* a, const double* x);

// LU with partial pivoting of a 15×15 matrix; false when it is singular (a zero or non-finite pivot).
struct Lu15 {
    Mat15 lu{};
    std::array<int, 15> piv{};
};
bool lu15_factor(const Mat15& a, Lu15& out);
// x = A⁻¹·b for each of the 15 columns of b (column-major), in place.
void lu15_solve(const Lu15& lu, double* b);

// The run with the backward records recomputed from checkpoints every `chunk` samples; the
// channels do not depend on `chunk`.
std::vector<Channel> mono_rts_run_chunked(const Dataset& ds, const FusionConfig& config, std::size_t chunk);
// The same channels from the forward pass alone (the filtered states), to compare with the smoothed ones.
std::vector<Channel> mono_forward_run(const Dataset& ds, const FusionConfig& config);

}  // namespace lum
