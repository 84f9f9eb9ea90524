// The vector-tile decoder on arbitrary tile bodies, and the drawing of whatever it decodes.
#include <cstddef>
#include <cstdint>

#include "scene3d/vectile.h"
#include "scene3d/vectile_render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto layers = lum::decode_mvt_tile(lum::Bytes(data, size));
    if (!layers) return 0;
    for (const lum::MvtLayer& l : *layers)
        for (const lum::MvtFeature& f : l.features) (void)lum::feature_class(l, f);
    lum::GroundRaster raster;
    raster.width = raster.height = 64;
    raster.bytes.assign(64 * 64 * 4, 0);
    const lum::DecodedTile tile{0, 0, std::move(*layers)};
    lum::draw_vector_tiles(raster, std::span(&tile, 1), 0, 0, 14, 64, 1.0);
    return 0;
}
