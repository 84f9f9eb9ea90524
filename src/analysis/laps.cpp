/*
 * Finds lap boundaries and brings everything that depends on the lap list up to date. Manual cuts,
 * threshold crossings of one channel and crossings of a gate line are gathered in one unsorted
 * list; compute_laps then filters, sorts and thins it and turns the remaining bounds into laps.
 * The same settings and position channel names are applied to the compare files. A recompute
 * finishes by dropping selections of laps that no longer exist and rebuilding the lap view.
 */
#include "analysis/laps.h"

#include <algorithm>
#include <cmath>

#include "analysis/dsp.h"

namespace lum {

namespace {

std::optional<std::size_t> exact_channel(const Dataset& ds, std::string_view name) {
    for (std::size_t i = 0; i < ds.channels.size(); ++i)
        if (ds.channels[i].name == name) return i;
    return std::nullopt;
}

std::vector<double> calibrated(const Channel& ch) {
    std::vector<double> v = ch.values;
    if (ch.cal) {
        const double scale = ch.cal->scale, offset = ch.cal->offset;
        for (double& x : v) x = x * scale + offset;
    }
    return v;
}

void trigger_cuts(const Dataset& ds, const TriggerConfig& trig, std::vector<double>& cuts) {
    const std::optional<std::size_t> idx = exact_channel(ds, trig.channel);
    if (!idx) return;
    const Channel& ch = ds.channels[*idx];
    const std::vector<double>& t = channel_times(ds, ch);
    // Without a filter the calibration is applied on the fly: no copy of a long channel.
    std::vector<double> filtered;
    const double* v = ch.values.data();
    double scale = 1.0, offset = 0.0;
    if (!ch.filter.is_none()) {
        filtered = apply_channel_filter(ch.filter, t, calibrated(ch));
        v = filtered.data();
    } else if (ch.cal) {
        scale = ch.cal->scale;
        offset = ch.cal->offset;
    }
    const double o = trig.threshold;
    const bool rising = trig.edge != Edge::Falling;
    const bool falling = trig.edge != Edge::Rising;
    const std::size_t n = std::min(ch.values.size(), t.size());
    double prev = n ? v[0] * scale + offset : 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        const double a = prev;
        const double b = v[i] * scale + offset;
        prev = b;
        // A gap in the data must not count as a crossing, and equal neighbours would make the
        // division below one by zero.
        if (!std::isfinite(a) || !std::isfinite(b) || a == b) continue;
        // A sample on the threshold belongs to the step that reaches it, not the one that leaves
        // it: values 0, 1, 2 with threshold 1 cut once, in the step from 0 to 1.
        const bool up = a < o && o <= b;
        const bool down = a > o && o >= b;
        if (!((up && rising) || (down && falling))) continue;
        // Linear interpolation between the two samples: from 0 at 10.0 s to 4 at 10.2 s with
        // threshold 1, f is 0.25 and the cut falls at 10.05 s.
        const double f = std::clamp((o - a) / (b - a), 0.0, 1.0);
        cuts.push_back(t[i - 1] + f * (t[i] - t[i - 1]));
    }
}

struct Planar {
    double north = 0.0, east = 0.0;
};

double cross(const Planar& a, const Planar& b) { return a.north * b.east - a.east * b.north; }

void gate_cuts(const Dataset& ds, const GateConfig& gate, std::string_view lat_name, std::string_view lng_name,
               std::vector<double>& cuts) {
    const std::optional<std::size_t> lat_i = exact_channel(ds, lat_name);
    const std::optional<std::size_t> lng_i = exact_channel(ds, lng_name);
    if (!lat_i || !lng_i) return;
    const std::vector<double>& r = channel_times(ds, ds.channels[*lat_i]);
    const std::vector<double> lat = lap_channel_values(ds, r, *lat_i);
    const std::vector<double> lng = lap_channel_values(ds, r, *lng_i);
    std::optional<std::vector<double>> valid;
    if (const std::optional<std::size_t> v = exact_channel(ds, "gps_valid")) valid = lap_channel_values(ds, r, *v);

    const double m_lat = (gate.a[0] + gate.b[0]) / 2.0;
    // Positions are projected onto a flat plane centred on the middle of the gate, with the east
    // scale narrowed by the cosine of its latitude. Gate and track must use the same projection
    // for the intersection below to hold.
    const double m_lng = (gate.a[1] + gate.b[1]) / 2.0;
    const double east_scale = 111320.0 * std::cos(m_lat * 0.017453292519943295);
    auto project = [&](double la, double lo) { return Planar{(la - m_lat) * 110574.0, (lo - m_lng) * east_scale}; };
    const Planar a = project(gate.a[0], gate.a[1]);
    const Planar b = project(gate.b[0], gate.b[1]);
    const Planar d{b.north - a.north, b.east - a.east};

    const std::size_t n = std::min({lat.size(), r.size(), lng.size()});
    bool have_prev = false;
    Planar p0;
    double t0 = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        // Skipped samples leave p0 and t0 alone, so the next usable sample is joined to the last
        // usable one and a gate crossed during a dropout is still found.
        if (valid && !(j < valid->size() && (*valid)[j] >= 0.5)) continue;
        const double la = lat[j], lo = lng[j];
        if (!std::isfinite(la) || !std::isfinite(lo) || std::fabs(lo) > 180.0 || std::fabs(la) > 90.0) continue;
        if (la == 0.0 && lo == 0.0) continue;
        const Planar p1 = project(la, lo);
        const double t1 = r[j];
        if (have_prev) {
            const Planar s{p1.north - p0.north, p1.east - p0.east};
            const double c = cross(d, s);
            if (std::fabs(c) > 1e-12) {
                const Planar ap{a.north - p0.north, a.east - p0.east};
                // Solves p0 + u·s = a + g·d: u is the place along the track step, g the place
                // along the gate. With a = (0, -5), d = (0, 10), p0 = (-2, 0) and s = (8, 0), c is
                // -80, u = -20 / -80 = 0.25 and g = -40 / -80 = 0.5, a crossing in the middle of
                // the gate.
                const double u = cross(d, ap) / c;
                const double g = cross(s, ap) / c;
                // A sample exactly on the gate can match as u = 1 and again as u = 0 in the next
                // step; the minimum lap time in compute_laps leaves one of the two cuts.
                if (u >= 0.0 && u <= 1.0 && g >= 0.0 && g <= 1.0) cuts.push_back(t0 + u * (t1 - t0));
            }
        }
        p0 = p1;
        t0 = t1;
        have_prev = true;
    }
}

}  // namespace

std::vector<Lap> laps_from_bounds(std::span<const double> bounds) {
    std::vector<Lap> out;
    for (std::size_t i = 1; i < bounds.size(); ++i) out.push_back(Lap{i, bounds[i - 1], bounds[i]});
    return out;
}

std::vector<double> lap_channel_values(const Dataset& ds, const std::vector<double>& reference,
                                       std::size_t channel) {
    if (channel >= ds.channels.size()) return {};
    const Channel& ch = ds.channels[channel];
    const std::vector<double>& axis = channel_times(ds, ch);
    std::vector<double> v = calibrated(ch);
    // Compares addresses, not contents: only a caller that passes the channel's own axis object
    // skips the resampling.
    if (&axis == &reference) return v;
    return resample_to_times(axis, v, reference);
}

std::vector<Lap> compute_laps(const Dataset& ds, const LapConfig& config, std::string_view lat_name,
                              std::string_view lng_name) {
    const std::vector<double>& T = ds.time;
    if (T.empty() || !(T.back() > T.front())) return {};
    const double start = T.front(), end = T.back();

    std::vector<double> cuts = config.manual;
    if (config.trigger) trigger_cuts(ds, *config.trigger, cuts);
    if (config.gate) gate_cuts(ds, *config.gate, lat_name, lng_name, cuts);

    // Non-finite cuts have to go before the sort, because NaN breaks its ordering. Cuts on the
    // very start or end would only make empty laps.
    std::erase_if(cuts, [&](double c) { return !std::isfinite(c) || !(c > start && c < end); });
    std::sort(cuts.begin(), cuts.end());

    const double m = config.min_lap_s > 0.2 ? config.min_lap_s : 0.2;
    std::vector<double> bounds{start};
    // Each cut is measured from the last bound kept. For a recording from 0 to 100 with m = 5,
    // cuts 10, 12 and 40 leave the bounds 0, 10, 40 and 100, hence three laps. The end is added
    // without this test, so the last lap can be shorter than m.
    for (double c : cuts)
        if (c - bounds.back() >= m) bounds.push_back(c);
    if (bounds.size() == 1) return {};
    bounds.push_back(end);
    return laps_from_bounds(bounds);
}

void compute_compare_laps(std::span<CompareFile> files, const LapConfig& config, std::string_view lat_name,
                          std::string_view lng_name) {
    for (CompareFile& f : files) f.laps = compute_laps(f.data, config, lat_name, lng_name);
}

std::pair<std::string, std::string> lap_position_channels(
    const Dataset* recording, const std::optional<std::pair<std::string, std::string>>& map_channels) {
    if (map_channels) return *map_channels;
    auto pick = [&](std::string_view standard) {
        if (recording)
            if (ChannelLookup l = find_channel(*recording, standard); l.found) return recording->channels[l.index].name;
        // Without a match the standard name itself is returned, and compare files that have such a
        // channel can still use it.
        return std::string(standard);
    };
    return {pick("gps_lat"), pick("gps_lng")};
}

LapViewChange recompute_laps(LapFields f, const std::optional<std::pair<std::string, std::string>>& map_channels) {
    const auto [lat, lng] = lap_position_channels(f.recording, map_channels);
    f.laps = f.recording ? compute_laps(*f.recording, f.config, lat, lng) : std::vector<Lap>{};
    f.laps_edited = false;
    compute_compare_laps(f.compare_files, f.config, lat, lng);

    const std::size_t count = f.laps.size();
    // Selections are pruned after all laps, those of the compare files included, have been
    // recomputed, because the checks here and below use the new counts.
    std::erase_if(f.lap_selection, [&](std::size_t i) { return i >= count; });
    f.lap_markers.resize(count, kNoLapMarker);

    std::erase_if(f.compare_selections, [&](const CompareSelection& s) {
        if (!s.lap) return false;
        if (s.source.kind == CompareSource::Kind::Main) return *s.lap >= count;
        return s.source.file >= f.compare_files.size() || *s.lap >= f.compare_files[s.source.file].laps.size();
    });
    // Checked after the erase above, which may have shortened the list this index points into.
    if (f.compare_drag_target && *f.compare_drag_target >= f.compare_selections.size())
        f.compare_drag_target.reset();

    // Comes last because the view is built from the new laps and the pruned selection.
    return apply_lap_selection(f.recording, f.laps, f.lap_selection, f.compare_mode, f.view);
}

}  // namespace lum
