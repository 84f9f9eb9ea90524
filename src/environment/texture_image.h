#pragma once
// Texture images of imported meshes: PNG, JPEG and WebP decoded to RGBA8 (rows top to bottom),
// and the downscale of images larger than the GPU renderer uploads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/byte_cursor.h"
#include "base/result.h"

namespace lum {

struct MeshTexture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, sRGB
};

// Larger images are refused from their header, before any pixel is decoded.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 30;
// Longest side the renderer uploads.
inline constexpr std::uint32_t kMaxTextureSide = 8192;

// An image wider or taller than `max_side` is refused from its header too.
std::optional<MeshTexture> decode_png(Bytes data, std::uint32_t max_side = 0xFFFFFFFFu);
std::optional<MeshTexture> decode_jpeg(Bytes data, std::uint32_t max_side = 0xFFFFFFFFu);
std::optional<MeshTexture> decode_webp(Bytes data, std::uint32_t max_side = 0xFFFFFFFFu);
// PNG, JPEG or WebP told apart by their first bytes; the failure text says which part failed.
Result<MeshTexture> decode_image(Bytes data, std::uint32_t max_side = 0xFFFFFFFFu);
// An image of exactly `width` x `height`, told apart as decode_image does, decoded straight into
// the caller's memory: RGBA8 rows `stride` bytes apart, so a tile can land inside a larger
// buffer. False for another size (seen in the header, before any pixel is decoded), another
// format or a damaged image; `out` may then hold part of the image.
bool decode_image_into(Bytes data, std::uint32_t width, std::uint32_t height, std::uint8_t* out, std::size_t stride);
// By the path's extension (png, jpg/jpeg, webp in any letter case); none for another one or a
// file that cannot be read or decoded.
std::optional<MeshTexture> decode_image_file(const std::filesystem::path& path);

// Pixels a texture may take when decoded at full size, before it is shrunk to the renderer's
// side (16384 × 8192, 512 MiB).
inline constexpr std::uint64_t kMaxTextureDecodePixels = std::uint64_t{1} << 27;

enum class ImageFormat { Unknown, Png, Jpeg, Webp };

// By the extension, in any letter case.
ImageFormat image_format_from_extension(const std::filesystem::path& path);
// Width and height from the image's header; nothing is decoded.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_header_size(ImageFormat format, Bytes data);
// The size a texture of w x h is decoded at: as it is when it holds at most `max_pixels`, else
// reduced while decoding where the format allows it (JPEG at 1/2, 1/4 or 1/8, WebP straight to
// the fitted size); none when it cannot be decoded within the limit.
std::optional<std::pair<std::uint32_t, std::uint32_t>> texture_decode_size(ImageFormat format, std::uint32_t w, std::uint32_t h,
                                                                           std::uint32_t max_side = kMaxTextureSide,
                                                                           std::uint64_t max_pixels = kMaxTextureDecodePixels);
// Decodes at texture_decode_size, then fits the image under `max_side`; none when the image is
// damaged or cannot be decoded within the limit.
std::optional<MeshTexture> decode_texture(ImageFormat format, Bytes data, std::uint32_t max_side = kMaxTextureSide,
                                          std::uint64_t max_pixels = kMaxTextureDecodePixels);

// The size an image of w x h takes under `max_side`.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_side = kMaxTextureSide);

// Images wider or taller than `max_side` scaled by max_side / longest side (triangle filter);
// smaller ones returned as they are.
MeshTexture fit_texture(MeshTexture image, std::uint32_t max_side = kMaxTextureSide);

}  // namespace lum
