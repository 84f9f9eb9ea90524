#pragma once
// RINEX 3 navigation reader: the healthy GPS broadcast ephemerides, by satellite, sorted by toe.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lum {

struct GpsEphemeris {
    double toc = 0;  // GPS time count of the clock epoch
    double af0 = 0, af1 = 0, af2 = 0;
    double crs = 0, delta_n = 0, m0 = 0;
    double cuc = 0, e = 0, cus = 0, sqrt_a = 0;
    double toe = 0;  // GPS time count: week × 604800 + Toe + 315964800
    double cic = 0, omega0 = 0, cis = 0;
    double i0 = 0, crc = 0, omega = 0, omega_dot = 0;
    double idot = 0;
    double health = 0;
};

// Satellite number to its records; every list non-empty, the map never empty.
using EphemerisTable = std::map<std::uint8_t, std::vector<GpsEphemeris>>;

// A GPS record with a field that is not a number, or whose values no GPS orbit or clock can
// have, is left out with a warning naming its satellite and line (when `warnings` is given).
Result<EphemerisTable> read_rinex_nav(std::string_view text, std::vector<std::string>* warnings = nullptr);

// Field k of a broadcast-orbit line (columns 4 + 19k .. 23 + 19k, cut at the line end), with
// Fortran "D" exponents; NaN when missing or unparsable.
double nav_field(std::string_view line, std::size_t k);

}  // namespace lum
