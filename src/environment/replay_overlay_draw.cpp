/*
 * Puts the replay overlay on screen with ImGui and the Painter: replay_time_row edits the cursor
 * in place through a slider, and replay_hud paints the shapes from replay_hud_shapes inside a
 * clip. The view's overload only supplies the smoothed trajectory and frame rate from its state.
 */
#include "environment/replay_overlay_draw.h"

#include <algorithm>

#include <imgui.h>

#include "environment/environment_state.h"
#include "platform/painter.h"
#include "platform/ui.h"

namespace lum {

void replay_time_row(double& cursor, double t0, double t1) {
    ui::push_font(ui::Font::Small);
    ui::label(replay_time_text(cursor));
    ui::pop_font();
    ImGui::SameLine();
    // The span may come reversed from a recording whose axis is not increasing.
    const double lo = std::min(t0, t1), hi = std::max(t0, t1);
    // std::clamp needs lo <= hi, which the ordering above provides; a cursor outside the span
    // moves to its nearer end even without a click.
    cursor = std::clamp(cursor, lo, hi);
    // Leaves 64 units for the end time, but keeps the slider at least 80 wide.
    const float width = std::max(ImGui::GetContentRegionAvail().x - 64.0f, 80.0f);
    ImGui::SetNextItemWidth(width);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, ImGui::GetFrameHeight() * 0.4f);
    const bool changed = ImGui::SliderScalar("##replay_time", ImGuiDataType_Double, &cursor, &lo, &hi, "",
                                             ImGuiSliderFlags_AlwaysClamp);
    ImGui::PopStyleVar();
    ui::record_last_item("slider", "replay time", changed);
    ImGui::SameLine();
    ui::push_font(ui::Font::Small);
    ui::label(replay_time_text(t1));
    ui::pop_font();
}

void replay_hud(Painter& painter, PaintPoint min, PaintPoint max, const Dataset& ds, const HudTrajectory& traj,
                float fps_estimate, double t) {
    painter.push_clip(min, max);
    painter.draw(replay_hud_shapes(min, max, ds, traj, fps_estimate, t));
    painter.pop_clip();
}

void replay_hud(Painter& painter, PaintPoint min, PaintPoint max, const EnvironmentViewState& s, const Dataset& ds,
                double t) {
    if (!s.hud || s.smooth_times.empty()) return;
    replay_hud(painter, min, max, ds, HudTrajectory{s.smooth_times, s.smooth_points}, s.fps_estimate, t);
}

}  // namespace lum
