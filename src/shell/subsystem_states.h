#pragma once
// States of subsystems that the application state holds but does not own: the GPS map, the
// compare and merge records, the lap view pieces, the virtual-channel editor, the GNSS
// correction window, the 3D scene and the 3D environment window. Each carries the fields the
// shell reads or writes; the owning subsystem extends its record (or moves it into its own
// header and includes it from here) when it is built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/compare.h"   // CompareFile, CompareSelection
#include "analysis/lap_view.h"  // LapSegment
#include "base/job_receiver.h"
#include "base/result.h"
#include "environment/recorder.h"
#include "map/map_state.h"  // MapView
#include "model/data.h"
#include "persistence/settings_types.h"
#include "scene3d/scene3d_state.h"
#include "windows/plot_window.h"

namespace lum {

struct MergeSource {
    std::shared_ptr<const Dataset> dataset;
    std::string prefix;
    std::string name;
    double offset = 0.0;
};

struct FunctionReferenceState {
    std::string search;
    bool open = false;
};

struct VirtualChannelEditor {
    bool open = false;
    std::string name;
    std::string unit;
    std::string formula;
    std::optional<std::string> editing;
    std::optional<std::string> error;
    FunctionReferenceState function_reference;
};

struct RtkWindowState {
    bool open = false;
    double search_radius_km = 120.0;
};

// Opaque handle to the toolkit's GPU render state (device, queue, renderer, target format).
struct GpuRenderState {
    std::shared_ptr<void> handle;
};

struct EnvironmentViewState {
    bool open = false;
    std::size_t splat_budget = 300000;
    double georef_scale = 1.0;
    double orbit_yaw = 0.6;
    double orbit_pitch = 0.5;
    double orbit_distance = 120.0;
    double replay_speed = 1.0;
    double splat_size = 1.0;
    double smoothing_s = 0.5;
    double fps_estimate = 60.0;
    std::optional<GpuRenderState> gpu;
    // The running video recording; dropping the state (at quit) stops it and finalises the file.
    std::optional<VideoRecorder> recorder;
};

EnvironmentViewState default_environment_state();

}  // namespace lum
