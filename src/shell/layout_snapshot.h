#pragma once
// The running arrangement as a layout document, and the auto-save that keeps the profile's
// layout file equal to it frame by frame.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "persistence/settings_types.h"
#include "shell/state.h"

namespace lum {

// Without a loaded recording: a document with every list empty. Reads only.
LayoutConfig snapshot_layout(const AppState& app);
// The panel at `index`; the active one is taken from the live windows and map.
TabConfig tab_to_config(const AppState& app, std::size_t index);

// A failed auto-save is tried again after this many seconds, not on every frame.
inline constexpr double kLayoutRetrySeconds = 3.0;

using LayoutWriter = std::function<Status(const std::filesystem::path&, std::string_view)>;

// Writes the compact layout text to `layout_path()` when it differs from the text written last.
// `now_s` is a steady clock in seconds. Returns whether a write was tried. A failed write keeps
// "Layout not saved: reason" in `layout_save_error` until a write succeeds.
bool layout_autosave(AppState& app, double now_s, const LayoutWriter& write);
// Seconds from `now_s` until the retry of a failed auto-save is due (0 when overdue), or a
// negative value when none waits: the frame loop is woken then, input or not.
double layout_retry_delay(const AppState& app, double now_s);

}  // namespace lum
