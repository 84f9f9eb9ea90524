#pragma once
// Manual lap cuts: the keys of split mode and the confirmation dialog.

#include <vector>

#include "shell/state.h"

namespace lum {

// Manual lap-cut mode keys, while split mode is on.
void lap_cut_keys(AppState& app);

// The split-confirmation dialog.
void split_confirm_step(AppState& app);
// The confirmation's content: the pending cuts, "✓ Apply" and "Cancel".
void confirm_cuts_dialog(const std::vector<double>& pending_cuts, bool& confirm, bool& cancel);

}  // namespace lum
