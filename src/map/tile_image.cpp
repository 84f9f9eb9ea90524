/*
 * Reads a tile's format and size from its header bytes, then lets that format pick the decoder.
 * The decoded image is measured again, so a returned tile has exactly 256 × 256 × 4 bytes whatever
 * its header announced.
 */
#include "map/tile_image.h"

#include "environment/texture_image.h"

namespace lum {

namespace {

// Big-endian, as both formats store their sizes; the caller checks beforehand that the bytes
// exist.
std::uint32_t be32(Bytes d, std::size_t at) {
    return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) |
           std::uint32_t(d[at + 3]);
}
std::uint32_t be16(Bytes d, std::size_t at) { return (std::uint32_t(d[at]) << 8) | std::uint32_t(d[at + 1]); }

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(Bytes d) {
    static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Signature (8), first chunk's length and type (4 + 4), width and height (4 + 4) end at byte
    // 24.
    if (d.size() < 24) return std::nullopt;
    for (int i = 0; i < 8; ++i)
        if (d[i] != kSig[i]) return std::nullopt;
    if (d[12] != 'I' || d[13] != 'H' || d[14] != 'D' || d[15] != 'R') return std::nullopt;
    return std::make_pair(be32(d, 16), be32(d, 20));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(Bytes d) {
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= d.size()) {
        if (d[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = d[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // These markers stand alone without a length field, so only their two bytes are skipped.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before the data
        const std::size_t len = be16(d, at + 2);
        // The length counts its own two bytes, so a smaller one is malformed.
        if (len < 2) return std::nullopt;
        // C4, C8 and CC fall within the range but do not start a frame.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (at + 9 > d.size()) return std::nullopt;
            // After the marker and length comes one precision byte, then the height at 5 and the
            // width at 7; the pair is returned width first.
            return std::make_pair(be16(d, at + 7), be16(d, at + 5));
        }
        at += 2 + len;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<TileFormat, std::pair<std::uint32_t, std::uint32_t>>> tile_header(Bytes data) {
    if (auto s = png_size(data)) return std::make_pair(TileFormat::Png, *s);
    if (auto s = jpeg_size(data)) return std::make_pair(TileFormat::Jpeg, *s);
    return std::nullopt;
}

std::optional<TileImage> decode_tile(Bytes data) {
    const auto head = tile_header(data);
    if (!head || head->second.first != kTilePixels || head->second.second != kTilePixels) return std::nullopt;
    std::optional<MeshTexture> img = head->first == TileFormat::Png ? decode_png(data) : decode_jpeg(data);
    if (!img || img->width != kTilePixels || img->height != kTilePixels ||
        img->rgba.size() != std::size_t(kTilePixels) * kTilePixels * 4)
        return std::nullopt;
    return TileImage{std::move(img->rgba)};
}

}  // namespace lum
