// The function reference window: the formula language's table, searched as the user types.
#include "analysis/function_reference_window.h"

#include <fmt/format.h>
#include <imgui.h>

#include "analysis/function_reference.h"
#include "platform/ui.h"

namespace lum {

// Edits state.search in place. It must run before the sections are drawn for typing or a clear to
// take effect in the same frame.
void function_reference_search(FunctionReferenceState& state) {
    ui::label("🔎");
    ui::same_line();
    // Room kept for the clear button: its glyph, the frame padding on both sides and the gap
    // before it. The field takes the rest, but at least 40 pixels.
    const float clear_w = state.search.empty()
                              ? 0.0f
                              : ImGui::CalcTextSize(ui::to_toolkit("✖").c_str()).x +
                                    ImGui::GetStyle().FramePadding.x * 2.0f + ImGui::GetStyle().ItemSpacing.x;
    ui::input_text("##function_reference_search", state.search,
                   std::max(40.0f, ImGui::GetContentRegionAvail().x - clear_w), false, nullptr,
                   tr("Rechercher (nom, mot-clé)…", "Search (name, keyword)…"));
    if (!state.search.empty()) {
        ui::same_line();
        if (ui::button("✖")) state.search.clear();
    }
}

// Filters the table again on every frame, so no cached result has to be kept in step with the
// search.
void function_reference_sections(const FunctionReferenceState& state) {
    const std::vector<MatchingSection> sections = function_reference_matches(state.search);
    if (sections.empty()) {
        ui::label_dimmed(tr("Aucun résultat.", "No results."));
        return;
    }
    const bool en = current_lang() == Lang::En;
    constexpr Rgba kSyntax{109, 168, 242, 255};
    for (const MatchingSection& s : sections) {
        ui::spacing(8.0f);
        ui::push_font(ui::Font::Bold);
        // The scale belongs to the window and not to the pushed font, so it has to be set back to
        // 1 or the entries below would grow too.
        ImGui::SetWindowFontScale(14.0f / 13.0f);
        ui::label(en ? s.section->en : s.section->fr);
        ImGui::SetWindowFontScale(1.0f);
        ui::pop_font();
        ui::separator();
        for (const FunctionEntry* e : s.entries) {
            ui::label_font(ui::Font::Mono, kSyntax, e->syntax);
            ui::push_font(ui::Font::Small);
            ImGui::PushTextWrapPos(0.0f);
            ui::label(en ? e->en : e->fr);
            if (*e->example) ui::label_dimmed(fmt::format("→ {}", e->example));
            ImGui::PopTextWrapPos();
            ui::pop_font();
            ui::spacing(6.0f);
        }
    }
}

void function_reference_body(FunctionReferenceState& state) {
    function_reference_search(state);
    ui::separator();
    ImGui::BeginChild("##function_reference_scroll", ImVec2(0.0f, 0.0f), false);
    function_reference_sections(state);
    ImGui::EndChild();
}

// ImGui clears state.open when the title bar's close button is clicked, and the next call then
// returns at once.
void show_function_reference(FunctionReferenceState& state) {
    if (!state.open) return;
    ImGui::SetNextWindowSize(ImVec2(560.0f, 560.0f), ImGuiCond_FirstUseEver);
    const std::string title =
        tr("📖  Canaux virtuels — référence des fonctions", "📖  Virtual channels — function reference");
    // The fixed ID after ### keeps it the same window when a language change alters the title.
    const std::string label = ui::to_toolkit(title) + "###function_reference";
    if (ImGui::Begin(label.c_str(), &state.open, ImGuiWindowFlags_NoSavedSettings)) {
        ui::record_text(title);
        function_reference_body(state);
    }
    // End is required whatever Begin returned, including for a collapsed window.
    ImGui::End();
}

}  // namespace lum
