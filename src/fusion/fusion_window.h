#pragma once
// The fusion panel: a left side panel that edits the fusion settings in place. Every accepted
// edit (a drag at its release, a typed value, a pick, a toggle) reports a change, and a change
// is what runs the filter; there is no separate apply step.

#include "model/data.h"
#include "persistence/settings_types.h"

namespace lum {

// Draws the panel while `open` and returns whether a setting changed in this frame (also in
// the frame its close button clears `open`). Draws nothing and returns false when closed.
// A click on the note naming the modes' document sets `*notes_requested`.
bool show_fusion_window(bool& open, const Dataset& recording, FusionConfig& config, bool* notes_requested = nullptr);

}  // namespace lum
