// The single-antenna filter and its smoother. The backward pass needs every forward record; they
// are not kept: the filter state is saved at the start of each chunk of samples and the chunk's
// records are recomputed from it, by the same code, when the backward pass reaches it.
#include "fusion/fusion_mono.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fusion/fusion_internal.h"
#include "gnss/wgs84.h"

namespace lum {

namespace {

// Gravity in m/s², added on the third navigation axis, which points down: a level sensor at rest
// must read −9.80665 on z for the acceleration to come out as zero.
constexpr double kG = 9.80665;
constexpr double kE2 = gnss::kWgs84E2;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDeg = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kStartTiltVariance = 0.007615435494667714;  // 5° squared

using fusion_detail::Quat;
using fusion_detail::V3;
using fusion_detail::cross;
using fusion_detail::qexp;
using fusion_detail::qmul;

using M3 = std::array<double, 9>;  // row-major

Quat to_quat(const std::array<double, 4>& q) { return {q[0], q[1], q[2], q[3]}; }
std::array<double, 4> from_quat(const Quat& q) { return {q.w, q.x, q.y, q.z}; }

// Body-to-navigation rotation, row-major, from a quaternion with w first. Column 0 is the body x
// axis in north, east, down: a 90° yaw, w = z = 0.7071, gives C[0] = 0 and C[3] = 1. The
// quaternion must have unit norm, as this form scales the matrix by the squared norm.
M3 dcm(const std::array<double, 4>& q) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {w * w + x * x - y * y - z * z, 2 * (x * y - z * w),           2 * (x * z + y * w),
            2 * (x * y + z * w),           w * w - x * x + y * y - z * z, 2 * (y * z - x * w),
            2 * (x * z - y * w),           2 * (y * z + x * w),           w * w - x * x - y * y + z * z};
}
V3 mul(const M3& c, const V3& v) {
    return {c[0] * v[0] + c[1] * v[1] + c[2] * v[2], c[3] * v[0] + c[4] * v[1] + c[5] * v[2],
            c[6] * v[0] + c[7] * v[1] + c[8] * v[2]};
}
// Cross product as a matrix: skew(u)·v = u × v. The Jacobians below use it to pull a small
// rotation out of a product.
M3 skew(const V3& u) { return {0, -u[2], u[1], u[2], 0, -u[0], -u[1], u[0], 0}; }
M3 mul3(const M3& a, const M3& b) {
    M3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) c[std::size_t(i * 3 + j)] += a[std::size_t(i * 3 + k)] * b[std::size_t(k * 3 + j)];
    return c;
}

// The 15 × 15 matrices are column-major, unlike the row-major M3. The error order everywhere is
// position 0–2, velocity 3–5, attitude 6–8, accelerometer bias 9–11, gyroscope bias 12–14.
double& at(Mat15& m, int r, int c) { return m[std::size_t(r + c * 15)]; }
// Rounding makes the two halves of a covariance product drift apart; averaging the pairs makes
// them equal again. The checkpoints rely on it: they store just the upper triangle and must give
// back the same matrix.
void symmetrize(Mat15& p) {
    for (int c = 0; c < 15; ++c)
        for (int r = c + 1; r < 15; ++r) {
            const double v = (at(p, r, c) + at(p, c, r)) / 2;
            at(p, r, c) = v;
            at(p, c, r) = v;
        }
}
// The covariance rows and columns of `rows` cleared, with `var` on their diagonal.
template <std::size_t R>
void restart_rows(Mat15& p, const int (&rows)[R], const double (&var)[R]) {
    for (std::size_t i = 0; i < R; ++i) {
        // Clearing the cross terms too declares the newly set quantity independent of the rest of
        // the state. Old correlations beside a new variance could make the matrix indefinite.
        for (int j = 0; j < 15; ++j) {
            at(p, rows[i], j) = 0.0;
            at(p, j, rows[i]) = 0.0;
        }
        // Written after the row is cleared. Clearing a later row touches just its cross terms with
        // this one, so the variance stays.
        at(p, rows[i], rows[i]) = var[i];
    }
}
Mat15 transpose(const Mat15& a) {
    Mat15 t;
    for (int c = 0; c < 15; ++c)
        for (int r = 0; r < 15; ++r) t[std::size_t(c + r * 15)] = a[std::size_t(r + c * 15)];
    return t;
}

// The m-row update; h and r row by row.
template <int M>
bool update(MonoFilter& f, const double* h, const double* y, const double* r, double gate) {
    // A reference to the covariance before the update. It stays valid through the injection below,
    // which changes the nominal state alone, until f.cov is overwritten at the end.
    const Mat15& P = f.cov;
    double pht[15 * M];  // 15 × M, column-major
    for (int j = 0; j < M; ++j)
        for (int i = 0; i < 15; ++i) {
            double s = 0;
            for (int k = 0; k < 15; ++k) s += P[std::size_t(i + k * 15)] * h[j * 15 + k];
            pht[i + j * 15] = s;
        }
    // Innovation covariance S = H·P·Hᵀ + R, built from the P·Hᵀ product that the gain uses again.
    double S[M * M];  // row-major
    for (int a = 0; a < M; ++a)
        for (int b = 0; b < M; ++b) {
            double s = r[a * M + b];
            for (int k = 0; k < 15; ++k) s += h[a * 15 + k] * pht[k + b * 15];
            S[a * M + b] = s;
        }
    double Si[M * M];
    if constexpr (M == 1) {
        // Written as a negated comparison so that a NaN fails as well as a value near zero.
        if (!(std::fabs(S[0]) >= 1e-12)) return false;
        Si[0] = 1.0 / S[0];
    } else if constexpr (M == 2) {
        if (!fusion_detail::invert2(S, Si)) return false;
    } else {
        if (!fusion_detail::invert3(S, Si)) return false;
    }
    double d2 = 0;
    for (int a = 0; a < M; ++a)
        for (int b = 0; b < M; ++b) d2 += y[a] * Si[a * M + b] * y[b];
    // The squared normalised innovation is divided by the number of rows, so the gate is per row:
    // with three rows a gate of 5 admits d2 up to 15. A non-finite value is refused too. Nothing
    // in f has been written yet, so a refused update leaves the filter as it was.
    const double stat = d2 / M;
    if (!std::isfinite(stat) || stat > gate) return false;
    // Gain K = P·Hᵀ·S⁻¹.
    double K[15 * M];  // column-major
    for (int j = 0; j < M; ++j)
        for (int i = 0; i < 15; ++i) {
            double s = 0;
            for (int k = 0; k < M; ++k) s += pht[i + k * 15] * Si[k * M + j];
            K[i + j * 15] = s;
        }
    std::array<double, 15> dx{};
    for (int i = 0; i < 15; ++i)
        for (int j = 0; j < M; ++j) dx[std::size_t(i)] += K[i + j * 15] * y[j];
    mono_inject_error(f, dx);
    // Joseph form with the P before the update.
    Mat15 ikh;
    for (int c = 0; c < 15; ++c)
        for (int rr = 0; rr < 15; ++rr) {
            double s = rr == c ? 1.0 : 0.0;
            for (int j = 0; j < M; ++j) s -= K[rr + j * 15] * h[j * 15 + c];
            ikh[std::size_t(rr + c * 15)] = s;
        }
    // (I − K·H)·P·(I − K·H)ᵀ, to which K·R·Kᵀ is added below. This form stays positive
    // semidefinite under rounding of the gain, where the shorter (I − K·H)·P may not.
    Mat15 tmp, out;
    mat15_mul(tmp.data(), ikh.data(), P.data());
    const Mat15 ikht = transpose(ikh);
    mat15_mul(out.data(), tmp.data(), ikht.data());
    double kr[15 * M];
    for (int j = 0; j < M; ++j)
        for (int i = 0; i < 15; ++i) {
            double s = 0;
            for (int k = 0; k < M; ++k) s += K[i + k * 15] * r[k * M + j];
            kr[i + j * 15] = s;
        }
    for (int c = 0; c < 15; ++c)
        for (int rr = 0; rr < 15; ++rr) {
            double s = 0;
            for (int j = 0; j < M; ++j) s += kr[rr + j * 15] * K[c + j * 15];
            out[std::size_t(rr + c * 15)] += s;
        }
    f.cov = out;
    symmetrize(f.cov);
    return true;
}

}  // namespace

// c = a·b, column-major. A result column is gathered in col before it is stored, so c may be the
// same array as b; it must not be a, whose columns are read again for every later result column.
void mat15_mul(double* c, const double* a, const double* b) {
    for (int j = 0; j < 15; ++j) {
        double col[15] = {};
        for (int k = 0; k < 15; ++k) {
            const double bk = b[k + j * 15];
            for (int i = 0; i < 15; ++i) col[i] += a[i + k * 15] * bk;
        }
        for (int i = 0; i < 15; ++i) c[i + j * 15] = col[i];
    }
}

// y = a·x; the result is gathered first, so y and x may be the same array.
void mat15_mul_vec(double* y, const double* a, const double* x) {
    double out[15] = {};
    for (int k = 0; k < 15; ++k)
        for (int i = 0; i < 15; ++i) out[i] += a[i + k * 15] * x[k];
    for (int i = 0; i < 15; ++i) y[i] = out[i];
}

// Moves an estimated error into the nominal state. Four blocks are added; the attitude error is a
// rotation vector in body axes and so multiplies the quaternion on the right. difference() is the
// inverse and must keep the same side and order, as must the Jacobians of the updates.
void mono_inject_error(MonoFilter& f, const std::array<double, 15>& dx) {
    MonoNominal& n = f.nominal;
    for (int i = 0; i < 3; ++i) {
        n.p[std::size_t(i)] += dx[std::size_t(i)];
        n.v[std::size_t(i)] += dx[std::size_t(3 + i)];
        n.ba[std::size_t(i)] += dx[std::size_t(9 + i)];
        n.bg[std::size_t(i)] += dx[std::size_t(12 + i)];
    }
    n.q = from_quat(qmul(to_quat(n.q), qexp({dx[6], dx[7], dx[8]})));
}

// Time update over dt: integrates the bias-corrected sensors into the nominal state and carries
// the covariance along. The transition matrix is returned because the smoother needs the very one
// that led to this prediction.
Mat15 mono_propagate(MonoFilter& f, const std::array<double, 3>& acc, const std::array<double, 3>& gyro, double dt) {
    MonoNominal& n = f.nominal;
    const V3 fp{acc[0] - n.ba[0], acc[1] - n.ba[1], acc[2] - n.ba[2]};
    const V3 wp{gyro[0] - n.bg[0], gyro[1] - n.bg[1], gyro[2] - n.bg[2]};
    const M3 C = dcm(n.q);
    V3 a = mul(C, fp);
    // An accelerometer senses specific force, so gravity has to be added back after the rotation
    // into navigation axes.
    a[2] += kG;
    for (int i = 0; i < 3; ++i) {
        // Position goes first, as it needs the velocity from before the step: with v = 10, a = 2
        // and dt = 0.1 it moves by 1 + 0.01 = 1.01, and v then becomes 10.2. The attitude is
        // turned last, so the acceleration uses the one at the start of the step.
        n.p[std::size_t(i)] += n.v[std::size_t(i)] * dt + 0.5 * a[std::size_t(i)] * dt * dt;
        n.v[std::size_t(i)] += a[std::size_t(i)] * dt;
    }
    n.q = from_quat(qmul(to_quat(n.q), qexp({wp[0] * dt, wp[1] * dt, wp[2] * dt})));

    // Continuous-time error dynamics: the position error grows with the velocity error, the
    // velocity error with −C·[f]× times the attitude error and −C times the accelerometer bias
    // error, and the attitude error with −[ω]× times itself and minus the gyroscope bias error.
    // The biases have no dynamics of their own.
    Mat15 A{};
    const M3 cf = mul3(C, skew(fp));
    const M3 sw = skew(wp);
    for (int i = 0; i < 3; ++i) {
        at(A, i, 3 + i) = 1.0;
        at(A, 6 + i, 12 + i) = -1.0;
        for (int j = 0; j < 3; ++j) {
            at(A, 3 + i, 6 + j) = -cf[std::size_t(i * 3 + j)];
            at(A, 3 + i, 9 + j) = -C[std::size_t(i * 3 + j)];
            at(A, 6 + i, 6 + j) = -sw[std::size_t(i * 3 + j)];
        }
    }
    Mat15 AA;
    mat15_mul(AA.data(), A.data(), A.data());
    Mat15 phi;
    for (int c = 0; c < 15; ++c)
        for (int r = 0; r < 15; ++r) {
            const std::size_t i = std::size_t(r + c * 15);
            // exp(A·dt) to second order. The A² term is what links position directly to attitude
            // and accelerometer bias within one step, by −C·dt²/2 for the bias.
            phi[i] = (r == c ? 1.0 : 0.0) + A[i] * dt + 0.5 * AA[i] * dt * dt;
        }
    Mat15 tmp, out;
    mat15_mul(tmp.data(), phi.data(), f.cov.data());
    const Mat15 phit = transpose(phi);
    mat15_mul(out.data(), tmp.data(), phit.data());
    const MonoConfig& t = f.tuning;
    // Variances grow with elapsed time rather than with the number of samples. The four values go
    // to the diagonal blocks starting at 3, 6, 9 and 12; position gets none of its own and becomes
    // uncertain through the velocity.
    const double q[4] = {t.sigma_acc * t.sigma_acc * dt, t.sigma_gyro * t.sigma_gyro * dt,
                         t.sigma_acc_bias * t.sigma_acc_bias * dt, t.sigma_gyro_bias * t.sigma_gyro_bias * dt};
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 3; ++i) at(out, 3 + 3 * b + i, 3 + 3 * b + i) += q[b];
    f.cov = out;
    symmetrize(f.cov);
    return phi;
}

// One-row update; false means it was gated or singular and the filter is unchanged. The same holds
// for the two wider forms.
bool mono_update(MonoFilter& f, const std::array<double, 15>& h, double y, double r) {
    return update<1>(f, h.data(), &y, &r, f.tuning.gate_chi2);
}
bool mono_update2(MonoFilter& f, const std::array<double, 30>& h, const std::array<double, 2>& y,
                  const std::array<double, 4>& r) {
    return update<2>(f, h.data(), y.data(), r.data(), f.tuning.gate_chi2);
}
bool mono_update3(MonoFilter& f, const std::array<double, 45>& h, const std::array<double, 3>& y,
                  const std::array<double, 9>& r, double gate) {
    return update<3>(f, h.data(), y.data(), r.data(), gate);
}

// LU factorisation with partial pivoting, both factors packed in one matrix with the unit diagonal
// of L left out. On false the contents of out must not be used.
bool lu15_factor(const Mat15& a, Lu15& out) {
    out.lu = a;
    Mat15& m = out.lu;
    for (int k = 0; k < 15; ++k) {
        int p = k;
        double best = std::fabs(at(m, k, k));
        for (int r = k + 1; r < 15; ++r)
            if (std::fabs(at(m, r, k)) > best) {
                best = std::fabs(at(m, r, k));
                p = r;
            }
        // Refuses a pivot that is zero, infinite or NaN; the negated comparison is what catches
        // the NaN.
        if (!(best > 0.0) || !std::isfinite(best)) return false;
        out.piv[std::size_t(k)] = p;
        // Whole rows are exchanged, including the multipliers already stored on the left. That
        // lets lu15_solve apply all the exchanges to the right-hand side before it starts
        // substituting.
        if (p != k)
            for (int c = 0; c < 15; ++c) std::swap(at(m, k, c), at(m, p, c));
        const double d = at(m, k, k);
        for (int r = k + 1; r < 15; ++r) at(m, r, k) /= d;
        for (int c = k + 1; c < 15; ++c) {
            const double u = at(m, k, c);
            if (u == 0.0) continue;
            for (int r = k + 1; r < 15; ++r) at(m, r, c) -= at(m, r, k) * u;
        }
    }
    return true;
}

// Solves for fifteen right-hand sides in place; b is column-major like Mat15. The factor must come
// from a lu15_factor call that returned true, since the pivots are divided by without a test.
void lu15_solve(const Lu15& lu, double* b) {
    const Mat15& m = lu.lu;
    auto A = [&](int r, int c) { return m[std::size_t(r + c * 15)]; };
    for (int j = 0; j < 15; ++j) {
        double* x = b + j * 15;
        // The exchanges are repeated in the order of the factorisation; another order would give a
        // different permutation.
        for (int k = 0; k < 15; ++k) std::swap(x[k], x[lu.piv[std::size_t(k)]]);
        for (int k = 0; k < 15; ++k)
            for (int r = k + 1; r < 15; ++r) x[r] -= A(r, k) * x[k];
        // Back substitution by columns: once x[k] is known, its share is taken out of the rows
        // above.
        for (int k = 14; k >= 0; --k) {
            x[k] /= A(k, k);
            for (int r = 0; r < k; ++r) x[r] -= A(r, k) * x[k];
        }
    }
}

// Turns speed and course into a north and east velocity: 10 m/s at 90° gives about 0 north and 10
// east. The vertical speed is set to 0, as neither input tells it. A fix lacking a speed or a
// course still serves for its position.
MonoGnssFix mono_gnss_fix(const std::array<double, 3>& pos_ned, double speed, double course_deg, double zupt_speed) {
    MonoGnssFix fix;
    fix.pos_ned = pos_ned;
    const double course = course_deg * kDeg;
    if (std::isfinite(speed) && std::isfinite(course)) {
        fix.vel_ned = {speed * std::cos(course), speed * std::sin(course), 0.0};
        fix.has_velocity = true;
        fix.slow = std::hypot(fix.vel_ned[0], fix.vel_ned[1]) < zupt_speed;
    } else {
        // Without a course only a finite speed under the threshold says anything: standing still.
        fix.slow = std::isfinite(speed) && std::fabs(speed) < zupt_speed;
    }
    return fix;
}

// Measures the velocity as zero, so the residual is minus the current velocity. It passes the
// ordinary gate, and a state that believes itself moving fast can therefore refuse a true stop;
// callers act on the returned false.
bool mono_zupt_update(MonoFilter& f) {
    const MonoNominal& x = f.nominal;
    std::array<double, 45> h{};
    for (int i = 0; i < 3; ++i) h[std::size_t(i * 15 + 3 + i)] = 1.0;
    const double r = f.tuning.sigma_zupt * f.tuning.sigma_zupt;
    return mono_update3(f, h, {-x.v[0], -x.v[1], -x.v[2]}, {r, 0, 0, 0, r, 0, 0, 0, r}, f.tuning.gate_chi2);
}

// The fix is the antenna's place, which is p + C·lever, not the state's own origin. The
// −C·[lever]× block lets the residual correct attitude as well as position, more so with a longer
// lever.
bool mono_position_update(MonoFilter& f, const std::array<double, 3>& pos_ned, const std::array<double, 3>& lever) {
    const MonoNominal& x = f.nominal;
    const M3 C = dcm(x.q);
    const V3 cl = mul(C, lever);
    const M3 ml = mul3(C, skew(lever));
    std::array<double, 45> h{};
    for (int i = 0; i < 3; ++i) {
        h[std::size_t(i * 15 + i)] = 1.0;
        for (int j = 0; j < 3; ++j) h[std::size_t(i * 15 + 6 + j)] = -ml[std::size_t(i * 3 + j)];
    }
    const MonoConfig& cfg = f.tuning;
    // With gps_exact the horizontal sigma is 0.5 m whatever the tuning says; the vertical one
    // still comes from the tuning.
    const double sh2 = f.gps_exact ? 0.25 : cfg.sigma_pos_h * cfg.sigma_pos_h;
    const double sv2 = cfg.sigma_pos_v * cfg.sigma_pos_v;
    return mono_update3(f, h,
                 {pos_ned[0] - (x.p[0] + cl[0]), pos_ned[1] - (x.p[1] + cl[1]), pos_ned[2] - (x.p[2] + cl[2])},
                 {sh2, 0, 0, 0, sh2, 0, 0, 0, sv2}, cfg.gate_chi2);
}

// The antenna moves at v + C·(ω × lever), so turning adds to the velocity it measures. The
// attitude is corrected through C·[ω × lever]× and the gyroscope bias through C·[lever]×, the
// latter positive because the bias is subtracted inside ω.
void mono_velocity_update(MonoFilter& f, const std::array<double, 3>& vel_ned, const std::array<double, 3>& gyro,
                          const std::array<double, 3>& lever) {
    const MonoNominal& x = f.nominal;
    const M3 C = dcm(x.q);
    const V3 w{gyro[0] - x.bg[0], gyro[1] - x.bg[1], gyro[2] - x.bg[2]};
    const V3 wl = cross(w, lever);
    const V3 cwl = mul(C, wl);
    const M3 m1 = mul3(C, skew(wl)), m2 = mul3(C, skew(lever));
    std::array<double, 45> h{};
    for (int i = 0; i < 3; ++i) {
        h[std::size_t(i * 15 + 3 + i)] = 1.0;
        for (int j = 0; j < 3; ++j) {
            h[std::size_t(i * 15 + 6 + j)] = -m1[std::size_t(i * 3 + j)];
            h[std::size_t(i * 15 + 12 + j)] = m2[std::size_t(i * 3 + j)];
        }
    }
    const MonoConfig& cfg = f.tuning;
    const double sh2 = cfg.sigma_vel_h * cfg.sigma_vel_h, sv2 = cfg.sigma_vel_v * cfg.sigma_vel_v;
    mono_update3(f, h,
                 {vel_ned[0] - (x.v[0] + cwl[0]), vel_ned[1] - (x.v[1] + cwl[1]), vel_ned[2] - (x.v[2] + cwl[2])},
                 {sh2, 0, 0, 0, sh2, 0, 0, 0, sv2}, cfg.gate_chi2);
}

// Holds the sideways and vertical velocity in body axes near zero, as for a vehicle that rolls
// where it points. This bounds the drift of heading and velocity without any new information from
// the receiver.
void mono_nhc_update(MonoFilter& f, double a_lat) {
    const MonoNominal& x = f.nominal;
    const MonoConfig& cfg = f.tuning;
    const M3 C = dcm(x.q);
    // Velocity in body axes, Cᵀ·v, written out by the columns of C.
    const V3 vb{C[0] * x.v[0] + C[3] * x.v[1] + C[6] * x.v[2], C[1] * x.v[0] + C[4] * x.v[1] + C[7] * x.v[2],
                C[2] * x.v[0] + C[5] * x.v[1] + C[8] * x.v[2]};
    std::array<double, 30> h{};
    // The velocity part of each row is a column of C, and the attitude part is the matching row of
    // [vb]×, since a small body rotation changes vb by vb × δθ. The faster the car, the more
    // strongly this measurement corrects heading and pitch.
    h[3] = C[1], h[4] = C[4], h[5] = C[7];
    h[6] = vb[2], h[7] = 0, h[8] = -vb[0];
    h[15 + 3] = C[2], h[15 + 4] = C[5], h[15 + 5] = C[8];
    h[15 + 6] = -vb[1], h[15 + 7] = vb[0], h[15 + 8] = 0;
    double slat = cfg.sigma_nhc_lat;
    // In hard cornering a car slips sideways, so the constraint is loosened. The factor applies to
    // the variance: 4 doubles the sigma.
    if (a_lat > cfg.nhc_lat_accel_gate) slat *= std::sqrt(cfg.nhc_lat_inflate);
    mono_update2(f, h, {-vb[1], -vb[2]}, {slat * slat, 0, 0, cfg.sigma_nhc_vert * cfg.sigma_nhc_vert});
}

// Pulls the heading to the direction of the GNSS velocity, which holds while the car drives
// straight; mono_fix_updates checks that first.
void mono_straight_yaw_update(MonoFilter& f, const std::array<double, 3>& vel_ned) {
    const M3 C = dcm(f.nominal.q);
    // Without the wrap a track of −179° against a heading of 179° would count as −358° instead of
    // a turn of 2°.
    const double y = wrap_angle(std::atan2(vel_ned[1], vel_ned[0]) - std::atan2(C[3], C[0]));
    std::array<double, 15> h{};
    // The third row of C takes the vertical component of a small body rotation, which is the part
    // that turns the heading.
    h[6] = C[6], h[7] = C[7], h[8] = C[8];
    const double s = f.tuning.sigma_straight_yaw_deg * kDeg;
    mono_update(f, h, y, s * s);
}

// Measures the roll as zero. The row is the derivative of atan2(C[7], C[8]) by a small body
// rotation: 1 about x, with the other two entries growing as the nose pitches up or down.
void mono_straight_roll_update(MonoFilter& f) {
    const M3 C = dcm(f.nominal.q);
    const double d = C[7] * C[7] + C[8] * C[8];
    // d is the squared cosine of the pitch. Near zero the nose points straight up or down, roll is
    // undefined and the divisions below would blow up.
    if (d < 1e-9) return;
    std::array<double, 15> h{};
    h[6] = 1.0, h[7] = -C[6] * C[7] / d, h[8] = -C[6] * C[8] / d;
    const double s = f.tuning.sigma_straight_roll_deg * kDeg;
    mono_update(f, h, -std::atan2(C[7], C[8]), s * s);
}

// Applies one fix in a fixed order, each update starting from the state the one before has
// corrected. The outcome speaks for the stop or the position alone; a rejected velocity,
// constraint or recalibration is not reported.
MonoFixOutcome mono_fix_updates(MonoFilter& f, const MonoGnssFix& fix, const std::array<double, 3>& acc,
                                const std::array<double, 3>& gyro, const std::array<double, 3>& lever) {
    // While slow, the position is left out altogether, so the scatter of fixes at rest does not
    // pull the state about.
    if (fix.slow) return mono_zupt_update(f) ? MonoFixOutcome::Stopped : MonoFixOutcome::StopRefused;
    const bool placed = mono_position_update(f, fix.pos_ned, lever);
    if (fix.has_velocity) mono_velocity_update(f, fix.vel_ned, gyro, lever);
    // Taken before the constraint, and used by the recalibration even when the constraint is rejected.
    const double a_lat = std::fabs(acc[1] - f.nominal.ba[1]);
    mono_nhc_update(f, a_lat);
    const MonoConfig& cfg = f.tuning;
    // Heading and roll are recalibrated just when the course is known, the sideways acceleration
    // is small and the speed is high enough for the course to be precise.
    if (cfg.straight_recal && fix.has_velocity && a_lat < cfg.straight_lat_gate &&
        std::hypot(fix.vel_ned[0], fix.vel_ned[1]) > cfg.straight_speed) {
        mono_straight_yaw_update(f, fix.vel_ned);
        mono_straight_roll_update(f);
    }
    return placed ? MonoFixOutcome::Placed : MonoFixOutcome::Rejected;
}

// Sets heading and velocity from the fix, which must have a velocity. Position, tilt about body x
// and y, and the biases keep their variances but lose their correlation with what was set anew.
void mono_restart_heading(MonoFilter& f, const MonoGnssFix& fix) {
    MonoNominal& x = f.nominal;
    x.q = from_quat(fusion_detail::with_heading(to_quat(x.q), std::atan2(fix.vel_ned[1], fix.vel_ned[0])));
    x.v = fix.vel_ned;
    const MonoConfig& t = f.tuning;
    const double speed = std::max(std::hypot(fix.vel_ned[0], fix.vel_ned[1]), 0.1);  // a gate set at 0
    const double sh = std::max(t.sigma_vel_h, 0.05);
    // The heading error is the sideways velocity error over the speed: 0.1 m/s at 10 m/s gives
    // 0.01 rad, about 0.6°. The floors above keep a zero speed or sigma from making this infinite
    // or zero.
    restart_rows(f.cov, {3, 4, 5, 8}, {sh * sh, sh * sh, t.sigma_vel_v * t.sigma_vel_v, (sh / speed) * (sh / speed)});
}

// Puts the state where its antenna falls on the fix, hence the lever turned by the current
// attitude is subtracted. Attitude and biases stay.
void mono_restart_position(MonoFilter& f, const MonoGnssFix& fix, const std::array<double, 3>& lever) {
    MonoNominal& x = f.nominal;
    const V3 cl = mul(dcm(x.q), lever);
    for (int i = 0; i < 3; ++i) x.p[std::size_t(i)] = fix.pos_ned[std::size_t(i)] - cl[std::size_t(i)];
    const MonoConfig& t = f.tuning;
    const double sh2 = f.gps_exact ? 0.25 : t.sigma_pos_h * t.sigma_pos_h, sv2 = t.sigma_pos_v * t.sigma_pos_v;
    // With no velocity in the fix the old one is kept with its variance; measure() may replace its
    // horizontal part afterwards.
    if (!fix.has_velocity) {
        restart_rows(f.cov, {0, 1, 2}, {sh2, sh2, sv2});
        return;
    }
    x.v = fix.vel_ned;
    const double vh2 = t.sigma_vel_h * t.sigma_vel_h, vv2 = t.sigma_vel_v * t.sigma_vel_v;
    restart_rows(f.cov, {0, 1, 2, 3, 4, 5}, {sh2, sh2, sv2, vh2, vh2, vv2});
}

// Takes the stop as fact: velocity zero, and the tilt about body x and y as uncertain as at the
// start. The attitude itself is not changed; its wide variance lets the next updates correct it.
// Heading, position and biases keep their variances.
void mono_restart_stop(MonoFilter& f) {
    f.nominal.v = {0.0, 0.0, 0.0};
    const double z = f.tuning.sigma_zupt * f.tuning.sigma_zupt, tilt = kStartTiltVariance;
    restart_rows(f.cov, {3, 4, 5, 6, 7}, {z, z, z, tilt, tilt});
}

namespace {

// What the smoother needs of one sample. The three matrices alone take 5400 bytes, over 5 GB for a
// million samples, which is why records are held for one chunk at a time.
struct Record {
    // Predicted is the state after the time update, filtered the state after the measurement
    // updates of the same sample; without a new fix the two are equal unless a held stop was
    // applied.
    MonoNominal predicted, filtered;
    Mat15 cov_predicted, cov_filtered, transition;
    bool restart = false;  // the state was set anew here: the smoother starts again at it
};

// What the forward pass carries besides the filter: the last fix used, whether a course has set the
// heading yet (from which sample, and the heading the gyroscope had carried from 0 until then), and
// the run of position fixes rejected since the last one applied.
struct FixTrack {
    // NaN equals nothing, so the first fix always counts as new.
    double last_lat = kNan, last_lon = kNan;
    bool heading_known = false;
    std::size_t heading_from = 0;
    double heading_before = 0.0;
    int rejected = 0;
    double since = kNan;  // time of the last applied position fix or stop
    double held_since = kNan;  // time of the last new fix or held-fix stop
    double fix_t = kNan, fix_n = 0.0, fix_e = 0.0;  // the last new fix: time, north and east (m)
};

// The state the forward pass carries from one sample to the next.
struct Checkpoint {
    MonoNominal nominal;
    // 15·16/2 = 120 values instead of 225.
    std::array<double, 120> cov;  // upper triangle of the symmetric P
    FixTrack track;
};

// A fix far from a lost state is rejected by every gate; after this many in a row, or this long
// without an applied one, the state restarts at the fix.
constexpr int kRestartRejected = 10;
// Also the longest gap between two fixes from which a restart takes its velocity.
constexpr double kRestartSeconds = 2.0;

// Column by column down to the diagonal; unpack must walk in the same order.
void pack(const Mat15& p, std::array<double, 120>& out) {
    std::size_t i = 0;
    for (int c = 0; c < 15; ++c)
        for (int r = 0; r <= c; ++r) out[i++] = p[std::size_t(r + c * 15)];
}
void unpack(const std::array<double, 120>& in, Mat15& p) {
    std::size_t i = 0;
    for (int c = 0; c < 15; ++c)
        for (int r = 0; r <= c; ++r) {
            p[std::size_t(r + c * 15)] = in[i];
            p[std::size_t(c + r * 15)] = in[i++];
        }
}

using fusion_detail::read;

// Wraps to [−π, π), so that +180° becomes −180°. Two fixes at 179.9° and −179.9° then lie 0.2°
// apart, not 359.8°.
double wrap_lon(double d) {
    double w = std::remainder(d, 2.0 * kPi);
    return w >= kPi ? w - 2.0 * kPi : w;
}

double heading_of(const std::array<double, 4>& q) {
    const M3 C = dcm(q);
    return std::atan2(C[3], C[0]);
}

// The inputs and constants of a run. step and measure are const and keep what changes in the
// filter and the track they are given, so running a chunk again from its checkpoint yields the
// same records. It refers to the inputs and times without owning them.
struct Run {
    const FusionInputs& in;
    const std::vector<double>& t;
    std::size_t n, k0;
    V3 lever;
    // Origin of the local north, east, down frame in radians and metres, with rm and re the metres
    // per radian of latitude and longitude there.
    double lat0, lon0, alt0, rm, re;
    double gate;  // speed above which a course is a heading
    double zupt_speed;
    // Where the vehicle stands (see vehicle_stands).
    std::vector<unsigned char> stands;
    // The samples where a held fix may stop the vehicle again (see HeldFixClock), in order, with the
    // time after the last update when it is due; the track keeps the last update, so the recomputed
    // chunks meet them alike.
    struct Held {
        std::size_t k;
        double after;
        bool operator<(std::size_t o) const { return k < o; }
    };
    std::vector<Held> held;

    double lat(std::size_t k) const { return read(in.lat, k, kNan); }
    double lon(std::size_t k) const { return read(in.lon, k, kNan); }
    bool valid(std::size_t k) const { return read(in.valid, k, 1.0) != 0.0; }
    // A latitude of exactly 0 counts as no fix; a longitude of 0 is accepted.
    bool fix_at(std::size_t k) const {
        const double la = lat(k), lo = lon(k);
        return std::isfinite(la) && la != 0.0 && std::isfinite(lo) && valid(k);
    }

    // One sample of the forward pass: time update, then the measurement updates of a new fix.
    void step(MonoFilter& f, FixTrack& tr, std::size_t k, Record& rec) const {
        // The first sample has no predecessor and borrows the interval that follows it.
        double dt = k == k0 ? t[std::min(k0 + 1, n - 1)] - t[k0] : t[k] - t[k - 1];
        // A step backwards in time becomes 0.1 ms and a gap of 60 s is integrated as 1 s, so one
        // bad interval cannot throw the state far off. A NaN passes through clamp, hence the test
        // after it.
        dt = std::clamp(dt, 0.0001, 1.0);
        if (std::isnan(dt)) dt = 0.0001;
        const std::array<double, 3> acc{read(in.ax, k, 0.0), read(in.ay, k, 0.0), read(in.az, k, 0.0)};
        const std::array<double, 3> gyro{read(in.wx, k, 0.0), read(in.wy, k, 0.0), read(in.wz, k, 0.0)};
        rec.transition = mono_propagate(f, acc, gyro, dt);
        // Copied before measure() changes the filter: the smoother compares the smoothed state
        // with this prediction.
        rec.predicted = f.nominal;
        rec.cov_predicted = f.cov;
        rec.restart = measure(f, tr, k, acc, gyro);
        rec.filtered = f.nominal;
        rec.cov_filtered = f.cov;
    }

    // The updates of a new fix at k; true when the state was restarted there.
    bool measure(MonoFilter& f, FixTrack& tr, std::size_t k, const std::array<double, 3>& acc,
                 const std::array<double, 3>& gyro) const {
        if (!fix_at(k)) return false;
        const double la = lat(k), lo = lon(k);
        const bool standing = stands[k] != 0;
        // A repeated position is taken as the last fix still being held, not as a new measurement;
        // counting it again would make the filter overconfident.
        if (la == tr.last_lat && lo == tr.last_lon) {
            const auto h = std::lower_bound(held.begin(), held.end(), k);
            // An entry in held is just a candidate. The time is checked against the track because
            // a stop applied here moves held_since and so puts off the next one by a further
            // interval.
            if (h != held.end() && h->k == k && t[k] - tr.held_since > h->after && standing) {
                // A stop: the held position stays unused; refused, it restarts the state as below.
                const bool refused = !mono_zupt_update(f) && std::isfinite(read(in.speed, k, kNan));
                if (refused) mono_restart_stop(f);
                tr.rejected = 0;
                tr.since = t[k];
                tr.held_since = t[k];
                return refused;
            }
            return false;
        }
        // Remembered before the fix is judged, so that a rejected one is not tried again while it
        // is held.
        tr.last_lat = la;
        tr.last_lon = lo;
        tr.held_since = t[k];
        const double alt = read(in.alt, k, 0.0), speed = read(in.speed, k, kNan);
        // Offsets from the origin as north, east, down: at an origin height of 100 a fix at 103
        // has a down coordinate of −3.
        MonoGnssFix fix = mono_gnss_fix({(la - lat0) * rm, wrap_lon(lo - lon0) * re, -(alt - alt0)}, speed,
                                        read(in.course, k, kNan), f.tuning.zupt_speed);
        // The previous new fix, read out before it is overwritten; the restart below derives a
        // velocity from the two.
        const double prev_t = tr.fix_t, prev_n = tr.fix_n, prev_e = tr.fix_e;
        tr.fix_t = t[k];
        tr.fix_n = fix.pos_ned[0];
        tr.fix_e = fix.pos_ned[1];
        // A fix without a speed is slow only where the car stands: new fixes that move are motion.
        if (!std::isfinite(speed)) fix.slow = standing;
        bool restart = false;
        // The first course at a speed above the gate sets the heading outright, since a heading
        // carried from 0 could be wrong by any angle and the gates would refuse the fix. The
        // updates below then start from the corrected state.
        if (!tr.heading_known && !fix.slow && fix.has_velocity && std::hypot(fix.vel_ned[0], fix.vel_ned[1]) > gate) {
            // Must be read before the restart replaces it: run_mono turns the earlier samples by
            // the difference from this heading.
            tr.heading_before = heading_of(f.nominal.q);
            mono_restart_heading(f, fix);
            tr.heading_known = true;
            tr.heading_from = k;
            restart = true;
        }
        const MonoFixOutcome o = mono_fix_updates(f, fix, acc, gyro, lever);
        // A stop the GNSS speed says is one is not gated away as an outlier: when the state cannot
        // take it, the state is wrong (a tilt error that gravity turns into speed, and every later
        // stop would be refused as the car runs away). The smoother starts again there, as at any
        // restart.
        if (o == MonoFixOutcome::StopRefused && std::isfinite(speed)) {
            mono_restart_stop(f);
            restart = true;
        }
        // A position applied or a stop, refused or not, ends the run of rejections.
        if (o != MonoFixOutcome::Rejected) {
            tr.rejected = 0;
            tr.since = t[k];
            return restart;
        }
        ++tr.rejected;
        // At 10 Hz the count decides, with the tenth rejection after 1.0 s; at 1 Hz the time does,
        // at the second rejection after 2.0 s. The negated comparison also restarts when the time
        // is NaN.
        if (tr.rejected >= kRestartRejected || !(t[k] - tr.since < kRestartSeconds)) {
            mono_restart_position(f, fix, lever);
            // A car that moves without a GNSS velocity restarts at the speed its fixes moved at:
            // from rest it could never follow fixes tens of metres apart.
            const double gap = t[k] - prev_t;
            if (!fix.has_velocity && !standing && gap > 0.0 && gap <= kRestartSeconds) {
                const MonoConfig& c = f.tuning;
                // The difference of two fixes has √2 times the sigma of one, spread over the gap:
                // 0.5 m and 1 s give 0.71 m/s.
                const double sd = (f.gps_exact ? 0.5 : c.sigma_pos_h) * std::sqrt(2.0) / gap;
                f.nominal.v[0] = (fix.pos_ned[0] - prev_n) / gap;
                f.nominal.v[1] = (fix.pos_ned[1] - prev_e) / gap;
                // Follows mono_restart_position, which left the velocity alone here. Just the
                // north and east rows are reset; the vertical velocity keeps its value and
                // variance.
                restart_rows(f.cov, {3, 4}, {sd * sd, sd * sd});
            }
            tr.rejected = 0;
            tr.since = t[k];
            restart = true;
        }
        return restart;
    }
};

// The tuning and gps_exact are not stored: they stay the same through the run, and the backward
// pass reuses the same filter object.
Checkpoint save(const MonoFilter& f, const FixTrack& tr) {
    Checkpoint c;
    c.nominal = f.nominal;
    pack(f.cov, c.cov);
    c.track = tr;
    return c;
}

// The error that mono_inject_error would have to add to pr to reach sm.
std::array<double, 15> difference(const MonoNominal& sm, const MonoNominal& pr) {
    std::array<double, 15> d{};
    for (int i = 0; i < 3; ++i) {
        d[std::size_t(i)] = sm.p[std::size_t(i)] - pr.p[std::size_t(i)];
        d[std::size_t(3 + i)] = sm.v[std::size_t(i)] - pr.v[std::size_t(i)];
        d[std::size_t(9 + i)] = sm.ba[std::size_t(i)] - pr.ba[std::size_t(i)];
        d[std::size_t(12 + i)] = sm.bg[std::size_t(i)] - pr.bg[std::size_t(i)];
    }
    const Quat p = to_quat(pr.q);
    // Conjugate of pr times sm: the rotation between them in body axes, matching the right-hand
    // product of the injection.
    Quat e = qmul({p.w, -p.x, -p.y, -p.z}, to_quat(sm.q));
    // A quaternion and its negative are the same rotation, and the shorter one is wanted: for 350°
    // about z, w = −0.996 and z = 0.087 become z = −0.087, which with the absolute w below gives
    // −10°.
    if (e.w < 0) e = {e.w, -e.x, -e.y, -e.z};
    const double nrm = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    // With equal attitudes the three entries stay zero and the division by the norm is avoided.
    if (nrm > 0) {
        const double s = 2.0 * std::atan2(nrm, std::fabs(e.w)) / nrm;
        d[6] = s * e.x, d[7] = s * e.y, d[8] = s * e.z;
    }
    return d;
}

// smoothed[j − 1] from record j and the filtered state and covariance before it.
MonoNominal smooth_back(const Record& rj, const MonoNominal& filtered_prev, const Mat15& cov_prev,
                        const MonoNominal& smoothed_j, const MonoConfig& tuning) {
    Lu15 lu;
    // Without an invertible prediction there is no gain, so this sample keeps its filtered state.
    if (!lu15_factor(rj.cov_predicted, lu)) return filtered_prev;
    // G = Pf·Φᵀ·Pp⁻¹, so Gᵀ = Pp⁻¹·Φ·Pf (both covariances symmetric).
    Mat15 gt;
    mat15_mul(gt.data(), rj.transition.data(), cov_prev.data());
    lu15_solve(lu, gt.data());
    // What the later samples changed at j compared with its prediction. The gain maps this back
    // onto the sample before.
    const std::array<double, 15> d = difference(smoothed_j, rj.predicted);
    std::array<double, 15> dx{};
    for (int i = 0; i < 15; ++i) {
        double s = 0;
        // Reads gt by columns, which multiplies by its transpose, the gain G.
        for (int k = 0; k < 15; ++k) s += gt[std::size_t(k + i * 15)] * d[std::size_t(k)];
        dx[std::size_t(i)] = s;
    }
    // A temporary filter that serves just to reuse the injection; the smoothed covariance is not
    // computed.
    MonoFilter f;
    f.tuning = tuning;
    f.nominal = filtered_prev;
    mono_inject_error(f, dx);
    return f.nominal;
}

// Runs the filter from the first fix on, smooths if asked, and turns the states into channels. The
// result is empty without latitude or longitude, or with fewer than three samples from the first
// fix, as the central differences need a sample on either side.
std::vector<Channel> run_mono(const Dataset& ds, const FusionConfig& config, std::size_t chunk, bool smooth) {
    const FusionInputs in = fusion_inputs(ds, config);
    const std::vector<double>& t = in.time();
    const std::size_t n = t.size();
    if (n < 3 || !in.lat || !in.lon) return {};
    // k0 and the origin are filled in below, once fix_at, which needs neither, has found the first
    // fix. They must be set before the first step.
    Run run{in, t, n, 0, {config.lever[0], config.lever[1], config.lever[2]}, 0, 0, 0, 0, 0, config.init_speed_gate,
            config.mono.zupt_speed, {}, {}};
    std::size_t k0 = 0;
    while (k0 < n && !run.fix_at(k0)) ++k0;
    if (k0 >= n || n - k0 < 3) return {};
    run.stands = fusion_detail::vehicle_stands(in, t, config.mono.zupt_speed);
    {
        fusion_detail::HeldFixClock clock;
        double last_lat = kNan, last_lon = kNan, last_t = kNan;
        // Uses the same comparison of positions as measure(), so both agree on which samples are
        // new fixes. Samples are pushed in ascending order, which the binary search there needs.
        for (std::size_t k = k0; k < n; ++k) {
            if (!run.fix_at(k)) continue;
            if (run.lat(k) == last_lat && run.lon(k) == last_lon) {
                // Only a sample held past the usual interval can be due: none at the fixes' own rate.
                const double after = clock.interval();
                if (t[k] - last_t > after && run.stands[k])
                    run.held.push_back({k, after});
                continue;
            }
            last_lat = run.lat(k);
            last_lon = run.lon(k);
            last_t = t[k];
            clock.new_fix(t[k]);
        }
    }
    run.k0 = k0;
    run.lat0 = run.lat(k0);
    run.lon0 = run.lon(k0);
    run.alt0 = read(in.alt, k0, 0.0);
    // The ellipsoid's radii of curvature along the meridian and across it, plus the height. The
    // second shrinks with the cosine of the latitude, to half at 60°.
    const double s = std::sin(run.lat0), den = 1.0 - kE2 * s * s;
    run.rm = gnss::kWgs84B1E2 / std::pow(den, 1.5) + run.alt0;
    run.re = (gnss::kWgs84A / std::sqrt(den) + run.alt0) * std::cos(run.lat0);

    MonoFilter f;
    f.tuning = config.mono;
    f.gps_exact = config.gps_exact;
    {
        const double sp = read(in.speed, k0, kNan), co = read(in.course, k0, kNan) * kDeg;
        if (std::isfinite(sp) && std::isfinite(co)) f.nominal.v = {sp * std::cos(co), sp * std::sin(co), 0.0};
        // A start at or below the gate speed leaves the heading at 0 and unknown; the track is set
        // by the same test further down, and the two must agree.
        const double yaw = std::hypot(f.nominal.v[0], f.nominal.v[1]) > run.gate ? std::atan2(f.nominal.v[1], f.nominal.v[0]) : 0.0;
        f.nominal.q = {std::cos(yaw / 2), 0, 0, std::sin(yaw / 2)};
        // Starting variances in the order of the error state: 1 m, 0.5 m/s, 5°, 0.1 m/s² and
        // 0.5°/s, each squared.
        const double d[5] = {1.0, 0.25, kStartTiltVariance, 0.010000000000000002, 7.615435494667714e-05};
        for (int b = 0; b < 5; ++b)
            for (int i = 0; i < 3; ++i) at(f.cov, 3 * b + i, 3 * b + i) = d[b];
    }
    const std::size_t m = n - k0;
    chunk = std::max<std::size_t>(1, std::min(chunk, m));
    // Rounded up: 2500 samples in chunks of 1024 make three, the last of 452.
    const std::size_t chunks = (m + chunk - 1) / chunk;

    // Forward once, keeping the state at the start of every chunk.
    std::vector<Checkpoint> checkpoints;
    checkpoints.reserve(chunks);
    FixTrack track;
    track.since = t[k0];
    track.heading_known = std::hypot(f.nominal.v[0], f.nominal.v[1]) > run.gate;
    track.heading_from = track.heading_known ? k0 : n;
    std::vector<Record> recs(smooth ? chunk : 1);
    std::vector<MonoNominal> smoothed(m);
    for (std::size_t j = 0; j < m; ++j) {
        // Saved before the step, so the checkpoint holds the state that enters the chunk's first
        // sample.
        if (j % chunk == 0) checkpoints.push_back(save(f, track));
        run.step(f, track, k0 + j, recs[0]);
        if (!smooth) smoothed[j] = recs[0].filtered;
    }

    // Backward, chunk by chunk, each chunk's records recomputed from its checkpoint.
    for (std::size_t c = smooth ? chunks : 0; c-- > 0;) {
        const std::size_t s0 = c * chunk, e0 = std::min(m, s0 + chunk);
        const Checkpoint& cp = checkpoints[c];
        f.nominal = cp.nominal;
        unpack(cp.cov, f.cov);
        FixTrack tr = cp.track;
        // Runs the chunk again with a copy of its track, this time keeping every record.
        for (std::size_t j = s0; j < e0; ++j) run.step(f, tr, k0 + j, recs[j - s0]);
        // The last sample has no later information, so its filtered state is also its smoothed one
        // and starts the recursion.
        if (e0 == m) smoothed[m - 1] = recs[m - 1 - s0].filtered;
        // A copy of its own, because the replay has already overwritten the filter's covariance.
        Mat15 cov_start;
        unpack(cp.cov, cov_start);
        // Step j writes smoothed[j − 1], so at j = s0 a chunk finishes the last sample of the one
        // before it: with 1024 samples per chunk, chunk 1 runs j from 2047 to 1024 and writes 2046
        // down to 1023. For that step the checkpoint supplies the previous filtered state.
        for (std::size_t j = e0 - 1; j >= std::max<std::size_t>(s0, 1); --j) {
            const Record& rj = recs[j - s0];
            const bool inside = j > s0;
            const MonoNominal& fp = inside ? recs[j - 1 - s0].filtered : cp.nominal;
            const Mat15& pp = inside ? recs[j - 1 - s0].cov_filtered : cov_start;
            // Across a restart the later states say nothing about the earlier ones through the
            // transition matrix, so the recursion begins anew from the filtered state.
            smoothed[j - 1] = rj.restart ? fp : smooth_back(rj, fp, pp, smoothed[j], f.tuning);
        }
    }
    // Frees the records before the output arrays are allocated.
    std::vector<Record>().swap(recs);

    // The heading the first usable course gave is carried back to the start: before it the gyroscope
    // turned the heading from 0, so the smoothed attitudes there are turned about the vertical by
    // what the smoothed heading at that sample differs from the gyroscope's. Without any usable
    // course the heading, and the body axes of the accelerations, stay unknown.
    const bool heading_known = track.heading_known;
    if (heading_known && track.heading_from > k0 && track.heading_from < n) {
        // Halved for the quaternion: a smoothed heading of 100° against 30° from the gyroscope is
        // a turn of 70°, so h is 35°.
        const double h = wrap_angle(heading_of(smoothed[track.heading_from - k0].q) - track.heading_before) / 2;
        const Quat turn{std::cos(h), 0, 0, std::sin(h)};
        for (std::size_t j = 0; j + k0 < track.heading_from; ++j)
            smoothed[j].q = from_quat(qmul(turn, to_quat(smoothed[j].q)));
    }

    // Outputs.
    std::vector<std::vector<double>> out(14, std::vector<double>(n, kNan));
    // Samples before the first fix keep the NaN that the arrays were filled with.
    double roll_sum = 0, unwrapped = 0, prev_yaw = 0;
    std::vector<double> U(m);
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t k = k0 + j;
        const MonoNominal& x = smoothed[j];
        const M3 C = dcm(x.q);
        // The inverse of the projection in measure(), with the same origin and radii.
        out[0][k] = (run.lat0 + x.p[0] / run.rm) * kRadToDeg;
        out[1][k] = wrap_lon(run.lon0 + x.p[1] / run.re) * kRadToDeg;
        out[2][k] = run.alt0 - x.p[2];
        out[3][k] = x.v[0];
        out[4][k] = x.v[1];
        out[5][k] = x.v[2];
        // Roll from the integrated x rate alone, less the smoothed bias, starting from 0 at the
        // first fix; the filter's own roll is not used.
        if (config.mono.roll_gyro_only) {
            if (j > 0) {
                const double dt = t[k] - t[k - 1];
                if (dt > 0) roll_sum += dt * (read(in.wx, k, 0.0) - x.bg[0]);
            }
            // An infinite sum has no angle.
            out[6][k] = std::isfinite(roll_sum) ? wrap_angle(roll_sum) * kRadToDeg : kNan;
        } else {
            out[6][k] = std::atan2(C[7], C[8]) * kRadToDeg;
        }
        // Rounding can push C[6] just past ±1, where asin would give NaN.
        out[7][k] = -std::asin(std::clamp(C[6], -1.0, 1.0)) * kRadToDeg;
        const double psi = std::atan2(C[3], C[0]);
        double yaw = psi * kRadToDeg;
        if (yaw < 0) yaw += 360.0;
        out[8][k] = heading_known ? yaw : kNan;
        // Sideslip, the heading less the direction of travel. At 1 m/s or less that direction is
        // mostly noise, so 0 is given.
        out[9][k] = std::hypot(x.v[0], x.v[1]) > 1.0
                        ? (heading_known ? wrap_angle(psi - std::atan2(x.v[1], x.v[0])) * kRadToDeg : kNan)
                        : 0.0;
        // Sums the wrapped steps into a heading without jumps: from 359° to 1° counts as +2°,
        // which the yaw rate below needs.
        if (j > 0) unwrapped += wrap_angle(psi - prev_yaw);
        U[j] = unwrapped;
        prev_yaw = psi;
        out[13][k] = std::sqrt(x.v[0] * x.v[0] + x.v[1] * x.v[1] + x.v[2] * x.v[2]);
    }
    // Central differences over the two neighbours, so the first and last samples stay NaN, as does
    // one whose neighbours' times do not increase.
    for (std::size_t j = 1; j + 1 < m; ++j) {
        const std::size_t k = k0 + j;
        const double dt = t[k + 1] - t[k - 1];
        if (!(dt > 0)) continue;
        out[10][k] = (U[j + 1] - U[j - 1]) / dt * kRadToDeg;
        if (!heading_known) continue;
        const MonoNominal &a = smoothed[j - 1], &b = smoothed[j + 1];
        // The derivative of the velocity, so gravity is not in it. Projecting it on the first two
        // columns of C gives the forward and sideways parts, which need a known heading.
        const V3 acc{(b.v[0] - a.v[0]) / dt, (b.v[1] - a.v[1]) / dt, (b.v[2] - a.v[2]) / dt};
        const M3 C = dcm(smoothed[j].q);
        out[11][k] = C[0] * acc[0] + C[3] * acc[1] + C[6] * acc[2];
        out[12][k] = C[1] * acc[0] + C[4] * acc[1] + C[7] * acc[2];
    }
    // In the order of the indices of out above; the two must change together.
    static constexpr const char* kNames[14] = {"fused_lat",   "fused_lon",      "fused_alt",    "fused_vn",
                                               "fused_ve",    "fused_vd",       "fused_roll",   "fused_pitch",
                                               "fused_yaw",   "fused_beta",     "fused_yaw_rate", "fused_a_long",
                                               "fused_a_lat", "fused_speed"};
    std::vector<Channel> channels;
    channels.reserve(14);
    for (int i = 0; i < 14; ++i) channels.push_back(fusion_detail::fused_channel(kNames[i], std::move(out[std::size_t(i)]), in));
    return channels;
}

}  // namespace

// The chunk size trades the memory for records against that for checkpoints and leaves the result
// unchanged. A size of 0 is raised to 1.
std::vector<Channel> mono_rts_run_chunked(const Dataset& ds, const FusionConfig& config, std::size_t chunk) {
    return run_mono(ds, config, chunk, true);
}

// Gives the filtered states without the backward pass. Samples before the first usable course are
// still turned by it afterwards, so their heading does draw on later data.
std::vector<Channel> mono_forward_run(const Dataset& ds, const FusionConfig& config) {
    return run_mono(ds, config, 1024, false);
}

std::vector<Channel> mono_rts_run(const Dataset& ds, const FusionConfig& config) {
    return mono_rts_run_chunked(ds, config, 1024);
}

}  // namespace lum
