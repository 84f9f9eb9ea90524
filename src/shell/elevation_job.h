#pragma once
// The track-elevation job: its inputs gathered from the recording, the worker that fetches the
// heights, and the result taken into the recording as the computed channel `altitude`.

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "model/data.h"
#include "scene3d/elevation.h"
#include "shell/state.h"

namespace lum {

// Positions on the time axis of gps_lat: the longitudes and fix flags of channels on another
// axis are brought onto it (interpolated, and nearest flag).
struct ElevationJobInput {
    ElevationSource source = 0;
    std::vector<double> times, latitudes, longitudes;
    std::vector<char> valid;
};
// Fails with the missing-channels text when gps_lat or gps_lng is missing.
Result<ElevationJobInput> elevation_job_input(const Dataset& ds, ElevationSource source);

// Starts the detached worker; its one result comes through the job's receiver, its waits and the
// user's cancel through the job's progress.
ElevationJob start_elevation_worker(ElevationJobInput input, ElevationClient client);

// The axis the heights stand on: that of gps_lat, cut to its values.
std::vector<double> elevation_axis(const Dataset& ds);

// Starts a job for the loaded recording (the status line says when it cannot, and while another
// job runs).
void start_elevation_job_with(AppState& app, ElevationSource source, ElevationClient client);

// Stops the running job (its requests and waits) and says so in the status line.
void cancel_elevation_job(AppState& app);

// What the running job does, for the status strip: querying, or "waiting N s (the server asked
// to retry)" counting down to the retry. Nothing without a job. `now` in steady-clock seconds.
std::optional<std::string> elevation_job_status(const AppState& app, double now);
// The delay to the countdown's next step, negative when nothing counts down.
double elevation_countdown_step(const AppState& app, double now);
// The steady clock in seconds: the clock of the job's waits.
double steady_seconds();

// Takes a finished job's result into the state: `altitude` added with every window bound again,
// the laps recomputed and "altitude: N points" in the status line, or the failure in the status
// line. True while the job still runs.
bool poll_elevation_result(AppState& app);

}  // namespace lum
