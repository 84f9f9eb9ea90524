// Reads the input as a RINEX observation file, whole and through a narrow window.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "gnss/rinex_obs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr double kInf = std::numeric_limits<double>::infinity();
    auto all = lum::read_rinex_obs(text, -kInf, kInf);
    if (all) {
        for (const lum::ObsEpoch& e : all->epochs) {
            if (e.sats.empty()) __builtin_trap();
        }
    }
    auto some = lum::read_rinex_obs(text, 1e9, 2e9);
    if (all && some && some->epochs.size() > all->epochs.size()) __builtin_trap();
    return 0;
}
