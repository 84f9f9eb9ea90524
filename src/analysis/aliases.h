#pragma once
// The alias pass: a recording that lacks a standard channel gets a converted copy of the first
// equivalent channel it has. Copies are removed and rebuilt at every pass.

#include <string>
#include <string_view>
#include <vector>

#include "model/data.h"
#include "persistence/settings_types.h"

namespace lum {

// `created` holds the names of the copies of the previous pass on `ds`; they are removed first,
// then replaced by the names of the copies made now.
void apply_aliases(Dataset& ds, const std::vector<AliasConfig>& aliases, std::vector<std::string>& created);

// The target name as the pass uses it: Unicode white space around it removed.
std::string_view trimmed_alias_target(std::string_view target);

}  // namespace lum
