#pragma once
// The virtual channels window.

#include "model/data.h"
#include "shell/subsystem_states.h"

namespace lum {

// The virtual channels window while its editor is open; true when channels were added, changed or deleted.
bool show_virtual_channels_window(VirtualChannelEditor& editor, Dataset& ds);

}  // namespace lum
