#pragma once
// Making the state of a GPS map window for a recording.

#include <cstdint>

#include "model/data.h"
#include "shell/subsystem_states.h"

namespace lum {

// A map on the channels `find_channel` finds for gps_lat and gps_lng (a merged source's prefixed
// name in full), or on those literal names when there are none. Always a map.
MapView new_gps_map_state(const Dataset& recording, std::uint64_t id);

}  // namespace lum
