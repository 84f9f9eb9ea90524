#pragma once
// The colour value shared by the settings, the windows and the platform layer.

#include <cstdint>

namespace lum {

// Four bytes red, green, blue, alpha; colour channels premultiplied by alpha.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
    // As the toolkit's little-endian word 0xAABBGGRR.
    std::uint32_t packed() const {
        return std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16) | (std::uint32_t(a) << 24);
    }
};

}  // namespace lum
