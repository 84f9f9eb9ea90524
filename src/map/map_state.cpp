#include "map/map_state.h"

#include <string>

namespace lum {

namespace {

std::string standard_channel(const Dataset& ds, const char* name) {
    const ChannelLookup found = find_channel(ds, name);
    return found.found ? ds.channels[found.index].name : std::string(name);
}

}  // namespace

MapView new_gps_map_state(const Dataset& recording, std::uint64_t id) {
    MapView m;
    m.id = id;
    m.lat_channel = standard_channel(recording, "gps_lat");
    m.lng_channel = standard_channel(recording, "gps_lng");
    return m;
}

}  // namespace lum
