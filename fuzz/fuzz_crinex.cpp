// Decodes the input as Compact RINEX (the first byte picks the version) and reads the restored
// text back as RINEX observations.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "gnss/crinex.h"
#include "gnss/rinex_obs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool v3 = data[0] & 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto restored = v3 ? lum::read_crinex_v3(text) : lum::read_crinex_v1(text);
    if (!restored) return 0;
    if (restored->size() > lum::crinex_output_limit(text.size()) + text.size()) __builtin_trap();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    (void)lum::read_rinex_obs(*restored, -kInf, kInf);
    return 0;
}
