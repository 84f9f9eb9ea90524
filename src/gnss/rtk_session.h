#pragma once
// The correction session: for a chosen base and the recording's time span, downloads and decodes
// the base's observations (falling back to nearby bases) and the broadcast ephemerides, then
// hands them to the base error series. Blocking; runs on its worker thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "gnss/base_catalogues.h"
#include "gnss/gnss_fetch.h"
#include "gnss/message_channel.h"
#include "gnss/rinex_nav.h"
#include "gnss/rinex_obs.h"

namespace lum::gnss {

struct SessionParams {
    double start_utc = 0;  // Unix seconds of recording time 0
    double t_first = 0;    // recording seconds
    double t_last = 0;
    double smoothing_s = 120.0;
    bool absolute = true;
};

struct DgnssResult {
    std::vector<double> times;  // UTC, ascending
    std::vector<double> de, dn, du;
    std::string base_name;
    std::vector<std::string> warnings;
    std::string network;
    double distance_km = 0;
    std::size_t epoch_count = 0;
    double rms_e = 0, rms_n = 0, rms_u = 0;
    double mean_e = 0, mean_n = 0, mean_u = 0;
    bool absolute = false;
};

struct SessionProgress {
    std::string text;
};
struct SessionDone {
    std::unique_ptr<DgnssResult> result;
};
struct SessionFailed {
    std::string text;
};
using SessionMessage = std::variant<SessionProgress, SessionDone, SessionFailed>;
using SessionSender = Sender<SessionMessage>;
using SessionReceiver = Receiver<SessionMessage>;

struct ArchiveDay {
    std::int32_t year = 0;
    std::uint32_t doy = 0;
    std::int32_t yy = 0;
};

// GPS-time window with ten minutes of margin on each side.
struct SessionWindow {
    double ws = 0, we = 0;
};
SessionWindow session_window(const SessionParams& p);

// One to four UTC days covering the window.
std::vector<ArchiveDay> archive_days(double ws, double we);

Result<DgnssResult> rtk_session(const GnssServices& services, const BaseStation& chosen,
                                const std::vector<BaseStation>& nearby, const SessionParams& params,
                                const SessionSender& tx);

void send_progress(const SessionSender& tx, std::string text);

std::vector<BaseStation> nearby_bases_except(const std::vector<BaseStation>& bases, std::string_view id);

// The RINEX 3 long name of `id`'s archive ending in `suffix`, from a directory listing.
std::optional<std::string> find_station_file(std::string_view listing, std::string_view id, std::string_view suffix);

std::vector<int> archive_hours(double day_start, double ws, double we);

bool day_is_complete(const GnssServices& services, std::int32_t year, std::uint32_t doy);

// The readers' warnings are appended to `warnings`.
Status parse_rinex_texts(double ws, double we, const std::vector<std::string>& texts, std::vector<ObsEpoch>& epochs,
                         std::optional<std::array<double, 3>>& approx, std::vector<std::string>& warnings);

// The orders the solver is given: epochs by time, each satellite's ephemerides by toe (stable).
void sort_epochs(std::vector<ObsEpoch>& epochs);
void sort_ephemerides(EphemerisTable& eph);

// Unix seconds of 00:00 UTC of that day.
double day_start_unix(std::int32_t year, std::uint32_t doy);

}  // namespace lum::gnss
