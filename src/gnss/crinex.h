#pragma once
// Compact RINEX (Hatanaka) decoders: restore the RINEX observation text that read_rinex_obs
// reads, leaving out the receiver clock offset and the loss-of-lock and signal-strength flags.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lum {

// One stream of differenced integers (one observation type of one satellite).
struct DiffState {
    std::vector<std::int64_t> diffs;  // indices 0..order, index 0 unused
    unsigned order = 0;
    std::int64_t value = 0;
    std::uint64_t count = 0;
    bool active = false;
};

Result<std::string> read_crinex_v1(std::string_view text);
Result<std::string> read_crinex_v3(std::string_view text);

// One data field: "k&v" (re)initialises the stream, a plain integer is the next difference.
std::optional<std::int64_t> decode_diff_field(DiffState& state, std::string_view field);

// The epoch record after a text difference: blank keeps, "&" blanks, anything else replaces.
std::string apply_text_diff(std::string_view old, std::string_view diff);

// The satellite identifiers of an epoch record (3 characters each, not trimmed): columns
// 32 + 3i for Compact RINEX 1, 41 + 3i for Compact RINEX 3; those not wholly inside are left out.
std::vector<std::string_view> rinex_sat_list(std::string_view record, std::size_t n, bool v3);

// The restored text may be at most this long for an input of that many bytes.
std::uint64_t crinex_output_limit(std::uint64_t input_size);

}  // namespace lum
