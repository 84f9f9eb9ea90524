#pragma once
// The GNSS correction window: session start, position channels, the base search, the choice of a
// base, the download and alignment, and its summary.

#include <optional>
#include <vector>

#include "gnss/rtk_window_state.h"
#include "model/data.h"

namespace lum {

// Polls the workers, draws the window and returns the corrected channels in the frame in which
// a result was applied; nothing while `open` is clear.
std::optional<std::vector<ComputedChannel>> show_rtk_window(RtkWindowState& state, const Dataset& recording);

}  // namespace lum
