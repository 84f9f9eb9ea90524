#pragma once
// The compare side panel.

#include "shell/state.h"

namespace lum {

void show_compare_panel(AppState& app);

}  // namespace lum
