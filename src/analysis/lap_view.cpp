/*
 * Lays selected laps end to end on one time axis and maps times on that axis back. Laps sorted by
 * start become segments, each with the offset where it begins in the view; these drive both the
 * copying of samples and the way back. Laps 10 to 20 and 40 to 55 get offsets 0 and 10 and a total
 * of 25, so a sample at 42 is shown at 12. Channels on the shared axis reuse one list of sample
 * indices, while channels with their own times are cut separately.
 */
#include "analysis/lap_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/channel_settings.h"

namespace lum {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Indices [lo, hi) of the samples of a sorted axis with start <= t <= end.
std::pair<std::size_t, std::size_t> span_of(const std::vector<double>& axis, const LapSegment& seg) {
    // Written as a negation so that a NaN bound, like a reversed segment, gives an empty span.
    if (!(seg.start <= seg.end)) return {0, 0};
    const auto lo = std::lower_bound(axis.begin(), axis.end(), seg.start);
    const auto hi = std::upper_bound(axis.begin(), axis.end(), seg.end);
    if (hi <= lo) return {0, 0};
    return {static_cast<std::size_t>(lo - axis.begin()), static_cast<std::size_t>(hi - axis.begin())};
}

}  // namespace

std::vector<std::pair<std::size_t, double>> stitched_time_axis(std::span<const LapSegment> segments,
                                                               const Dataset& recording) {
    const std::vector<double>& T = recording.time;
    std::vector<std::pair<std::size_t, double>> out;
    // Both ends of a segment are inclusive. For laps 0 to 10 and 10 to 20, a sample at 10 is
    // therefore taken twice, both times at view time 10: as the end of the first lap and the start
    // of the second.
    for (const LapSegment& seg : segments) {
        const auto [lo, hi] = span_of(T, seg);
        for (std::size_t i = lo; i < hi; ++i)
            // The explicit test keeps an axis that is not sorted from leaking samples in.
            if (T[i] >= seg.start && T[i] <= seg.end) out.emplace_back(i, T[i] - seg.start + seg.offset);
    }
    return out;
}

Channel stitch_channel(const Channel& channel, std::span<const std::pair<std::size_t, double>> axis,
                       std::span<const LapSegment> segments) {
    Channel out;
    copy_channel_settings(channel, out);
    const std::vector<double>& raw = channel.values;
    if (!channel.time) {
        out.values.reserve(axis.size());
        // A channel shorter than the shared axis is filled with NaN, which keeps its values lined
        // up with the view's times.
        for (const auto& [i, t] : axis) out.values.push_back(i < raw.size() ? raw[i] : kNaN);
        return out;
    }
    const std::vector<double>& own = *channel.time;
    // Reserved from the spans first: growing by doubling copies a long channel's samples again and again.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(segments.size());
    std::size_t count = 0;
    for (const LapSegment& seg : segments) {
        spans.push_back(span_of(own, seg));
        count += spans.back().second - spans.back().first;
    }
    std::vector<double> times;
    times.reserve(count);
    out.values.reserve(count);
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const LapSegment& seg = segments[k];
        const auto [lo, hi] = spans[k];
        for (std::size_t i = lo; i < hi; ++i) {
            if (!(own[i] >= seg.start && own[i] <= seg.end)) continue;
            times.push_back(own[i] - seg.start + seg.offset);
            out.values.push_back(i < raw.size() ? raw[i] : kNaN);
        }
    }
    out.time = std::move(times);
    return out;
}

StitchedLaps stitch_laps(const Dataset& recording, std::span<const Lap> laps) {
    std::vector<Lap> sorted(laps.begin(), laps.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Lap& a, const Lap& b) { return a.start < b.start; });

    StitchedLaps out;
    double o = 0.0;
    for (const Lap& lap : sorted) {
        // A reversed or NaN duration counts as 0, so offsets never run backwards.
        const double d = lap.end - lap.start > 0.0 ? lap.end - lap.start : 0.0;
        out.segments.push_back(LapSegment{lap.start, lap.end, o});
        out.laps.push_back(Lap{lap.number, o, o + d});
        o += d;
    }
    out.total = o;

    const std::vector<std::pair<std::size_t, double>> axis = stitched_time_axis(out.segments, recording);
    Dataset& ds = out.data;
    ds.source = recording.source;
    if (axis.size() >= 2) {
        ds.time.reserve(axis.size());
        for (const auto& p : axis) ds.time.push_back(p.second);
    } else {
        // The epsilon keeps the second time above the first even when the total is 0.
        ds.time = {0.0, std::max(out.total, std::numeric_limits<double>::epsilon())};
    }
    ds.channels.reserve(recording.channels.size());
    for (const Channel& ch : recording.channels) ds.channels.push_back(stitch_channel(ch, axis, out.segments));
    return out;
}

std::vector<double> map_stitched_times(std::vector<double> times, std::span<const LapSegment> segments) {
    if (segments.empty()) return times;
    for (double& t : times) {
        bool mapped = false;
        // The first matching segment wins. With laps 10 to 20 and 40 to 55 at offsets 0 and 10,
        // view time 12 maps to 40 + (12 - 10) = 42, while 10, where the pieces meet, maps to 20
        // and not to 40.
        for (const LapSegment& s : segments) {
            if (s.offset <= t && t <= s.offset + (s.end - s.start)) {
                t = s.start + (t - s.offset);
                mapped = true;
                break;
            }
        }
        // Times outside the view are held to its ends: the start of the first segment or the end
        // of the last.
        if (!mapped) t = t <= 0.0 ? segments.front().start : segments.back().end;
    }
    return times;
}

StitchedSave stitch_for_save(const Dataset& recording, std::span<const Lap> laps) {
    StitchedLaps s = stitch_laps(recording, laps);
    StitchedSave out;
    out.data = std::move(s.data);
    // The loop starts at 1 because the first offset is the start of the data, not a cut. Offsets
    // 0, 10 and 25 give the manual cuts 10 and 25.
    for (std::size_t i = 1; i < s.segments.size(); ++i) out.laps.manual.push_back(s.segments[i].offset);
    out.laps.min_lap_s = 0.0;
    return out;
}

LapViewChange apply_lap_selection(const Dataset* recording, std::span<const Lap> laps,
                                  std::span<const std::size_t> selection, bool compare_mode, LapViewFields out) {
    LapViewChange change;
    // Must be read before the reset below, since maps_stale() also has to report a view that was
    // only removed.
    change.had_view = out.lap_view.has_value();
    out.lap_view.reset();
    out.lap_segments.reset();
    out.lap_view_laps.clear();
    if (compare_mode || selection.empty() || !recording) return change;
    std::vector<Lap> chosen;
    // Walking the laps rather than the selection ignores positions out of range and takes a lap
    // selected twice only once.
    for (std::size_t i = 0; i < laps.size(); ++i)
        if (std::find(selection.begin(), selection.end(), i) != selection.end()) chosen.push_back(laps[i]);
    if (chosen.empty()) return change;
    std::stable_sort(chosen.begin(), chosen.end(), [](const Lap& a, const Lap& b) { return a.start < b.start; });
    StitchedLaps s = stitch_laps(*recording, chosen);
    out.cursor = std::clamp(out.cursor, 0.0, s.total);
    out.lap_view = std::move(s.data);
    out.lap_segments = std::make_pair(std::move(s.segments), s.total);
    out.lap_view_laps = std::move(s.laps);
    change.has_view = true;
    return change;
}

}  // namespace lum
