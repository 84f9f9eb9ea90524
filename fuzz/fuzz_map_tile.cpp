// The map tile decoder on arbitrary server answers.
#include <cstddef>
#include <cstdint>

#include "map/tile_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)lum::tile_header(lum::Bytes(data, size));
    (void)lum::decode_tile(lum::Bytes(data, size));
    return 0;
}
