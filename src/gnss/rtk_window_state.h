#pragma once
// The state of the GNSS correction window, held by the application from start-up.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gnss/base_catalogues.h"
#include "gnss/gnss_fetch.h"
#include "gnss/rtk_session.h"
#include "gnss/rtk_workers.h"
#include "model/data.h"

namespace lum {

// OffloadTime: a .pds file's offload time; FileDate: another file's date, time zone unknown.
enum class ClockOrigin : std::uint8_t { FromFile, OffloadTime, FileDate, Unknown };

// The median of one position channel, kept while the recording, the channel and its
// calibration stay the same: sorting 720 000 samples every frame would cost the frame budget.
struct RtkMedianCache {
    std::string source;
    std::string name;
    const double* data = nullptr;
    std::size_t size = 0;
    std::optional<ChannelCal> cal;
    std::optional<double> value;
    bool valid = false;
};

struct RtkWindowState {
    std::optional<std::size_t> selected_base;
    std::optional<gnss::BasesReceiver> bases_rx;
    // The catalogue the running search waits on; none before its first word.
    std::optional<gnss::BaseNetwork> querying;
    // Beside the search button once no search runs: "Cancelled." after a Cancel.
    std::optional<std::string> search_note;
    std::optional<gnss::SessionReceiver> session_rx;
    std::string date_text;
    std::string time_text;
    std::string lat_channel;
    std::string lon_channel;
    std::string alt_channel;
    std::vector<gnss::BaseStation> bases;
    std::vector<std::string> catalogue_notes;
    std::vector<std::string> log;
    std::optional<std::string> last_source;
    std::optional<gnss::DgnssResult> result;
    std::optional<std::string> error;
    double utc_offset_h = 0.0;
    double smoothing_s = 120.0;
    double launch_start_utc = 0.0;
    bool open = false;
    bool absolute = true;
    bool applied = false;
    ClockOrigin clock_origin = ClockOrigin::Unknown;
    // The recording a running or finished session was started for: a result that arrives after
    // another recording was loaded is dropped rather than applied to the wrong track.
    std::optional<std::string> launch_source;
    // Addresses, clock, sleeper and limits handed to the workers (the tests point them at 127.0.0.1).
    gnss::GnssServices services;
    RtkMedianCache lat_median, lon_median;
};

}  // namespace lum
