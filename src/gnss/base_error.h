#pragma once
// The second half of the correction session: official coordinates, one single-point solution per
// base epoch, east/north/up errors against the reference, screening, smoothing and statistics.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "gnss/rtk_session.h"
#include "gnss/spp.h"

namespace lum::gnss {

Result<DgnssResult> base_error_series(const GnssServices& services, const BaseStation& base,
                                      const std::vector<ObsEpoch>& epochs,
                                      const std::optional<std::array<double, 3>>& approx, const EphemerisTable& eph,
                                      const SessionParams& params, std::vector<std::string> warnings,
                                      const SessionSender& tx);

double decimal_year(double unix_time);
double median_upper(std::vector<double> values);
// median_upper of the values raw × scale + offset (the raw values as they are when scale is 1 and
// offset 0) that are finite, and not zero when `skip_zero`; none when no value is kept. Selects
// by radix on the same order without copying the values: a 2 h channel at 100 Hz is 5.8 MB.
std::optional<double> median_upper_of(std::span<const double> raw, double scale, double offset, bool skip_zero);
std::array<double, 3> median_position(const std::vector<SppSolution>& solutions);
double rms_about_mean(const std::vector<double>& values);
std::array<double, 3> ecef_to_enu(const std::array<double, 3>& d, double lat, double lon);
std::vector<bool> epoch_keep_mask(const std::vector<double>& e, const std::vector<double>& n,
                                  const std::vector<double>& u, const std::vector<SppSolution>& solutions);
std::vector<double> smooth_time_window(const std::vector<double>& t, const std::vector<double>& v, double s);
std::vector<double> gps_to_utc_times(std::vector<double> times);
std::string missing_approx_position_error();

// The result's summary as the correction window shows it: the mean shift applied to the track
// (the smoothed error's negative) and the spread of the kept errors before smoothing.
std::string mean_shift_text(const DgnssResult& r);

}  // namespace lum::gnss
