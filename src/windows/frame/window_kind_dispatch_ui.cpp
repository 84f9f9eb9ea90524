/*
 * Hands a window's body to the drawing function of its kind, after checking whether the instrument
 * has what it needs; if not, a centred text takes the place of the body. The helpers are shared
 * pieces for instruments: instrument_area lays one invisible button over a rectangle and notes
 * hover and secondary click, and instrument_settings_access passes that result on to open the
 * settings menu by gear or by click.
 */
#include "windows/frame/window_kind_dispatch_ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include "base/text.h"
#include "platform/ui.h"
#include "windows/instruments/bars_window.h"
#include "windows/xy/fx3d_window.h"
#include "windows/instruments/gauges_window.h"
#include "windows/instruments/gg_window.h"
#include "windows/instruments/histogram_window.h"
#include "windows/instruments/instrument_conventions.h"
#include "windows/spectral/psd_window.h"
#include "windows/spectral/rainfall_window.h"
#include "windows/laps/lap_report_window.h"
#include "windows/laps/table_window.h"
#include "windows/time_graph/time_graph_window.h"
#include "windows/frame/touch_gear_ui.h"
#include "windows/instruments/value_window.h"
#include "windows/laps/trend_window.h"
#include "windows/xy/xy_window.h"
#include "windows/xy/xyz_window.h"

namespace lum {

namespace {

// Measures the text with the same wrap width it is then drawn with, so that several lines are
// centred as one block.
void centred_text(const BodyArea& b, std::string_view text, bool dimmed) {
    const std::string t = ui::to_toolkit(text);
    // Leaves 8 on each side, but never wraps narrower than 40: a body 200 wide wraps at 184, one
    // 30 wide at 40. Text larger than the body starts at its corner, since the offsets below stop
    // at 0.
    const float wrap = std::max(b[2] - b[0] - 16.0f, 40.0f);
    const ImVec2 size = ImGui::CalcTextSize(t.c_str(), nullptr, false, wrap);
    ImGui::SetCursorScreenPos(ImVec2(b[0] + std::max((b[2] - b[0] - size.x) * 0.5f, 0.0f),
                                     b[1] + std::max((b[3] - b[1] - size.y) * 0.5f, 0.0f)));
    // The wrap position is relative to the window, unlike the screen position set above, so it is
    // taken from the cursor after the move.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    if (dimmed) ui::label_dimmed(text);
    else ui::label(text);
    ImGui::PopTextWrapPos();
}

}  // namespace

void instrument_placeholder(const BodyArea& body, std::string_view text) { centred_text(body, text, true); }
void instrument_hint(const BodyArea& body, std::string_view text) { centred_text(body, text, false); }

InstrumentResponse instrument_area(const PlotWindow& w, std::string_view name, const BodyArea& r) {
    InstrumentResponse out;
    // The window id keeps two windows of the same kind apart. The text is stored without "##", and
    // the gear and menu derive their identity from it.
    out.id = fmt::format("{}{}", name, w.id);
    out.rect = r;
    ImGui::SetCursorScreenPos(ImVec2(r[0], r[1]));
    const std::string id = "##" + out.id;
    // An invisible button answers only to the left button unless told otherwise, and ImGui does
    // not accept a zero size.
    ImGui::InvisibleButton(id.c_str(), ImVec2(std::max(r[2] - r[0], 1.0f), std::max(r[3] - r[1], 1.0f)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    out.hovered = ImGui::IsItemHovered();
    out.secondary_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    return out;
}

// Expects the response of this frame's instrument_area, because the secondary click holds for one
// frame only.
void instrument_settings_access(const PlotWindow& w, const InstrumentResponse& r, const std::function<void()>& menu) {
    touch_gear_button({r.id, ImVec2(r.rect[0], r.rect[1]), ImVec2(r.rect[2], r.rect[3]), r.secondary_clicked}, w.touch,
                      menu);
}

void window_kind_dispatch(PlotWindow& w, const BodyArea& body, const Dataset& ds, double& cursor,
                          std::span<const OverlaySegment> overlays) {
    // An instrument without what it needs shows its text instead of its body. The time graph has
    // no such text, and the XY window adopts its X curve before it knows whether it is empty.
    if (w.kind != WindowKind::Time && w.kind != WindowKind::Xy) {
        if (const std::optional<EmptyDisplay> e = instrument_empty_display(w, ds)) {
            if (e->dimmed) instrument_placeholder(body, e->text);
            else instrument_hint(body, e->text);
            return;
        }
    }
    // Every kind by name, so that a new one is a warning here.
    switch (w.kind) {
        case WindowKind::Time:
            // The time graph is not given the body rectangle, while its 3D view is. Overlays go
            // only to the time graph and the value window.
            if (!w.fx3d) time_graph(w, ds, cursor, overlays);
            else draw_fx3d_view(w, body, ds, cursor);
            return;
        case WindowKind::Xy: draw_xy_window(w, body, ds, cursor); return;
        case WindowKind::Bars: draw_bars_window(w, body, ds, cursor); return;
        case WindowKind::Gauge: draw_gauges_window(w, body, ds, cursor); return;
        case WindowKind::Psd: draw_psd_window(w, body, ds); return;
        case WindowKind::Rainfall: draw_rainfall_window(w, body, ds, cursor); return;
        case WindowKind::Histogram: draw_histogram_window(w, body, ds, cursor); return;
        case WindowKind::Gg: draw_gg_window(w, body, ds, cursor); return;
        case WindowKind::Xyz: draw_xyz_window(w, body, ds, cursor); return;
        case WindowKind::Value: draw_value_window(w, body, ds, cursor, overlays); return;
        case WindowKind::Table: draw_table_window(w, body, ds, cursor); return;
        case WindowKind::LapReport: draw_lap_report_window(w, body, ds); return;
        case WindowKind::Trend: draw_trend_window(w, body, ds); return;
    }
}

}  // namespace lum
