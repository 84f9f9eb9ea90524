#pragma once
// The fusion run of the frame: the filter of the configured mode over the loaded recording, its
// channels installed in place of the computed channels, the other producers' channels put back,
// formulas evaluated again and every curve bound again by name.

#include <optional>
#include <vector>

#include "model/data.h"

namespace lum {

struct AppState;

// Replaces every virtual channel of `ds` by `fused`, then puts back the elevation channel
// `altitude`, the GNSS correction channels and every other virtual channel that was there before
// and is neither a fusion output nor in those two lists (e.g. read from a cvx file), in that order.
void install_fused_channels(Dataset& ds, std::vector<Channel> fused, const std::optional<std::vector<double>>& elevation,
                            const std::optional<std::vector<ComputedChannel>>& rtk);

// Runs the filter on a copy of the settings and installs its channels; the lap view follows.
// Nothing without a recording or settings.
void fusion_run_step(AppState& app);

}  // namespace lum
