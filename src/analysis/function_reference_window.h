#pragma once
// The function reference window.

#include "shell/subsystem_states.h"

namespace lum {

void show_function_reference(FunctionReferenceState& state);

}  // namespace lum
