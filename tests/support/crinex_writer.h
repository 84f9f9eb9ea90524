#pragma once
// A Compact RINEX encoder for tests: random epochs written both as plain RINEX and as Compact
// RINEX (text differences of the epoch records, differences of orders 1 to 9 with "&"
// re-initialisations, missing fields, more than 12 satellites, event records, unknown systems).

#include <cstdint>
#include <string>

namespace lum::test {

struct CrinexPair {
    std::string plain;    // the RINEX observation text
    std::string compact;  // the same observations as Compact RINEX
};

// v3 false: Compact RINEX 1 over RINEX 2.11; true: Compact RINEX 3 over RINEX 3.04.
CrinexPair random_crinex(bool v3, std::uint32_t seed, int epochs = 40);

}  // namespace lum::test
