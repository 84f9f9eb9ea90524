#pragma once
// The channel aliases window.

#include <vector>

#include "model/data.h"
#include "persistence/settings_types.h"

namespace lum {

bool show_aliases_window(const Dataset* recording, std::vector<AliasConfig>& aliases);

}  // namespace lum
