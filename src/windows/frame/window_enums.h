#pragma once
// Small value types carried by curve and instrument windows. The persisted enumerations
// (`WindowKind`, `YLayout`, `CurveYMode`, `RefLine`, ...) are those of the settings documents.

#include <cstddef>
#include <cstdint>

#include "base/rgba.h"
#include "persistence/settings_types.h"

namespace lum {

inline constexpr int kWindowKindCount = 13;

// One lap of the recording: number counted from 1, start and end in seconds.
struct Lap {
    std::size_t number = 1;
    double start = 0.0;
    double end = 0.0;
    bool operator==(const Lap&) const = default;
};

}  // namespace lum
