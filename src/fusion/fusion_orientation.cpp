// The orientation filter: attitude and gyro bias (six error states), gravity from the
// accelerometer as the vertical, heading from the GNSS course or the magnetometer.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "fusion/fusion.h"
#include "fusion/fusion_internal.h"

namespace lum {

namespace {

using fusion_detail::Quat;
using fusion_detail::V3;
using fusion_detail::qexp;
using fusion_detail::qmul;

constexpr double kG = 9.81;
constexpr double kRYaw = 0.010000000000000002;
// The Earth's field is 22 to 67 µT at the ground; a norm far outside that is a disturbance or an
// uncalibrated offset (a phone's can be thousands of µT), whose direction is no heading.
constexpr double kFieldMin = 10.0, kFieldMax = 100.0;
// A field heading beyond five standard deviations of the innovation is a disturbance, not a turn;
// one that stays so for this long means the heading was set from a disturbed field.
constexpr double kFieldGate = 25.0, kFieldRestartSeconds = 10.0;

using M6 = std::array<double, 36>;

using fusion_detail::read;

struct Rot {
    double r00, r01, r02, r10, r11, r12, r20, r21, r22;
};
Rot rot(const Quat& q) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    return {w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),
            2 * (x * y + w * z),           w * w - x * x + y * y - z * z, 2 * (y * z - w * x),
            2 * (x * z - w * y),           2 * (y * z + w * x), w * w - x * x - y * y + z * z};
}

double heading_of(const Rot& r) {
    if (!(std::fabs(r.r20) < 1.0)) return std::isnan(r.r20) ? r.r20 : 0.0;
    const double c = std::cos(std::asin(r.r20));
    return std::atan2(r.r10 / c, r.r00 / c);
}

void inject(Quat& q, V3& bg, const std::array<double, 6>& dx) {
    q = qmul(q, qexp({dx[0], dx[1], dx[2]}));
    for (int i = 0; i < 3; ++i) bg[std::size_t(i)] += dx[std::size_t(3 + i)];
}

// The field's heading (radians) applied to the heading alone. It measures the turn about the
// vertical, u·δθ with u the vertical in body axes, and its gain is kept to that turn and to the
// gyroscope bias along it: roll and pitch never take up what the field gets wrong. False when the
// innovation's χ² is beyond the gate; nothing is changed then.
bool field_heading_update(Quat& q, V3& bg, M6& P, double psi_m) {
    const Rot R = rot(q);
    const double d = wrap_angle(psi_m - heading_of(R));
    if (!std::isfinite(d)) return true;
    const double u[3] = {R.r20, R.r21, R.r22};
    double pht[6];
    for (int i = 0; i < 6; ++i)
        pht[i] = P[std::size_t(i * 6)] * u[0] + P[std::size_t(i * 6 + 1)] * u[1] + P[std::size_t(i * 6 + 2)] * u[2];
    const double S = u[0] * pht[0] + u[1] * pht[1] + u[2] * pht[2] + kRYaw;
    if (!(std::fabs(S) > 1e-12)) return true;
    if (!(d * d / S <= kFieldGate)) return false;
    double K[6];
    for (int block = 0; block < 6; block += 3) {
        const double along = (u[0] * pht[block] + u[1] * pht[block + 1] + u[2] * pht[block + 2]) / S;
        for (int i = 0; i < 3; ++i) K[block + i] = along * u[i];
    }
    std::array<double, 6> dx;
    for (int i = 0; i < 6; ++i) dx[std::size_t(i)] = K[i] * d;
    inject(q, bg, dx);
    // Joseph form, the gain not being the optimal one: P − K·(H·P) − (K·(H·P))ᵀ + S·K·Kᵀ.
    for (int i = 0; i < 6; ++i)
        for (int j = i; j < 6; ++j) {
            const double v = P[std::size_t(i * 6 + j)] - K[i] * pht[j] - pht[i] * K[j] + S * K[i] * K[j];
            P[std::size_t(i * 6 + j)] = v;
            P[std::size_t(j * 6 + i)] = v;
        }
    return true;
}

// Whether a magnetometer norm (µT) can be the Earth's field.
bool earth_field(double norm) { return norm >= kFieldMin && norm <= kFieldMax; }

}  // namespace

std::vector<Channel> run_orientation_filter(const Dataset& ds, const FusionConfig& cfg, bool use_magnetometer) {
    const FusionInputs in = fusion_inputs(ds, cfg);
    const std::vector<double>& t = in.time();
    const std::size_t n = t.size();
    if (n < 2) return {};
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const bool has_acc = in.ax && in.ay && in.az;
    const bool has_mag = in.mx && in.my && in.mz;
    std::vector<double> roll_out(n, nan), pitch_out(n, nan), yaw_out(n, nan);

    const double gate = cfg.accel_gate * kG;
    const double r_acc = cfg.accel_noise * cfg.accel_noise;
    const double q_g = cfg.gyro_noise * cfg.gyro_noise;
    const double q_b = 2.0 * cfg.gyro_bias_std * cfg.gyro_bias_std / std::max(cfg.gyro_bias_tau, 1.0);

    const fusion_detail::Kinematics kin = fusion_detail::vehicle_kinematics(in, t);
    const std::vector<double>& a_long_at = kin.a_long;
    // The centripetal term takes the speed between fixes, not the last fix's: a held speed is a
    // tenth of a second late, a lateral error of several m/s² braking into a corner.
    auto moving_speed = [&](std::size_t k, double held) { return std::isfinite(kin.speed[k]) ? kin.speed[k] : held; };
    Quat q{1, 0, 0, 0};
    if (has_acc)
        for (std::size_t k = 0; k < n; ++k) {
            double ax = read(in.ax, k, nan), ay = read(in.ay, k, nan), az = read(in.az, k, nan);
            if (std::sqrt(ax * ax + ay * ay + az * az) > 1.0) {
                // A recording may start with the car already under way: its own acceleration, taken
                // along the level body axes, is not the vertical.
                const double v = read(in.speed, k, 0.0);
                if (cfg.comp_kinematic && std::isfinite(v)) {
                    ax -= a_long_at[k];
                    ay -= read(in.wz, k, 0.0) * std::max(moving_speed(k, v), 0.0);
                }
                const double r = std::atan2(-ay, -az) / 2, p = std::atan2(ax, std::sqrt(ay * ay + az * az)) / 2;
                q = {std::cos(r) * std::cos(p), std::sin(r) * std::cos(p), std::cos(r) * std::sin(p),
                     -std::sin(r) * std::sin(p)};
                break;
            }
        }
    V3 bg{0, 0, 0};
    M6 P{};
    for (int i = 0; i < 6; ++i) P[std::size_t(i * 7)] = 0.1;
    bool heading_known = false;
    double agreed = nan;  // when the heading source last agreed with the heading

    for (std::size_t k = 0; k < n; ++k) {
        const double dt = k == 0 ? 0.0 : std::min(1.0, std::max(t[k] - t[k - 1], 1e-4));
        const double v = read(in.speed, k, 0.0);  // a missing speed reads 0
        const double a_long = a_long_at[k];
        const V3 w{read(in.wx, k, 0.0) - bg[0], read(in.wy, k, 0.0) - bg[1], read(in.wz, k, 0.0) - bg[2]};

        if (dt > 0) {
            q = qmul(q, qexp({w[0] * dt, w[1] * dt, w[2] * dt}));
            // F = [[A, −I·dt], [0, I]] with A = I − [ω×]·dt, so F·P·Fᵀ by 3×3 blocks:
            // P11' = A·P11·Aᵀ − dt·(A·P12 + P21·Aᵀ) + dt²·P22, P12' = A·P12 − dt·P22, P22' = P22.
            const double A[9] = {1, w[2] * dt, -w[1] * dt, -w[2] * dt, 1, w[0] * dt, w[1] * dt, -w[0] * dt, 1};
            auto p = [&](int r, int c) { return P[std::size_t(r * 6 + c)]; };
            double ap11[9], ap12[9];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    double s11 = 0.0, s12 = 0.0;
                    for (int k2 = 0; k2 < 3; ++k2) {
                        s11 += A[i * 3 + k2] * p(k2, j);
                        s12 += A[i * 3 + k2] * p(k2, 3 + j);
                    }
                    ap11[i * 3 + j] = s11;
                    ap12[i * 3 + j] = s12;
                }
            M6 Pn = P;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    double s = 0.0;
                    for (int k2 = 0; k2 < 3; ++k2) s += ap11[i * 3 + k2] * A[j * 3 + k2];
                    const double n12 = ap12[i * 3 + j] - dt * p(3 + i, 3 + j);
                    // A·P12 + P21·Aᵀ = A·P12 + (A·P12)ᵀ since P21 = P12ᵀ.
                    s -= dt * (ap12[i * 3 + j] + ap12[j * 3 + i]);
                    s += dt * dt * p(3 + i, 3 + j);
                    Pn[std::size_t(i * 6 + j)] = s;
                    Pn[std::size_t(i * 6 + 3 + j)] = n12;
                    Pn[std::size_t((3 + j) * 6 + i)] = n12;
                }
            P = Pn;
            for (int i = 0; i < 3; ++i) {
                P[std::size_t(i * 7)] += q_g * dt;
                P[std::size_t((i + 3) * 7)] += q_b * dt;
            }
        }

        if (has_acc) {
            V3 f{read(in.ax, k, nan), read(in.ay, k, nan), read(in.az, k, nan)};
            Rot R = rot(q);
            if (cfg.comp_kinematic && std::isfinite(v)) {
                const double psi = heading_of(R);
                const double yr = R.r20 * w[0] + R.r21 * w[1] + R.r22 * w[2];
                const double ac = yr * std::max(moving_speed(k, v), 0.0);
                const double an0 = std::cos(psi) * a_long - std::sin(psi) * ac;
                const double an1 = std::sin(psi) * a_long + std::cos(psi) * ac;
                f[0] -= R.r00 * an0 + R.r10 * an1;
                f[1] -= R.r01 * an0 + R.r11 * an1;
                f[2] -= R.r02 * an0 + R.r12 * an1;
            }
            const double fn = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
            if (std::isfinite(fn) && std::fabs(fn - kG) < gate) {
                const V3 h{-kG * R.r20, -kG * R.r21, -kG * R.r22};
                const double hs[9] = {0, -h[2], h[1], h[2], 0, -h[0], -h[1], h[0], 0};  // H = [[h×], 0]
                // PHt (6×3) = P[:, 0:3]·hsᵀ
                double pht[18];
                for (int i = 0; i < 6; ++i)
                    for (int m = 0; m < 3; ++m) {
                        double s = 0.0;
                        for (int j = 0; j < 3; ++j) s += P[std::size_t(i * 6 + j)] * hs[m * 3 + j];
                        pht[i * 3 + m] = s;
                    }
                double S[9];
                for (int a2 = 0; a2 < 3; ++a2)
                    for (int b = 0; b < 3; ++b) {
                        double s = 0.0;
                        for (int j = 0; j < 3; ++j) s += hs[a2 * 3 + j] * pht[j * 3 + b];
                        S[a2 * 3 + b] = s + (a2 == b ? r_acc : 0.0);
                    }
                double inv[9];
                if (fusion_detail::invert3(S, inv)) {
                    double K[18];
                    for (int i = 0; i < 6; ++i)
                        for (int b = 0; b < 3; ++b) {
                            double s = 0.0;
                            for (int a2 = 0; a2 < 3; ++a2) s += pht[i * 3 + a2] * inv[a2 * 3 + b];
                            K[i * 3 + b] = s;
                        }
                    // Gravity says nothing about a turn about itself: the components along the
                    // vertical seen in the body frame, u = Rᵀ·(0, 0, 1), of the attitude error and of
                    // the gyroscope bias are left as they are, else the heading of a car at rest
                    // random-walks with them.
                    const double u[3] = {R.r20, R.r21, R.r22};
                    for (int block = 0; block < 6; block += 3)
                        for (int b = 0; b < 3; ++b) {
                            double along = 0.0;
                            for (int i = 0; i < 3; ++i) along += u[i] * K[(block + i) * 3 + b];
                            for (int i = 0; i < 3; ++i) K[(block + i) * 3 + b] -= along * u[i];
                        }
                    const double yv[3] = {f[0] - h[0], f[1] - h[1], f[2] - h[2]};
                    std::array<double, 6> dx{};
                    for (int i = 0; i < 6; ++i)
                        dx[std::size_t(i)] = K[i * 3] * yv[0] + K[i * 3 + 1] * yv[1] + K[i * 3 + 2] * yv[2];
                    inject(q, bg, dx);
                    // The gain is no longer the optimal one: Joseph form, expanded as
                    // P ← P − K·(H·P) − (K·(H·P))ᵀ + K·S·Kᵀ with H·P = (P·Hᵀ)ᵀ.
                    double ks[18];
                    for (int i = 0; i < 6; ++i)
                        for (int b = 0; b < 3; ++b)
                            ks[i * 3 + b] = K[i * 3] * S[b] + K[i * 3 + 1] * S[3 + b] + K[i * 3 + 2] * S[6 + b];
                    for (int i = 0; i < 6; ++i)
                        for (int j = i; j < 6; ++j) {
                            const double khp = K[i * 3] * pht[j * 3] + K[i * 3 + 1] * pht[j * 3 + 1] +
                                               K[i * 3 + 2] * pht[j * 3 + 2];
                            const double khpt = K[j * 3] * pht[i * 3] + K[j * 3 + 1] * pht[i * 3 + 1] +
                                                K[j * 3 + 2] * pht[i * 3 + 2];
                            const double ksk = ks[i * 3] * K[j * 3] + ks[i * 3 + 1] * K[j * 3 + 1] +
                                               ks[i * 3 + 2] * K[j * 3 + 2];
                            const double v2 = P[std::size_t(i * 6 + j)] - khp - khpt + ksk;
                            P[std::size_t(i * 6 + j)] = v2;
                            P[std::size_t(j * 6 + i)] = v2;
                        }
                }
            }
        }

        // Heading measurement: none without a source; a missing course is no heading, not north.
        double psi_m = nan;
        bool heading = false, from_field = false;
        if (use_magnetometer) {
            const double mx = read(in.mx, k, nan), my = read(in.my, k, nan), mz = read(in.mz, k, nan);
            const double norm = std::sqrt(mx * mx + my * my + mz * mz);
            if (has_mag && norm > 1e-6 && earth_field(norm)) {
                const EulerDeg e = euler_from_quat(q.w, q.x, q.y, q.z);
                psi_m = magnetometer_heading(mx, my, mz, e.roll * kDegToRad, e.pitch * kDegToRad);
                heading = true;
                from_field = true;
            }
        } else if (in.course && read(in.valid, k, 1.0) != 0.0 && v > cfg.init_speed_gate) {
            const double c = read(in.course, k, nan);
            if (std::isfinite(c)) {
                psi_m = c * kDegToRad;
                heading = true;
            }
        }
        // Until the first one the heading was unknown, not north: a start facing south is far
        // outside the small-angle error, and a large first innovation would be read as gyroscope bias.
        const auto take_heading = [&] {
            q = fusion_detail::with_heading(q, psi_m);
            for (int i = 0; i < 6; ++i) {
                P[std::size_t(i * 6 + 2)] = 0.0;
                P[std::size_t(12 + i)] = 0.0;
            }
            P[14] = kRYaw;
            heading_known = true;
            agreed = t[k];
        };
        if (heading && !heading_known) {
            take_heading();
        } else if (heading && from_field) {
            if (field_heading_update(q, bg, P, psi_m)) {
                agreed = t[k];
            } else if (!(t[k] - agreed < kFieldRestartSeconds)) {
                // A field that disagrees for this long is no passing disturbance: the heading it was
                // first taken from was the disturbed one.
                take_heading();
            }
        } else if (heading) {
            const double d = wrap_angle(psi_m - heading_of(rot(q)));
            const double S = P[14] + kRYaw;
            if (std::fabs(S) > 1e-12) {
                double K[6];
                for (int i = 0; i < 6; ++i) K[i] = P[std::size_t(i * 6 + 2)] / S;
                std::array<double, 6> dx;
                for (int i = 0; i < 6; ++i) dx[std::size_t(i)] = K[i] * d;
                inject(q, bg, dx);
                M6 P2 = P;
                for (int i = 0; i < 6; ++i)
                    for (int j = 0; j < 6; ++j) P2[std::size_t(i * 6 + j)] -= K[i] * P[std::size_t(12 + j)];
                P = P2;
            }
        }

        const EulerDeg e = euler_from_quat(q.w, q.x, q.y, q.z);
        roll_out[k] = e.roll;
        pitch_out[k] = e.pitch;
        // The gyroscope's heading from 0 is no heading: empty until a course or the field gives one.
        yaw_out[k] = heading_known ? e.yaw : nan;
    }
    std::vector<Channel> result;
    result.push_back(fusion_detail::fused_channel("fused_roll", std::move(roll_out), in));
    result.push_back(fusion_detail::fused_channel("fused_pitch", std::move(pitch_out), in));
    result.push_back(fusion_detail::fused_channel("fused_yaw", std::move(yaw_out), in));
    return result;
}

}  // namespace lum
