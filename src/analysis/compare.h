#pragma once
// Compare mode's data: the files opened for comparison with their laps, the ticked selections,
// and the overlay segments the time graph draws for them every frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/data.h"
#include "windows/frame/window_enums.h"

namespace lum {

// A further file opened for comparison.
struct CompareFile {
    Dataset data;
    std::string name;        // the file name of data.source (or the whole source)
    std::vector<Lap> laps;   // computed with the current lap settings
};

// Where a selection comes from: the loaded recording or a compared file.
struct CompareSource {
    enum class Kind : std::uint8_t { Main, File };
    Kind kind = Kind::Main;
    std::size_t file = 0;  // File: index into the compared files

    static CompareSource recording() { return {}; }
    static CompareSource of_file(std::size_t index) { return {Kind::File, index}; }
    bool operator==(const CompareSource&) const = default;
};

// One ticked box of the compare panel.
struct CompareSelection {
    CompareSource source;
    std::optional<std::size_t> lap;  // none: the whole file
    double offset = 0.0;             // s
    Rgba color;
};

// One span drawn over the time graph: a sample at time t (start <= t <= end) of a channel of
// `data` is drawn at abscissa t - start + offset.
struct OverlaySegment {
    std::string label;
    const Dataset* data = nullptr;
    double start = 0.0;
    double end = 0.0;
    double offset = 0.0;
    Rgba color;
    bool drag_target = false;  // the selection mouse drags move; drawn thicker
};

// The name a data set goes by: the file name of its source, or the whole source text when the
// path has no file name or the name is not valid UTF-8.
std::string dataset_display_name(const Dataset& ds);

// Empty with compare mode off. Selections naming a missing file or lap, or a source with an empty
// shared axis, are skipped. `displayed` (the recording shown) serves the `Main` selections.
std::vector<OverlaySegment> build_compare_overlays(bool compare_mode, std::span<const CompareSelection> selections,
                                                   std::optional<std::size_t> drag_target,
                                                   std::span<const Lap> recording_laps,
                                                   std::span<const CompareFile> files, const Dataset* displayed);

// The abscissa a sample time of a segment is drawn at.
inline double overlay_x(const OverlaySegment& s, double t) { return t - s.start + s.offset; }

}  // namespace lum
