// The Layout menu: arrangement mode, and layout files of the user's choice.
#include "app/hooks.h"
#include "base/text.h"
#include "shell/layout_apply.h"
#include "shell/layout_start.h"
#include "platform/file_dialog.h"
#include "platform/ui.h"

namespace lum {
namespace {

std::vector<platform::FileFilter> json_filter() { return {{"JSON", {"json"}}}; }

}  // namespace

void draw_layout_menu(AppState& app, bool has_recording) {
    ui::label_dimmed(tr("Agencement", "Arrangement"));
    if (ui::selectable(tr("Fenêtres flottantes", "Floating windows"), app.layout_mode == LayoutMode::Floating))
        app.layout_mode = LayoutMode::Floating;
    if (ui::selectable(tr("Tuiles (grille)", "Tiles (grid)"), app.layout_mode == LayoutMode::Tiles))
        app.layout_mode = LayoutMode::Tiles;
    ui::separator();
    if (ui::menu_item(tr("Sauver sous…", "Save as…"), has_recording)) {
        if (auto path = platform::file_dialogs().save_file(json_filter(), "corvex_layout.json"))
            save_layout_as(app, *path);
    }
    if (ui::menu_item(tr("Charger…", "Load…"), has_recording)) {
        if (auto path = platform::file_dialogs().open_file(json_filter())) {
            load_layout_from(app, *path);
            // The auto-save makes it the profile's layout before its windows have been drawn.
            note_layout_start(app);
        }
    }
}

}  // namespace lum
