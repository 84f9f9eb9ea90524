#pragma once
// A fixed receiver under the synthetic constellation, with its observations as RINEX 2 text and
// the broadcast ephemerides as RINEX 3 navigation text, for tests of the correction session.

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gnss/spp.h"
#include "gnss/wgs84.h"
#include "support/gnss_synth.h"

namespace lum::test {

inline std::array<double, 3> geodetic_ecef(double lat_deg, double lon_deg, double h) {
    const double lat = lat_deg * gnss::kDegToRad, lon = lon_deg * gnss::kDegToRad;
    const double n = gnss::kWgs84A / std::sqrt(1 - gnss::kWgs84E2 * std::sin(lat) * std::sin(lat));
    return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
            (n * (1 - gnss::kWgs84E2) + h) * std::sin(lat)};
}

// `p` moved by an east/north/up vector taken at p's own latitude and longitude.
inline std::array<double, 3> moved_enu(const std::array<double, 3>& p, const std::array<double, 3>& enu) {
    const Geodetic g = ecef_to_geodetic(p[0], p[1], p[2]);
    const double sl = std::sin(g.lat), cl = std::cos(g.lat), so = std::sin(g.lon), co = std::cos(g.lon);
    return {p[0] - so * enu[0] - sl * co * enu[1] + cl * co * enu[2], p[1] + co * enu[0] - sl * so * enu[1] + cl * so * enu[2],
            p[2] + cl * enu[1] + sl * enu[2]};
}

struct GnssScene {
    explicit GnssScene(double t0, std::array<double, 3> where = geodetic_ecef(39.9, -105.1, 1600.0))
        : eph(synth_constellation(t0 - 3600.0, 6)), rx{where} {}
    EphemerisTable eph;
    SynthReceiver rx;

    std::vector<ObsEpoch> epochs(double a, double b) const {
        std::vector<ObsEpoch> out;
        for (double t = a; t < b; t += 30.0) {
            ObsEpoch e;
            e.time = t;
            for (const auto& r : synth_ranges(eph, rx, t, 0.2)) e.sats.push_back(synth_obs(r.prn, r.p, rx.iono_l1_m));
            out.push_back(std::move(e));
        }
        return out;
    }
    // Epochs every 30 s from GPS time a (inclusive) while below b.
    std::string obs(double a, double b) const {
        std::string out = synth_obs_header(rx.ecef);
        for (const ObsEpoch& e : epochs(a, b)) append_synth_epoch(out, e.time, e.sats);
        return out;
    }
    std::string nav() const { return synth_nav_text(eph); }
};

}  // namespace lum::test
