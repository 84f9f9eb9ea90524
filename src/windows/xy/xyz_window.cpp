/*
 * Draws the XYZ window for one frame and offers the menu that sets it up. The draw pass turns the
 * pointer's drag and wheel into view changes, refreshes the cached cloud, then paints the picture
 * and its points from that cache. The X axis is the first curve of xy_x_curves, while Y and Z are
 * the first two of curves. The menu edits those lists and the view fields in place, so there is no
 * separate apply step.
 */
#include "windows/xy/xyz_window.h"

#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "base/text.h"
#include "base/text_fit.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/curve_menus.h"
#include "windows/instruments/instrument_background_draw.h"
#include "windows/instruments/instrument_input_ui.h"
#include "windows/frame/touch_gear_ui.h"
#include "windows/xy/xyz.h"

namespace lum {

namespace {

// The title follows the axis's channel and unit; its identity `id` does not, so that the submenu stays
// open while its own entries change them.
std::string axis_title(std::string_view axis, const std::vector<PlotCurve>& list, std::size_t i, const Dataset& ds,
                       std::string_view id) {
    // ImGui hashes only what follows ###, so a title that goes from "(none)" to a channel name is
    // still the same submenu. The test on i covers an axis that has no curve yet.
    return fmt::format("{} — {}###{}", axis, i < list.size() ? curve_label(list[i], ds) : tr("(aucun)", "(none)"), id);
}

// Appends at the end, and a curve's position decides its axis: the same call on `curves` makes Y
// when the list is empty and Z when it holds one.
void add_curve(std::vector<PlotCurve>& list, std::size_t channel, std::size_t palette_entry, const Dataset& ds) {
    PlotCurve c = new_plot_curve(channel, current_palette()[palette_entry]);
    prepare_curve_data(c, ds);
    list.push_back(std::move(c));
}

// Channel, filter and linearization of curve i of the list.
void axis_entries(std::vector<PlotCurve>& list, std::size_t i, const Dataset& ds, std::optional<CalRequest>& pending) {
    curve_channel_submenu(ds, tr("Canal…", "Channel…"), list, i);
    curve_filter_button(ds, list[i]);
    // `pending` is written only when the entry returns a request, so one already waiting survives
    // the frames in which nothing is chosen.
    if (std::optional<CalibrationRequest> r = linearization_entry(ds, list[i].channel)) pending = *r;
}

// axis_entries indexes the list without a check, so an empty list first gets a curve on channel 0,
// which the entries can then change.
void xyz_axis_menu(std::vector<PlotCurve>& list, std::size_t palette_entry, const Dataset& ds,
                   std::optional<CalRequest>& pending) {
    if (list.empty()) add_curve(list, 0, palette_entry, ds);  // opening the submenu gives the window that axis
    axis_entries(list, 0, ds, pending);
}

}  // namespace

void draw_xyz_window(PlotWindow& w, const BodyArea& body, const Dataset& ds, double& cursor) {
    const InstrumentResponse r = instrument_area(w, "xyz", body);
    const InstrumentPointer in = instrument_pointer();
    // Input comes before the picture is built, so a drag shows in the same frame. The refresh must
    // in turn come before the test of xyz_cache, which can be null or hold no points.
    xyz_apply_input(w, in.drag_dx, in.drag_dy, in.wheel);
    refresh_xyz_cloud(w, ds);
    const Palette& pal = current_palette();
    Painter p(ImGui::GetWindowDrawList());
    p.push_clip({body[0], body[1]}, {body[2], body[3]});
    instrument_background(p, body[0], body[1], body[2], body[3]);
    const bool cloud = w.xyz_cache && !w.xyz_cache->points.empty();
    // Without room for the cloud the body stays empty: the status strip says why.
    if (!cloud && w.instrument_not_computed == 0) {
        // Wrapping at the body's width less 16 leaves 8 pixels on either side of the centred text:
        // a body from 100 to 400 wraps at 284.
        p.draw(paint_wrapped_text({0.5f * (body[0] + body[2]), 0.5f * (body[1] + body[3])}, TextAnchor::Centre,
                                  TextFont::Mono, 11.0f, pal[9],
                                  tr("Choisissez les axes X, Y (et Z) — clic droit, ou glissez des canaux.",
                                     "Pick the X, Y (and Z) axes — right-click, or drop channels."),
                                  body[2] - body[0] - 16.0f, paint_text_size));
    } else if (cloud) {
        const float gear = w.touch ? touch_gear_bottom({r.id, ImVec2(r.rect[0], r.rect[1]), ImVec2(r.rect[2], r.rect[3])}) : 0.0f;
        const XyzPicture pic = xyz_picture(w, ds, cursor, body, pal, paint_text_size, gear);
        // Draw-list order is stacking order: `under` lies behind the points and `over` covers
        // them.
        p.draw(pic.under);
        // The cloud goes straight to the draw list: up to 120 000 squares a frame.
        ImDrawList* dl = p.list();
        // A single colour serves the whole cloud; otherwise the colours run parallel to the points
        // and share their index.
        const bool one = pic.colours.size() == 1;
        for (std::size_t i = 0; i < pic.points.size(); ++i) {
            const PaintPoint q = pic.points[i];
            // A point without a finite screen position is skipped, not removed, so the later ones
            // keep the index that ties them to their colour and time.
            if (!std::isfinite(q[0]) || !std::isfinite(q[1])) continue;
            const Rgba c = one ? pic.colours[0] : pic.colours[i];
            dl->AddRectFilled(ImVec2(q[0] - 1.2f, q[1] - 1.2f), ImVec2(q[0] + 1.2f, q[1] + 1.2f),
                              ui::to_u32(c));
        }
        p.draw(pic.over);
        // The index found on screen is used directly in the cache's times, so pic.points must keep
        // the cache's order. When no point is near enough to the click, the cursor stays where it
        // was.
        if (in.click)
            if (const auto k = nearest_screen_point(pic.points, *in.click, 24.0f)) cursor = w.xyz_cache->times[*k];
    }
    p.pop_clip();
    // The menu runs after the cloud is drawn, so an axis changed in it shows from the next frame.
    instrument_settings_access(w, r, [&] { xyz_menu(w, ds); });
}

void xyz_menu(PlotWindow& w, const Dataset& ds) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Fenêtre XYZ (3D)", "XYZ window (3D)"));
    ui::label_dimmed(tr("Glisser : pivoter · molette : zoom · clic : curseur", "Drag: rotate · wheel: zoom · click: cursor"));
    ui::pop_font();
    ui::separator();
    ui::push_font(ui::Font::Small);
    ui::label_dimmed("Axes");
    ui::pop_font();
    if (ui::begin_menu(axis_title(tr("Axe X", "X axis"), w.xy_x_curves, 0, ds, "xyz_x"))) {
        xyz_axis_menu(w.xy_x_curves, 0, ds, w.cal_request);
        ui::end_menu();
    }
    if (ui::begin_menu(axis_title(tr("Axe Y", "Y axis"), w.curves, 0, ds, "xyz_y"))) {
        xyz_axis_menu(w.curves, 1, ds, w.cal_request);
        ui::end_menu();
    }
    // Z exists only as the second curve, so the menu offers either its entries or the way to add
    // it.
    if (w.curves.size() >= 2) {
        if (ui::begin_menu(axis_title(tr("Axe Z", "Z axis"), w.curves, 1, ds, "xyz_z"))) {
            axis_entries(w.curves, 1, ds, w.cal_request);
            if (ui::button(tr("Retirer l'axe Z", "Remove Z axis"))) {
                // Keeps Y and drops everything after it. From here curves[1] no longer exists, and
                // the popup closes because the next frame shows the entry that adds an axis
                // instead.
                w.curves.resize(1);
                ImGui::CloseCurrentPopup();
            }
            ui::end_menu();
        }
    } else if (ui::begin_menu(tr("Ajouter un axe Z…", "Add a Z axis…"))) {
        // Without any curve the picked channel becomes the Y axis.
        if (const std::optional<std::size_t> k = channel_picker(ds, std::nullopt)) add_curve(w.curves, *k, 2, ds);
        ui::end_menu();
    }
    ui::separator();
    ui::checkbox(tr("Perspective (sinon orthographique)", "Perspective (else orthographic)"), &w.xyz_persp);
    ui::checkbox(tr("Relier les points (chronologie)", "Connect points (time order)"), &w.xyz_connect);
    ui::checkbox(tr("Suivre le zoom (période visible)", "Follow zoom (visible period)"), &w.xyz_follow);
    if (ui::button(tr("Réinitialiser la vue", "Reset view"))) {
        // Only the rotation and zoom go back; the axes and the three options above stay as set.
        w.xyz_yaw = 0.7f;
        w.xyz_pitch = 0.42f;
        w.xyz_zoom = 1.0f;
    }
}

}  // namespace lum
