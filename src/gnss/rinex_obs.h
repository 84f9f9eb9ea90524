#pragma once
// RINEX 2 and 3 observation reader: per GPS satellite and epoch, one L1 code and, where the file
// has one, one L2 code pseudorange, plus the header's approximate position.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lum {

struct SatObs {
    std::uint8_t prn = 0;
    double code_l1 = 0.0;  // metres
    std::optional<double> code_l2;
};

struct ObsEpoch {
    double time = 0.0;  // GPS time count (seconds, 1970-based, no leap seconds)
    std::vector<SatObs> sats;
};

struct ObsFile {
    std::optional<std::array<double, 3>> approx_position;  // ECEF metres
    std::vector<ObsEpoch> epochs;
    // Epochs and observations left out as damaged, with their line, in the interface language.
    std::vector<std::string> warnings;
};

// Keeps the epochs with t_start <= time <= t_end (both on the GPS time count). A file without
// END OF HEADER, or without any epoch record after it, is an error.
Result<ObsFile> read_rinex_obs(std::string_view text, double t_start, double t_end);

}  // namespace lum
