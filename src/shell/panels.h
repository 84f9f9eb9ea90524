#pragma once
// Panels (tabs of the central area): moving the active panel's windows and map between the
// application state and the panel records, and the tab bar's requests.

#include <cstddef>
#include <optional>

#include "shell/state.h"

namespace lum {

void stash_active_panel(AppState& app);
// `index` must be valid; callers stash first.
void activate_panel(AppState& app, std::size_t index);
void new_panel(AppState& app);

// Room for curves (and X curves) over the windows of every panel, within kMaxLayoutCurves.
std::size_t layout_curves_left(const AppState& app);

// What the tab bar reported in one frame.
struct TabBarResult {
    std::optional<std::size_t> clicked;
    std::optional<std::size_t> double_clicked;
    std::optional<std::size_t> close;
    bool add_clicked = false;
    bool commit = false;
};

// Applies the reports in their fixed order: begin rename, commit rename, select, new, close.
// Stale indices are ignored.
void apply_tab_requests(AppState& app, const TabBarResult& r);

}  // namespace lum
