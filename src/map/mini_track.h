#pragma once
// The GPS track of a map reduced to a small picture: the position samples of the map's latitude
// and longitude channels, decimated and fitted into a rectangle (thumbnails, the map stand-in body).

#include <array>
#include <vector>

#include "model/data.h"
#include "shell/subsystem_states.h"

namespace lum {

// Screen points of the track inside `rect` (x0, y0, x1, y1) inset by 8 points, north up, with
// the same scale on both axes (longitudes shrunk by the cosine of the mean latitude), at most
// about 400 points. Samples with a non-finite coordinate are skipped; nothing when fewer than
// two positions remain or a channel is missing.
std::vector<std::array<float, 2>> mini_track_points(const MapView& map, const Dataset& ds,
                                                    const std::array<float, 4>& rect);

}  // namespace lum
