#include "gnss/rtk_workers.h"

#include <memory>
#include <thread>

namespace lum::gnss {

void find_bases_worker(const GnssServices& services, const BasesSender& tx, double lat, double lon) {
    (void)tx.send(find_nearby_bases(services, lat, lon, [&](BaseNetwork n) { (void)tx.send(BaseSearchProgress{n}); }));
}

void rtk_session_worker(const GnssServices& services, const BaseStation& base, const std::vector<BaseStation>& nearby,
                        const SessionParams& params, const SessionSender& tx) {
    auto r = rtk_session(services, base, nearby, params, tx);
    if (r)
        (void)tx.send(SessionDone{std::make_unique<DgnssResult>(std::move(*r))});
    else
        (void)tx.send(SessionFailed{r.error()});
}

BasesReceiver spawn_find_bases(GnssServices services, double lat, double lon) {
    auto [tx, rx] = make_channel<BaseSearchMessage>();
    std::thread([services = std::move(services), tx = std::move(tx), lat, lon]() mutable {
        try {
            find_bases_worker(services, tx, lat, lon);
        } catch (...) {
            // The channel then reads closed: the window goes back to idle.
        }
        BasesSender dropped = std::move(tx);
    }).detach();
    return std::move(rx);
}

SessionReceiver spawn_rtk_session(GnssServices services, BaseStation base, std::vector<BaseStation> nearby,
                                  SessionParams params) {
    auto [tx, rx] = make_channel<SessionMessage>();
    std::thread([services = std::move(services), base = std::move(base), nearby = std::move(nearby), params,
                 tx = std::move(tx)]() mutable {
        try {
            rtk_session_worker(services, base, nearby, params, tx);
        } catch (...) {
        }
        SessionSender dropped = std::move(tx);
    }).detach();
    return std::move(rx);
}

}  // namespace lum::gnss
