// The Overpass answer reader on arbitrary bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scene3d/scene3d_buildings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)lum::parse_buildings_answer(std::string_view(reinterpret_cast<const char*>(data), size), 48.0, 2.0);
    return 0;
}
