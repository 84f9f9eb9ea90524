#pragma once
// Vector tiles (the Mapbox Vector Tile encoding) read by our own Protocol Buffers wire reader:
// layers of features with rings of points in tile units and attribute values held as text.
// Nested messages are read through views into the tile's bytes; nothing of the tile is copied
// but names, keys, values, tags and points.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_cursor.h"
#include "base/result.h"

namespace lum {

// A read position over borrowed bytes; a nested message gets a cursor of its own.
using PbCursor = ByteCursor;

Result<std::uint64_t> pb_read_varint(PbCursor& c);
Result<Bytes> pb_read_bytes(PbCursor& c);
Status pb_skip_field(PbCursor& c, std::uint32_t wire_type);
std::string pb_invalid_length();

using MvtPoint = std::array<float, 2>;
using MvtRing = std::vector<MvtPoint>;

struct MvtFeature {
    std::vector<MvtRing> rings;  // polygon rings, line parts or single points, in tile units
    std::vector<std::array<std::uint32_t, 2>> tags;  // (key index, value index)
    std::uint8_t geom_type = 0;  // 0 unknown, 1 point, 2 line string, 3 polygon
};

struct MvtLayer {
    std::string name;
    std::vector<MvtFeature> features;
    std::vector<std::string> keys;
    std::vector<std::string> values;  // converted to text
    std::uint32_t extent = 4096;
};

// What a tile may take once decoded (about 5 times a dense city tile): a few bytes of the wire
// make a feature, a ring or a text of tens of bytes.
inline constexpr std::size_t kMaxDecodedTileBytes = std::size_t{16} << 20;

// Any wire error drops the whole tile; malformed geometry only ends that feature's rings. A tile
// that would take more than `max_decoded_bytes` is refused as too large.
Result<std::vector<MvtLayer>> decode_mvt_tile(Bytes body, std::size_t max_decoded_bytes = kMaxDecodedTileBytes);

// The rings of a geometry command stream (exposed for tests).
std::vector<MvtRing> decode_geometry(const std::vector<std::uint64_t>& numbers);

// The feature's value of the key "class", empty when it has none.
std::string feature_class(const MvtLayer& layer, const MvtFeature& feature);

}  // namespace lum
