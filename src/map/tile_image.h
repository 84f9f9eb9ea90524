#pragma once
// Map tiles as they come from a tile server: only 256 × 256 PNG or JPEG images are taken; the
// size is read from the header before a single pixel is decoded.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/byte_cursor.h"

namespace lum {

inline constexpr std::uint32_t kTilePixels = 256;

struct TileImage {
    std::vector<std::uint8_t> rgba;  // 256 × 256 × 4, rows top to bottom
};

enum class TileFormat : std::uint8_t { Png, Jpeg };

// The format and pixel size a PNG or JPEG header announces; nothing for other bytes.
std::optional<std::pair<TileFormat, std::pair<std::uint32_t, std::uint32_t>>> tile_header(Bytes data);

// The tile's pixels; nothing for another format, another size or a damaged image.
std::optional<TileImage> decode_tile(Bytes data);

}  // namespace lum
