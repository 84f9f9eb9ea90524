/*
 * Turns dual-frequency GPS code pseudoranges into one receiver position per solvable epoch by
 * weighted least squares. For each epoch, spp_solve forms ionosphere-free pseudoranges, takes
 * orbit and clock from gps_satellite_state once, then refines position and receiver clock
 * together, recomputing geometry, elevation and tropospheric delay in every pass. An accepted
 * position seeds the next epoch, so epochs depend on the order they are given in.
 * spp_failure_reason solves nothing: it recounts satellites and ephemerides in the same inputs to
 * explain an empty result.
 */
#include "gnss/spp.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/text.h"
#include "gnss/wgs84.h"

namespace lum {

using namespace gnss;

namespace {

constexpr double kGamma = 1.6469444444444445;
constexpr double kGammaMinus1 = 0.6469444444444445;
constexpr double kRelativistic = 4.442807633e-10;
constexpr double kElevationMask = 0.17453292519943295;
constexpr double kMinElevation = 0.05;
constexpr double kMaxEphemerisAge = 7500.0;

// Solves Kepler's equation by fixed-point iteration. Each pass shrinks the error by roughly the
// factor e, so ten passes are ample for the nearly circular GPS orbits but not for an eccentricity
// near 1.
double eccentric_anomaly(double m, double e) {
    double ea = m;
    for (int i = 0; i < 10; ++i) ea = m + e * std::sin(ea);
    return ea;
}

// Picks the record whose toe is nearest to t_rx, before or after it; the earlier record in the
// list wins a tie. With toe 7000 s before and 200 s after, the second is taken. The pointer refers
// into `records`, and null means none is in range.
const GpsEphemeris* pick_ephemeris(const std::vector<GpsEphemeris>& records, double t_rx) {
    const GpsEphemeris* best = nullptr;
    double best_d = 0.0;
    for (const GpsEphemeris& e : records) {
        const double d = std::fabs(e.toe - t_rx);
        // Written as a negated test so that a NaN time difference is skipped too.
        if (!(d <= kMaxEphemerisAge)) continue;
        if (!best || d < best_d) {
            best = &e;
            best_d = d;
        }
    }
    return best;
}

// Tropospheric delay straight up, in metres, from a standard atmosphere at height h. At h = 0 the
// pressure is 1013.25 and the temperature 288.15 K, which gives about 2.43 m. The clamp keeps the
// formulas in range while early passes still put the receiver far from the ground.
double zenith_delay(double h) {
    if (!std::isfinite(h)) h = 0.0;  // from the Earth's centre the height is not a number
    const double hc = std::clamp(h, 0.0, 5000.0);
    const double pressure = 1013.25 * std::pow(1.0 - 2.2557e-5 * hc, 5.2568);
    const double t = 288.15 - 0.0065 * hc;
    const double e = 4.2756 * std::exp((17.15 * t - 4684.0) / (t - 38.45));
    return 0.002277 * (pressure + (1255.0 / t + 0.05) * e);
}

// Inverts a symmetric 4 × 4 matrix by Gauss-Jordan elimination with partial pivoting.
bool invert4(const double in[4][4], double out[4][4]) {
    double a[4][8];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            a[r][c] = in[r][c];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    }
    for (int col = 0; col < 4; ++col) {
        int piv = col;
        for (int r = col + 1; r < 4; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[piv][col])) piv = r;
        }
        const double p = a[piv][col];
        // A vanishing or NaN pivot means the satellite geometry cannot separate the four unknowns;
        // `out` is then left unwritten.
        if (!(std::fabs(p) > 1e-30) || !std::isfinite(p)) return false;
        if (piv != col) {
            for (int c = 0; c < 8; ++c) std::swap(a[piv][c], a[col][c]);
        }
        const double inv = 1.0 / p;
        for (int c = 0; c < 8; ++c) a[col][c] *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            const double f = a[r][col];
            if (f == 0.0) continue;
            for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) out[r][c] = a[r][c + 4];
    }
    return true;
}

struct Measurement {
    double p = 0;       // ionosphere-free pseudorange
    SatState sat;
    bool usable = false;  // an ephemeris within 7500 s
};

struct Used {
    double p, x, y, z, dtsv, el;
};

}  // namespace

// Alternates between height and latitude for a fixed five passes, because each depends on the
// other. At the Earth's centre p and z are both zero and the results are NaN, which the callers
// here replace with usable values.
Geodetic ecef_to_geodetic(double x, double y, double z) {
    Geodetic g;
    g.lon = std::atan2(y, x);
    const double p = std::sqrt(x * x + y * y);
    double lat = std::atan(z / (p * kWgs84OneMinusE2));
    double h = 0.0;
    for (int i = 0; i < 5; ++i) {
        const double s = std::sin(lat);
        const double n = kWgs84A / std::sqrt(1.0 - kWgs84E2 * s * s);
        h = p / std::cos(lat) - n;
        lat = std::atan(z / ((1.0 - kWgs84E2 * n / (n + h)) * p));
    }
    g.lat = lat;
    g.h = h;
    return g;
}

bool gps_satellite_state(const std::vector<GpsEphemeris>& records, double t_rx, double pseudorange, SatState& out) {
    const GpsEphemeris* eph = pick_ephemeris(records, t_rx);
    if (!eph) return false;
    const GpsEphemeris& e = *eph;
    // The signal left earlier than it arrived: 22 000 000 m of pseudorange is about 0.073 s of
    // travel. This is still a reading of the satellite's own clock, so a first clock offset is
    // computed from it and removed to get tp.
    const double t = t_rx - pseudorange / kSpeedOfLight;
    const double a = e.sqrt_a * e.sqrt_a;
    const double n = std::sqrt(kGpsGm / (a * a * a)) + e.delta_n;
    const double ea0 = eccentric_anomaly(e.m0 + n * (t - e.toe), e.e);
    const double dt0 = t - e.toc;
    const double dtsv0 = e.af0 + e.af1 * dt0 + e.af2 * dt0 * dt0 - kRelativistic * e.e * e.sqrt_a * std::sin(ea0);
    const double tp = t - dtsv0;

    const double tk = tp - e.toe;
    const double ea = eccentric_anomaly(e.m0 + n * tk, e.e);
    const double nu = std::atan2(std::sqrt(1.0 - e.e * e.e) * std::sin(ea), std::cos(ea) - e.e);
    const double phi = nu + e.omega;
    const double c2 = std::cos(2.0 * phi), s2 = std::sin(2.0 * phi);
    const double u = phi + e.cuc * c2 + e.cus * s2;
    const double r = a * (1.0 - e.e * std::cos(ea)) + e.crc * c2 + e.crs * s2;
    const double inc = e.i0 + e.idot * tk + e.cic * c2 + e.cis * s2;
    // The node formula needs seconds into the GPS week, while toe counts from 1970. A toe 7200 s
    // into any week yields 7200. fmod keeps the sign of its dividend, hence the correction for
    // times before the GPS epoch.
    double toe_week = std::fmod(e.toe - kGpsEpoch, kGpsWeek);
    if (toe_week < 0) toe_week += kGpsWeek;
    // Subtracting the Earth's rotation puts the orbit plane in the Earth-fixed frame as it stands
    // at transmission time.
    const double node = e.omega0 + (e.omega_dot - kEarthRotation) * tk - kEarthRotation * toe_week;
    const double cu = std::cos(u), su = std::sin(u), cn = std::cos(node), sn = std::sin(node), ci = std::cos(inc);
    out.x = r * cu * cn - r * su * ci * sn;
    out.y = r * cu * sn + r * su * ci * cn;
    out.z = r * su * std::sin(inc);
    const double dt1 = tp - e.toc;
    out.dtsv = e.af0 + e.af1 * dt1 + e.af2 * dt1 * dt1 - kRelativistic * e.e * e.sqrt_a * std::sin(ea);
    return true;
}

std::vector<SppSolution> spp_solve(const std::vector<ObsEpoch>& epochs, const EphemerisTable& eph,
                                   const std::array<double, 3>& start) {
    std::unordered_map<std::uint8_t, const std::vector<GpsEphemeris>*> by_prn;
    for (const auto& [prn, list] : eph) by_prn[prn] = &list;

    std::vector<SppSolution> out;
    // Changed only after an epoch passes every check, so a rejected fit never becomes a starting
    // point.
    double pos[3] = {start[0], start[1], start[2]};
    std::vector<Measurement> meas;
    std::vector<Used> used;
    for (const ObsEpoch& epoch : epochs) {
        meas.clear();
        for (const SatObs& s : epoch.sats) {
            if (!s.code_l2) continue;
            // The ionosphere delays L2 by kGamma times the L1 delay, so this combination cancels
            // it. With range R and 5 m of delay on L1, L2 has 5 × kGamma, and the numerator
            // reduces to (kGamma − 1) × R.
            const double p = (kGamma * s.code_l1 - *s.code_l2) / kGammaMinus1;
            if (!(p >= 1.5e7 && p <= 5e7)) continue;
            Measurement m;
            m.p = p;
            // The satellite's orbit and clock do not depend on the receiver: once per epoch.
            auto it = by_prn.find(s.prn);
            m.usable = it != by_prn.end() && gps_satellite_state(*it->second, epoch.time, p, m.sat);
            meas.push_back(m);
        }
        // An early exit that also counts satellites without an ephemeris; the test inside the loop
        // counts only those really used. Five satellites for four unknowns leave at least one
        // residual to judge the fit by.
        if (meas.size() < 5) continue;

        double x[3] = {pos[0], pos[1], pos[2]};
        double cdt = 0.0;
        bool failed = false;
        // Each pass linearises around the current x. Running out of passes is not a failure in
        // itself: the residual limit below then decides.
        for (int k = 0; k < 8; ++k) {
            const Geodetic g = ecef_to_geodetic(x[0], x[1], x[2]);
            const double sl = std::sin(g.lat), cl = std::cos(g.lat), so = std::sin(g.lon), co = std::cos(g.lon);
            used.clear();
            for (const Measurement& m : meas) {
                if (!m.usable) continue;
                const double dx0 = m.sat.x - x[0], dy0 = m.sat.y - x[1], dz0 = m.sat.z - x[2];
                const double tau = std::sqrt(dx0 * dx0 + dy0 * dy0 + dz0 * dz0) / kSpeedOfLight;
                // The Earth turns while the signal travels, so the satellite is rotated into the
                // frame at reception. For 0.073 s the angle is about 5.3e-6 rad, some 140 m at
                // orbit distance.
                const double th = kEarthRotation * tau;
                const double ct = std::cos(th), st = std::sin(th);
                const double sx = m.sat.x * ct + m.sat.y * st;
                const double sy = m.sat.y * ct - m.sat.x * st;
                const double sz = m.sat.z;
                const double dx = sx - x[0], dy = sy - x[1], dz = sz - x[2];
                const double east = -so * dx + co * dy;
                const double north = -sl * co * dx - sl * so * dy + cl * dz;
                const double up = cl * co * dx + cl * so * dy + sl * dz;
                double el = std::atan2(up, std::sqrt(east * east + north * north));
                // From the Earth's centre the elevation is not a number: count it as the floor.
                if (!std::isfinite(el)) el = kMinElevation;
                // The start may be far from the receiver, making early elevations meaningless, so
                // the 10° mask waits for the third pass.
                if (k >= 2 && el < kElevationMask) continue;
                used.push_back({m.p, sx, sy, sz, m.sat.dtsv, std::max(el, kMinElevation)});
            }
            if (used.size() < 5) {
                failed = true;
                break;
            }
            const double zd = zenith_delay(g.h);
            double nm[4][4] = {};
            double b[4] = {};
            for (const Used& u : used) {
                const double dx = u.x - x[0], dy = u.y - x[1], dz = u.z - x[2];
                const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);
                // Derivatives of the predicted pseudorange with respect to x, y, z and the
                // receiver clock. The clock is carried in metres, which makes its derivative 1.
                const double row[4] = {-dx / rho, -dy / rho, -dz / rho, 1.0};
                const double se = std::sin(u.el);
                // The slant delay grows as the satellite sinks: 2.43 m overhead becomes 4.86 m at
                // 30°.
                const double slant = zd / std::max(se, 0.05);
                const double v = u.p - (rho + cdt - kSpeedOfLight * u.dtsv + slant);
                // Low satellites count less: weight 1 overhead, 0.25 at 30°, and never below 0.01.
                const double w = std::max(se * se, 0.01);
                for (int r = 0; r < 4; ++r) {
                    b[r] += w * row[r] * v;
                    for (int c = 0; c < 4; ++c) nm[r][c] += w * row[r] * row[c];
                }
            }
            double inv[4][4];
            if (!invert4(nm, inv)) {
                failed = true;
                break;
            }
            double d[4] = {};
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) d[r] += inv[r][c] * b[c];
            }
            x[0] += d[0];
            x[1] += d[1];
            x[2] += d[2];
            cdt += d[3];
            // Stops once the position moves by less than 0.1 mm; the clock step is not tested.
            if (std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) < 1e-4) break;
        }
        if (failed) continue;

        // Residuals are recomputed at the final position, with the satellites and elevations kept
        // in `used` from the last pass.
        const double zd = zenith_delay(ecef_to_geodetic(x[0], x[1], x[2]).h);
        double sum = 0.0;
        for (const Used& u : used) {
            const double dx = u.x - x[0], dy = u.y - x[1], dz = u.z - x[2];
            const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);
            const double slant = zd / std::max(std::sin(u.el), 0.05);
            const double v = u.p - (rho + cdt - kSpeedOfLight * u.dtsv + slant);
            sum += v * v;
        }
        const double rms = std::sqrt(sum / static_cast<double>(used.size()));
        // The finite test is needed because NaN > 30.0 is false and would let a broken fit
        // through.
        if (!std::isfinite(rms) || rms > 30.0) continue;
        out.push_back({epoch.time, x[0], x[1], x[2], static_cast<unsigned>(used.size()), rms});
        pos[0] = x[0];
        pos[1] = x[1];
        pos[2] = x[2];
    }
    return out;
}

std::string spp_failure_reason(const std::vector<ObsEpoch>& epochs, const EphemerisTable& eph) {
    if (epochs.empty()) return tr("Aucune époque d'observation à résoudre.", "No observation epoch to solve.");
    std::size_t with_ephemeris = 0, enough = 0;
    for (const ObsEpoch& epoch : epochs) {
        std::size_t usable = 0;
        bool any = false;
        for (const SatObs& s : epoch.sats) {
            auto it = eph.find(s.prn);
            if (it == eph.end() || !pick_ephemeris(it->second, epoch.time)) continue;
            any = true;
            usable += s.code_l2.has_value();
        }
        with_ephemeris += any;
        enough += usable >= 5;
    }
    // The order matters: without any ephemeris `enough` is zero as well, so the more specific
    // cause has to be tested first.
    if (with_ephemeris == 0)
        return trf("Aucune époque résolue : aucune éphéméride valide (à moins de {:.0f} s) pour les {} époques d'observation — "
                   "éphémérides d'un autre jour ?",
                   "No epoch solved: no ephemeris within its validity ({:.0f} s) for any of the {} observation epochs — "
                   "ephemerides of another day?",
                   kMaxEphemerisAge, epochs.size());
    if (enough == 0)
        return trf("Aucune époque résolue : trop peu de satellites (au moins 5 avec codes L1 et L2 et une éphéméride valide) "
                   "dans chacune des {} époques.",
                   "No epoch solved: too few satellites (at least 5 with L1 and L2 codes and a valid ephemeris) in each of "
                   "the {} epochs.",
                   epochs.size());
    return trf("Aucune époque résolue : le calcul n'a convergé pour aucune des {} époques.",
               "No epoch solved: the fit converged for none of the {} epochs.", epochs.size());
}

}  // namespace lum
