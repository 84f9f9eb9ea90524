#pragma once
// The state changes of the GNSS correction window, apart from its drawing: initialisation for a
// recording, the channel medians, the typed session start, the polls of the two workers, the
// launches and the application of a finished result.

#include <optional>
#include <string>
#include <vector>

#include "gnss/corrected_channels.h"
#include "gnss/rtk_window_state.h"
#include "model/data.h"

namespace lum {

// Upper median of the calibrated, finite, non-zero samples of the channel named exactly `name`.
std::optional<double> channel_median(const Dataset& ds, const std::string& name);
// The same, computed once per recording, channel and calibration.
std::optional<double> cached_channel_median(RtkMedianCache& cache, const Dataset& ds, const std::string& name);

void rtk_reinit(RtkWindowState& s, const Dataset& ds);

// Days from 1970 × 86400 + time of day − offset × 3600, from the typed texts.
std::optional<double> rtk_session_start(const RtkWindowState& s);

void rtk_append_log(RtkWindowState& s, std::string line);

// Each returns true while its worker is still awaited (the caller asks for a repaint then).
bool rtk_poll_bases(RtkWindowState& s);
bool rtk_poll_session(RtkWindowState& s, const Dataset& ds);

void rtk_start_search(RtkWindowState& s, double lat, double lon);
void rtk_start_session(RtkWindowState& s, const Dataset& ds, double start_utc);
// Stops the search and the download under way: their requests and waits end, their answers are
// dropped, and each says "Cancelled." where its progress was.
void rtk_cancel_jobs(RtkWindowState& s);
// The search's line while it waits on catalogue `n`, which it queries after the ones before it.
std::string rtk_querying_text(gnss::BaseNetwork n);

// The records of a result not yet applied, once.
std::optional<std::vector<gnss::CorrectedChannel>> rtk_apply_result(RtkWindowState& s, const Dataset& ds);

bool rtk_selected_has_archive(const RtkWindowState& s);
bool rtk_position_channels_present(const RtkWindowState& s, const Dataset& ds);

}  // namespace lum
