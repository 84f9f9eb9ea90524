#pragma once
// Small pieces shared by the fusion filters: quaternions, 3-vectors and the fused channel record.

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "fusion/fusion.h"

namespace lum::fusion_detail {

using V3 = std::array<double, 3>;

// Hamilton quaternion (w, x, y, z); never renormalised by the filters.
struct Quat {
    double w, x, y, z;
};

inline Quat qmul(const Quat& a, const Quat& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// The rotation of vector r (radians); the identity below a half-angle of 2⁻⁵².
inline Quat qexp(const V3& r) {
    const double hx = r[0] / 2, hy = r[1] / 2, hz = r[2] / 2;
    const double n2 = hx * hx + hy * hy + hz * hz;
    if (n2 <= 4.930380657631324e-32) return {1, 0, 0, 0};
    const double n = std::sqrt(n2), s = std::sin(n) / n;
    return {std::cos(n), hx * s, hy * s, hz * s};
}

// q_z(yaw) ⊗ q_y(pitch) ⊗ q_x(roll), radians.
inline Quat quat_from_euler(double roll, double pitch, double yaw) {
    const double cr = std::cos(roll / 2), sr = std::sin(roll / 2), cp = std::cos(pitch / 2), sp = std::sin(pitch / 2),
                 cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
    return {cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
            cr * cp * sy - sr * sp * cy};
}

// The attitude q with its heading replaced by `yaw` (radians), roll and pitch kept.
inline Quat with_heading(const Quat& q, double yaw) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    const double r20 = 2 * (x * z - w * y), r21 = 2 * (y * z + w * x), r22 = w * w - x * x - y * y + z * z;
    return quat_from_euler(std::atan2(r21, r22), -std::asin(std::fmax(-1.0, std::fmin(1.0, r20))), yaw);
}

// The inverse of a row-major 2×2 or 3×3 innovation covariance; false when it is singular.
inline bool invert2(const double* S, double* inv) {
    const double det = S[0] * S[3] - S[1] * S[2];
    if (det == 0.0) return false;
    inv[0] = S[3] / det;
    inv[1] = -S[1] / det;
    inv[2] = -S[2] / det;
    inv[3] = S[0] / det;
    return true;
}

inline bool invert3(const double* S, double* inv) {
    const double c00 = S[4] * S[8] - S[5] * S[7], c01 = S[5] * S[6] - S[3] * S[8], c02 = S[3] * S[7] - S[4] * S[6];
    const double det = S[0] * c00 + S[1] * c01 + S[2] * c02;
    if (det == 0.0) return false;
    inv[0] = c00 / det;
    inv[1] = (S[2] * S[7] - S[1] * S[8]) / det;
    inv[2] = (S[1] * S[5] - S[2] * S[4]) / det;
    inv[3] = c01 / det;
    inv[4] = (S[0] * S[8] - S[2] * S[6]) / det;
    inv[5] = (S[2] * S[3] - S[0] * S[5]) / det;
    inv[6] = c02 / det;
    inv[7] = (S[1] * S[6] - S[0] * S[7]) / det;
    inv[8] = (S[0] * S[4] - S[1] * S[3]) / det;
    return true;
}

inline V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// An input series' sample k, or `absent` when the series or the sample is missing.
inline double read(const std::optional<FusionSeries>& s, std::size_t k, double absent) {
    return s && k < s->size() ? (*s)[k] : absent;
}

// The vehicle's own motion at every sample of the run's axis, from the GNSS speed at its fixes and
// the forward accelerometer: its longitudinal acceleration (m/s²; 0 without fixes) and its ground
// speed (m/s) interpolated between the fixes (NaN without fixes).
struct Kinematics {
    std::vector<double> a_long, speed;
};
Kinematics vehicle_kinematics(const FusionInputs& in, const std::vector<double>& t);

// Many receivers hold their last fix while the vehicle stands, and the filters take a repeated fix
// for no fix: under a fix held for minutes nothing would stop the inertial drift. The clock tells
// when a sample repeating the last fix may be used as a stop: when no update has run for longer
// than the usual interval between new fixes (their median so far, at least 0.2 s). Before the
// second new fix there is no usual interval: a fix held longer than any logger's interval (2 s) is
// then due, so that a receiver holding its first fix stops a car that stands from the start. A
// logger repeating fixes at their own rate never gets one. Whether the vehicle does stand is the
// stand detector's to say (`vehicle_stands`), not the held fix's speed: a receiver also freezes
// while the car drives off, and one that freezes as the car stops holds a fix taken while it
// still rolled.
class HeldFixClock {
public:
    // A new fix's updates ran at t.
    void new_fix(double t) {
        const double gap = t - last_fix_;
        if (std::isfinite(gap)) add_interval(gap);
        last_fix_ = t;
        last_update_ = t;
    }
    // Whether a sample at t repeating the last fix is to be used; then `used`(t).
    bool due(double t) const { return t - last_update_ > interval(); }
    // The time after an update when a repeated fix is due.
    double interval() const { return lower_.empty() ? kFirstHold : std::fmax(kMinInterval, median()); }
    void used(double t) { last_update_ = t; }

private:
    static constexpr double kMinInterval = 0.2, kFirstHold = 2.0;
    void add_interval(double gap) {
        if (lower_.empty() || gap <= lower_.top())
            lower_.push(gap);
        else
            upper_.push(gap);
        if (lower_.size() > upper_.size() + 1) {
            upper_.push(lower_.top());
            lower_.pop();
        } else if (upper_.size() > lower_.size()) {
            lower_.push(upper_.top());
            upper_.pop();
        }
    }
    double median() const {
        if (lower_.empty()) return 0.0;
        return lower_.size() > upper_.size() ? lower_.top() : (lower_.top() + upper_.top()) / 2;
    }
    std::priority_queue<double> lower_;  // the smaller half of the intervals, and the larger half
    std::priority_queue<double, std::vector<double>, std::greater<>> upper_;
    double last_fix_ = std::numeric_limits<double>::quiet_NaN();
    double last_update_ = std::numeric_limits<double>::quiet_NaN();
};

// Per sample of the run's axis, whether the vehicle stands, from the recording alone: the filters'
// own speed after a stop must never be the reason for the next one (a stop sets it to zero).
// The car's motion changes only through an acceleration the IMU sees beyond its own noise, measured
// at rest in the recording itself (`rest noise`). A stand begins at a steady second near 1 g without
// rotation, while the car is known to have come to rest or never to have left it: at the start of
// the recording, after a new GNSS solution says so (a speed under `zupt_speed`, or a position
// within its noise of the one some seconds before), or when the speed integrated from the specific
// force (gravity removed along the attitude the gyroscope follows) since the last known state (a
// fix's speed, the last stand) is within its noise of zero. A car at a constant speed looks like a
// standing one to an accelerometer: that is why a stand needs one of these. A stand ends only for a
// translation: the horizontal speed gained over the last 5 s in the stand's level frame passing
// `zupt_speed` or six times the rest noise's spread of it, or new solutions that go on moving (a
// speed, positions metres apart over two baselines in the same direction); it ends where that
// motion began. A rocking, a turn on the spot and vibration move no further than the noise.
std::vector<unsigned char> vehicle_stands(const FusionInputs& in, const std::vector<double>& t, double zupt_speed);

// A fused channel: virtual, no calibration, on the inputs' own axis when they had one.

inline Channel fused_channel(const char* name, std::vector<double> values, const FusionInputs& in) {
    Channel c;
    c.name = name;
    c.values = std::move(values);
    if (in.own_axis) c.time = in.own_time;
    c.is_virtual = true;
    return c;
}

}  // namespace lum::fusion_detail
