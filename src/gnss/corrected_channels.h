#pragma once
// Turns a base error series into corrected track channels: at every sample of the position
// channels the base's error at the same UTC instant is interpolated and subtracted, metres turned
// into degrees with the WGS84 radii of curvature at the track's median latitude and altitude.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "gnss/rtk_session.h"
#include "model/data.h"

namespace lum::gnss {

using CorrectedChannel = ComputedChannel;

// The values a position channel stands for: raw × scale + offset when it carries a calibration.
std::vector<double> calibrated_values(const Channel& ch);
// median_upper_of those values, without a copy of them.
std::optional<double> calibrated_median(const Channel& ch, bool skip_zero);

// gps_rtk_lat, gps_rtk_lng, [gps_rtk_alt], gps_rtk_de, gps_rtk_dn. `lat_median`, when the caller
// already holds it, is the upper median of the latitude channel's calibrated, finite, non-zero
// values (what channel_median gives); it is computed here otherwise.
Result<std::vector<CorrectedChannel>> apply_base_error(const Dataset& ds, const DgnssResult& result, double start_utc,
                                                       const std::string& lat_name, const std::string& lon_name,
                                                       const std::optional<std::string>& alt_name,
                                                       std::optional<double> lat_median = std::nullopt);

// Held before the first and after the last base time, linear in between.
double interp_error_at(const std::vector<double>& times, const std::vector<double>& series, double t);

std::vector<double> apply_series_correction(const std::vector<double>& values, const std::vector<double>& axis,
                                            const DgnssResult& result, double start_utc, double factor,
                                            const std::vector<double>& series);

std::vector<double> interp_base_error(const std::vector<double>& axis, const DgnssResult& result,
                                      const std::vector<double>& series, double start_utc);

}  // namespace lum::gnss
