#pragma once
// What compare mode does to its data apart from building the overlays: the samples a channel is
// compared with, the preparation of a file read for comparison, and the tick boxes' rule.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "analysis/compare.h"
#include "model/data.h"

namespace lum {

// The samples a channel is compared and drawn with in compare mode: calibrated (raw × scale +
// offset), then through the channel's filter on its time axis. None when the channel has neither,
// so its raw samples serve as they are.
std::optional<std::vector<double>> calibrated_filtered_values(const Dataset& ds, const Channel& ch);

// A file read for comparison takes the recording's formula channels it lacks, and the calibration
// and filter of the recording's channels of the same names; its formulas are evaluated, then every
// calibration and filter is applied to the samples and removed. Without a recording only the last
// step runs.
void prepare_compared_file(Dataset& file, const Dataset* recording);

// A tick box clicked: removes the selection of (source, lap) when one exists (the drag target
// follows the list), else appends it with offset 0 and colour `curve_colours[counter mod 8]`,
// advancing the counter.
// The curve colours (the first eight of `palette`) a compared source may take: those that could be
// mistaken for the cursor's colour (`cursor`) are left out.
std::vector<Rgba> compare_source_colours(std::span<const Rgba> palette, Rgba cursor);

void toggle_compare_selection(std::vector<CompareSelection>& selections, std::optional<std::size_t>& drag_target,
                              unsigned& counter, CompareSource source, std::optional<std::size_t> lap,
                              std::span<const Rgba> curve_colours);

}  // namespace lum
