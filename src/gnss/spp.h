#pragma once
// Single-point positioning from dual-frequency GPS code pseudoranges and broadcast ephemerides.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gnss/rinex_nav.h"
#include "gnss/rinex_obs.h"

namespace lum {

struct SppSolution {
    double time = 0;        // the epoch's time, unchanged
    double x = 0, y = 0, z = 0;  // ECEF metres
    unsigned sats = 0;      // satellites in the final fit
    double rms = 0;         // unweighted final residuals, metres
};

struct Geodetic {
    double lat = 0;  // radians
    double lon = 0;  // radians
    double h = 0;    // metres above the WGS84 ellipsoid
};

Geodetic ecef_to_geodetic(double x, double y, double z);

// One solution per epoch that could be solved, in epoch order; the position estimate carries
// from each solved epoch to the next, starting at `start`.
std::vector<SppSolution> spp_solve(const std::vector<ObsEpoch>& epochs, const EphemerisTable& eph,
                                   const std::array<double, 3>& start);

// Why spp_solve found no solution for these epochs, in the interface language: no epoch, no
// ephemeris within its validity, or too few satellites in every epoch.
std::string spp_failure_reason(const std::vector<ObsEpoch>& epochs, const EphemerisTable& eph);

// Satellite position (ECEF at transmission, before the Earth-rotation correction) and clock
// offset for a pseudorange received at t_rx, or false when no ephemeris is within 7500 s.
struct SatState {
    double x = 0, y = 0, z = 0;
    double dtsv = 0;  // seconds
};
bool gps_satellite_state(const std::vector<GpsEphemeris>& records, double t_rx, double pseudorange, SatState& out);

}  // namespace lum
