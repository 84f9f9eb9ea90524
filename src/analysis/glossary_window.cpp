// The channel glossary window: search, export and import, and one row per name in which only
// the rows in view are built.
#include "analysis/glossary_window.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include "analysis/glossary.h"
#include "base/text.h"
#include "platform/file_dialog.h"
#include "platform/ui.h"

namespace lum {

namespace {

std::vector<platform::FileFilter> json_filter() { return {{"JSON", {"json"}}}; }

// The name is the ImGui id of the row and keeps the "##desc" fields of different rows apart;
// glossary_names returns no duplicates, so no two rows share an id.
void glossary_row(const std::string& name, Glossary& glossary) {
    ImGui::PushID(name.c_str());
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Text added through the draw list takes no layout space, so this Dummy reserves its box; the
    // clip rectangle keeps a long name from running into the field beside it.
    ImGui::Dummy(ImVec2(230.0f, 18.0f));
    const std::string shown = ui::to_toolkit(name);
    ImGui::GetWindowDrawList()->PushClipRect(p, ImVec2(p.x + 230.0f, p.y + 18.0f), true);
    ImGui::GetWindowDrawList()->AddText(ImVec2(p.x, p.y + 1.0f), ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
    ImGui::GetWindowDrawList()->PopClipRect();
    ui::record_text(name);
    ui::same_line();
    // Looked up with find, not operator[]: merely drawing a channel without a description must not
    // add an entry.
    const auto it = glossary.find(name);
    std::string text = it == glossary.end() ? std::string() : it->second;
    if (ui::input_text("##desc", text, -1.0f, false, nullptr, "description…"))
        set_glossary_description(glossary, name, text);
    ImGui::PopID();
}

}  // namespace

void show_glossary_window(const Dataset* recording, Glossary& glossary, std::string& search,
                          std::optional<std::string>& status_message) {
    ui::input_text("##glossary_search", search, 200.0f, false, nullptr, tr("Rechercher…", "Search…"));
    ui::same_line();
    const bool do_export = ui::button(tr("Exporter JSON…", "Export JSON…"));
    ui::same_line();
    const bool do_import = ui::button(tr("Importer JSON…", "Import JSON…"));
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("La description s'affiche en infobulle au survol d'un canal.",
                        "The description shows as a tooltip when hovering a channel."));
    ui::pop_font();
    ui::separator();

    // The list holds copies of the names, so a row that adds or erases a glossary entry while it
    // is drawn does not disturb the loop below; the next call builds a new list.
    const std::vector<std::string> names = glossary_names(recording, glossary, search);
    // The clipper places rows by this height, so it has to follow the layout of glossary_row. A
    // frame height of 22 with a spacing of 4 gives 26; a frame height of 16 gives 18 + 4 = 22.
    const float row_h = std::max(18.0f, ImGui::GetFrameHeight()) + ImGui::GetStyle().ItemSpacing.y;
    ImGui::BeginChild("##glossary_rows", ImVec2(0, 0), false);
    ImGuiListClipper clipper;
    clipper.Begin(int(names.size()), row_h);
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) glossary_row(names[std::size_t(i)], glossary);
    clipper.End();
    ImGui::EndChild();

    if (do_export) {
        if (std::optional<std::filesystem::path> p = platform::file_dialogs().save_file(json_filter(), "glossaire.json")) {
            const Status st = export_glossary(glossary, *p);
            if (!st.ok()) status_message = trf("Glossaire non exporté : {}", "Glossary not exported: {}", st.error());
        }
    }
    if (do_import) {
        if (std::optional<std::filesystem::path> p = platform::file_dialogs().open_file(json_filter())) {
            GlossaryImport done = import_glossary(glossary, *p);
            // A message can also come with an import that succeeded but was reduced; without one
            // the earlier status stays.
            if (done.message) status_message = std::move(done.message);
        }
    }
}

}  // namespace lum
