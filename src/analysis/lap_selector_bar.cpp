// The lap selector of the menu bar: one toggle per lap with its marker popup (secondary click or
// long touch), and "All" while laps are selected. It only reports; the menu bar applies the two slots.
#include "analysis/lap_selector_bar.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <imgui.h>

#include "platform/ui.h"

namespace lum {

namespace {

constexpr std::array<const char*, 4> kMarkerNames = {"IN", "OUT", "LAP", "BEST"};
constexpr float kLongTouchSeconds = 0.5f;

// A long touch on the last item: the primary button held on it, without moving, past the delay.
// True in the frame the delay is crossed. The popup it opens takes the focus, so the release that
// ends the touch is no click on the button.
bool long_touch() {
    const ImGuiIO& io = ImGui::GetIO();
    return ImGui::IsItemActive() && io.MouseDown[0] && !ImGui::IsMouseDragging(0) &&
           io.MouseDownDurationPrev[0] < kLongTouchSeconds && io.MouseDownDuration[0] >= kLongTouchSeconds;
}

std::string lap_button_text(const Lap& lap, std::uint8_t tag) {
    if (tag < kMarkerNames.size()) return fmt::format("{}·{}", lap.number, kMarkerNames[tag]);
    return fmt::format("{}", lap.number);
}

}  // namespace

void lap_marker_menu(std::uint8_t current, std::size_t lap, LapMarkerChange& marker) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Marqueur", "Marker"));
    ui::pop_font();
    for (std::uint8_t m = 0; m < kMarkerNames.size(); ++m) {
        if (ui::selectable(kMarkerNames[m], current == m)) {
            marker = {lap, m};
            ImGui::CloseCurrentPopup();
        }
    }
    if (current < kMarkerNames.size() && ui::button(tr("Aucun", "None"))) {
        marker = {lap, 255};
        ImGui::CloseCurrentPopup();
    }
}

void lap_strip(const std::vector<Lap>& laps, const std::vector<std::size_t>& selection,
               const std::vector<std::uint8_t>& tags, LapClick& click, LapMarkerChange& marker) {
    for (std::size_t i = 0; i < laps.size(); ++i) {
        const bool sel = std::find(selection.begin(), selection.end(), i) != selection.end();
        const std::uint8_t tag = i < tags.size() ? tags[i] : 255;
        ImGui::PushID(int(i));
        if (ui::selectable(fmt::format("{}##lap", lap_button_text(laps[i], tag)), sel)) click.lap = i;
        if (long_touch()) ImGui::OpenPopup("##lap_marker");
        if (ImGui::BeginPopupContextItem("##lap_marker")) {
            lap_marker_menu(tag, i, marker);
            ImGui::EndPopup();
        }
        ImGui::PopID();
        ImGui::SameLine();
    }
    if (!selection.empty()) {
        if (ui::button(tr("Tout", "All"))) click.all = true;
        ui::hover_text(tr("Afficher tout le fichier (désélectionner)", "Show the whole file (deselect)"));
    }
}

}  // namespace lum
