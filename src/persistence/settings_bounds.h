#pragma once
// What a settings document may hold: how many of each list it has, how long a name or a text is,
// and how large its file is. Far beyond what anyone sets up by hand, and nothing the program writes
// goes past them (its editors keep to them); a damaged or forged document is held to them when it
// is applied, with a notice. The records a recording brings with it (its aliases, formula
// channels, calibrations and filters) are held to the same bounds when it is installed, so that
// nothing the program saves afterwards goes past them.
// Each curve, alias and formula channel holds a copy of a channel's samples: their counts keep a
// layout of a long recording within memory, and what a frame draws within its time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/data.h"
#include "persistence/settings_types.h"

namespace lum {

// Panels, and windows over all of them.
inline constexpr std::size_t kMaxLayoutPanels = 100;
inline constexpr std::size_t kMaxLayoutWindows = 1000;
// A window's or map's placement, in fractions of the central area: what the program records of a
// window dragged or sized partly off the area stays within these.
inline constexpr float kMinRectPlace = -1.0f, kMaxRectPlace = 2.0f;
inline constexpr float kMaxRectSize = 2.0f;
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

// What holding a layout document, or the records a recording brings, to the bounds took away or
// replaced, kind by kind; one notice tells all of it.
struct BoundCuts {
    std::size_t tabs = 0, windows = 0, replaced = 0, curves = 0, ref_lines = 0, areas = 0;
    std::size_t aliases = 0, candidates = 0, formulas = 0, channel_settings = 0, lap_cuts = 0, glossary = 0;
    std::size_t names = 0;             // names and texts shortened
    std::size_t long_keyed = 0;        // calibrations and filters of a channel named past the name bound
    std::size_t plain_formulas = 0;    // a recording's formula channels kept without their formula
    std::size_t aliases_over_budget = 0;  // aliases whose copies the alias pass had no room for
    std::uint64_t alias_budget_bytes = 0;
    BoundCuts& operator+=(const BoundCuts& o);
};

// A rectangle is held to the places and sizes above; a non-finite or outside one becomes none
// (the window then opens where a new one does). Counts the rectangles replaced.
std::size_t bound_rect(std::optional<RectConfig>& rect);

// Holds a layout document to the bounds above (the first entries of a list are kept) and gives
// non-finite numbers their defaults; what that took.
BoundCuts bound_layout_cuts(LayoutConfig& layout);
// The same, and the status text telling what was left out or replaced, or none when the document
// was within them.
std::optional<std::string> bound_layout(LayoutConfig& layout);

// The status text of what holding to the bounds took ("Disposition réduite : …"), or none when it
// took nothing; `kept_as` names the copy kept of the file as it was.
std::optional<std::string> bounds_notice(const BoundCuts& cuts, const std::optional<std::string>& kept_as = {});

// An alias table that came with a recording, held as the layout's is.
BoundCuts bound_alias_table(std::vector<AliasConfig>& aliases);

// The settings a recording holds on its channels, held to the same bounds without renaming a
// channel or touching its samples: past kMaxLayoutFormulas formula channels, or past the name or
// text bound, a formula channel keeps its values as a plain channel; a calibration or filter of a
// channel named past the name bound, or past kMaxLayoutChannelSettings of its kind, is left out; a
// unit is shortened as the layout's are. Holding a recording already held takes nothing.
BoundCuts bound_recording_settings(Dataset& ds);

}  // namespace lum
