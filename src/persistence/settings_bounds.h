#pragma once
// What a settings document may hold: how many of each list it has, how long a name or a text is,
// and how large its file is. Far beyond what anyone sets up by hand, and nothing the program writes
// goes past them (its editors keep to them); a damaged or forged document is held to them when it
// is applied, with a notice, and its file is left as it is.
// Each curve, alias and formula channel holds a copy of a channel's samples: their counts keep a
// layout of a long recording within memory, and what a frame draws within its time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "persistence/settings_types.h"

namespace lum {

// Panels, and windows over all of them; a window's placement and size in points.
inline constexpr std::size_t kMaxLayoutPanels = 100;
inline constexpr std::size_t kMaxLayoutWindows = 1000;
inline constexpr float kMaxLayoutPixels = 100000.0f;
// Curves of one window, and X curves of one window; curves and X curves over all windows.
inline constexpr std::size_t kMaxWindowCurves = 128;
inline constexpr std::size_t kMaxLayoutCurves = 1024;
// Reference lines of one curve (its menu makes at most four), areas of one time window (its menu
// makes at most ten).
inline constexpr std::size_t kMaxCurveRefLines = 64;
inline constexpr std::size_t kMaxWindowAreas = 64;
// Calibrations, and channel filters: one a channel, and a logger CSV keeps at most 100 000.
inline constexpr std::size_t kMaxLayoutChannelSettings = 100000;
// Manual lap cuts of the lap settings.
inline constexpr std::size_t kMaxLapCuts = 10000;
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

// Holds a layout document to the bounds above (the first entries of a list are kept) and gives
// non-finite numbers their defaults; the status text telling what was left out or replaced, or
// none when the document was within them.
std::optional<std::string> bound_layout(LayoutConfig& layout);

}  // namespace lum
