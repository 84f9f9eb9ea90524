#pragma once
// The channel panel (left side panel): the searchable channel list, opening a channel in a new
// time window by double-click, and dragging channels onto windows.

#include "shell/state.h"

namespace lum {

void show_channel_panel(AppState& app);

// The time window a double-click opens: one curve of the channel, SharedFixed over its range.
PlotWindow open_channel_window(AppState& app, std::size_t channel);

}  // namespace lum
