#pragma once
// The two background jobs of the GNSS correction: the base search and the correction session,
// each on a detached thread of its own that owns copies of its inputs and reports over a channel.

#include <variant>
#include <vector>

#include "base/result.h"
#include "gnss/base_catalogues.h"
#include "gnss/message_channel.h"
#include "gnss/rtk_session.h"

namespace lum::gnss {

// The catalogue the search turns to, sent before its query.
struct BaseSearchProgress {
    BaseNetwork network = BaseNetwork::Euref;
};
using BaseSearchMessage = std::variant<BaseSearchProgress, Result<BaseSearch>>;
using BasesSender = Sender<BaseSearchMessage>;
using BasesReceiver = Receiver<BaseSearchMessage>;

// A progress message per catalogue, then exactly one result (what the job throws as its error),
// then closed.
BasesReceiver spawn_find_bases(GnssServices services, double lat, double lon);

// Progress lines, then one Done or Failed, then closed. What the job throws, and a thread that
// cannot start, is its Failed message.
SessionReceiver spawn_rtk_session(GnssServices services, BaseStation base, std::vector<BaseStation> nearby,
                                  SessionParams params);

void find_bases_worker(const GnssServices& services, const BasesSender& tx, double lat, double lon);
void rtk_session_worker(const GnssServices& services, const BaseStation& base, const std::vector<BaseStation>& nearby,
                        const SessionParams& params, const SessionSender& tx);

}  // namespace lum::gnss
