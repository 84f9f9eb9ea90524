/*
 * Draws the channel list with its search field and turns clicks, drags and menu choices on a row
 * into actions on the application state. Each frame the channel names go through search_channels,
 * which gives the channel indices to show, and a clipper builds just the rows in view. While the
 * rows are drawn, requests to open a channel, edit a formula or change a channel are collected in
 * locals. They are carried out once the list is closed, with the channel edits last because those
 * may modify the data set the rows refer to.
 */
#include "analysis/channel_panel.h"

#include <optional>

#include <fmt/format.h>
#include <imgui.h>

#include "analysis/channel_search.h"
#include "analysis/vchan.h"
#include "analysis/vchan_editor.h"
#include "base/ellipsis.h"
#include "platform/ui.h"
#include "shell/hooks.h"
#include "shell/panels.h"
#include "shell/rebind.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/curve_menus.h"
#include "windows/frame/touch_gear_ui.h"
#include "windows/frame/window_frame_window.h"

namespace lum {

namespace {

// The text cut with "…" to the width left on the current line, in the current font.
std::string fit_line(std::string_view text) {
    // Measures the converted text that is really drawn, not the source string. The result depends
    // on the font pushed and on the cursor position at the time of the call, so call it just
    // before drawing the text.
    return fit_with_ellipsis(text, ImGui::GetContentRegionAvail().x, [](std::string_view t) {
        const std::string k = ui::to_toolkit(t);
        return ImGui::CalcTextSize(k.c_str(), k.c_str() + k.size()).x;
    });
}

// The formula test comes first, so a virtual channel that has a formula shows ƒ and not the
// calculator.
const char* channel_icon(const Channel& c) {
    if (c.formula) return "ƒ";
    if (c.is_virtual) return "🧮";
    return "📈";
}

}  // namespace

// Needs a loaded data set, as app.dataset is dereferenced untested. It only reads next_window_id
// for the window's id and title; the caller must add the window and advance the counter, or the
// next window gets the same id.
PlotWindow open_channel_window(AppState& app, std::size_t channel) {
    const Dataset& ds = *app.dataset;
    PlotCurve curve = new_plot_curve(channel, current_palette()[0]);
    // The fixed Y range below is read from the curve's min and max, so it has to be taken after
    // this preparation and before the curve is moved into the window.
    prepare_curve_data(curve, ds);
    const std::uint64_t id = app.next_window_id;
    const YLayout fixed{YLayoutKind::SharedFixed, curve.min, curve.max};
    const std::string name = channel < ds.channels.size() ? ds.channels[channel].name : std::string();
    return new_plot_window(id, fmt::format("{} — #{}", name, id), {std::move(curve)}, fixed);
}

void show_channel_panel(AppState& app) {
    ui::spacing(4.0f);
    ui::label_font(ui::Font::Heading, current_palette()[10], tr("Canaux", "Channels"));
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(fit_line(tr("Double-clic : ouvrir · Glisser sur une fenêtre : ajouter",
                                 "Double-click: open · Drag onto a window: add")));
    ui::pop_font();
    if (app.dataset) {
        if (ui::selectable("A→Z", app.channel_sort_az)) app.channel_sort_az = !app.channel_sort_az;
        ui::hover_text(tr("Trier par nom (A→Z) / ordre du fichier", "Sort by name (A→Z) / file order"));
        // The clear button exists only while there is text to clear. It is handled before the
        // input field is drawn, so the field and the row list are already empty of the old query
        // in the same frame.
        if (!app.channel_search.empty()) {
            ui::same_line();
            if (ui::small_button("×")) app.channel_search.clear();
            ui::hover_text(tr("Effacer", "Clear"));
        }
        ui::same_line();
        ui::input_text("##channel_search", app.channel_search, ImGui::GetContentRegionAvail().x, false, nullptr,
                       tr("Rechercher…", "Search…"));
    }
    ui::separator();
    if (!app.dataset) {
        ui::label(tr("Ouvrez un fichier pour lister les canaux.", "Open a file to list the channels."));
        return;
    }
    const Dataset& ds = *app.dataset;
    std::vector<std::string> names;
    names.reserve(ds.channels.size());
    for (const Channel& c : ds.channels) names.push_back(c.name);
    // Holds channel indices, not row positions: with the names Speed, rpm, Speed2 and the query
    // "speed" it is {0, 2}, so row 1 shows channel 2.
    const std::vector<std::size_t> rows = search_channels(names, app.channel_search, app.channel_sort_az);
    if (rows.empty()) {
        ui::spacing(4.0f);
        ui::label(tr("Aucun canal ne correspond.", "No channel matches."));
    }
    // Requests wait in these locals until the list is finished, since ds and ch are references
    // into the data set while rows are drawn.
    std::optional<std::size_t> open_request;
    std::optional<std::size_t> formula_request;
    std::vector<ChannelEdit> edits;
    ImGui::BeginChild("##channel_list", ImVec2(0, 0), false);
    const float row_h = ImGui::GetFrameHeight();
    // Only the rows in view are built: a recording of thousands of channels otherwise costs each
    // frame milliseconds of text fitting for rows nobody sees.
    ImGuiListClipper clipper;
    // Given no item height, the clipper measures the first row and assumes it for the others, so
    // rows must all be equally tall.
    clipper.Begin(static_cast<int>(rows.size()));
    while (clipper.Step()) {
        for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
            const std::size_t i = rows[static_cast<std::size_t>(r)];
            const Channel& ch = ds.channels[i];
            // The channel index as ID keeps two channels of the same name apart, and lets a row
            // keep its identity when sorting or searching moves it.
            ImGui::PushID(static_cast<int>(i));
            const std::string rate = sample_rate_text(estimate_sample_rate(ds, i));
            // Taken before the Dummy moves the cursor. The rate is then painted over the reserved
            // 52-pixel column without touching the layout: a text 30 pixels wide starts 11 pixels
            // in. The column is reserved even without a rate, so the names stay lined up.
            const ImVec2 p = ImGui::GetCursorScreenPos();
            ImGui::Dummy(ImVec2(52.0f, row_h));
            if (!rate.empty()) {
                ImFont* small = ui::font(ui::Font::Small);
                const ImVec2 ts = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0.0f, rate.c_str());
                ImGui::GetWindowDrawList()->AddText(small, small->FontSize,
                                                    ImVec2(p.x + (52.0f - ts.x) * 0.5f, p.y + (row_h - ts.y) * 0.5f),
                                                    IM_COL32(124, 136, 153, 255), rate.c_str());
                ui::record_text(rate, Rgba{124, 136, 153, 255}, true);
            }
            ImGui::SameLine();
            bool dbl = false;
            const std::string whole = fmt::format("{}  {}", channel_icon(ch), ch.name);
            const std::string label = fit_line(whole);
            const bool clicked = ui::selectable_dbl(label, false, &dbl);
            if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            const auto gloss = app.glossary.find(ch.name);
            // A glossary entry made only of blanks counts as none, which avoids an empty tooltip.
            const bool glossed =
                gloss != app.glossary.end() && gloss->second.find_first_not_of(" \t\r\n") != std::string::npos;
            // A name cut to the panel's width is read whole on hover (long names often share their start).
            if (label != whole) ui::hover_text(glossed ? ch.name + "\n\n" + gloss->second : ch.name);
            else if (glossed && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ui::to_toolkit(gloss->second).c_str());
            // In touch mode a single tap opens the channel, and dragging is switched off below.
            if (dbl || (app.touch_mode && clicked)) open_request = i;
            // The rectangle and the secondary click are those of the last item, the name, so they
            // must be read before another item is submitted.
            const GearWidget row{"channel_row_menu", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                 ImGui::IsItemClicked(ImGuiMouseButton_Right)};
            // ImGui copies the payload, so the address of the loop's local is enough. A drop
            // target has to read it back as a std::size_t channel index. The built-in preview is
            // turned off and the name is painted beside the mouse on the foreground list, which
            // the panel's edges do not clip.
            if (!app.touch_mode && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
                ImGui::SetDragDropPayload(kChannelPayload, &i, sizeof(i));
                ImGui::EndDragDropSource();
                const ImVec2 m = ImGui::GetIO().MousePos;
                if (ImGui::IsMousePosValid(&m)) {
                    const std::string ghost = ui::to_toolkit(fmt::format("📈  {}", ch.name));
                    ImGui::GetForegroundDrawList()->AddText(ImVec2(m.x + 12.0f, m.y + 4.0f),
                                                            ImGui::GetColorU32(ImGuiCol_Text), ghost.c_str());
                }
            }
            // The row menu stays on the secondary click in touch mode too.
            touch_gear_button(row, false, [&] { draw_channel_context_menu(ch, ds, i, edits, formula_request); });
            ImGui::PopID();
        }
    }
    // ImGui requires this call whatever BeginChild returned.
    ImGui::EndChild();
    // Runs before the edits are applied, while the requested index still matches ds.
    if (formula_request) edit_virtual_channel(app.vchan_editor, ds, *formula_request);
    if (open_request) {
        // The new window brings one curve, so one free place is enough; with none left the request
        // is dropped and the status line tells why.
        if (layout_curves_left(app) > 0) {
            app.windows.push_back(open_channel_window(app, *open_request));
            ++app.next_window_id;
        } else {
            app.status_message = curve_bound_text();
        }
    }
    // Set only when the callback runs, so the formula message is considered after a real
    // evaluation and not on each frame the panel is drawn.
    bool evaluated = false;
    apply_channel_edits(app, edits, [&evaluated](Dataset& d) {
        evaluated = true;
        return eval_virtual_channels(d);
    });
    if (evaluated) say_formulas_not_computed(app);
}

}  // namespace lum
