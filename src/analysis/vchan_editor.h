#pragma once
// What the virtual channels window does to its form and to the recording, without drawing:
// loading a formula channel into the form, Add / Update, New and deletion.

#include <cstddef>
#include <string_view>

#include "model/data.h"
#include "shell/subsystem_states.h"

namespace lum {

// Loads the formula channel at `index` into the form and opens the window; anything else (an
// index out of range, a channel without formula) changes nothing.
void edit_virtual_channel(VirtualChannelEditor& editor, const Dataset& ds, std::size_t index);

// "New": empty form, adding again.
void reset_virtual_channel_form(VirtualChannelEditor& editor);

// Add (no `editing`) or Update (`editing` names the formula channel to change). A refusal is left
// in `error` and changes nothing; on success the form edits the channel under its new name, every
// formula is evaluated again and true is returned.
bool submit_virtual_channel(VirtualChannelEditor& editor, Dataset& ds);

// Removes the formula channel at `index` at once; the form is reset when it was editing that
// channel. Formulas are evaluated again. False when `index` is no formula channel.
bool delete_virtual_channel(VirtualChannelEditor& editor, Dataset& ds, std::size_t index);

// Leading and trailing white space removed.
std::string_view trim_white(std::string_view s);

}  // namespace lum
