#pragma once
// Small value types carried by curve and instrument windows. The persisted enumerations
// (`WindowKind`, `YLayout`, `CurveYMode`, `RefLine`, ...) are those of the settings documents.

#include <cstddef>
#include <cstdint>

#include "persistence/settings_types.h"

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

inline constexpr int kWindowKindCount = 13;

// One lap of the recording: number counted from 1, start and end in seconds.
struct Lap {
    std::size_t number = 1;
    double start = 0.0;
    double end = 0.0;
    bool operator==(const Lap&) const = default;
};

}  // namespace lum
