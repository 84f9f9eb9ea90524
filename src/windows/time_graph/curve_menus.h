#pragma once
// The menus and small windows of curve windows, drawn into the current GUI window or menu:
// the time graph's context menu with its Cursor, Zoom, Areas and per-curve submenus, the
// calibration and filter editors, the channel picker, the channels section of instrument
// menus, the channel panel's row menu, and the Max & Min and Go to windows. Their decisions
// live in curve_edits.h.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "model/data.h"
#include "windows/time_graph/curve_edits.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// Contents of the time graph's context menu (call between the toolkit's BeginPopup/EndPopup).
// `view` is the range shown this frame, `data` the span Zoom max shows. Returns the calibration
// change a curve submenu asked for; the time graph stores it in `cal_request`.
std::optional<CalibrationRequest> time_graph_menu(PlotWindow& window, double cursor, Range2 view, Range2 data,
                                                  const Dataset& ds);

// The Max & Min window of a time graph while `minmax_open`; `data` is the whole-recording range.
// A click on Min X / Max X moves `cursor`.
void minmax_window(PlotWindow& window, const Dataset& ds, double& cursor, Range2 data);
// The "Go to…" window while `goto_open`; a submitted time moves `cursor`, clamped into `data`.
void goto_window(PlotWindow& window, double& cursor, Range2 data);

// A labelled number field; `key` tells apart entries of one menu. True when `value` changed.
bool num_input_popup(std::string_view key, std::string_view label, double& value);

// The searchable channel list, without the channels `leave_out` says; the index picked this
// frame, if any.
std::optional<std::size_t> channel_picker(const Dataset& ds, std::optional<std::size_t> current,
                                          bool (*leave_out)(const Channel&) = nullptr);
// Rows of `matches`; a click stores the channel in `chosen` and closes the enclosing menu.
void channel_picker_list(const std::vector<std::size_t>& matches, std::optional<std::size_t> current,
                         const Dataset& ds, std::optional<std::size_t>& chosen);
// Submenu rebinding curve `i` to a picked channel (prepared at once).
void curve_channel_submenu(const Dataset& ds, std::string_view label, std::vector<PlotCurve>& curves,
                           std::size_t i);
// "⚙" submenu of the curve's own filter (applied and prepared at once).
void curve_filter_button(const Dataset& ds, PlotCurve& curve);
// "Linearization…" submenu of a channel's calibration; the change asked for, if any.
std::optional<CalibrationRequest> linearization_entry(const Dataset& ds, std::size_t channel);
// "Channel filter…" submenu of a channel's filter; the change asked for, if any.
std::optional<ChannelFilterRequest> channel_filter_entry(const Dataset& ds, std::size_t channel);

// The "top/bottom %" fields of a curve in the Manual layout.
void band_edges_editor(PlotCurve& curve);
// "Color" and the colour button editing the curve's four bytes, alpha included.
void curve_color_row(PlotCurve& curve);
// "Channels" block of instrument menus: one row per curve with its "×".
void curves_menu_section(PlotWindow& window, const Dataset& ds);
// One curve row; a click on "×" stores `index` in `remove`.
void curve_list_row(std::optional<std::size_t>& remove, std::size_t index, const PlotCurve& curve,
                    const Dataset& ds);

// Content of a channel row's context menu in the channel panel.
void draw_channel_context_menu(const Channel& channel, const Dataset& ds, std::size_t index,
                               std::vector<ChannelEdit>& edits, std::optional<std::size_t>& formula_request);

}  // namespace lum
