/*
 * Draws one spectrogram lane per curve, stacked from top to bottom over a common time range, with
 * a cursor line across them and a settings menu. A frame refreshes the cached images, moves
 * changed pixels into textures, then paints the lanes from those textures. A left click writes the
 * time under the pointer back through the caller's cursor. The menu runs last because it can empty
 * the cache that the lane loop indexes.
 */
#include "windows/spectral/rainfall_window.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "base/ellipsis.h"
#include "base/text.h"
#include "platform/painter.h"
#include "platform/services.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/frame/touch_gear.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_menus.h"
#include "windows/spectral/rainfall.h"

namespace lum {

namespace {

// Hands the new pixels of changed lanes to the texture layer: into the lane's texture when it has
// one, else a new one. The pixels are let go either way, so a lane holds its levels and its texture.
void upload(PlotWindow& w) {
    for (std::size_t i = 0; i < w.rain_cache.size(); ++i) {
        RainfallCurveState& st = w.rain_cache[i];
        // The mark is cleared before the attempt, so it counts for one frame. If the in-place
        // recolour fails, the full image is built and takes the same path as a rebuilt lane.
        if (std::exchange(st.recolour_texture, false) && !rainfall_recolour_texture(st))
            rainfall_pixels(st.levels, st.top, st.dynamic_range, st.pixels);  // the whole image instead
        // Lanes whose image did not change hold no pixels and cost nothing here.
        if (st.pixels.empty()) continue;
        const int width = int(st.width), height = int(st.height);
        if (!st.texture || !st.texture->replace(width, height, st.pixels)) {
            platform::Texture t =
                platform::Texture::create(fmt::format("rainfall_{}_{}", w.id, i), width, height, st.pixels);
            // A failed creation leaves a null pointer, which the lane loop checks before drawing
            // the image.
            st.texture = t ? std::make_shared<platform::Texture>(std::move(t)) : nullptr;
        }
        // Swapping with an empty vector frees the memory, whereas clear() would keep the capacity:
        // a 2000 by 512 image holds 4,096,000 bytes.
        std::vector<std::uint8_t>().swap(st.pixels);
    }
}

}  // namespace

// Drops the levels and keys along with the textures, so the next refresh rebuilds every lane from
// its series.
void release_rainfall_textures(PlotWindow& w) { w.rain_cache.clear(); }

void draw_rainfall_window(PlotWindow& w, const BodyArea& body, const Dataset& ds, double& cursor) {
    if (w.curves.empty()) {
        instrument_hint(body, tr("Glissez des canaux ici (depuis le panneau Canaux).",
                                 "Drop channels here (from the channel panel)."));
        return;
    }
    // The range runs forward even without a usable recording, falling back to 0 to 1, and the
    // std::clamp on the cursor below needs its bounds in that order.
    const Range2 view = rainfall_view_range(w, ds);
    refresh_rainfall_states(w, ds);
    upload(w);

    const BodyArea r = body;
    const float width = r[2] - r[0], height = r[3] - r[1];
    const Palette& pal = current_palette();
    const InstrumentResponse area = instrument_area(w, "rain_bg", r);
    const ImVec2 clip0 = ImGui::GetWindowDrawList()->GetClipRectMin(), clip1 = ImGui::GetWindowDrawList()->GetClipRectMax();
    Painter p(ImGui::GetWindowDrawList());
    p.push_clip({std::max(r[0], clip0.x), std::max(r[1], clip0.y)}, {std::min(r[2], clip1.x), std::min(r[3], clip1.y)});
    p.draw(paint_rect({r[0], r[1]}, {r[2], r[3]}, Rgba{16, 19, 25, 255}, 0.0f, true));
    const std::size_t lanes = w.curves.size();
    // The early return above guarantees at least one lane. Hidden curves are not skipped and take
    // their share of the height too.
    const float lane_h = height / float(lanes);
    for (std::size_t i = 0; i < lanes; ++i) {
        const float top = r[1] + float(i) * lane_h, bottom = top + lane_h;
        const RainfallCurveState& st = w.rain_cache[i];
        if (st.built) {
            if (st.texture) {
                PaintShape img;
                img.kind = PaintShape::Kind::Image;
                // The image is placed by its own first and last column times, so zooming stretches
                // it without a rebuild and the clip cuts the excess. With a view of 10 to 20 s
                // over 500 pixels from x = 0, columns from 0 to 40 s span x = -500 to 1500.
                img.points = {{rainfall_time_x(view, r[0], width, st.first_column_time), top + 17.0f},
                              {rainfall_time_x(view, r[0], width, st.last_column_time), bottom - 3.0f}};
                img.color = Rgba{255, 255, 255, 255};
                img.texture = st.texture->id();
                p.draw(img);
            }
            if (const std::optional<std::string> f = rainfall_top_frequency_text(st.sample_rate))
                p.draw(paint_text({r[0] + 6.0f, top + 18.0f}, TextAnchor::TopLeft, TextFont::Mono, 11.0f, pal[9], *f));
            p.draw(paint_text({r[0] + 6.0f, bottom - 4.0f}, TextAnchor::BottomLeft, TextFont::Mono, 11.0f, pal[9], "0 Hz"));
        } else if (!st.refused) {  // a lane the budget had no room for stays empty: the status strip says why
            // Reached when the spectrogram gave no result; the refresh tries such a lane again on
            // the next frame.
            p.draw(paint_text({(r[0] + r[2]) * 0.5f, (top + bottom) * 0.5f}, TextAnchor::Centre, TextFont::Mono, 11.0f,
                              pal[9], tr("Série trop courte / cadence inconnue", "Series too short / unknown rate")));
        }
        // The lane's name ends at the right edge (in the top lane in touch mode, the gear's left).
        const float label_right = i == 0 ? readout_right(r[2], w.touch) : r[2];
        p.draw(paint_text({r[0] + 6.0f, top + 3.0f}, TextAnchor::TopLeft, TextFont::Mono, 12.0f, w.curves[i].color,
                          fit_with_ellipsis(rainfall_lane_label(w.curves[i], ds, st),
                                            std::max(label_right - 4.0f - (r[0] + 6.0f), 0.0f), [](std::string_view t) {
                                                return paint_text_size(TextFont::Mono, 12.0f, t)[0];
                                            })));
        if (i + 1 < lanes) p.draw(paint_segment({r[0], bottom}, {r[2], bottom}, pal[13], 1.0f));
    }
    // Clamped for drawing only: a cursor at 35 s in a view of 10 to 20 s shows at the right edge
    // and keeps its value.
    const float cx = rainfall_time_x(view, r[0], width, std::clamp(cursor, view[0], view[1]));
    p.draw(paint_segment({cx, r[1]}, {cx, r[3]}, pal[11], 1.4f));
    p.pop_clip();

    const ImGuiIO& io = ImGui::GetIO();
    if (area.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMousePosValid(&io.MousePos)) {
        // Inverse of the mapping that places the images: 125 pixels into a 500 pixel view of 10 to
        // 20 s gives 12.5 s.
        cursor = rainfall_click_time(view, r[0], width, io.MousePos.x);
        // The cursor line was already painted at the old time, so another frame is needed to show
        // the move.
        platform::request_repaint_after(0.0);
    }
    instrument_settings_access(w, area, [&] { rainfall_menu(w, ds); });
}

void rainfall_menu(PlotWindow& w, const Dataset& ds) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Rainfall (spectrogramme)", "Rainfall (spectrogram)"));
    ui::pop_font();
    if (ui::begin_menu(fmt::format("{} : {}", tr("Longueur FFT", "FFT length"), w.rain_nfft))) {
        for (unsigned n : {128u, 256u, 512u, 1024u, 2048u})
            if (ui::selectable(fmt::format("{}", n), w.rain_nfft == n)) {
                // The next refresh finds that the cached fft_length differs from the effective one
                // and rebuilds the lanes.
                w.rain_nfft = n;
                ImGui::CloseCurrentPopup();
            }
        ui::end_menu();
    }
    ui::label(tr("plage dynamique", "dynamic range"));
    ui::same_line();
    ImGui::SetNextItemWidth(90.0f);
    // AlwaysClamp also holds typed values to 20 to 140. A new range recolours the lanes from their
    // stored levels, without a new spectrogram.
    const bool changed = ImGui::DragFloat("##rain_db", &w.rain_db, 1.0f, 20.0f, 140.0f, "%.0f dB", ImGuiSliderFlags_AlwaysClamp);
    ui::record_last_item("drag", "rain_db", changed);
    // Changes the visible time range alone; the spectrograms cover the whole series either way.
    ui::checkbox(tr("Suivre le zoom des fenêtres temps", "Follow time-window zoom"), &w.rain_follow);
    instrument_curve_items(w, ds, CurveItemParts{false, false}, [](PlotWindow& x) { release_rainfall_textures(x); });
}

}  // namespace lum
