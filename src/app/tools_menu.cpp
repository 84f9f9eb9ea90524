// The Tools menu: the analysis tools' windows and dialogs, split and comparison modes, and the
// elevation submenu that starts the track-elevation job.
#include <cstdint>
#include <string>
#include <utility>

#include <imgui.h>

#include "app/hooks.h"
#include "platform/ui.h"
#include "shell/elevation_job.h"
#include "shell/hooks.h"

namespace lum {

void draw_dem_source_menu(AppState& app);

namespace {

// A menu item with its hover text; returns whether it was clicked while enabled.
bool tool_item(const std::string& label, bool enabled, const std::string& hover = {}) {
    bool clicked = ui::menu_item(label, enabled);
    if (!hover.empty()) ui::hover_text(hover);
    return clicked;
}

}  // namespace

void draw_dem_source_menu(AppState& app) {
    ui::label_dimmed(tr("Source d'élévation (DEM)", "Elevation source (DEM)"));
    const std::string sources[] = {
        tr("Open-Meteo — Copernicus 90 m (mondial, bonne dispo)", "Open-Meteo — Copernicus 90 m (global, good uptime)"),
        tr("OpenTopoData — SRTM 30 m (mondial)", "OpenTopoData — SRTM 30 m (global)"),
        "OpenTopoData — EU-DEM 25 m (Europe)",
    };
    for (std::uint8_t i = 0; i < 3; ++i)
        if (ui::menu_item(sources[i])) start_elevation_job(app, i);
}

void draw_tools_menu(bool has_recording, AppState& app, bool has_gps) {
    if (tool_item(tr("🏁  Laps (découpe)…", "🏁  Laps (split)…"), has_recording,
                  tr("Découper le fichier : au curseur, sur trigger d'un canal, ou porte GPS",
                     "Split the file: at cursor, on a channel trigger, or GPS gate")))
        app.laps_open = true;
    if (tool_item(tr("✂  Mode découpe (curseur)", "✂  Split mode (cursor)"), has_recording && !app.split_mode,
                  tr("Positionner le curseur, L = marquer une coupe, Entrée = valider, Échap = quitter",
                     "Position the cursor, L = mark a cut, Enter = confirm, Esc = quit"))) {
        app.split_mode = true;
        app.split_confirm_open = false;
        app.pending_cuts.clear();
    }
    // Same effect as the bar's Compare switch; re-choosing it rebuilds (and so drops) the lap view again.
    if (tool_item(tr("⚖  Mode Comparaison", "⚖  Comparison mode"), has_recording,
                  tr("Comparer des tours et des fichiers, chacun dans sa couleur (aussi via le sélecteur de mode de "
                     "la barre)",
                     "Compare laps and files, each in its own colour (also via the mode selector in the bar)"))) {
        app.compare_mode = true;
        apply_lap_selection(app);
    }
    if (tool_item(tr("🔗  Alias de canaux…", "🔗  Channel aliases…"), has_recording,
                  tr("Canaux équivalents (avec linéarisation) pour gps_lat/gps_lng, acc_y/acc_x…",
                     "Equivalent channels (with linearization) for gps_lat/gps_lng, acc_y/acc_x…")))
        app.aliases_open = true;
    if (tool_item(tr("📖  Glossaire des canaux…", "📖  Channel glossary…"), true,
                  tr("Descriptions en clair des canaux (infobulles du panneau)",
                     "Plain-language channel descriptions (panel tooltips)")))
        app.glossary_open = true;
    ui::separator();
    if (tool_item(tr("📡  Recalage GPS (DGNSS)…", "📡  GPS alignment (DGNSS)…"), has_recording,
                  tr("Recale la trace GPS sur une station de base des réseaux gratuits (EUREF, NOAA CORS…) : canaux "
                     "gps_rtk_*",
                     "Aligns the GPS track on a base station from free networks (EUREF, NOAA CORS…): gps_rtk_* "
                     "channels")))
        app.rtk_window.open = true;
    if (tool_item("Σ  Fusion (Kalman)…", has_recording)) app.fusion_open = true;
    // Only the open flag: the editor keeps the name, unit and formula it held when it was closed.
    if (tool_item(tr("🧮  Canaux virtuels…", "🧮  Virtual channels…"), has_recording,
                  tr("Canaux calculés par une formule (sauvés dans la disposition)",
                     "Channels computed from a formula (saved in the layout)")))
        app.vchan_editor.open = true;
    if (tool_item(tr("❓  Référence des fonctions…", "❓  Function reference…"), has_recording))
        app.vchan_editor.function_reference.open = true;
    if (tool_item(tr("🚗  Vue 3D…", "🚗  3D view…"), has_recording)) app.scene3d.open = true;
    if (tool_item("✨  3D Render…", has_recording,
                  tr("Importer un environnement 3D (Gaussian Splatting .ply/.splat, ou maillage .obj texturé), le "
                     "géoréférencer et rejouer l'acquisition dedans",
                     "Import a 3D environment (Gaussian Splatting .ply/.splat, or textured .obj mesh), georeference "
                     "it and replay the acquisition inside")))
        app.environment.open = true;
    if (tool_item(tr("🔑  Clé MapTiler…", "🔑  MapTiler key…"), true,
                  tr("Clé API pour le relief Terrain-RGB (~13 m) de la vue 3D",
                     "API key for the 3D view's Terrain-RGB relief (~13 m)")))
        app.maptiler_open = true;

    if (app.elevation_job) {
        // One job at a time: no second one can be started from here while it runs.
        ui::menu_item(tr("⛰  Altitude…  (en cours)", "⛰  Elevation…  (running)"), false);
        return;
    }
    // Without a gps_lat channel the region is disabled: the button is greyed and cannot open.
    std::string elevation = tr("⛰  Altitude (terrain)", "⛰  Elevation (terrain)");
    if (!has_gps) {
        ImGui::BeginDisabled();
        ui::begin_menu(elevation, false);
        ImGui::EndDisabled();
    } else if (ui::begin_menu(elevation)) {
        draw_dem_source_menu(app);
        ui::end_menu();
    }
}

// The services' hosts are read when the job starts, so a mirror set in the environment applies.
void start_elevation_job(AppState& app, std::uint8_t source) {
    ElevationClient client;
    client.endpoints = elevation_endpoints_from_environment();
    start_elevation_job_with(app, source, std::move(client));
}

}  // namespace lum
