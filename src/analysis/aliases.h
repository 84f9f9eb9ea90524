#pragma once
// The alias pass: a recording that lacks a standard channel gets a converted copy of the first
// equivalent channel it has. Copies are removed and rebuilt at every pass.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/data.h"
#include "persistence/settings_types.h"

namespace lum {

// `created` holds the names of the copies of the previous pass on `ds`; they are removed first,
// then replaced by the names of the copies made now. The copies hold at most `max_bytes` of
// samples (values and own time axes): once the next copy would pass that, the pass stops copying.
// How many aliases would have made a copy and were left out for that.
std::size_t apply_aliases(Dataset& ds, const std::vector<AliasConfig>& aliases, std::vector<std::string>& created,
                          std::uint64_t max_bytes = UINT64_MAX);

// The room the alias pass has for its copies: an eighth of what the process may hold at most, so
// that a long table on a long recording cannot take the memory the recording itself needs.
std::uint64_t alias_copy_budget();

// The target name as the pass uses it: Unicode white space around it removed.
std::string_view trimmed_alias_target(std::string_view target);

}  // namespace lum
