#pragma once
// What a settings document may hold besides its panels and windows (shell/layout_apply.h): how
// long a name or a text is, how many aliases, formula channels and glossary entries it has, and
// how large its file is. Far beyond what anyone sets up by hand, and nothing the program writes
// goes past them; a damaged or forged document is held to them when it is applied, with a notice.
// Each alias and formula channel holds a copy of a channel's samples: their counts keep a layout
// of a long recording within memory.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "persistence/settings_types.h"

namespace lum {

// Tab and window titles, channel names of aliases, formula channels and glossary entries.
inline constexpr std::size_t kMaxSettingsNameBytes = 1024;
// A formula, a description.
inline constexpr std::size_t kMaxSettingsTextBytes = 16384;
inline constexpr std::size_t kMaxLayoutAliases = 256;
inline constexpr std::size_t kMaxAliasCandidates = 64;
inline constexpr std::size_t kMaxLayoutFormulas = 512;
inline constexpr std::size_t kMaxGlossaryEntries = 10000;
// A preferences, layout or glossary file larger than this is not read.
inline constexpr std::uint64_t kMaxSettingsFileBytes = std::uint64_t{256} << 20;

// What holding a list to its bounds took away.
struct SettingsCuts {
    std::size_t dropped = 0;  // entries left out
    std::size_t cut = 0;      // names and texts shortened
};

// The first kMaxGlossaryEntries entries, their names and descriptions shortened to the bounds.
SettingsCuts bound_glossary(std::vector<GlossaryEntry>& entries);

}  // namespace lum
