/*
 * Fetches terrain heights for the GPS track on a worker thread and stores them as the "altitude"
 * channel. elevation_job_input copies the positions out of the recording, start_elevation_worker
 * hands them to the thread, and poll_elevation_result, called again while the job is pending,
 * picks up the answer and writes it into the recording. The two sides share only a promise and a
 * progress object, which carries the cancel flag one way and the retry deadline the other. The
 * presence of app.elevation_job is what marks a job as running.
 */
#include "shell/elevation_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>

#include "analysis/dsp.h"
#include "analysis/vchan.h"
#include "base/guarded.h"
#include "base/text.h"
#include "base/threads.h"
#include "scene3d/scene3d.h"
#include "shell/hooks.h"
#include "shell/rebind.h"
#include "platform/frame_loop.h"

namespace lum {

// The latitude's times, cut to the number of its values. Used both to build the request and to
// store the answer, so that heights and times pair up index by index.
std::vector<double> elevation_axis(const Dataset& ds) {
    const ChannelLookup lat = find_channel(ds, "gps_lat");
    if (!lat.found) return {};
    const Channel& c = ds.channels[lat.index];
    std::vector<double> times = channel_times(ds, c);
    if (times.size() > c.values.size()) times.resize(c.values.size());
    return times;
}

Result<ElevationJobInput> elevation_job_input(const Dataset& ds, ElevationSource source) {
    const ChannelLookup lat = find_channel(ds, "gps_lat");
    const ChannelLookup lng = find_channel(ds, "gps_lng");
    if (!lat.found || !lng.found)
        return fail(tr("Canaux gps_lat / gps_lng absents.", "Channels gps_lat / gps_lng are missing."));
    ElevationJobInput in;
    in.source = source;
    const Channel& la = ds.channels[lat.index];
    const Channel& lo = ds.channels[lng.index];
    const std::vector<double>& lat_times = channel_times(ds, la);
    in.times = elevation_axis(ds);
    const std::size_t n = in.times.size();
    // Stays in range because elevation_axis never returns more times than there are latitudes.
    in.latitudes.assign(la.values.begin(), la.values.begin() + std::ptrdiff_t(n));

    const std::vector<double>& lng_times = channel_times(ds, lo);
    // The address test settles channels on one shared time axis without comparing the contents. On
    // equal axes longitudes are copied index by index; otherwise they are resampled onto the
    // latitude's times.
    if (&lng_times == &lat_times || lng_times == lat_times) {
        in.longitudes.assign(lo.values.begin(), lo.values.begin() + std::ptrdiff_t(std::min(n, lo.values.size())));
        // A short longitude channel is padded with NaN: 5 latitudes and 3 longitudes give two NaN
        // at the end, keeping the lists equally long.
        in.longitudes.resize(n, NAN);
    } else {
        in.longitudes = resample_to_times(lng_times, lo.values, in.times);
    }

    const ChannelLookup valid = find_channel(ds, "gps_valid");
    if (!valid.found) {
        // A recording without this channel has every point taken as a fix.
        in.valid.assign(n, 1);
    } else {
        const Channel& v = ds.channels[valid.index];
        const std::vector<double>& v_times = channel_times(ds, v);
        const bool same = &v_times == &lat_times || v_times == lat_times;
        in.valid.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            // On a different axis the nearest sample is taken, not an interpolated one: a blend of
            // 0 and 1 would be a fraction, and anything but 0 counts as a fix. A sample missing at
            // that index leaves the point without one.
            const std::size_t k = same ? i : nearest_index(v_times, in.times[i]);
            // NaN counts as a fix: only an explicit 0 says there is none.
            in.valid[i] = k < v.values.size() && v.values[k] != 0.0;
        }
    }
    return in;
}

// The clock of wait_until. The now given to the status and countdown functions has to come from
// the same clock.
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ElevationJob start_elevation_worker(ElevationJobInput input, ElevationClient client) {
    // Shared because answer is copied into both the work and the no-thread callback, and a promise
    // itself cannot be copied.
    auto promise = std::make_shared<std::promise<Result<std::vector<double>>>>();
    ElevationJob job(promise->get_future());
    std::shared_ptr<ElevationProgress> progress = job.progress;
    // A bare pointer into the progress object. The on_wait callback below holds a share of that
    // object inside the same client, so the flag outlives the job being dropped on the other side.
    client.cancel = &progress->cancel;
    client.on_wait = [progress](double seconds) {
        // Turns a delay into a deadline: 30 s asked for at clock 100 is stored as 130. Zero means
        // no wait is under way.
        progress->wait_until = seconds > 0.0 ? steady_seconds() + seconds : 0.0;
        platform::wake_frame_loop();  // the countdown shows at once
    };
    // Whatever stops the job (a throw the guard missed, or no thread to run it) is its result, shown
    // in the status line like any failure of the service.
    auto answer = [promise](Result<std::vector<double>> r) {
        try {
            promise->set_value(std::move(r));
        } catch (const std::future_error&) {
            // Answered already, or nobody listens any more.
        }
        platform::wake_frame_loop();
    };
    (void)start_thread(
        "lum-elevation", kJobStack,
        [answer, input = std::move(input), client = std::move(client)] {
            answer(guarded([&] {
                // The span needs real contiguous bools, which std::vector<bool> does not offer.
                // The array lives until the fetch has returned.
                std::unique_ptr<bool[]> flags(new bool[input.valid.size() + 1]);
                for (std::size_t i = 0; i < input.valid.size(); ++i) flags[i] = input.valid[i] != 0;
                return fetch_track_elevation(client, input.source, input.times, input.latitudes, input.longitudes,
                                             std::span<const bool>(flags.get(), input.valid.size()));
            }));
        },
        [answer](const std::string& why) { answer(fail("⚠ " + why)); });
    return job;
}

void start_elevation_job_with(AppState& app, ElevationSource source, ElevationClient client) {
    if (!app.dataset) return;
    // One job at a time: a second worker would only double the load on a service that is busy already.
    if (app.elevation_job) {
        app.status_message = tr("Altitude : un calcul est déjà en cours.", "Elevation: a job is already running.");
        return;
    }
    // Copied here, on the caller's side, so the worker never reads the recording, which may change
    // or close meanwhile.
    Result<ElevationJobInput> in = elevation_job_input(*app.dataset, source);
    if (!in) {
        app.status_message = in.error();
        return;
    }
    app.status_message.reset();
    app.elevation_job = start_elevation_worker(std::move(*in), std::move(client));
}

void cancel_elevation_job(AppState& app) {
    if (!app.elevation_job) return;
    // The flag must be set before the job is dropped, as the progress object is reached through
    // it. An answer that still arrives finds no job in the state and changes nothing.
    app.elevation_job->progress->cancel = true;
    app.elevation_job.reset();
    app.status_message = tr("Altitude : annulé.", "Elevation: cancelled.");
}

std::optional<std::string> elevation_job_status(const AppState& app, double now) {
    if (!app.elevation_job) return std::nullopt;
    const double until = app.elevation_job->progress->wait_until.load();
    const std::string head = tr("⛰ Altitude :", "⛰ Elevation:");
    if (until <= 0.0) return head + " " + tr("interrogation du service…", "querying the service…");
    // Rounded up, so 4.2 s left reads as 5; past the deadline it stays at 0 until the worker
    // clears the wait.
    const auto left = static_cast<long long>(std::ceil(std::max(0.0, until - now)));
    return head + " " + trf("attente {} s (le serveur demande de réessayer)", "waiting {} s (the server asked to retry)", left);
}

// Seconds until the countdown text next changes, or −1 when there is none to refresh.
double elevation_countdown_step(const AppState& app, double now) {
    if (!app.elevation_job) return -1.0;
    const double until = app.elevation_job->progress->wait_until.load();
    if (until <= 0.0) return -1.0;
    // The next whole second of the countdown.
    const double left = until - now;
    // The deadline has passed but the worker has not reset it yet, so look again shortly.
    if (left <= 0.0) return 0.05;
    const double frac = left - std::floor(left);
    // With 4.2 s left the step is 0.21, landing at 3.99, just past the change from 5 to 4. On an
    // exact whole second the next change is a full second away.
    return frac > 0.0 ? frac + 0.01 : 1.0;
}

// Returns true only while the answer is still pending; success, failure and no job at all give
// false.
bool poll_elevation_result(AppState& app) {
    if (!app.elevation_job) return false;
    if (poll_job(app.elevation_job->rx) == JobPoll::Pending) return true;
    // Taken out before the reset, which destroys the receiving end along with the job.
    std::optional<Result<std::vector<double>>> r = take_job(app.elevation_job->rx);
    app.elevation_job.reset();
    if (!r) return false;
    if (!r->ok()) {
        app.status_message = tr("Altitude :", "Elevation:") + " " + r->error();
        return false;
    }
    std::vector<double> values = std::move(**r);
    const std::size_t points = values.size();
    if (app.dataset) {
        // Adding the channel and recomputing the virtual ones can change the channel list, so both
        // happen inside the rebinding of the curves.
        with_rebinding(app, [&] {
            Dataset& ds = *app.dataset;
            std::vector<double> times = elevation_axis(ds);
            // The recording's positions are those the job read (another file drops the job);
            // should their axis have changed length, the heights keep an axis of their own size.
            if (times.size() != values.size()) times.resize(values.size(), times.empty() ? 0.0 : times.back());
            upsert_channel(ds, "altitude", values, std::move(times), "");
            (void)eval_virtual_channels(ds);
        });
        recompute_laps(app);
    }
    // The last use of values: the channel above received a copy, and the count for the message was
    // taken earlier.
    app.elevation_values = std::move(values);
    app.status_message = trf("altitude : {} points", "altitude: {} points", points);
    return false;
}

}  // namespace lum
