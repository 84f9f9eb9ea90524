#pragma once
// The laps (split) window.

#include <optional>

#include "shell/state.h"

namespace lum {

struct LapsWindowResult {
    bool recompute = false;
    std::optional<Range2> zoom;
};
LapsWindowResult show_laps_window(AppState& app);

}  // namespace lum
