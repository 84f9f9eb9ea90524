#pragma once
// The Ctrl+Tab window carousel as a frame step.

#include "shell/state.h"

namespace lum {

// Opens, turns and closes the carousel and focuses the chosen window.
void window_switcher_step(AppState& app);

}  // namespace lum
