/*
 * Supports comparing recordings: it maintains the list of selections, resolves them into overlay
 * segments, and gives a compared file the recording's formulas, calibrations and filters. Segments
 * refer to the data sets without copying them, so these must outlive the segments. Selections name
 * laps and files by index, and the indices are checked when the overlays are built.
 */
#include "analysis/compare.h"
#include "analysis/compare_prep.h"

#include <string_view>

#include "analysis/dsp.h"
#include "analysis/vchan.h"
#include "base/text.h"
#include "persistence/json_reader.h"  // is_valid_utf8

namespace lum {

// Takes the last path component after dropping trailing separators, so "C:\logs\run1\" gives
// "run1". When nothing usable is left, as for "/" or "..", the whole source is returned.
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
    // A selection whose file, lap or data cannot be found is skipped, so a segment's position may
    // differ from its selection's. The drag target is therefore compared with the selection index
    // i.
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
            // Without a lap the segment runs from the first to the last shared time, which needs
            // at least one sample.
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

// Returns nothing when the channel has neither calibration nor filter, so the caller can keep the
// raw values without a copy. Calibration comes first and the filter works on its result: with
// scale 2 and offset 1, a raw 3 enters the filter as 7.
std::optional<std::vector<double>> calibrated_filtered_values(const Dataset& ds, const Channel& ch) {
    std::optional<std::vector<double>> cur;
    if (ch.cal) {
        const double scale = ch.cal->scale, offset = ch.cal->offset;
        cur.emplace(ch.values.size());
        for (std::size_t i = 0; i < ch.values.size(); ++i) {
            const double scaled = ch.values[i] * scale;  // multiply, then add, as the curves do
            (*cur)[i] = scaled + offset;
        }
    }
    if (!ch.filter.is_none()) cur = apply_channel_filter(ch.filter, channel_times(ds, ch), cur ? *cur : ch.values);
    return cur;
}

void toggle_compare_selection(std::vector<CompareSelection>& selections, std::optional<std::size_t>& drag_target,
                              unsigned& counter, CompareSource source, std::optional<std::size_t> lap,
                              std::span<const Rgba> curve_colours) {
    // Source and lap together identify a selection; the whole recording and one of its laps are
    // different entries.
    for (std::size_t i = 0; i < selections.size(); ++i) {
        if (!(selections[i].source == source && selections[i].lap == lap)) continue;
        selections.erase(selections.begin() + std::ptrdiff_t(i));
        // Keeps the target on the same selection after the list shifts: with target 3, erasing 1
        // makes it 2, erasing 3 clears it, and erasing 4 leaves it alone.
        if (drag_target) {
            if (*drag_target == i) drag_target.reset();
            else if (*drag_target > i) --*drag_target;
        }
        return;
    }
    CompareSelection sel;
    sel.source = source;
    sel.lap = lap;
    // The counter advances on additions only and never steps back on removal, so colours are
    // handed out in turn: with eight colours, counter 9 takes colour 1. Without colours the
    // selection keeps its default.
    if (!curve_colours.empty()) sel.color = curve_colours[counter % std::min<std::size_t>(8, curve_colours.size())];
    ++counter;
    selections.push_back(sel);
}

std::vector<Rgba> compare_source_colours(std::span<const Rgba> palette, Rgba cursor) {
    constexpr int kApart = 60;  // RGB distance under which two colours read as one on a plot
    std::vector<Rgba> out;
    for (std::size_t i = 0; i < std::min<std::size_t>(8, palette.size()); ++i) {
        const Rgba c = palette[i];
        const int dr = int(c.r) - int(cursor.r), dg = int(c.g) - int(cursor.g), db = int(c.b) - int(cursor.b);
        // Compares squares to avoid a root: a difference of (30, 40, 0) gives 2500, under 3600,
        // and is dropped, while (60, 0, 0) is kept. The result can be empty.
        if (dr * dr + dg * dg + db * db >= kApart * kApart) out.push_back(c);
    }
    return out;
}

// Meant to run once per loaded file: the results overwrite the raw values, so a second run with
// the same recording would calibrate them twice. Without a recording the file's own calibrations
// and filters are applied.
void prepare_compared_file(Dataset& file, const Dataset* recording) {
    auto find = [](const Dataset& ds, const std::string& name) -> const Channel* {
        for (const Channel& c : ds.channels)
            if (c.name == name) return &c;
        return nullptr;
    };
    if (recording) {
        for (const Channel& rc : recording->channels) {
            // A channel the file already has under that name wins over the recording's formula.
            if (!rc.formula || find(file, rc.name)) continue;
            Channel c;
            c.name = rc.name;
            c.formula = rc.formula;
            file.channels.push_back(std::move(c));
        }
        for (Channel& c : file.channels) {
            const Channel* rc = find(*recording, c.name);
            if (!rc) continue;
            // An absent calibration is copied as well, replacing the file's own. Channels unknown
            // to the recording keep their settings.
            c.cal = rc->cal;
            c.filter = rc->filter;
        }
        // Runs once the formulas, calibrations and filters are in place, and before the loop below
        // clears the last two.
        eval_virtual_channels(file);
    }
    for (Channel& c : file.channels) {
        if (std::optional<std::vector<double>> v = calibrated_filtered_values(file, c)) c.values = std::move(*v);
        // The values now include both, so leaving them set would have them applied again by
        // whoever reads the channel.
        c.cal.reset();
        c.filter = Filter::none();
    }
}

}  // namespace lum
