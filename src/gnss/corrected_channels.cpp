/*
 * Subtracts a base station's error series from a recording's position channels and also returns
 * the applied east and north shift as channels. Sample times count from the recording's start, so
 * start_utc is added to put them on the base epochs' clock before ErrorSampler interpolates. Metre
 * errors become degrees through two factors worked out once from the track's medians. Channels on
 * the latitude's time axis are filled in one sweep, and the others go through corrected_along.
 * Interpolation reads the first and last base times, so the base series must not be empty.
 */
#include "gnss/corrected_channels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "base/huge_pages.h"
#include "gnss/base_error.h"
#include "gnss/wgs84.h"

namespace lum::gnss {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first channel wins when names repeat. The pointer goes into ds.channels, so it holds only
// while that list is unchanged.
const Channel* exact(const Dataset& ds, const std::string& name) {
    for (const auto& c : ds.channels)
        if (c.name == name) return &c;
    return nullptr;
}

std::optional<std::vector<double>> own_axis(const Channel& c) { return c.time; }

// interp_error_at for a run of instants: the bracketing base epoch is walked forward from the
// previous instant's, and searched again only when time goes back, so a recording costs one
// pass over the base epochs instead of a binary search per sample. One placement serves the
// three series, which share the base times.
class ErrorSampler {
public:
    // Keeps a reference: the list must outlive the sampler, be in ascending order and hold at
    // least one time.
    explicit ErrorSampler(const std::vector<double>& times) : times_(times) {}

    // Example with times 10, 20, 30: t = 25 gives k_ = 2. A following t = 15 fails times_[1] < t
    // and is searched again, giving k_ = 1. NaN would pass both end tests, so callers filter it
    // out first.
    void seek(double t) {
        t_ = t;
        if (t <= times_.front()) {
            end_ = End::Front;
            return;
        }
        // With this case gone t is below the last time, which is what stops the forward walk
        // inside the list without a bound check.
        if (t >= times_.back()) {
            end_ = End::Back;
            return;
        }
        end_ = End::Inside;
        // Invariant sought: times[k - 1] < t <= times[k], k the lower bound of t.
        if (k_ == 0 || k_ >= times_.size() || !(times_[k_ - 1] < t))
            k_ = static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), t) - times_.begin());
        else
            while (times_[k_] < t) ++k_;
    }

    // The series at the instant last placed.
    double at(const std::vector<double>& series) const {
        if (end_ == End::Front) return series.front();
        if (end_ == End::Back) return series.back();
        // k_ is at least 1 here, because t lies after the first time. Example: times 10 and 20
        // with errors 1.0 and 3.0 give 2.0 at t = 15.
        const double t0 = times_[k_ - 1], t1 = times_[k_], s0 = series[k_ - 1], s1 = series[k_];
        if (t0 == t1) return s0;
        return s0 + (t_ - t0) * (s1 - s0) / (t1 - t0);
    }

private:
    enum class End : std::uint8_t { Front, Inside, Back };
    const std::vector<double>& times_;
    double t_ = 0;
    std::size_t k_ = 0;
    End end_ = End::Front;
};

// An output list about to be written whole: its megabytes made present at once.
std::vector<double> output(std::size_t n) {
    // Callers append with push_back, so the list must come back empty, with only its capacity set.
    std::vector<double> v;
    reserve_populated(v, n);
    return v;
}

// The address test settles a shared axis without reading it. It also accepts a shared axis that
// holds NaN, which an element comparison would find unequal to itself.
bool same_axis(const std::vector<double>& a, const std::vector<double>& b) { return &a == &b || a == b; }

// value − error × scale at each sample (scale absent: metres on metres).
std::vector<double> corrected_along(const std::vector<double>& values, const std::vector<double>& axis,
                                    const DgnssResult& r, double start_utc, const std::vector<double>& series,
                                    std::optional<double> factor) {
    std::vector<double> out = output(values.size());
    ErrorSampler error(r.times);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A value beyond the end of the axis has no instant and becomes NaN, so the output keeps
        // the length of the input.
        const double t = i < axis.size() ? axis[i] : kNaN;
        if (!std::isfinite(t) || !std::isfinite(values[i])) {
            out.push_back(kNaN);
            continue;
        }
        error.seek(t + start_utc);
        // The factor is in radians per metre, hence the conversion to degrees. With a radius of
        // 6,371,000 m, an error of 1 m takes about 0.000009 degrees off the value.
        out.push_back(factor ? values[i] - error.at(series) * *factor * kRadToDeg : values[i] - error.at(series));
    }
    return out;
}

// The values of a channel without calibration as they are; calibrated into `storage` otherwise.
// A 2 h track at 100 Hz is 5.8 MB a channel: copies cost the frame that applies a result.
const std::vector<double>& calibrated_view(const Channel& ch, std::vector<double>& storage) {
    // The result refers either to the channel or to `storage`, so both must outlive its use.
    if (!ch.cal || (ch.cal->scale == 1.0 && ch.cal->offset == 0.0)) return ch.values;
    storage = calibrated_values(ch);
    return storage;
}

}  // namespace

std::optional<double> calibrated_median(const Channel& ch, bool skip_zero) {
    // Without a calibration, scale 1 and offset 0 select the raw values.
    return median_upper_of(ch.values, ch.cal ? ch.cal->scale : 1.0, ch.cal ? ch.cal->offset : 0.0, skip_zero);
}

std::vector<double> calibrated_values(const Channel& ch) {
    if (!ch.cal || (ch.cal->scale == 1.0 && ch.cal->offset == 0.0)) return ch.values;
    std::vector<double> out(ch.values.size());
    // Example: raw 100 with scale 0.1 and offset 5 gives 15.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = ch.values[i] * ch.cal->scale + ch.cal->offset;
    return out;
}

double interp_error_at(const std::vector<double>& times, const std::vector<double>& series, double t) {
    if (t <= times.front()) return series.front();
    if (t >= times.back()) return series.back();
    // The two end cases have returned, so k is at least 1 and times[k - 1] exists.
    const auto k = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    const double t0 = times[k - 1], t1 = times[k], s0 = series[k - 1], s1 = series[k];
    if (t0 == t1) return s0;
    return s0 + (t - t0) * (s1 - s0) / (t1 - t0);
}

std::vector<double> apply_series_correction(const std::vector<double>& values, const std::vector<double>& axis,
                                            const DgnssResult& r, double start_utc, double factor,
                                            const std::vector<double>& series) {
    // Passing a plain double makes the factor present, so this path gives degrees. The altitude
    // passes nullopt instead and stays in metres.
    return corrected_along(values, axis, r, start_utc, series, factor);
}

std::vector<double> interp_base_error(const std::vector<double>& axis, const DgnssResult& r,
                                      const std::vector<double>& series, double start_utc) {
    std::vector<double> out = output(axis.size());
    ErrorSampler error(r.times);
    for (double t : axis) {
        if (!std::isfinite(t)) {
            out.push_back(kNaN);
            continue;
        }
        error.seek(t + start_utc);
        // The sign is turned: this is the shift to add to the track, not the base's error.
        out.push_back(-error.at(series));
    }
    return out;
}

Result<std::vector<CorrectedChannel>> apply_base_error(const Dataset& ds, const DgnssResult& r, double start_utc,
                                                       const std::string& lat_name, const std::string& lon_name,
                                                       const std::optional<std::string>& alt_name,
                                                       std::optional<double> lat_median) {
    const Channel* lat = exact(ds, lat_name);
    if (!lat) return fail(fmt::format("Canal {} introuvable.", lat_name));
    const Channel* lon = exact(ds, lon_name);
    if (!lon) return fail(fmt::format("Canal {} introuvable.", lon_name));
    const Channel* alt = alt_name ? exact(ds, *alt_name) : nullptr;
    // Must come before any sampler is placed, since seek reads the first and last base times.
    if (r.times.empty()) return fail("Canal latitude vide.");

    // Latitudes of exactly zero are left out of the median, while a median handed in by the caller
    // is used as it is.
    if (!lat_median) lat_median = calibrated_median(*lat, true);
    if (!lat_median) return fail("Canal latitude vide.");
    const double phi_m = *lat_median;
    // Zero is a valid altitude and is kept. Without an altitude channel, or without a finite value
    // in it, the height is 0.
    const double hm = alt ? calibrated_median(*alt, false).value_or(0.0) : 0.0;
    const double phi = phi_m * kDegToRad;
    // The standard ellipsoid radii follow: M along the meridian and Nv across it. At 45 degrees
    // they are about 6,367,382 m and 6,388,838 m.
    const double w = 1 - kWgs84E2 * std::sin(phi) * std::sin(phi);
    const double M = kWgs84B1E2 / (w * std::sqrt(w));
    const double Nv = kWgs84A / std::sqrt(w);
    // Radians per metre north, then per metre east. The cosine accounts for parallels shrinking
    // away from the equator: at 45 degrees and height 0, 1 m east is about 0.0000127 degrees.
    const double f_lat = 1 / (M + hm);
    const double f_lon = 1 / ((Nv + hm) * std::cos(phi));

    // Declared ahead of the views, which may refer to them until the last channel is written.
    std::vector<double> lat_storage, lon_storage, alt_storage;
    const std::vector<double>& lat_v = calibrated_view(*lat, lat_storage);
    const std::vector<double>& lon_v = calibrated_view(*lon, lon_storage);
    const std::vector<double>& alt_v = alt ? calibrated_view(*alt, alt_storage) : alt_storage;
    const std::vector<double>& axis = channel_times(ds, *lat);
    const std::vector<double>& lon_axis = channel_times(ds, *lon);
    const std::vector<double>* alt_axis = alt ? &channel_times(ds, *alt) : nullptr;

    // The channels that share the latitude's samples are written in one sweep, which places
    // each instant among the base epochs once for all of them.
    const bool lon_along = same_axis(lon_axis, axis);
    const bool alt_along = alt && same_axis(*alt_axis, axis);
    std::vector<double> o_lat = output(lat_v.size()), o_de = output(axis.size()), o_dn = output(axis.size());
    // A longitude on its own axis stays empty here and is filled after the sweep.
    std::vector<double> o_lon = lon_along ? output(lon_v.size()) : std::vector<double>{};
    std::vector<double> o_alt = alt_along ? output(alt_v.size()) : std::vector<double>{};
    // The longest list sets the count, and each output stops at its own length. With 100 times and
    // 98 latitudes, the shifts get 100 entries and the latitude 98.
    const std::size_t n = std::max({axis.size(), lat_v.size(), lon_along ? lon_v.size() : 0, alt_along ? alt_v.size() : 0});
    ErrorSampler error(r.times);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = i < axis.size() ? axis[i] : kNaN;
        const bool timed = std::isfinite(t);
        double e = kNaN, nn = kNaN;
        if (timed) {
            // One placement serves the three series, including the altitude error read further
            // down in the same pass.
            error.seek(t + start_utc);
            e = error.at(r.de);
            nn = error.at(r.dn);
        }
        if (i < axis.size()) {
            o_de.push_back(timed ? -e : kNaN);
            o_dn.push_back(timed ? -nn : kNaN);
        }
        // A missing latitude blanks this channel alone; the shift at that instant is still
        // written.
        if (i < lat_v.size()) o_lat.push_back(timed && std::isfinite(lat_v[i]) ? lat_v[i] - nn * f_lat * kRadToDeg : kNaN);
        if (lon_along && i < lon_v.size())
            o_lon.push_back(timed && std::isfinite(lon_v[i]) ? lon_v[i] - e * f_lon * kRadToDeg : kNaN);
        if (alt_along && i < alt_v.size())
            o_alt.push_back(timed && std::isfinite(alt_v[i]) ? alt_v[i] - error.at(r.du) : kNaN);
    }
    if (!lon_along) o_lon = corrected_along(lon_v, lon_axis, r, start_utc, r.de, f_lon);
    if (alt && !alt_along) o_alt = corrected_along(alt_v, *alt_axis, r, start_utc, r.du, std::nullopt);

    std::vector<CorrectedChannel> out;
    out.push_back({"gps_rtk_lat", std::move(o_lat), own_axis(*lat), "deg"});
    out.push_back({"gps_rtk_lng", std::move(o_lon), own_axis(*lon), "deg"});
    if (alt) out.push_back({"gps_rtk_alt", std::move(o_alt), own_axis(*alt), "m"});
    // Both shift channels were built on the latitude's times, so they carry its axis.
    out.push_back({"gps_rtk_de", std::move(o_de), own_axis(*lat), "m"});
    out.push_back({"gps_rtk_dn", std::move(o_dn), own_axis(*lat), "m"});
    return out;
}

}  // namespace lum::gnss
