/*
 * Makes a fresh environment state from the record's own default values.
 */
#include "environment/environment_state.h"

namespace lum {

EnvironmentViewState default_environment_state() { return EnvironmentViewState{}; }

}  // namespace lum
