/*
 * Builds windows and curves and puts them into the application state. The single-window openers go
 * through add_window, which checks the dataset and the curve limit before it changes anything but
 * the status message. The GPS layout gathers its windows in locals and commits them at the end, so
 * a refusal leaves no half-built panel. Windows and maps draw their ids from one counter, which
 * advances only when something is really added.
 */
#include "shell/view_openers.h"

#include <charconv>

#include <fmt/format.h>

#include "shell/panels.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/curve_edits.h"

namespace lum {

namespace {

// `channel` selects the data and `position` the colour; the two are independent.
PlotCurve prepared_curve(std::size_t channel, std::size_t position, const Dataset& ds) {
    PlotCurve c = new_plot_curve(channel, curve_colour(position));
    prepare_curve_data(c, ds);
    return c;
}

void add_window(AppState& app, WindowKind kind, const std::string& name, std::vector<PlotCurve> curves = {}) {
    if (!app.dataset) return;
    // Without curves this test never holds, so an empty window opens even when no curves are left.
    if (curves.size() > layout_curves_left(app)) {
        app.status_message = curve_bound_text();
        return;
    }
    std::uint64_t id = app.next_window_id;
    // The same id goes into the window and its title; the counter moves on only after the window
    // is stored.
    PlotWindow w = new_plot_window(id, window_title(name, id), std::move(curves), YLayout{YLayoutKind::Overlay});
    w.kind = kind;
    app.windows.push_back(std::move(w));
    ++app.next_window_id;
}

}  // namespace

// window_title_number searches for this exact separator, so both must change together.
std::string window_title(const std::string& name, std::uint64_t id) { return fmt::format("{} — #{}", name, id); }

std::optional<std::uint64_t> window_title_number(std::string_view title) {
    constexpr std::string_view mark = " — #";
    // The last mark counts, so a name may contain one itself: "a — #1 — #12" gives 12.
    const std::size_t at = title.rfind(mark);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view digits = title.substr(at + mark.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A number too large for 64 bits ends here as none, though all its characters are digits.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

void add_instrument_window(AppState& app, WindowKind kind, const std::string& name) { add_window(app, kind, name); }
void add_xy_window(AppState& app) { add_window(app, WindowKind::Xy, "X/Y"); }
void add_xyz_window(AppState& app) { add_window(app, WindowKind::Xyz, "XYZ 3D"); }
void add_table_window(AppState& app) { add_window(app, WindowKind::Table, tr("Table numérique", "Numeric table")); }
void add_histogram_window(AppState& app) { add_window(app, WindowKind::Histogram, tr("Histogramme", "Histogram")); }
void add_psd_window(AppState& app) { add_window(app, WindowKind::Psd, tr("Analyse PSD", "PSD analysis")); }
void add_rainfall_window(AppState& app) { add_window(app, WindowKind::Rainfall, "Rainfall"); }

void add_gg_window(AppState& app) {
    // Checked here as well because the channel lookups below read the dataset before add_window
    // can test it.
    if (!app.dataset) return;
    std::vector<PlotCurve> curves;
    ChannelLookup y = find_channel(*app.dataset, "acc_y");
    ChannelLookup x = find_channel(*app.dataset, "acc_x");
    // With only one of the two channels the window still opens, but empty. The order is fixed:
    // acc_y first, then acc_x.
    if (y.found && x.found) {
        curves.push_back(prepared_curve(y.index, 0, *app.dataset));
        curves.push_back(prepared_curve(x.index, 1, *app.dataset));
    }
    add_window(app, WindowKind::Gg, tr("Diagramme G-G", "G-G diagram"), std::move(curves));
}

bool add_gps_map(AppState& app) {
    if (!app.dataset || app.map) return false;
    app.map = new_gps_map_state(*app.dataset, app.next_window_id++);
    return true;
}

std::vector<PlotCurve> curves_for_existing_channels(const std::vector<std::string>& names, const Dataset& ds) {
    std::vector<PlotCurve> out;
    for (const std::string& n : names) {
        ChannelLookup l = find_channel(ds, n);
        // The colour follows the number of curves found, not the place in `names`: if the second
        // of three names is missing, the third takes colour 1. A repeated name gives two curves.
        if (l.found) out.push_back(prepared_curve(l.index, out.size(), ds));
    }
    return out;
}

void add_gps_layout_panel(AppState& app) {
    if (!app.dataset) return;
    const Dataset& ds = *app.dataset;
    bool any = false;
    for (const char* n : {"gps_lat", "gps_lng", "gps_speed_kmh", "gps_alt", "gps_course"})
        any = any || find_channel(ds, n).found;
    if (!any) {
        app.status_message = tr("Aucun canal GPS (gps_*) dans ce fichier.", "No GPS channels (gps_*) in this file.");
        return;
    }
    struct Group {
        std::string name;
        std::vector<std::string> channels;
    };
    const Group groups[] = {
        {tr("Vitesse GPS", "GPS speed"), {"gps_speed_kmh", "fused_speed"}},
        {tr("Cap GPS", "GPS course"), {"gps_course", "fused_yaw"}},
        {"Altitude", {"gps_alt", "altitude", "fused_alt"}},
        {tr("État du fix GPS", "GPS fix status"), {"gps_valid", "gps_sats", "gps_hdop", "gps_speed_valid"}},
    };
    std::uint64_t id = app.next_window_id;
    std::vector<PlotWindow> windows;
    // The budget is counted down locally because `app` does not hold the new windows yet. With 5
    // left, two groups of 2 leave 1, and a third group of 2 refuses the whole layout.
    std::size_t curves_left = layout_curves_left(app);
    for (const Group& g : groups) {
        std::vector<PlotCurve> curves = curves_for_existing_channels(g.channels, ds);
        // A group with none of its channels uses up neither a window nor an id.
        if (curves.empty()) continue;
        if (curves.size() > curves_left) {
            app.status_message = curve_bound_text();
            return;
        }
        curves_left -= curves.size();
        // A lone curve gets an axis fixed to its own range; several curves get lanes. The range
        // must be read before the curves are moved below.
        YLayout layout = curves.size() == 1 ? YLayout::shared_fixed(curves[0].min, curves[0].max)
                                            : YLayout{YLayoutKind::Lanes};
        windows.push_back(new_plot_window(id, window_title(g.name, id), std::move(curves), layout));
        ++id;
    }
    // The map takes the id after the last window: from 7, four windows get 7 to 10, the map 11,
    // and the counter ends at 12.
    MapView map = new_gps_map_state(ds, id);
    // The new panel must be active before the assignments below, or they would overwrite the
    // windows and map of the previous one.
    new_panel(app);
    app.panels[app.active_panel].name = "GPS";
    app.windows = std::move(windows);
    app.map = std::move(map);
    app.next_window_id = id + 1;
    app.arrange_frames = 3;
}

}  // namespace lum
