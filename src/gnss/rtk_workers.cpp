#include "gnss/rtk_workers.h"

#include <memory>

#include "base/guarded.h"
#include "base/threads.h"

namespace lum::gnss {

void find_bases_worker(const GnssServices& services, const BasesSender& tx, double lat, double lon) {
    Result<BaseSearch> r = guarded(
        [&] { return find_nearby_bases(services, lat, lon, [&](BaseNetwork n) { (void)tx.send(BaseSearchProgress{n}); }); });
    (void)tx.send(std::move(r));
}

void rtk_session_worker(const GnssServices& services, const BaseStation& base, const std::vector<BaseStation>& nearby,
                        const SessionParams& params, const SessionSender& tx) {
    const Status st = guarded([&]() -> Status {
        auto r = rtk_session(services, base, nearby, params, tx);
        if (!r) return std::move(r).take_error();
        (void)tx.send(SessionDone{std::make_unique<DgnssResult>(std::move(*r))});
        return {};
    });
    if (!st) (void)tx.send(SessionFailed{st.error()});
}

namespace {

// Runs a job's body on a detached thread. Whatever it throws, and a thread that cannot start,
// is sent as the job's failure; only a failure that cannot be sent either leaves the channel
// closed without a word, which the window then reads as a job that ended without its result.
template <class Message, class Body, class Failure>
Receiver<Message> spawn_job(Body body, Failure failure) {
    auto [tx, rx] = make_channel<Message>();
    const Sender<Message> kept = tx;
    (void)start_thread(
        "lum-gnss", kJobStack,
        [body = std::move(body), tx = std::move(tx)]() mutable {
            body(tx);
            Sender<Message> dropped = std::move(tx);
        },
        [failure, kept](const std::string& text) { (void)kept.send(failure(text)); });
    return std::move(rx);
}

}  // namespace

BasesReceiver spawn_find_bases(GnssServices services, double lat, double lon) {
    return spawn_job<BaseSearchMessage>(
        [services = std::move(services), lat, lon](const BasesSender& tx) { find_bases_worker(services, tx, lat, lon); },
        [](std::string text) { return BaseSearchMessage(Result<BaseSearch>(fail(std::move(text)))); });
}

SessionReceiver spawn_rtk_session(GnssServices services, BaseStation base, std::vector<BaseStation> nearby,
                                  SessionParams params) {
    return spawn_job<SessionMessage>(
        [services = std::move(services), base = std::move(base), nearby = std::move(nearby),
         params](const SessionSender& tx) { rtk_session_worker(services, base, nearby, params, tx); },
        [](std::string text) { return SessionMessage(SessionFailed{std::move(text)}); });
}

}  // namespace lum::gnss
