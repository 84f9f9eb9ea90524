#pragma once
// The lap selector of the menu bar.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/laps.h"

namespace lum {

// The lap selector of the menu bar: one toggle per lap and "All"; reports into the two slots.
struct LapClick {
    bool all = false;
    std::optional<std::size_t> lap;
    bool any() const { return all || lap.has_value(); }
};
struct LapMarkerChange {
    std::size_t lap = 0;
    std::uint8_t code = 254;  // 254: no change reported
};
void lap_strip(const std::vector<Lap>& laps, const std::vector<std::size_t>& selection,
               const std::vector<std::uint8_t>& tags, LapClick& click, LapMarkerChange& marker);
// The marker popup of one lap button.
void lap_marker_menu(std::uint8_t current, std::size_t lap, LapMarkerChange& marker);

}  // namespace lum
