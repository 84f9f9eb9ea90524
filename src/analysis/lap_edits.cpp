/*
 * Edits cut lists and the lap list in place through references from the caller; nothing is kept
 * between calls. Cuts bound for the manual list are mapped to recording time, then pass through
 * one helper that applies the limit and sorts. Pending cuts stay on the displayed axis until they
 * are confirmed. Erasing and merging laps share one routine that keeps laps, markers, selection
 * and numbers in step.
 */
#include "analysis/lap_edits.h"

#include <algorithm>
#include <cmath>

#include "persistence/settings_bounds.h"

namespace lum {

namespace {

// Appends the cuts that still fit within kMaxLapCuts, which a layout keeps, and sorts the list.
void add_cuts_within_bound(std::vector<double>& manual, std::vector<double> cuts) {
    // The inner min keeps the unsigned subtraction from wrapping when the list is already past the
    // limit: room is then 0 and the existing cuts stay.
    const std::size_t room = kMaxLapCuts - std::min(manual.size(), kMaxLapCuts);
    if (cuts.size() > room) cuts.resize(room);
    manual.insert(manual.end(), cuts.begin(), cuts.end());
    std::sort(manual.begin(), manual.end());
}

}  // namespace

double recording_time(double shown_time, std::span<const LapSegment> segments) {
    return map_stitched_times({shown_time}, segments).front();
}

void add_manual_cut(std::vector<double>& manual, double cursor, std::span<const LapSegment> segments) {
    add_cuts_within_bound(manual, {recording_time(cursor, segments)});
}

TriggerConfig default_trigger(const Dataset& ds) {
    TriggerConfig t;
    t.channel = ds.channels.empty() ? std::string() : ds.channels.front().name;
    t.threshold = 1.0;
    t.edge = Edge::Rising;
    return t;
}

std::optional<std::size_t> best_lap_index(std::span<const Lap> laps) {
    if (laps.size() < 2) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < laps.size(); ++i)
        if (laps[i].end - laps[i].start < laps[best].end - laps[best].start) best = i;
    return best;
}

namespace {

// Position `gone` leaves the list: its selection entries go, later ones move down by one.
void drop_position(LapListFields f, std::size_t gone) {
    // Both callers have checked that `gone` is in range. The selection entry equal to `gone` must
    // be erased before later ones shift: {1, 2, 4} without 2 becomes {1, 3}. Shifting first would
    // turn a selected 3 into 2 and then erase it.
    f.laps.erase(f.laps.begin() + std::ptrdiff_t(gone));
    if (gone < f.markers.size()) f.markers.erase(f.markers.begin() + std::ptrdiff_t(gone));
    std::erase(f.selection, gone);
    for (std::size_t& s : f.selection)
        if (s > gone) --s;
    for (std::size_t k = 0; k < f.laps.size(); ++k) f.laps[k].number = k + 1;
    f.laps_edited = true;
}

}  // namespace

bool merge_lap_with_next(LapListFields f, std::size_t i) {
    if (i + 1 >= f.laps.size()) return false;
    f.laps[i].end = f.laps[i + 1].end;
    drop_position(f, i + 1);
    return true;
}

bool erase_lap(LapListFields f, std::size_t i) {
    if (i >= f.laps.size()) return false;
    drop_position(f, i);
    return true;
}

void add_pending_cut(std::vector<double>& pending, double t) {
    for (double p : pending)
        if (std::fabs(p - t) < kSameCut) return;
    pending.push_back(t);
    std::sort(pending.begin(), pending.end());
}

void split_key_step(SplitFields f, SplitKeys keys, bool has_recording, double cursor) {
    if (keys.escape) {
        f.split_mode = false;
        f.confirm_open = false;
        f.pending.clear();
        return;
    }
    if (f.confirm_open) return;
    // L comes before Enter, so both in one frame mark the cut and open the confirmation, even when
    // nothing was pending before.
    if (keys.l && has_recording) add_pending_cut(f.pending, cursor);
    if (keys.enter && !f.pending.empty()) f.confirm_open = true;
}

void confirm_pending_cuts(std::vector<double>& manual, std::vector<double>& pending,
                          std::span<const LapSegment> segments) {
    std::vector<double> mapped = map_stitched_times(std::move(pending), segments);
    // A moved-from vector has unspecified contents; clearing it makes it reliably empty for the
    // caller.
    pending.clear();
    add_cuts_within_bound(manual, std::move(mapped));
    std::vector<double> kept;
    kept.reserve(manual.size());
    // Each time is compared with the last one kept, not the last one seen: of 1.0, 1.0000006 and
    // 1.0000012 the second goes, but the third stays, being 1.2e-6 away from the first. Near
    // duplicates that were in the list before the call go too.
    for (double t : manual)
        if (kept.empty() || !(std::fabs(t - kept.back()) < kSameCut)) kept.push_back(t);
    manual = std::move(kept);
}

void add_window_cuts(std::vector<double>& manual, std::vector<double> cuts, std::span<const LapSegment> segments) {
    add_cuts_within_bound(manual, map_stitched_times(std::move(cuts), segments));
}

}  // namespace lum
