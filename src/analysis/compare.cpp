#include "analysis/compare.h"

#include <string_view>

#include "base/text.h"
#include "persistence/json_reader.h"  // is_valid_utf8

namespace lum {

std::string dataset_display_name(const Dataset& ds) {
    // Both separators: sources may be Windows paths whatever the system.
    std::string_view s = ds.source;
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    const std::size_t cut = s.find_last_of("/\\");
    const std::string_view name = cut == std::string_view::npos ? s : s.substr(cut + 1);
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return ds.source;
    return std::string(name);
}

std::vector<OverlaySegment> build_compare_overlays(bool compare_mode, std::span<const CompareSelection> selections,
                                                   std::optional<std::size_t> drag_target,
                                                   std::span<const Lap> recording_laps,
                                                   std::span<const CompareFile> files, const Dataset* displayed) {
    std::vector<OverlaySegment> out;
    if (!compare_mode) return out;
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const CompareSelection& sel = selections[i];
        const Dataset* data = nullptr;
        std::span<const Lap> laps;
        std::string name;
        if (sel.source.kind == CompareSource::Kind::Main) {
            if (!displayed) continue;
            data = displayed;
            laps = recording_laps;
            name = dataset_display_name(*displayed);
        } else {
            if (sel.source.file >= files.size()) continue;
            const CompareFile& f = files[sel.source.file];
            data = &f.data;
            laps = f.laps;
            name = f.name;
        }
        OverlaySegment seg;
        if (sel.lap) {
            if (*sel.lap >= laps.size()) continue;
            const Lap& lap = laps[*sel.lap];
            seg.start = lap.start;
            seg.end = lap.end;
            seg.label = fmt::format("{} · {}", name, fmt::format("Lap {}", lap.number));
        } else {
            if (data->time.empty()) continue;
            seg.start = data->time.front();
            seg.end = data->time.back();
            seg.label = std::move(name);
        }
        seg.data = data;
        seg.offset = sel.offset;
        seg.color = sel.color;
        seg.drag_target = drag_target && *drag_target == i;
        out.push_back(std::move(seg));
    }
    return out;
}

}  // namespace lum
