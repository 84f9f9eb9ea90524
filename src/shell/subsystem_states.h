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
#include "environment/environment_state.h"
#include "gnss/rtk_window_state.h"  // RtkWindowState
#include "map/map_state.h"  // MapView
#include "model/data.h"
#include "persistence/settings_types.h"
#include "scene3d/scene3d_state.h"
#include "windows/time_graph/plot_window.h"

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


}  // namespace lum
