// The navigation filter: a loosely coupled error-state Kalman filter with 21 error states
// (position, velocity, attitude, gyro and accelerometer biases and scale factors) walked forward
// once over the recording.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "fusion/fusion.h"
#include "fusion/fusion_internal.h"
#include "gnss/wgs84.h"

namespace lum {

namespace {

constexpr int N = 21;
constexpr double kE2 = gnss::kWgs84E2;
constexpr double kA = gnss::kWgs84A;
constexpr double kA1mE2 = gnss::kWgs84B1E2;
constexpr double kOmega = gnss::kEarthRotation;
using gnss::kRadToDeg;
constexpr double kPi = 3.141592653589793;
constexpr double kUnknownSpeed = 50.0;  // m/s
constexpr double kHeadingKnown = 0.06853891945200942;  // (15°)², rad²

using fusion_detail::Quat;
using fusion_detail::V3;
using fusion_detail::cross;
using fusion_detail::qexp;
using fusion_detail::qmul;

struct Nominal {
    Quat att{1, 0, 0, 0};
    double lat = 0, lon = 0, alt = 0;
    V3 vel{0, 0, 0};
    V3 gyro_bias{0, 0, 0}, accel_bias{0, 0, 0}, gyro_scale{0, 0, 0}, accel_scale{0, 0, 0};
};

using Mat = std::array<double, N * N>;  // column-major
double& at(Mat& m, int r, int c) { return m[std::size_t(r + c * N)]; }

struct Radii {
    double rm, rn;
};
Radii radii(double lat) {
    const double s = std::sin(lat), d = 1.0 - kE2 * s * s;
    return {kA1mE2 / std::pow(d, 1.5), kA / std::sqrt(d)};
}

double gravity(double lat, double h) {
    const double s = std::sin(lat), s2 = s * s;
    return 9.7803254335 * (1.0 + 0.00193185265241 * s2) / std::sqrt(1.0 - kE2 * s2) -
           (3.087691089e-06 - 4.397731e-09 * s2) * h + 7.21e-13 * h * h;
}

// Longitudes are kept in [−π, π) so that the map reads them across the antimeridian.
double wrap_lon(double lon) {
    if (lon >= -kPi && lon < kPi) return lon;
    double w = std::remainder(lon, 2.0 * kPi);
    return w >= kPi ? w - 2.0 * kPi : w;
}

std::array<double, 9> dcm(const Quat& q) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    return {w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),
            2 * (x * y + w * z),           w * w - x * x + y * y - z * z, 2 * (y * z - w * x),
            2 * (x * z - w * y),           2 * (y * z + w * x), w * w - x * x - y * y + z * z};
}
V3 mul(const std::array<double, 9>& c, const V3& v) {
    return {c[0] * v[0] + c[1] * v[1] + c[2] * v[2], c[3] * v[0] + c[4] * v[1] + c[5] * v[2],
            c[6] * v[0] + c[7] * v[1] + c[8] * v[2]};
}

// Writes the 3×3 block m at (r, c) of F.
void block(Mat& f, int r, int c, const std::array<double, 9>& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) at(f, r + i, c + j) = m[std::size_t(i * 3 + j)];
}
std::array<double, 9> neg_skew(const V3& a) { return {0, a[2], -a[1], -a[2], 0, a[0], a[1], -a[0], 0}; }

struct Noise {
    double vel, att, gyro_bias, accel_bias, scale;
};

struct Run {
    Nominal x;
    Mat P{};
    V3 prev_dtheta{0, 0, 0};
};

void propagate(Run& s, const V3& gyro, const V3& acc, double dt, const Noise& q) {
    Nominal& x = s.x;
    V3 w, f;
    for (int i = 0; i < 3; ++i) {
        w[i] = (gyro[i] - x.gyro_bias[i]) / (1.0 + x.gyro_scale[i]);
        f[i] = (acc[i] - x.accel_bias[i]) / (1.0 + x.accel_scale[i]);
    }
    V3 dth{w[0] * dt, w[1] * dt, w[2] * dt}, dv{f[0] * dt, f[1] * dt, f[2] * dt};
    const V3 cone = cross(s.prev_dtheta, dth);
    const V3 phi{dth[0] + cone[0] / 12.0, dth[1] + cone[1] / 12.0, dth[2] + cone[2] / 12.0};
    const V3 rot = cross(dth, dv), scul = cross(s.prev_dtheta, dv);
    const V3 dv2{dv[0] + 0.5 * rot[0] + scul[0] / 12.0, dv[1] + 0.5 * rot[1] + scul[1] / 12.0,
                 dv[2] + 0.5 * rot[2] + scul[2] / 12.0};

    const double lat = x.lat, h = x.alt;
    const Radii r = radii(lat);
    const double g = gravity(lat, h);
    const V3 v = x.vel;
    const V3 wie{kOmega * std::cos(lat), 0.0, -kOmega * std::sin(lat)};
    const V3 wen{v[1] / (r.rn + h), -v[0] / (r.rm + h), -v[1] * std::tan(lat) / (r.rn + h)};
    const V3 zeta{(wie[0] + wen[0]) * dt, (wie[1] + wen[1]) * dt, (wie[2] + wen[2]) * dt};
    const V3 u = mul(dcm(x.att), dv2);
    const V3 zu = cross(zeta, u);
    const V3 cor = cross({2 * wie[0] + wen[0], 2 * wie[1] + wen[1], 2 * wie[2] + wen[2]}, v);
    const V3 v1{v[0] + u[0] - 0.5 * zu[0] - cor[0] * dt, v[1] + u[1] - 0.5 * zu[1] - cor[1] * dt,
                v[2] + u[2] - 0.5 * zu[2] + (g - cor[2]) * dt};
    x.lat = lat + 0.5 * (v[0] + v1[0]) * dt / (r.rm + h);
    x.lon = wrap_lon(x.lon + 0.5 * (v[1] + v1[1]) * dt / ((r.rn + h) * std::cos(lat)));
    x.alt = h - 0.5 * (v[2] + v1[2]) * dt;
    x.vel = v1;
    x.att = qmul(qmul(qexp({-zeta[0], -zeta[1], -zeta[2]}), x.att), qexp(phi));
    s.prev_dtheta = dth;

    // Transition at the new state.
    const Radii r1 = radii(x.lat);
    const double h1 = x.alt;
    const V3 wie1{kOmega * std::cos(x.lat), 0.0, -kOmega * std::sin(x.lat)};
    const V3 wen1{v1[1] / (r1.rn + h1), -v1[0] / (r1.rm + h1), -v1[1] * std::tan(x.lat) / (r1.rn + h1)};
    const V3 win1{wie1[0] + wen1[0], wie1[1] + wen1[1], wie1[2] + wen1[2]};
    const std::array<double, 9> c = dcm(x.att);
    const V3 fn = mul(c, f);
    Mat F{};
    block(F, 0, 0, neg_skew(wen1));
    block(F, 0, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    block(F, 3, 3, neg_skew({2 * wie1[0] + wen1[0], 2 * wie1[1] + wen1[1], 2 * wie1[2] + wen1[2]}));
    block(F, 3, 6, neg_skew(fn));
    std::array<double, 9> negc, cf, cw;
    for (int i = 0; i < 9; ++i) {
        negc[std::size_t(i)] = -c[std::size_t(i)];
        cf[std::size_t(i)] = -c[std::size_t(i)] * f[std::size_t(i % 3)];
        cw[std::size_t(i)] = -c[std::size_t(i)] * w[std::size_t(i % 3)];
    }
    block(F, 3, 12, negc);
    block(F, 3, 18, cf);
    block(F, 6, 6, neg_skew(win1));
    block(F, 6, 9, negc);
    block(F, 6, 15, cw);

    Mat phi_m, phi_t;
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
            const double e = (i == j ? 1.0 : 0.0) + at(F, i, j) * dt;
            phi_m[std::size_t(i + j * N)] = e;
            phi_t[std::size_t(j + i * N)] = e;
        }
    mat21_mul(s.P.data(), phi_m.data(), s.P.data());
    mat21_mul(s.P.data(), s.P.data(), phi_t.data());
    const double qd[5] = {q.vel * dt, q.att * dt, q.gyro_bias * dt, q.accel_bias * dt, q.scale * dt};
    for (int i = 3; i < N; ++i) at(s.P, i, i) += qd[i < 6 ? 0 : i < 9 ? 1 : i < 12 ? 2 : i < 15 ? 3 : 4];
}

void inject(Nominal& x, const std::array<double, N>& e) {
    const Radii r = radii(x.lat);
    const double h = x.alt;
    x.lat -= e[0] / (r.rm + h);
    x.lon = wrap_lon(x.lon - e[1] / ((r.rn + h) * std::cos(x.lat)));
    x.alt += e[2];
    for (int i = 0; i < 3; ++i) x.vel[std::size_t(i)] -= e[std::size_t(3 + i)];
    x.att = qmul(qexp({-e[6], -e[7], -e[8]}), x.att);
    for (int i = 0; i < 3; ++i) {
        x.gyro_bias[std::size_t(i)] -= e[std::size_t(9 + i)];
        x.accel_bias[std::size_t(i)] -= e[std::size_t(12 + i)];
        x.gyro_scale[std::size_t(i)] -= e[std::size_t(15 + i)];
        x.accel_scale[std::size_t(i)] -= e[std::size_t(18 + i)];
    }
}

// One correction with an M-row measurement H (row-major M×21), innovation y and diagonal noise.
// Returns false when the innovation covariance is singular (nothing changes then).
template <int M>
bool correct(Run& s, const std::array<double, M * N>& H, const std::array<double, M>& y,
             const std::array<double, M>& rdiag) {
    // PHt = P·Hᵀ (21×M).
    std::array<double, N * M> pht{};
    for (int m = 0; m < M; ++m)
        for (int j = 0; j < N; ++j) {
            const double hj = H[std::size_t(m * N + j)];
            if (hj == 0.0) continue;
            for (int i = 0; i < N; ++i) pht[std::size_t(i * M + m)] += s.P[std::size_t(i + j * N)] * hj;
        }
    std::array<double, M * M> S{};
    for (int a = 0; a < M; ++a)
        for (int b = 0; b < M; ++b) {
            double v = 0.0;
            for (int j = 0; j < N; ++j) v += H[std::size_t(a * N + j)] * pht[std::size_t(j * M + b)];
            S[std::size_t(a * M + b)] = v + (a == b ? rdiag[std::size_t(a)] : 0.0);
        }
    std::array<double, M * M> inv{};
    if constexpr (M == 2) {
        if (!fusion_detail::invert2(S.data(), inv.data())) return false;
    } else {
        if (!fusion_detail::invert3(S.data(), inv.data())) return false;
    }
    std::array<double, N * M> K{};
    for (int i = 0; i < N; ++i)
        for (int b = 0; b < M; ++b) {
            double v = 0.0;
            for (int a = 0; a < M; ++a) v += pht[std::size_t(i * M + a)] * inv[std::size_t(a * M + b)];
            K[std::size_t(i * M + b)] = v;
        }
    std::array<double, N> e{};
    for (int i = 0; i < N; ++i)
        for (int m = 0; m < M; ++m) e[std::size_t(i)] += K[std::size_t(i * M + m)] * y[std::size_t(m)];
    inject(s.x, e);
    Mat ikh;
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
            double v = i == j ? 1.0 : 0.0;
            for (int m = 0; m < M; ++m) v -= K[std::size_t(i * M + m)] * H[std::size_t(m * N + j)];
            ikh[std::size_t(i + j * N)] = v;
        }
    mat21_mul(s.P.data(), ikh.data(), s.P.data());
    return true;
}

// The heading set to `course` (roll and pitch kept) and the horizontal velocity to the fix's, their
// covariance rows restarted: the course's variance is that of the velocity across the track.
void set_heading_and_velocity(Run& s, double course, double speed, double vel_std) {
    s.x.att = fusion_detail::with_heading(s.x.att, course);
    s.x.vel[0] = speed * std::cos(course);
    s.x.vel[1] = speed * std::sin(course);
    const double sv = std::max(vel_std, 0.05), sc = sv / std::max(speed, 0.1);  // a gate set at 0
    const double var[3] = {sv * sv, sv * sv, sc * sc};
    const int rows[3] = {3, 4, 8};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < N; ++j) {
            at(s.P, rows[i], j) = 0.0;
            at(s.P, j, rows[i]) = 0.0;
        }
        at(s.P, rows[i], rows[i]) = var[i];
    }
}

using fusion_detail::read;

}  // namespace

std::vector<Channel> run_navigation_filter(const Dataset& ds, const FusionConfig& cfg) {
    const FusionInputs in = fusion_inputs(ds, cfg);
    const std::vector<double>& t = in.time();
    const std::size_t n = t.size();
    if (n < 2 || !in.lat || !in.lon) return {};
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    auto valid_at = [&](std::size_t k) { return read(in.valid, k, 1.0) != 0.0; };
    auto lat_at = [&](std::size_t k) { return read(in.lat, k, nan); };
    auto lon_at = [&](std::size_t k) { return read(in.lon, k, nan); };
    std::size_t k0 = n;
    for (std::size_t k = 0; k < n; ++k) {
        const double la = lat_at(k);
        if (std::isfinite(la) && la != 0.0 && std::isfinite(lon_at(k)) && valid_at(k)) {
            k0 = k;
            break;
        }
    }
    if (k0 == n) return {};

    const double gate = cfg.init_speed_gate;
    // A GNSS velocity only with a mapped, finite speed, and above the gate with a finite course too:
    // a missing speed read as 0 would pull a moving car to a stop at every fix.
    double last_fix_speed = nan;  // the speed at the last new fix
    auto gnss_velocity = [&](std::size_t k) -> std::optional<std::array<double, 2>> {
        const double sp = read(in.speed, k, nan);
        if (!std::isfinite(sp)) return std::nullopt;
        // Below the gate a speed says the car stands unless it and the last fix's are both over
        // the stop threshold (a receiver's noise at rest passes it now and then): measured as
        // (0, 0), a creep at 1 m/s was pulled to a stop at every fix.
        const double zupt = cfg.mono.zupt_speed;
        if (!(sp > gate) && !(sp >= zupt && last_fix_speed >= zupt)) return std::array<double, 2>{0.0, 0.0};
        const double c = read(in.course, k, nan) * kDegToRad;
        if (!std::isfinite(c)) return std::nullopt;
        return std::array<double, 2>{sp * std::cos(c), sp * std::sin(c)};
    };

    Run s;
    s.x.lat = lat_at(k0);
    s.x.lon = wrap_lon(lon_at(k0));
    s.x.alt = read(in.alt, k0, 0.0);
    double yaw = 0.0;
    // Until a course above the gate has been used the heading is unknown, not north.
    bool yaw_known = false;
    {
        const double sp = read(in.speed, k0, nan), c = read(in.course, k0, nan) * kDegToRad;
        if (std::isfinite(sp) && sp > gate && std::isfinite(c)) {
            s.x.vel = {sp * std::cos(c), sp * std::sin(c), 0.0};
            yaw = c;
            yaw_known = true;
        }
    }
    double ax = read(in.ax, k0, 0.0), ay = read(in.ay, k0, 0.0), az = read(in.az, k0, 0.0);
    {
        // A recording may start under way or on a launch: the car's own acceleration, taken along the
        // level body axes, is not the vertical. Levelling on it put the demo's start at 37° of pitch.
        const double v = read(in.speed, k0, nan);
        if (std::isfinite(v)) {
            ax -= fusion_detail::vehicle_kinematics(in, t).a_long[k0];
            ay -= read(in.wz, k0, 0.0) * std::max(v, 0.0);
        }
    }
    double roll = 0.0, pitch = 0.0;
    if (std::sqrt(ax * ax + ay * ay + az * az) > 1.0) {
        roll = std::atan2(-ay, -az);
        pitch = std::atan2(ax, std::sqrt(ay * ay + az * az));
    }
    s.x.att = fusion_detail::quat_from_euler(roll, pitch, yaw);
    const double pdiag[N] = {100, 100, 100, 1, 1, 1, 0.007615435494667714, 0.007615435494667714,
                             0.2741556778080377};
    for (int i = 0; i < 9; ++i) at(s.P, i, i) = pdiag[i];
    const double zupt = cfg.mono.zupt_speed;
    const std::vector<unsigned char> stands = fusion_detail::vehicle_stands(in, t, zupt);
    // Without a speed, a car that does not stand at the first fix moves at any speed a road allows.
    if (!std::isfinite(read(in.speed, k0, nan)) && !stands[k0])
        for (int i = 3; i < 5; ++i) at(s.P, i, i) = kUnknownSpeed * kUnknownSpeed;
    // Without a speed no course will set the heading: it is unknown, not 30° from north.
    if (!in.speed) at(s.P, 8, 8) = kPi * kPi / 4;
    for (int i = 9; i < 12; ++i) at(s.P, i, i) = cfg.gyro_bias_std * cfg.gyro_bias_std;
    for (int i = 12; i < 15; ++i) at(s.P, i, i) = cfg.accel_bias_std * cfg.accel_bias_std;
    for (int i = 15; i < 21; ++i) at(s.P, i, i) = cfg.scale_std * cfg.scale_std;

    const Noise q{cfg.accel_noise * cfg.accel_noise, cfg.gyro_noise * cfg.gyro_noise,
                  2 * cfg.gyro_bias_std * cfg.gyro_bias_std / std::max(cfg.gyro_bias_tau, 1.0),
                  2 * cfg.accel_bias_std * cfg.accel_bias_std / std::max(cfg.accel_bias_tau, 1.0),
                  2 * cfg.scale_std * cfg.scale_std / std::max(cfg.scale_tau, 1.0)};
    // Without a speed no course sets the heading, and the direction of the acceleration is as
    // unknown: while the car moves and the heading is not yet known within 15°, the velocity is
    // left freer to follow the fixes (a drive-off along a heading 75° off ended metres beside them).
    Noise q_headless = q;
    q_headless.vel = std::max(q.vel, 2.0);
    const std::array<double, 3> r_pos{cfg.gnss_horiz_std * cfg.gnss_horiz_std,
                                      cfg.gnss_horiz_std * cfg.gnss_horiz_std, cfg.gnss_vert_std * cfg.gnss_vert_std};
    const std::array<double, 2> r_vel{cfg.gnss_vel_std * cfg.gnss_vel_std, cfg.gnss_vel_std * cfg.gnss_vel_std};
    const bool vel_updates = cfg.gnss_vel_std > 0.0;
    const V3 lever{cfg.lever[0], cfg.lever[1], cfg.lever[2]};

    std::array<std::vector<double>, 9> out;
    for (auto& o : out) o.assign(n, nan);
    V3 last_fix{nan, nan, nan};
    fusion_detail::HeldFixClock held;  // a fix held while standing is used again now and then
    bool still_since_fix = false;  // the vehicle has stood at every sample since the last new fix
    for (std::size_t k = k0; k < n; ++k) {
        if (k > k0) {
            double dt = t[k] - t[k - 1];
            if (dt < 0.0001) dt = 0.0001;
            if (dt > 1.0) dt = 1.0;
            propagate(s,
                      {read(in.wx, k, 0.0), read(in.wy, k, 0.0), read(in.wz, k, 0.0)},
                      {read(in.ax, k, 0.0), read(in.ay, k, 0.0), read(in.az, k, 0.0)}, dt, in.speed || stands[k] || at(s.P, 8, 8) < kHeadingKnown ? q : q_headless);
        }
        const double lat_m = lat_at(k), lon_m = lon_at(k), alt_m = read(in.alt, k, 0.0);
        const bool usable = valid_at(k) && std::isfinite(lat_m) && lat_m != 0.0 && std::isfinite(lon_m);
        const bool repeated = lat_m == last_fix[0] && lon_m == last_fix[1] && alt_m == last_fix[2];
        bool fix = usable && !repeated, stop = false;
        if (fix) {
            held.new_fix(t[k]);
            still_since_fix = stands[k] != 0;
        } else {
            still_since_fix = still_since_fix && stands[k];
            // A frozen receiver repeats its fix whatever the car does: only the stand detector
            // says whether the car stands. When it has stood since the fix was new, the
            // held position is used again; when it stopped later (a receiver holding its fix as the
            // car comes to rest), only a zero velocity.
            if (usable && stands[k] && held.due(t[k])) {
                held.used(t[k]);
                stop = true;
                fix = still_since_fix;
            }
        }
        if (stop && !fix && vel_updates) {
            std::array<double, 2 * N> Hv{};
            Hv[3] = 1.0;
            Hv[std::size_t(N + 4)] = 1.0;
            correct<2>(s, Hv, {s.x.vel[0], s.x.vel[1]}, r_vel);
        }
        if (fix) {
            const Radii r = radii(s.x.lat);
            const double h = s.x.alt;
            const V3 ln = mul(dcm(s.x.att), lever);
            std::array<double, 3 * N> H{};
            for (int i = 0; i < 3; ++i) H[std::size_t(i * N + i)] = 1.0;
            const std::array<double, 9> nl = neg_skew(ln);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) H[std::size_t(i * N + 6 + j)] = nl[std::size_t(i * 3 + j)];
            const std::array<double, 3> y{(s.x.lat - lat_m) * (r.rm + h) + ln[0],
                                          wrap_lon(s.x.lon - lon_m) * (r.rn + h) * std::cos(s.x.lat) + ln[1],
                                          (alt_m - h) + ln[2]};
            correct<3>(s, H, y, r_pos);
            const double sp = read(in.speed, k, nan), course = read(in.course, k, nan) * kDegToRad;
            if (!yaw_known && std::isfinite(sp) && sp > gate && std::isfinite(course)) {
                // A heading error of up to 180° is far outside the small-angle error state: the
                // first usable course sets the heading and the velocity, with their variances.
                set_heading_and_velocity(s, course, sp, cfg.gnss_vel_std);
                yaw_known = true;
            } else if (vel_updates)
                // A fix without a speed where the car stands measures it standing still.
                if (const auto meas = stop || (!std::isfinite(sp) && stands[k]) ? std::array<double, 2>{0.0, 0.0}
                                                                                 : gnss_velocity(k)) {
                    std::array<double, 2 * N> Hv{};
                    Hv[3] = 1.0;
                    Hv[std::size_t(N + 4)] = 1.0;
                    correct<2>(s, Hv, {s.x.vel[0] - (*meas)[0], s.x.vel[1] - (*meas)[1]}, r_vel);
                }
            last_fix = {lat_m, lon_m, alt_m};
            last_fix_speed = sp;
        }
        out[0][k] = s.x.lat * kRadToDeg;
        out[1][k] = s.x.lon * kRadToDeg;
        out[2][k] = s.x.alt;
        out[3][k] = s.x.vel[0];
        out[4][k] = s.x.vel[1];
        out[5][k] = s.x.vel[2];
        const EulerDeg e = euler_from_quat(s.x.att.w, s.x.att.x, s.x.att.y, s.x.att.z);
        out[6][k] = e.roll;
        out[7][k] = e.pitch;
        out[8][k] = yaw_known ? e.yaw : nan;  // the heading from 0 until a usable course is no heading
    }
    static const char* const kNames[9] = {"fused_lat", "fused_lon",  "fused_alt",   "fused_vn", "fused_ve",
                                          "fused_vd",  "fused_roll", "fused_pitch", "fused_yaw"};
    std::vector<Channel> result;
    for (int i = 0; i < 9; ++i)
        result.push_back(fusion_detail::fused_channel(kNames[i], std::move(out[std::size_t(i)]), in));
    return result;
}

}  // namespace lum
