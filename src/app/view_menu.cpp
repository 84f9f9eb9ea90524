// The View menu: touch mode, the windows it opens, the carousel and the grid arrangement.
#include <algorithm>

#include <imgui.h>

#include "app/hooks.h"
#include "platform/ui.h"
#include "shell/view_openers.h"
#include "windows/frame/switcher.h"

namespace lum {

namespace {

// Draws the items of the Instruments submenu, so it must run between begin_menu and end_menu. A
// click opens a window of the entry's kind through add_instrument_window.
void draw_instruments_menu(bool has_recording, AppState& app) {
    // The label carries the icon and dots for the menu; name is the plain text given to the new
    // window.
    struct Entry {
        std::string label, hover;
        WindowKind kind;
        std::string name;
    };
    // Built anew on every call, so the texts follow the current language.
    const Entry entries[] = {
        {"📊  Bargraph…", tr("Une barre par canal, valeur au curseur", "One bar per channel, value at cursor"),
         WindowKind::Bars, "Bargraph"},
        {tr("🕐  Jauges…", "🕐  Gauges…"), tr("Cadrans à aiguille, valeur au curseur", "Needle dials, value at cursor"),
         WindowKind::Gauge, tr("Jauges", "Gauges")},
        {tr("🔢  Affichage de valeurs…", "🔢  Display value…"),
         tr("Gros chiffres au curseur (Δ datum, référence)", "Big digits at cursor (datum Δ, reference)"),
         WindowKind::Value, tr("Valeurs", "Values")},
    };
    for (const Entry& e : entries) {
        // The click is kept until the hover text has been attached, since that belongs to the item
        // just drawn.
        bool clicked = ui::menu_item(e.label, has_recording);
        ui::hover_text(e.hover);
        if (clicked) add_instrument_window(app, e.kind, e.name);
    }
}

// The touch size slider, greyed while touch mode is off; the value stays within 1.2 to 2.0.
void touch_size_slider(AppState& app) {
    // One reading decides both BeginDisabled and EndDisabled, which must stay paired.
    bool enabled = app.touch_mode;
    std::string label = tr("taille tactile", "touch size");
    if (!enabled) ImGui::BeginDisabled();
    // The slider edits a clamped copy. A stored 3.0 is shown as 2.00, but the state keeps 3.0
    // until the user moves the slider.
    float v = std::clamp(app.touch_zoom, 1.2f, 2.0f);
    // AlwaysClamp also covers a value typed in with Ctrl+click, which ImGui otherwise lets go past
    // the ends: typing 5 gives 2.0.
    bool changed = ImGui::SliderFloat(ui::to_toolkit(label).c_str(), &v, 1.2f, 2.0f, "%.2f",
                                      ImGuiSliderFlags_AlwaysClamp);
    if (!enabled) ImGui::EndDisabled();
    ui::record_last_item("slider", label, changed, enabled);
    if (changed && enabled) app.touch_zoom = std::clamp(v, 1.2f, 2.0f);
}

}  // namespace

// The touch controls work without a recording, while the window items are greyed until there is
// one. The Instruments submenu still opens then, with its own items greyed. The checkbox comes
// before the slider so that a toggle enables or greys the slider in the same frame.
void draw_view_menu(AppState& app, bool has_recording) {
    ui::checkbox(tr("👆 Mode tactile", "👆 Touch mode"), &app.touch_mode);
    touch_size_slider(app);
    ui::separator();

    // The add member is a plain function pointer, so this table suits openers that need nothing
    // but the state. Those that also take a kind and a name are called separately.
    struct Entry {
        std::string label, hover;
        void (*add)(AppState&);
    };
    if (ui::menu_item(tr("🗺  Carte GPS", "🗺  GPS map"), has_recording)) add_gps_map(app);
    const Entry windows[] = {
        {tr("📈  Fenêtre X/Y…", "📈  X/Y window…"), {}, add_xy_window},
        {tr("🧊  Fenêtre XYZ (3D)…", "🧊  XYZ window (3D)…"),
         tr("Nuage 3D : X/Y/Z = 3 canaux — pivoter à la souris", "3D cloud: X/Y/Z = 3 channels — rotate with the mouse"),
         add_xyz_window},
        {tr("🔢  Table numérique…", "🔢  Numeric table…"), {}, add_table_window},
        {tr("📊  Histogramme…", "📊  Histogram…"), {}, add_histogram_window},
        {tr("📶  Analyse PSD…", "📶  PSD analysis…"),
         tr("Densité spectrale de puissance (Welch) sur toute la série",
            "Power spectral density (Welch) over the whole series"),
         add_psd_window},
        {tr("🌊  Rainfall (spectrogramme)…", "🌊  Rainfall (spectrogram)…"),
         tr("Spectrogramme temps-fréquence (STFT), curseur lié", "Time-frequency spectrogram (STFT), linked cursor"),
         add_rainfall_window},
        {tr("🎯  Diagramme G-G…", "🎯  G-G diagram…"),
         tr("Accélération latérale × longitudinale, grille circulaire",
            "Lateral × longitudinal acceleration, circular grid"),
         add_gg_window},
    };
    for (const Entry& e : windows) {
        bool clicked = ui::menu_item(e.label, has_recording);
        // An empty hover means the item has no tooltip, as for the X/Y window, the table and the
        // histogram.
        if (!e.hover.empty()) ui::hover_text(e.hover);
        if (clicked) e.add(app);
    }
    // end_menu belongs inside the branch: ImGui allows it only after a begin that returned true.
    if (ui::begin_menu("🎛  Instruments")) {
        draw_instruments_menu(has_recording, app);
        ui::end_menu();
    }
    // This variable is reused by the items below, so each click must be handled before the next
    // item overwrites it.
    bool clicked = ui::menu_item(tr("🏁  Rapport de laps…", "🏁  Lap report…"), has_recording);
    ui::hover_text(tr("Durée et min/max/moy par lap et par canal", "Time and min/max/avg per lap and channel"));
    if (clicked) add_instrument_window(app, WindowKind::LapReport, tr("Rapport de laps", "Lap report"));
    clicked = ui::menu_item(tr("📉  Tendance par laps…", "📉  Lap trend…"), has_recording);
    ui::hover_text(tr("Une statistique par lap, tracée lap par lap", "One statistic per lap, plotted lap by lap"));
    if (clicked) add_instrument_window(app, WindowKind::Trend, tr("Tendance", "Trend"));
    clicked = ui::menu_item(tr("📡  Disposition GPS", "📡  GPS layout"), has_recording);
    ui::hover_text(tr("Crée un panneau avec la carte et les fenêtres des canaux GPS",
                      "Creates a panel with the map and the GPS channel windows"));
    if (clicked) add_gps_layout_panel(app);
    ui::separator();
    clicked = ui::menu_item(tr("🎠  Carrousel de fenêtres  (Ctrl+Tab)", "🎠  Window carousel  (Ctrl+Tab)"), has_recording);
    ui::hover_text(tr("Pile 3D des fenêtres du panneau — parcourir et activer",
                      "3D stack of the panel's windows — browse and activate"));
    if (clicked) open_switcher_from_menu(app);
    // No window is moved here; the click only stores a request in the state.
    if (ui::menu_item(tr("🗔  Mosaïque", "🗔  Tile windows"), has_recording)) app.arrange_frames = 3;
}

}  // namespace lum
