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

// Starts the detached worker; its one result comes through the receiver.
JobReceiver<std::vector<double>> start_elevation_worker(ElevationJobInput input, ElevationClient client);

// The axis the heights stand on: that of gps_lat, cut to its values.
std::vector<double> elevation_axis(const Dataset& ds);

// Starts a job for the loaded recording (the status line says when it cannot).
void start_elevation_job_with(AppState& app, ElevationSource source, ElevationClient client);

// Takes a finished job's result into the state: `altitude` added with every window bound again
// and the laps recomputed, or the failure in the status line. True while the job still runs.
bool poll_elevation_result(AppState& app);

}  // namespace lum
