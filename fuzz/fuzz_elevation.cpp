// The elevation services' answers (both records) and the Retry-After header over arbitrary bytes.
// The first byte picks the source.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scene3d/elevation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t source = data[0] % 3;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)lum::parse_elevation_answer(source, text);
    const std::optional<std::uint64_t> v = lum::parse_retry_after(text);
    for (int attempt = 0; attempt < 6; ++attempt) {
        const double w = lum::retry_wait_seconds(text, attempt);
        if (!(w >= 1.0 && w <= 60.0)) __builtin_trap();
        if (v && *v >= 60 && w != 60.0) __builtin_trap();
    }
    return 0;
}
