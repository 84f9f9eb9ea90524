// The panel tab bar: one tab per panel, rename by double-click, close, new panel.
#include <fmt/format.h>

#include "app/app.h"
#include "platform/ui.h"

namespace lum {

// Only reports what happened: clicks go into result, while rename_text and rename_focus are
// updated in place. An empty renaming_tab equals no index, so every tab is then drawn as a
// selectable.
void draw_tab_bar(const std::vector<std::string>& names, std::optional<std::size_t> renaming_tab,
                  std::string& rename_text, bool& rename_focus, std::size_t active_panel, bool can_close,
                  TabBarResult& result) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (renaming_tab == i) {
            bool focus = rename_focus;
            // The focus request is used once. Left set, it would ask for the focus again on each
            // frame.
            rename_focus = false;
            bool lost = false;
            ui::input_text(fmt::format("##tab_rename{}", i), rename_text, 110.0f, focus, &lost);
            if (lost) result.commit = true;
        } else {
            bool dbl = false;
            // The index after ## keeps the ids apart when two panels share a name; ImGui does not
            // display that part.
            if (ui::selectable_dbl(fmt::format("{}##tab{}", names[i], i), i == active_panel, &dbl)) {
                // A double click fills double_clicked alone, so it is not reported as a plain
                // click too.
                if (dbl)
                    result.double_clicked = i;
                else
                    result.clicked = i;
            }
            ui::hover_text(tr("Double-clic : renommer", "Double-click: rename"));
        }
        ui::same_line(2.0f);
        if (can_close) {
            if (ui::small_button(fmt::format("×##tab_close{}", i))) result.close = i;
            ui::hover_text(tr("Fermer ce panneau", "Close this panel"));
        }
        ui::separator_vertical();
    }
    if (ui::button("+")) result.add_clicked = true;
    ui::hover_text(tr("Nouveau panneau", "New panel"));
}

}  // namespace lum
