// Reads the input as a RINEX 3 navigation file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gnss/rinex_nav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto table = lum::read_rinex_nav(text);
    if (!table) return 0;
    // A file without one usable ephemeris must come back as a failure, not as an empty table.
    if (table->empty()) __builtin_trap();
    for (const auto& [prn, list] : *table) {
        if (prn == 0 || list.empty()) __builtin_trap();
        for (const lum::GpsEphemeris& e : list) {
            // Negating the comparison makes a NaN sqrt_a trap too; a bare sqrt_a <= 1000.0 would
            // let it through.
            if (!(e.sqrt_a > 1000.0) || e.health != 0.0) __builtin_trap();
        }
    }
    return 0;
}
