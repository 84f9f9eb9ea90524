/*
 * Makes ephemeris tables, derives pseudoranges from them and prints both as RINEX text. A table
 * from synth_constellation feeds synth_nav_text and, with a receiver and a time, synth_ranges;
 * synth_obs turns a range into a pair of codes, and append_synth_epoch adds those to text begun by
 * synth_obs_header. The functions share no state. Times are seconds on one continuous count whose
 * multiples of 86400 are midnights.
 */
#pragma once
// A synthetic GPS constellation and a fixed receiver: broadcast ephemerides laid out as RINEX 3
// navigation records, and code pseudoranges that follow the solver's own model exactly (orbit,
// satellite clock, Earth rotation, standard troposphere), so a solution must land on the truth.
// Header-only: the tests and the benchmarks share it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gnss/rinex_nav.h"
#include "gnss/rinex_obs.h"
#include "gnss/rinex_text.h"
#include "gnss/spp.h"
#include "gnss/wgs84.h"

namespace lum::test {

struct SynthReceiver {
    std::array<double, 3> ecef;  // truth
    double clock_m = 1234.5;     // receiver clock term c·dt, metres
    // synth_ranges does not read this; the caller hands it to synth_obs.
    double iono_l1_m = 4.0;      // removed by the dual-frequency combination
};

// 31 satellites in six planes, records every two hours from `t0` over `hours`.
inline EphemerisTable synth_constellation(double t0, int hours) {
    EphemerisTable table;
    const double week = std::floor((t0 - gnss::kGpsEpoch) / gnss::kGpsWeek);
    for (int s = 0; s < 31; ++s) {
        const int plane = s % 6;
        const int slot = s / 6;
        // Both ends are included: 6 hours give four records per satellite, at 0, 2, 4 and 6 h.
        for (int r = 0; r * 2 <= hours; ++r) {
            GpsEphemeris e;
            e.toe = t0 + r * 7200.0;
            e.toc = e.toe;
            e.af0 = 1e-5 * ((s % 7) - 3);
            e.af1 = 1e-12 * ((s % 5) - 2);
            e.af2 = 0.0;
            e.sqrt_a = 5153.7 + 0.3 * s;
            e.e = 0.002 + 0.0005 * (s % 9);
            e.i0 = 0.96 + 0.002 * plane;
            e.omega0 = plane * 1.0471975511965976 + 0.1;
            e.omega = 0.3 * slot;
            // Slots are 72° apart, and the last term carries the anomaly on by about 1.05 rad per
            // two-hour record; without it each record would put the satellite back where it
            // started. Satellites 1 and 31 (slots 0 and 5 of plane 0) get the same anomaly modulo
            // a full turn and are kept apart by `omega`, 0 against 1.5 rad.
            e.m0 = slot * 1.2566370614359172 + plane * 0.35 + r * 7200.0 * 1.4585e-4;
            e.delta_n = 4.5e-9;
            e.omega_dot = -8.0e-9;
            e.idot = 1.0e-10;
            e.cuc = 1e-6, e.cus = 5e-6, e.crc = 250.0, e.crs = 20.0, e.cic = 1e-7, e.cis = -1e-7;
            (void)week;
            table[static_cast<std::uint8_t>(s + 1)].push_back(e);
        }
    }
    return table;
}

// Twelve decimals and a two-digit exponent take 18 characters, or 19 with a minus sign, so
// neighbouring fields may touch but stay aligned: 1.5 becomes " 1.500000000000D+00".
inline std::string nav_number(double v) {
    // RINEX D19.12 layout, Fortran exponent.
    std::string s = fmt::format("{:19.12E}", v);
    for (char& c : s) {
        if (c == 'E') c = 'D';
    }
    return s;
}

// The constellation as a RINEX 3.04 navigation text (the values written with 12 decimals).
inline std::string synth_nav_text(const EphemerisTable& table) {
    std::string out;
    out += "     3.04           N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE\n";
    out += "                                                            END OF HEADER\n";
    for (const auto& [prn, list] : table) {
        for (const GpsEphemeris& e : list) {
            const double days = std::floor(e.toc / 86400.0);
            const double sod = e.toc - days * 86400.0;
            const gnss::CivilDate date = gnss::civil_from_days(static_cast<std::int64_t>(days));
            const int sec = static_cast<int>(sod);
            // This prefix is 23 characters wide, so the three clock terms after it end at column
            // 80.
            out += fmt::format("G{:02} {:04} {:02} {:02} {:02} {:02} {:02}", prn, date.year, date.month, date.day,
                               sec / 3600, sec / 60 % 60, sec % 60);
            out += nav_number(e.af0) + nav_number(e.af1) + nav_number(e.af2) + "\n";
            const double week = std::floor((e.toe - gnss::kGpsEpoch) / gnss::kGpsWeek);
            // Seconds into the week, from 0 up to but not including 604800; the week number is
            // written with the record because this value alone repeats weekly.
            const double toe_sow = e.toe - gnss::kGpsEpoch - week * gnss::kGpsWeek;
            // Four blanks and four 19-character fields make an 80-column line. Fields are known by
            // position alone, so the argument order below must stay as it is.
            auto orbit = [&](double a, double b, double c, double dd) {
                out += "    " + nav_number(a) + nav_number(b) + nav_number(c) + nav_number(dd) + "\n";
            };
            orbit(10.0, e.crs, e.delta_n, e.m0);
            orbit(e.cuc, e.e, e.cus, e.sqrt_a);
            orbit(toe_sow, e.cic, e.omega0, e.cis);
            orbit(e.i0, e.crc, e.omega, e.omega_dot);
            orbit(e.idot, 1.0, week, 0.0);
            orbit(2.0, 0.0, -1.0e-8, 10.0);
            orbit(toe_sow - 30.0, 4.0, 0.0, 0.0);
        }
    }
    return out;
}

struct SynthRange {
    std::uint8_t prn = 0;
    double p = 0;          // ionosphere-free pseudorange of the model
    double elevation = 0;  // radians, at the truth
};

// Model pseudoranges at t_rx of every satellite above `min_elevation` seen from the receiver.
// `iterations` bounds the light-time loop; `only`, when given, limits the satellites looked at.
inline std::vector<SynthRange> synth_ranges(const EphemerisTable& table, const SynthReceiver& rx, double t_rx,
                                            double min_elevation, int iterations = 6,
                                            const std::vector<std::uint8_t>* only = nullptr) {
    using namespace gnss;
    const Geodetic g = ecef_to_geodetic(rx.ecef[0], rx.ecef[1], rx.ecef[2]);
    // The standard atmosphere below is evaluated at a height held between 0 and 5000 m, whatever
    // the receiver's own height.
    const double hc = std::clamp(g.h, 0.0, 5000.0);
    const double pres = 1013.25 * std::pow(1.0 - 2.2557e-5 * hc, 5.2568);
    const double temp = 288.15 - 0.0065 * hc;
    const double wv = 4.2756 * std::exp((17.15 * temp - 4684.0) / (temp - 38.45));
    // Zenith delay in metres, dry and wet parts together: at height 0 the pressure is 1013.25,
    // `wv` about 12.0 and the delay about 2.43 m.
    const double zd = 0.002277 * (pres + (1255.0 / temp + 0.05) * wv);
    std::vector<SynthRange> out;
    for (const auto& [prn, list] : table) {
        // A null `only` keeps the whole table, while an empty list keeps nothing.
        if (only && std::find(only->begin(), only->end(), prn) == only->end()) continue;
        double p = 2.2e7;
        SatState st;
        double el = 0.0;
        bool ok = true;
        // Fixed-point loop: the satellite state depends on the pseudorange and the pseudorange on
        // the state, so each pass starts from the `p` of the one before. There is no convergence
        // test; with `iterations` at 0, `p` stays at the 2.2e7 m guess and `el` at 0.
        for (int it = 0; it < iterations && ok; ++it) {
            // A satellite without a usable state is left out of the result, not reported as an
            // error.
            if (!gps_satellite_state(list, t_rx, p, st)) {
                ok = false;
                break;
            }
            const double dx0 = st.x - rx.ecef[0], dy0 = st.y - rx.ecef[1], dz0 = st.z - rx.ecef[2];
            // The angle the Earth turns while the signal travels, about 5.4e-6 rad for 2.2e7 m.
            // Turning the satellite about the z axis by it moves it by up to some 140 m, which is
            // why z is used unchanged.
            const double th = kEarthRotation * std::sqrt(dx0 * dx0 + dy0 * dy0 + dz0 * dz0) / kSpeedOfLight;
            const double sx = st.x * std::cos(th) + st.y * std::sin(th);
            const double sy = st.y * std::cos(th) - st.x * std::sin(th);
            const double dx = sx - rx.ecef[0], dy = sy - rx.ecef[1], dz = st.z - rx.ecef[2];
            const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);
            const double east = -std::sin(g.lon) * dx + std::cos(g.lon) * dy;
            const double north = -std::sin(g.lat) * std::cos(g.lon) * dx - std::sin(g.lat) * std::sin(g.lon) * dy +
                                 std::cos(g.lat) * dz;
            const double up = std::cos(g.lat) * std::cos(g.lon) * dx + std::cos(g.lat) * std::sin(g.lon) * dy +
                              std::sin(g.lat) * dz;
            el = std::atan2(up, std::sqrt(east * east + north * north));
            // Low or negative elevations are floored so that the slant factor 1/sin stays at 20 or
            // less, even in passes for a satellite below the horizon. The unfloored `el` is what
            // the mask tests and the caller receives.
            const double els = std::max(el, 0.05);
            p = rho + rx.clock_m - kSpeedOfLight * st.dtsv + zd / std::max(std::sin(els), 0.05);
        }
        if (ok && el >= min_elevation) out.push_back({prn, p, el});
    }
    return out;
}

// L1 and L2 codes whose ionosphere-free combination is exactly p (up to rounding).
inline SatObs synth_obs(std::uint8_t prn, double p, double iono_l1) {
    constexpr double kGamma = 1.6469444444444445;
    SatObs s;
    s.prn = prn;
    // The ionospheric delay scales with 1/f², and kGamma is (77/60)², the squared L1/L2 frequency
    // ratio. With 4 m on L1, L2 gets about 6.588 m, and (kGamma·L1 − L2)/(kGamma − 1) cancels both
    // and leaves p.
    s.code_l1 = p + iono_l1;
    s.code_l2 = p + kGamma * iono_l1;
    return s;
}

// RINEX 2.11 observation header for types P1 C1 P2 L1 L2.
inline std::string synth_obs_header(const std::array<double, 3>& approx) {
    std::string out;
    out += "     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n";
    out += fmt::format("{:14.4f}{:14.4f}{:14.4f}                  APPROX POSITION XYZ\n", approx[0], approx[1], approx[2]);
    // append_synth_epoch writes its columns in this order, so the two must change together.
    out += "     5    P1    C1    P2    L1    L2                        # / TYPES OF OBSERV\n";
    out += "     1.0000                                                 INTERVAL\n";
    out += "                                                            END OF HEADER\n";
    return out;
}

// One RINEX 2 epoch (P1 C1 P2 L1 L2; C1 equal to P1, carrier phases made up).
inline void append_synth_epoch(std::string& out, double t, const std::vector<SatObs>& sats) {
    const double days = std::floor(t / 86400.0);
    const double sod = t - days * 86400.0;
    // Day count to calendar date, with years starting on 1 March so that a leap day falls last.
    // Day 0 gives z = 719468, era 4, yoe 369, doy 306 and mp 10, hence 1970-01-01.
    std::int64_t z = static_cast<std::int64_t>(days) + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    const int hour = static_cast<int>(sod / 3600);
    const int minute = static_cast<int>(sod / 60) % 60;
    const double sec = sod - hour * 3600 - minute * 60;
    fmt::format_to(std::back_inserter(out), " {:02} {:2} {:2} {:2} {:2}{:11.7f}  0{:3}", y % 100, m, d, hour, minute, sec,
                   sats.size());
    for (std::size_t i = 0; i < sats.size(); ++i) {
        // At most 12 satellites fit on a line; the 13th starts a continuation line, indented to
        // the width of the epoch prefix so the list stays in its columns.
        if (i != 0 && i % 12 == 0) out += "\n                                ";
        fmt::format_to(std::back_inserter(out), "G{:02}", sats[i].prn);
    }
    out += '\n';
    for (const SatObs& s : sats) {
        // Metres divided by the carrier wavelength give cycles. `code_l2` is dereferenced
        // unchecked on the next line, so each satellite passed in must have it set, as synth_obs
        // does.
        const double l1 = s.code_l1 / 0.19029367279836487;
        const double l2 = *s.code_l2 / 0.24421021342456825;
        // Five 16-character fields fill 80 columns. The fmod keeps a phase below 1e9 cycles, so it
        // cannot outgrow its 14 characters; a range of 2.2e7 m is about 1.16e8 L1 cycles and
        // passes unchanged.
        fmt::format_to(std::back_inserter(out), "{:14.3f}  {:14.3f}  {:14.3f}  {:14.3f} 7{:14.3f} 7\n", s.code_l1,
                       s.code_l1, *s.code_l2, std::fmod(l1, 1e9), std::fmod(l2, 1e9));
    }
}

}  // namespace lum::test
