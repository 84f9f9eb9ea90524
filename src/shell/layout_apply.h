#pragma once
// Putting a layout document into the running program: aliases, glossary, per-channel settings,
// panels with their windows and maps, and the options. Language, theme and lap settings of the
// document are never applied here.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "persistence/settings_bounds.h"  // the bounds a document is held to when applied
#include "persistence/settings_types.h"
#include "shell/state.h"

namespace lum {

// What a panel is built from: a tab's record, its name settled.
using PanelSeed = TabConfig;

// The tab as it is, but a blank name becomes "Panel n" ("Panneau n") for the tab at `index` (from 0).
PanelSeed tab_from_config(const TabConfig& tab, std::size_t index);

// Layout > Load: the channels' calibrations, filters and formula channels become exactly the
// document's.
void apply_layout(AppState& app, const LayoutConfig& layout);

// The profile layout applied right after a file was opened: the file's own calibrations, filters
// and formula channels win over those the layout carries from earlier files, unless the layout
// really sets them (a calibration other than identity, a filter, a formula of the same name).
// What holding the document to the bounds took, for the caller's notice.
BoundCuts apply_layout_to_opened_file(AppState& app, const LayoutConfig& layout);

// Layout > Save as: a failed write puts the system's error into the status line.
void save_layout_as(AppState& app, const std::filesystem::path& path);
// Layout > Load: a file that cannot be read or parsed changes nothing; one that could not be read
// (missing, not a regular file, too large) says why in the status line.
void load_layout_from(AppState& app, const std::filesystem::path& path);

// Hands a non-empty key read from a layout to the protected storage; set by the program's shell.
extern void (*g_store_map_key)(const std::string& key);

}  // namespace lum
