#pragma once
// The frame every curve and instrument window shares: the floating toolkit window with the
// program's own title row, and the body that dispatches by kind and accepts dropped channels.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <span>

#include "analysis/compare.h"
#include "model/data.h"
#include "windows/frame/window_cover.h"
#include "windows/time_graph/central_area.h"
#include "windows/time_graph/plot_window.h"

struct ImGuiWindow;

namespace lum {

// The drag-and-drop payload type of a channel dragged from the channel panel (a std::size_t).
inline constexpr const char* kChannelPayload = "lum_channel";

struct ShownFrame {
    ScreenRect outer{};
    bool dragging = false;
};

// The frame margins of a floating window in the current style.
FrameMargins window_frame_margins();

// The height of a floating window's title row with the frame margin above it: the step by which
// new windows are cascaded.
float window_title_height();

// Whether `box` (screen pixels) lay wholly under the top-level windows drawn above `self` in the
// last frame, or outside the display.
bool box_under_windows_above(const ImGuiWindow* self, ScreenBox4 box);

// The floating window; nothing when the window is closed. A window the last frame left wholly
// under others (or off the display) is drawn empty, without its frame, and marked `covered`.
std::optional<ShownFrame> show_plot_window(PlotWindow& window, const Dataset& shown, double& cursor,
                                           const ScreenRect& central, std::span<const OverlaySegment> overlays = {});

// Title row: Close, Maximize, Auto-zoom for XY windows, the title.
void window_title_buttons(const std::string& title, WindowKind kind, bool& open, bool& maximize_request,
                          bool& fit_request);
bool close_button();
bool maximize_button();

// One button of a title bar.
struct TitleButton {
    enum class Kind : std::uint8_t { Close, Maximize, Button, Toggle };
    Kind kind = Kind::Button;
    std::string label;  // a Button's or Toggle's text, and its entry in the bar's menu
    std::string hover;  // also the entry of Close and Maximize in the menu
    bool selected = false;  // a Toggle's state
};
// The bar's menu button: the buttons that do not fit go into it, before its own entries.
struct TitleMenu {
    std::string label;  // with its identity suffix
    std::string hover;
    bool always = false;             // shown even when every button fits (it has entries of its own)
    std::function<void()> contents;  // its own entries; may be empty
};
struct TitleRow {
    std::optional<std::size_t> clicked;  // the button clicked, in the bar or in its menu
    float title_left = 0.0f, title_right = 0.0f;  // the room left for the title, in screen points
    float top = 0.0f, height = 0.0f;
};
// Lays out and draws the buttons of a title row at the cursor, as wide as the content region:
// in order of importance from the starting edge, those that do not fit in the menu
// (layout_title_bar), so that no two share a place at any width. The caller draws the title in
// the room returned and moves on below the row.
TitleRow title_bar_buttons(std::span<const TitleButton> buttons, bool from_right, const TitleMenu& menu);
// The title cut with "…" to `room` points in the current font (empty when not even "…" fits).
std::string title_fitted(std::string_view title, float room);

// The body: drawn by kind inside a drop zone; a dropped channel becomes a curve.
void plot_window_body(PlotWindow& window, const Dataset& shown, double& cursor,
                      std::span<const OverlaySegment> overlays = {});

// Inside a dialog's Begin: brings it over the central area's windows (plot windows and GPS maps)
// drawn above it, as after a click in one of them; popups, tooltips and the other dialogs keep
// their order.
void keep_above_central_windows();

}  // namespace lum
