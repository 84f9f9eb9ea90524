// The menu bar, the File menu with its Language and Theme submenus, and the file dialogs.
#include <algorithm>

#include "app/app.h"
#include "app/hooks.h"
#include "persistence/settings_files.h"
#include "platform/file_dialog.h"
#include "platform/panel_layout.h"
#include "platform/services.h"
#include "platform/ui.h"
#include "shell/hooks.h"
#include "shell/open_save.h"

namespace lum {

namespace {

// The shell and the platform layer have filter types of their own; the entries are copied across
// in the same order.
std::vector<platform::FileFilter> to_platform(const std::vector<FileFilterSpec>& specs) {
    std::vector<platform::FileFilter> out;
    for (const FileFilterSpec& s : specs) out.push_back({s.name, s.extensions});
    return out;
}

// Toggles one lap, or clears the selection when the click is for all laps, then fits the windows
// to the result. With laps 2 and 3 selected, a click on 3 leaves 2, and a click on 5 gives 2, 3,
// 5.
void apply_lap_choice(AppState& app, const LapClick& click) {
    if (click.all) {
        app.lap_selection.clear();
    } else if (click.lap) {
        auto it = std::find(app.lap_selection.begin(), app.lap_selection.end(), *click.lap);
        if (it != app.lap_selection.end())
            app.lap_selection.erase(it);
        else
            app.lap_selection.push_back(*click.lap);
    }
    // Runs before lap_view is read below, so that the zoom follows the new selection and not the
    // previous one.
    apply_lap_selection(app);
    if (app.lap_view) {
        // The lap view's axis starts at 0 and this is its length; without segments it is 0 and the
        // zoom is skipped.
        double d = app.lap_view_segments ? app.lap_view_segments->second : 0.0;
        if (d > 0.0) {
            // A throwaway cursor for the call: app.cursor goes to 0 below whether or not the zoom
            // ran.
            double cursor = 0.0;
            zoom_windows_to_range(app.windows, cursor, 0.0, d);
        }
        app.cursor = 0.0;
    } else if (app.dataset && !app.dataset->time.empty() && app.dataset->time.back() > app.dataset->time.front()) {
        // Outside the lap view the windows show the whole recording. A time column that is empty
        // or spans no time gives no range, so the views are left alone.
        zoom_windows_to_range(app.windows, app.cursor, app.dataset->time.front(), app.dataset->time.back());
    }
}

}  // namespace

// The dialog holds the frame until it is answered; a cancelled one gives no path and changes
// nothing.
void open_file_dialog(AppState& app) {
    std::optional<std::filesystem::path> p = platform::file_dialogs().open_file(to_platform(open_dialog_filters()));
    if (p) open_path(app, *p);
}

void save_cvx_dialog(AppState& app) {
    // The menu entry is already disabled without a recording, but the lines below dereference the
    // dataset, so a direct call needs this check too.
    if (!app.dataset) return;
    std::string name = default_save_name(app.dataset->source);
    std::optional<std::filesystem::path> p =
        platform::file_dialogs().save_file(to_platform(save_dialog_filters()), name);
    if (p) save_cvx_to(app, *p);
}

void draw_language_menu(AppState& app) {
    struct Entry {
        const char* label;
        Lang lang;
    };
    // Each language is named in itself, not through tr, so that users can find theirs whatever the
    // current one is.
    for (const Entry& e : {Entry{"Français", Lang::Fr}, Entry{"English", Lang::En}}) {
        if (ui::menu_item(e.label, true, app.lang == e.lang)) {
            app.lang = e.lang;
            // Set at once so that text drawn later in this frame is already in the new language,
            // without waiting for the next frame's sync.
            set_current_lang(e.lang);
            save_prefs(prefs_of(app));
        }
    }
}

void draw_theme_menu(AppState& app) {
    struct Entry {
        const char* fr;
        const char* en;
        Theme theme;
    };
    const Entry entries[] = {
        {"Sombre", "Dark", Theme::Dark},
        {"Clair (fond blanc)", "Light (white background)", Theme::Light},
        {"Oscilloscope", "Oscilloscope", Theme::Oscilloscope},
        {"Laboratoire (papier millimétré)", "Lab (graph paper)", Theme::Lab},
        {"Brouillon (manuscrit)", "Draft (handwritten)", Theme::Draft},
    };
    for (const Entry& e : entries) {
        if (ui::menu_item(trc(e.fr, e.en), true, app.theme == e.theme)) {
            // Installed by the next frame's update, which sees it differ from the applied one.
            app.theme = e.theme;
            // prefs_of reads the state, so the new theme has to be in app.theme before this line.
            save_prefs(prefs_of(app));
        }
    }
}

void draw_file_menu(AppState& app, bool has_recording) {
    if (ui::menu_item(tr("📂  Ouvrir fichier…", "📂  Open file…"))) open_file_dialog(app);
    if (ui::menu_item(tr("💾  Sauver fichier CVX…", "💾  Save CVX file…"), has_recording)) save_cvx_dialog(app);
    ui::hover_text(tr("Sauvegarde compacte Corvex : canaux, linéarisations, filtres, tours et alias — rechargeable "
                      "telle quelle",
                      "Compact Corvex save: channels, linearizations, filters, laps and aliases — reloadable as-is"));
    // Only raises the flag: the merge window is drawn by a later step of the same frame.
    if (ui::menu_item(tr("🔗  Fusionner des fichiers…", "🔗  Merge files…"), has_recording)) app.merge_open = true;
    ui::hover_text(tr("Réunir plusieurs sources (cadences et bases de temps différentes) sur une timeline commune, "
                      "puis enregistrer en CVX",
                      "Combine several sources (different rates and time bases) onto a common timeline, then save "
                      "as CVX"));
    ui::separator();
    if (ui::begin_menu(tr("🌐  Langue", "🌐  Language"))) {
        draw_language_menu(app);
        ui::end_menu();
    }
    if (ui::begin_menu(tr("🌓  Thème", "🌓  Theme"))) {
        draw_theme_menu(app);
        ui::end_menu();
    }
    ui::separator();
    if (ui::menu_item(tr("Quitter", "Quit"))) platform::request_close();
}

// Draws the bar from left to right and leaves early where the rest does not apply: the menus and
// touch mode always show, the two modes need a recording, and the lap strip also needs laps and
// the raw mode.
void draw_menu_bar(AppState& app, bool has_recording, bool has_gps) {
    if (ui::begin_menu(tr("Fichier", "File"))) {
        draw_file_menu(app, has_recording);
        ui::end_menu();
    }
    if (ui::begin_menu(tr("Vue", "View"))) {
        draw_view_menu(app, has_recording);
        ui::end_menu();
    }
    if (ui::begin_menu(tr("Outils", "Tools"))) {
        draw_tools_menu(has_recording, app, has_gps);
        ui::end_menu();
    }
    if (ui::begin_menu(tr("Disposition", "Layout"))) {
        draw_layout_menu(app, has_recording);
        ui::end_menu();
    }
    if (ui::begin_menu(tr("Aide", "Help"))) {
        draw_help_menu(app);
        ui::end_menu();
    }
    ui::separator();
    if (ui::selectable("👆", app.touch_mode)) app.touch_mode = !app.touch_mode;
    ui::hover_text(tr("Mode tactile : UI agrandie, tap = curseur, pincer = zoom, ⚙ au lieu du clic droit",
                      "Touch mode: larger UI, tap = cursor, pinch = zoom, ⚙ instead of right-click"));
    if (!has_recording) return;

    ui::separator();
    // Raw and Compare are two faces of one flag. Clicking the one already active changes no mode
    // but applies the lap selection again.
    if (ui::selectable(tr("Brut", "Raw"), !app.compare_mode)) {
        app.compare_mode = false;
        apply_lap_selection(app);
    }
    ui::hover_text(tr("Mode 1 : données brutes du fichier courant", "Mode 1: raw data of the current file"));
    if (ui::selectable(tr("⚖ Comparaison", "⚖ Compare"), app.compare_mode)) {
        app.compare_mode = true;
        apply_lap_selection(app);
    }
    ui::hover_text(tr("Mode 2 : comparer des tours/fichiers, chacun dans sa couleur",
                      "Mode 2: compare laps/files, each in its own colour"));
    // Tested after the mode buttons, so a click on Compare hides the strip in this same frame.
    if (app.laps.empty() || app.compare_mode) return;

    ui::separator();
    ui::label(tr("Tours :", "Laps:"));
    LapClick click;
    LapMarkerChange marker;
    // ImGui reads a child width of 0 or less as relative to the space left, so the width is kept
    // at 1 or more: with 3 pixels left, 3 - 4 gives -1, which becomes 1.
    float width = std::max(1.0f, ImGui::GetContentRegionAvail().x - 4.0f);
    // One line high: a visible scrollbar would lie over the lap buttons once they overflow, so the
    // strip scrolls with the wheel (Shift + wheel, or a horizontal wheel) and shows no bar.
    ImGui::BeginChild("##lap_strip", ImVec2(width, ImGui::GetFrameHeight()), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollbar);
    // The strip reports through click and marker, which are applied after EndChild, once drawing
    // from these lists is over.
    lap_strip(app.laps, app.lap_selection, app.lap_tags, click, marker);
    ImGui::EndChild();
    // A code of 254 leaves the tags as they are; the index check drops a marker for a lap that has
    // no tag entry.
    if (marker.code != 254 && marker.lap < app.lap_tags.size()) app.lap_tags[marker.lap] = marker.code;
    if (click.any()) apply_lap_choice(app, click);
}

void draw_top_panel(AppState& app) {
    // Read once, before the menus: if the File menu opens a first recording, the rest of the bar
    // still counts none in this frame and catches up in the next.
    bool has_recording = app.dataset.has_value();
    // The test on has_recording comes first because it guards the dereference of the dataset.
    bool has_gps = has_recording && find_channel(*app.dataset, "gps_lat").found;
    if (ui::begin_top_menu_bar()) {
        draw_menu_bar(app, has_recording, has_gps);
        ui::end_top_menu_bar();
    }
}

}  // namespace lum
