#include "gnss/corrected_channels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "gnss/base_error.h"

namespace lum::gnss {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRad2Deg = 57.29577951308232;

const Channel* exact(const Dataset& ds, const std::string& name) {
    for (const auto& c : ds.channels)
        if (c.name == name) return &c;
    return nullptr;
}

std::optional<std::vector<double>> own_axis(const Channel& c) { return c.time; }

// interp_error_at for a run of instants: the bracketing base epoch is walked forward from the
// previous instant's, and searched again only when time goes back, so a recording costs one
// pass over the base epochs instead of a binary search per sample.
class ErrorSampler {
public:
    ErrorSampler(const std::vector<double>& times, const std::vector<double>& series) : times_(times), series_(series) {}

    double at(double t) {
        if (t <= times_.front()) return series_.front();
        if (t >= times_.back()) return series_.back();
        // Invariant sought: times[k - 1] < t <= times[k], k the lower bound of t.
        if (k_ == 0 || k_ >= times_.size() || !(times_[k_ - 1] < t))
            k_ = static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), t) - times_.begin());
        else
            while (times_[k_] < t) ++k_;
        const double t0 = times_[k_ - 1], t1 = times_[k_], s0 = series_[k_ - 1], s1 = series_[k_];
        if (t0 == t1) return s0;
        return s0 + (t - t0) * (s1 - s0) / (t1 - t0);
    }

private:
    const std::vector<double>& times_;
    const std::vector<double>& series_;
    std::size_t k_ = 0;
};

// The values of a channel without calibration as they are; calibrated into `storage` otherwise.
// A 2 h track at 100 Hz is 5.8 MB a channel: copies cost the frame that applies a result.
const std::vector<double>& calibrated_view(const Channel& ch, std::vector<double>& storage) {
    if (!ch.cal || (ch.cal->scale == 1.0 && ch.cal->offset == 0.0)) return ch.values;
    storage = calibrated_values(ch);
    return storage;
}

}  // namespace

std::vector<double> calibrated_values(const Channel& ch) {
    if (!ch.cal || (ch.cal->scale == 1.0 && ch.cal->offset == 0.0)) return ch.values;
    std::vector<double> out(ch.values.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = ch.values[i] * ch.cal->scale + ch.cal->offset;
    return out;
}

double interp_error_at(const std::vector<double>& times, const std::vector<double>& series, double t) {
    if (t <= times.front()) return series.front();
    if (t >= times.back()) return series.back();
    const auto k = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    const double t0 = times[k - 1], t1 = times[k], s0 = series[k - 1], s1 = series[k];
    if (t0 == t1) return s0;
    return s0 + (t - t0) * (s1 - s0) / (t1 - t0);
}

std::vector<double> apply_series_correction(const std::vector<double>& values, const std::vector<double>& axis,
                                            const DgnssResult& r, double start_utc, double factor,
                                            const std::vector<double>& series) {
    std::vector<double> out(values.size());
    ErrorSampler error(r.times, series);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double t = i < axis.size() ? axis[i] : kNaN;
        out[i] = std::isfinite(t) && std::isfinite(values[i]) ? values[i] - error.at(t + start_utc) * factor * kRad2Deg
                                                              : kNaN;
    }
    return out;
}

std::vector<double> interp_base_error(const std::vector<double>& axis, const DgnssResult& r,
                                      const std::vector<double>& series, double start_utc) {
    std::vector<double> out(axis.size());
    ErrorSampler error(r.times, series);
    for (std::size_t i = 0; i < axis.size(); ++i) out[i] = std::isfinite(axis[i]) ? -error.at(axis[i] + start_utc) : kNaN;
    return out;
}

Result<std::vector<CorrectedChannel>> apply_base_error(const Dataset& ds, const DgnssResult& r, double start_utc,
                                                       const std::string& lat_name, const std::string& lon_name,
                                                       const std::optional<std::string>& alt_name) {
    const Channel* lat = exact(ds, lat_name);
    if (!lat) return fail(fmt::format("Canal {} introuvable.", lat_name));
    const Channel* lon = exact(ds, lon_name);
    if (!lon) return fail(fmt::format("Canal {} introuvable.", lon_name));
    const Channel* alt = alt_name ? exact(ds, *alt_name) : nullptr;
    if (r.times.empty()) return fail("Canal latitude vide.");

    std::vector<double> lat_storage, lon_storage, alt_storage;
    const std::vector<double>& lat_v = calibrated_view(*lat, lat_storage);
    std::vector<double> finite_lat;
    finite_lat.reserve(lat_v.size());
    for (double v : lat_v)
        if (std::isfinite(v) && v != 0.0) finite_lat.push_back(v);
    if (finite_lat.empty()) return fail("Canal latitude vide.");
    const double phi_m = median_upper(std::move(finite_lat));
    const std::vector<double>& alt_v = alt ? calibrated_view(*alt, alt_storage) : alt_storage;
    double hm = 0;
    if (alt) {
        std::vector<double> finite_alt;
        finite_alt.reserve(alt_v.size());
        for (double v : alt_v)
            if (std::isfinite(v)) finite_alt.push_back(v);
        if (!finite_alt.empty()) hm = median_upper(std::move(finite_alt));
    }
    const double phi = phi_m * 0.017453292519943295;
    const double w = 1 - 0.0066943799901413165 * std::sin(phi) * std::sin(phi);
    const double M = 6335439.3272928195 / (w * std::sqrt(w));
    const double Nv = 6378137.0 / std::sqrt(w);
    const double f_lat = 1 / (M + hm);
    const double f_lon = 1 / ((Nv + hm) * std::cos(phi));

    const std::vector<double>& lat_axis = channel_times(ds, *lat);
    const std::vector<double>& lon_axis = channel_times(ds, *lon);
    std::vector<CorrectedChannel> out;
    out.push_back({"gps_rtk_lat", apply_series_correction(lat_v, lat_axis, r, start_utc, f_lat, r.dn), own_axis(*lat), "deg"});
    out.push_back({"gps_rtk_lng", apply_series_correction(calibrated_view(*lon, lon_storage), lon_axis, r, start_utc, f_lon, r.de),
                   own_axis(*lon), "deg"});
    if (alt) {
        const std::vector<double>& axis = channel_times(ds, *alt);
        std::vector<double> v(alt_v.size());
        ErrorSampler error(r.times, r.du);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double t = i < axis.size() ? axis[i] : kNaN;
            v[i] = std::isfinite(t) && std::isfinite(alt_v[i]) ? alt_v[i] - error.at(t + start_utc) : kNaN;
        }
        out.push_back({"gps_rtk_alt", std::move(v), own_axis(*alt), "m"});
    }
    out.push_back({"gps_rtk_de", interp_base_error(lat_axis, r, r.de, start_utc), own_axis(*lat), "m"});
    out.push_back({"gps_rtk_dn", interp_base_error(lat_axis, r, r.dn, start_utc), own_axis(*lat), "m"});
    return out;
}

}  // namespace lum::gnss
